/*
 * Turns a DialogState into a fixed-size modal QDialog. The constructor sizes the window and
 * creates one widget per control from the template, using the dialog font's base units. Refresh
 * copies the state back into those widgets. Qt signals and events are translated into InputEvents
 * for the sink. Widgets and controls are matched by index, so widgets_[i] shows
 * state_.controls()[i]. A close is refused until CloseForGood, so the dialog logic decides when a
 * dialog ends.
 */
#include "downloader/ui/qt/qt_dialog_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>

#include "downloader/ui/qt/control_widgets.h"
#include "downloader/ui/qt/dialog_font.h"
#include "downloader/ui/qt/program_icon.h"
#include "downloader/ui/qt/window_placement.h"

namespace dravik {

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A modal frame: no resizing; the caption's buttons as the template's style has them.
Qt::WindowFlags FlagsFor(const DialogResource& resource) {
  // CustomizeWindowHint drops Qt's default caption buttons, so only the hints the template's style
  // bits add below appear.
  Qt::WindowFlags flags = resource.Has(kAppWindow) ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint;
  if (resource.Has(kCaption)) flags |= Qt::WindowTitleHint;
  if (resource.Has(kSystemMenu)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (resource.Has(kMinimiseBox)) flags |= Qt::WindowMinimizeButtonHint;
  if (resource.Has(kMaximiseBox)) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

}  // namespace

QtDialogWindow::QtDialogWindow(DialogState& state, QWidget* parent, InputSink sink)
    : QDialog(parent, FlagsFor(state.resource())), state_(state), sink_(std::move(sink)) {
  const DialogResource& resource = state.resource();
  setObjectName(Text(DialogName(resource.id)));
  setWindowTitle(Text(resource.caption));
  setFont(DialogFont(resource));
  // The base units are read from font() after setFont, so the fixed size and every control placed
  // below use the dialog font's cell.
  base_ = BaseUnitsOf(font());
  setFixedSize(HorizontalPixels(resource.width, base_), VerticalPixels(resource.height, base_));
  setWindowModality(Qt::ApplicationModal);
  for (const ControlState& control : state.controls()) {
    QWidget* widget = CreateControlWidget(*control.resource, base_, this);
    ConnectInput(*control.resource, *widget);
    widgets_.push_back(widget);
  }
  // One full refresh shows the initial state, including the icon and the focused control.
  Refresh(0);
}

void QtDialogWindow::ConnectInput(const ControlResource& control, QWidget& widget) {
  const int id = control.id;
  if (auto* button = qobject_cast<QPushButton*>(&widget)) {
    connect(button, &QPushButton::clicked, this,
            [this, id] { sink_(InputEvent::Command(static_cast<uint32_t>(id))); });
  } else if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
    // activated is the user's choice only, never the state being redrawn.
    connect(combo, &QComboBox::activated, this, [this, id](int index) {
      // The state is updated before the command goes out, so logic that reads the selection on
      // CBN_SELCHANGE sees the new index.
      state_.ComboSetSelection(id, index);
      sink_(InputEvent::Command(static_cast<uint32_t>(id), CBN_SELCHANGE));
    });
  } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
    // Qt emits textEdited only for the user's typing, not for text that Refresh sets, so redraws
    // do not feed back. The edit only updates the state and sends no event.
    connect(edit, &QLineEdit::textEdited, this,
            [this, id](const QString& text) { state_.SetText(id, text.toStdString()); });
  }
}

void QtDialogWindow::Refresh(int controlId) {
  // For 0 the icon is set only when the state has one, and every widget is redrawn.
  if (controlId == 0) {
    if (state_.icon() != 0) setWindowIcon(ProgramIcon());
    for (size_t i = 0; i < widgets_.size(); ++i) RefreshAt(i);
    return;
  }
  const auto& controls = state_.controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    // The loop does not stop at the first match, so every control carrying this id is redrawn.
    if (controls[i].id() == controlId) RefreshAt(i);
  }
}

void QtDialogWindow::RefreshAt(size_t index) {
  const ControlState& control = state_.controls()[index];
  QWidget& widget = *widgets_[index];
  RefreshControlWidget(widget, control, base_);
  // Static controls all share IDC_STATIC, so none of them takes focus, even if that id is the
  // focus.
  if (control.id() != IDC_STATIC && control.id() == state_.focus()) widget.setFocus();
}

QWidget* QtDialogWindow::Control(int controlId) const {
  const auto& controls = state_.controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    // IDC_STATIC names many labels, so no single widget is returned for it.
    if (controls[i].id() == controlId && controlId != IDC_STATIC) return widgets_[i];
  }
  return nullptr;
}

void QtDialogWindow::FillSystemMenu(QMenu& menu) {
  QAction* close = menu.addAction(QStringLiteral("&Close\tAlt+F4"));
  // Each action's data is the system command that ShowSystemMenu sends when the action is chosen.
  close->setData(SC_CLOSE);
  for (const SystemMenuItem& item : state_.systemMenu()) {
    if (item.id == 0) {
      menu.addSeparator();
      continue;
    }
    menu.addAction(Text(item.text))->setData(item.id);
  }
}

void QtDialogWindow::CloseForGood() {
  // From here on closeEvent accepts. hide() does not go through closeEvent at all.
  closing_ = true;
  hide();
}

void QtDialogWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) CentreOverOwner(*this);
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // Only the dialog logic ends a dialog; the close button asks it, as Close does.
  event->ignore();
  // The logic may answer SC_CLOSE by closing the dialog, which comes back here through
  // CloseForGood.
  sink_(InputEvent::SysCommand(SC_CLOSE));
}

void QtDialogWindow::reject() {
  // Not calling QDialog::reject keeps the window open; only the logic's handling of IDCANCEL can
  // end it.
  sink_(InputEvent::Command(IDCANCEL));
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    // F1 is consumed even when no help is offered, so it never reaches the base class.
    if (state_.helpAvailable()) sink_(InputEvent::Help());
    event->accept();
    return;
  }
  // Shift+F10 opens the context menu from the keyboard (the menu key does so through
  // the window system); it drops from the top left corner, as a window menu does.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier &&
      state_.HasSystemMenu()) {
    // Point (0, 0) is the client area's top left corner, in screen coordinates.
    ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (!state_.HasSystemMenu()) {
    QDialog::contextMenuEvent(event);
    return;
  }
  ShowSystemMenu(event->globalPos());
}

void QtDialogWindow::ShowSystemMenu(const QPoint& globalPos) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("system-menu"));
  FillSystemMenu(menu);
  const QAction* chosen = menu.exec(globalPos);
  // A menu dismissed without a choice returns null and sends nothing.
  if (chosen != nullptr) sink_(InputEvent::SysCommand(chosen->data().toUInt()));
}

}  // namespace dravik
