/*
 * Builds the program's message boxes on QMessageBox. SetUpMessageBox fills in the caption, plain
 * text, icon and buttons. ProgramMessageBox centres itself over its owner when it is shown.
 * DialogResultOf turns what exec returned into IDOK, IDYES or IDNO.
 */
#include "downloader/ui/qt/message_box.h"

#include <QShowEvent>

#include "downloader/resources/string_table.h"
#include "downloader/ui/qt/window_placement.h"

namespace dravik {

void ProgramMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  // Spontaneous show events come from the window system, for example on restore, so only the
  // program's own show centres the box, once the base class has handled it.
  if (!event->spontaneous()) CentreOverOwner(*this);
}

QMessageBox::Icon QtIconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None:
      return QMessageBox::NoIcon;
    case BoxIcon::Exclamation:
      return QMessageBox::Warning;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

void SetUpMessageBox(QMessageBox& box, const std::string& text, BoxButtons buttons, BoxIcon icon) {
  box.setObjectName(QStringLiteral("message-box"));
  box.setWindowTitle(QString::fromStdString(LoadString(IDS_APP_TITLE)));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setIcon(QtIconOf(icon));
  box.setWindowModality(Qt::ApplicationModal);
  if (buttons == BoxButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
}

int DialogResultOf(int execResult, BoxButtons buttons) {
  if (buttons == BoxButtons::Ok) return IDOK;
  // An OK box answers IDOK whatever exec returned; for a question only Yes gives IDYES, and every
  // other return gives IDNO.
  return execResult == QMessageBox::Yes ? IDYES : IDNO;
}

}  // namespace dravik
