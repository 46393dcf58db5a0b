/*
 * Works out where a window goes so that its frame is centred on its owner's frame and kept on the
 * screen, then places a widget that is about to be shown there.
 */
#include "downloader/ui/qt/window_placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace dravik {

QPoint CentredOver(const QRect& ownerFrame, const QRect& ownerClient, QSize size,
                   const QRect& screen) {
  // The owner's frame thickness is also used for the new window. A 354x217 frame over a 352x196
  // client gives 2 and 21, so a 185x84 box gets a 187x105 frame. That frame lands at 296,198, and
  // its client area at 297,218.
  const int frameWidth = ownerFrame.width() - ownerClient.width();
  const int frameHeight = ownerFrame.height() - ownerClient.height();
  const QSize frame(size.width() + frameWidth, size.height() + frameHeight);
  int x = ownerFrame.x() + (ownerFrame.width() - frame.width()) / 2;
  int y = ownerFrame.y() + (ownerFrame.height() - frame.height()) / 2;
  if (!screen.isEmpty()) {
    // Right and bottom are clamped first and left and top last, so a frame larger than the screen
    // shows its top left corner.
    x = std::max(std::min(x, screen.right() + 1 - frame.width()), screen.left());
    y = std::max(std::min(y, screen.bottom() + 1 - frame.height()), screen.top());
  }
  return {x + ownerClient.x() - ownerFrame.x(), y + ownerClient.y() - ownerFrame.y()};
}

void CentreOverOwner(QWidget& window) {
  const QWidget* owner = window.parentWidget() != nullptr ? window.parentWidget()->window() : nullptr;
  if (owner == nullptr || !owner->isVisible()) return;
  const QScreen* screen = owner->screen();
  // The client area's place, not the frame's: a window manager knows the frame the
  // new window gets, Qt does not until it is mapped.
  window.setGeometry(QRect(CentredOver(owner->frameGeometry(), owner->geometry(), window.size(),
                                       screen != nullptr ? screen->availableGeometry() : QRect()),
                           window.size()));
}

}  // namespace dravik
