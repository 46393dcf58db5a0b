#pragma once
// Where a dialog or a message box goes on the screen: centred over the window it is
// shown over. Qt's own placement guesses a frame of its own making when the window
// manager has not told it one (none at all without a window manager), which leaves a
// box well above the middle of the dialog under it.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace dravik {

// The top left corner of the client area of a window of client size `size`, so that
// its frame is centred on the owner's frame. The new window's frame is taken to be as
// thick as the owner's (the same window manager draws both; none without one). The
// frame stays within the screen's available area, its top left corner first.
QPoint CentredOver(const QRect& ownerFrame, const QRect& ownerClient, QSize size,
                   const QRect& screen);

// Moves a window that is about to be shown over its owner (its parent's window) to
// the centre of it; a window without one stays where Qt puts it.
void CentreOverOwner(QWidget& window);

}  // namespace dravik
