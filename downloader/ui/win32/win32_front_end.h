#pragma once
// The Win32 front end: each dialog is a real dialog window made from its template
// in the program's resources (the controls, their styles and the dialog font come
// from there), kept equal to the dialog's state; the user's clicks, keys and
// system-menu choices come back as input events through the platform's message
// queue. Dialogs are modal: the one below is disabled while another is on top.
// Message boxes are the platform's, with the caption "Dravik". This header leaves
// the platform's own header out, whose macros (IDOK, MessageBox...) would rename the
// program's names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/ui/frontend.h"

namespace dravik {

class Win32FrontEnd final : public FrontEnd {
 public:
  // instance: the program's module (HINSTANCE), where the resources are.
  explicit Win32FrontEnd(void* instance);
  ~Win32FrontEnd() override;
  Win32FrontEnd(const Win32FrontEnd&) = delete;
  Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

  void ShowDialog(DialogState& dialog) override;
  void CloseDialog(DialogState& dialog, int result) override;
  void ControlChanged(DialogState& dialog, int controlId) override;
  InputEvent WaitForInput(DialogState& dialog) override;
  std::optional<InputEvent> PollInput(DialogState& dialog) override;
  int MessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void Beep() override;

  // A shown dialog and its window; the window procedure's way in.
  struct Shown;
  struct Access;

 private:
  intptr_t Handle(Shown& shown, unsigned message, uintptr_t wParam, intptr_t lParam);
  void OnCommand(Shown& shown, int id, int code);
  Shown* Find(const DialogState& dialog);
  Shown* FindWindow(void* window);
  void ReflectAll(Shown& shown);
  void Reflect(Shown& shown, size_t index);
  void ReflectMenu(Shown& shown);
  // Takes one waiting message and hands it on; false when there was none (wait
  // false) or the queue is closing.
  bool PumpOne(bool wait);

  void* instance_;
  std::vector<std::unique_ptr<Shown>> shown_;
  int waitCursor_ = 0;
  bool updating_ = false;  // notifications caused by our own changes are not input
  bool quitting_ = false;
  std::string caption_;
};

}  // namespace dravik
