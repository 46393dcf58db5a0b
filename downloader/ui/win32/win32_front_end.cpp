/*
 * Runs the program's dialogs as modeless Win32 dialog windows made from the resource templates,
 * while DialogState holds their contents. ShowDialog pushes a Shown record onto shown_ and creates
 * the window. DialogProc binds the window on WM_INITDIALOG and passes later messages to Handle and
 * OnCommand, which queue InputEvents per dialog or write edits back into the state. WaitForInput
 * and PollInput pump the thread's message queue and take events from that per-dialog queue.
 * ControlChanged copies state changes into the controls through Reflect. Each new dialog disables
 * the one below it until CloseDialog.
 */
#include "downloader/ui/win32/win32_front_end.h"

#include <deque>

#include "downloader/resources/dialogs.h"
#include "downloader/resources/string_table.h"
#include "downloader/ui/dialog_state.h"

// After the program's headers: from here on the platform's macros hold.
#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef FindWindow

namespace dravik {

// One record per open dialog. shown_ holds them as a stack, and the last record is the topmost
// dialog.
struct Win32FrontEnd::Shown {
  DialogState* state = nullptr;
  HWND window = nullptr;
  HWND owner = nullptr;
  size_t menuItems = 0;                 // system-menu items already added
  std::vector<std::string> comboTexts;  // per control index: what the list holds
  // Handle and OnCommand fill this queue; WaitForInput and PollInput take events from its front,
  // in arrival order.
  std::deque<InputEvent> events;
};

// The dialog procedure must be a static function the API can call. As a nested member it may still
// reach the front end's private members.
struct Win32FrontEnd::Access {
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

namespace {

HINSTANCE Module(void* instance) {
  return static_cast<HINSTANCE>(instance);
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  // One extra byte for the terminator. The resize drops it and any part of the buffer not filled,
  // and a negative count becomes empty.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return text;
}

// Places a dialog over its owner, or in the middle of the screen.
void Centre(HWND window, HWND owner) {
  RECT box{};
  GetWindowRect(window, &box);
  RECT area{};
  if (owner != nullptr) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  // For example, an owner spanning 100 to 500 and a dialog 200 wide give x = 100 + (400 - 200) / 2
  // = 200. The clamps keep the top-left corner on screen.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT BoxFlags(BoxButtons buttons, BoxIcon icon) {
  UINT flags = buttons == BoxButtons::YesNo ? MB_YESNO : MB_OK;
  switch (icon) {
    case BoxIcon::None:
      break;
    case BoxIcon::Exclamation:
      flags |= MB_ICONEXCLAMATION;
      break;
    case BoxIcon::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case BoxIcon::Question:
      flags |= MB_ICONQUESTION;
      break;
  }
  return flags;
}

}  // namespace

Win32FrontEnd::Win32FrontEnd(void* instance) : instance_(instance) {
  // The progress class is needed for the msctls_progress32 controls in the templates.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The program title from the string table, as the framework takes it.
  char title[128] = {};
  // The module's string resource is preferred. When LoadStringA finds none it returns 0, and the
  // compiled-in table text is used instead.
  caption_ = LoadStringA(Module(instance_), IDS_APP_TITLE, title, sizeof title) > 0
                 ? std::string(title)
                 : std::string(LoadStringView(IDS_APP_TITLE));
}

Win32FrontEnd::~Win32FrontEnd() {
  for (auto& shown : shown_) {
    if (shown->window != nullptr) DestroyWindow(shown->window);
  }
}

Win32FrontEnd::Shown* Win32FrontEnd::Find(const DialogState& dialog) {
  for (auto& shown : shown_) {
    if (shown->state == &dialog) return shown.get();
  }
  return nullptr;
}

Win32FrontEnd::Shown* Win32FrontEnd::FindWindow(void* window) {
  for (auto& shown : shown_) {
    if (shown->window == window) return shown.get();
  }
  return nullptr;
}

void Win32FrontEnd::ShowDialog(DialogState& dialog) {
  auto shown = std::make_unique<Shown>();
  shown->state = &dialog;
  // The owner is whatever is on top of the stack before this push, or no window when the stack is
  // empty.
  shown->owner = shown_.empty() ? nullptr : shown_.back()->window;
  shown->comboTexts.resize(dialog.controls().size());
  Shown& entry = *shown;
  // The push must come before CreateDialogParamA: WM_INITDIALOG arrives during that call and takes
  // shown_.back(). The reference stays valid because the record lives on the heap.
  shown_.push_back(std::move(shown));
  // Modal: the dialog below takes no input until this one is closed.
  if (entry.owner != nullptr) EnableWindow(entry.owner, FALSE);
  entry.window =
      CreateDialogParamA(Module(instance_), MAKEINTRESOURCEA(dialog.resource().id), entry.owner,
                         &Access::DialogProc, reinterpret_cast<LPARAM>(this));
  // On failure the record stays with no window, so WaitForInput answers IDCANCEL. The owner stays
  // disabled until CloseDialog.
  if (entry.window == nullptr) return;
  ShowWindow(entry.window, SW_SHOW);
  SetForegroundWindow(entry.window);
  UpdateWindow(entry.window);
}

void Win32FrontEnd::CloseDialog(DialogState& dialog, int result) {
  static_cast<void>(result);
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if ((*it)->state != &dialog) continue;
    const HWND owner = (*it)->owner;
    // The owner is enabled again before this window is destroyed, so it can take activation;
    // SetActiveWindow then gives it that activation explicitly.
    if (owner != nullptr) EnableWindow(owner, TRUE);
    if ((*it)->window != nullptr) DestroyWindow((*it)->window);
    // The erase invalidates the iterator, so the method returns at once. Only the first record for
    // this dialog is closed.
    shown_.erase(it);
    if (owner != nullptr) SetActiveWindow(owner);
    return;
  }
}

void Win32FrontEnd::ControlChanged(DialogState& dialog, int controlId) {
  Shown* shown = Find(dialog);
  if (shown == nullptr || shown->window == nullptr) return;
  // An id of 0 refreshes every control, the system menu and the icon.
  if (controlId == 0) {
    ReflectAll(*shown);
    return;
  }
  auto& controls = dialog.controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    // Every control carrying this id is refreshed, not just the first one found.
    if (controls[i].id() == controlId) Reflect(*shown, i);
  }
}

void Win32FrontEnd::ReflectAll(Shown& shown) {
  for (size_t i = 0; i < shown.state->controls().size(); ++i) Reflect(shown, i);
  ReflectMenu(shown);
  if (shown.state->icon() != 0) {
    const HICON big = LoadIconA(Module(instance_), MAKEINTRESOURCEA(shown.state->icon()));
    const HICON small = static_cast<HICON>(
        LoadImageA(Module(instance_), MAKEINTRESOURCEA(shown.state->icon()), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageA(shown.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageA(shown.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
}

void Win32FrontEnd::ReflectMenu(Shown& shown) {
  const auto& items = shown.state->systemMenu();
  // Menu items are only ever appended. menuItems counts those already added, so a later call adds
  // only new items at the end.
  if (shown.menuItems >= items.size()) return;
  const HMENU menu = GetSystemMenu(shown.window, FALSE);
  if (menu == nullptr) return;
  for (; shown.menuItems < items.size(); ++shown.menuItems) {
    const SystemMenuItem& item = items[shown.menuItems];
    // An item with id 0 becomes a separator.
    if (item.id == 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu, MF_STRING, item.id, item.text.c_str());
    }
  }
}

void Win32FrontEnd::Reflect(Shown& shown, size_t index) {
  ControlState& control = shown.state->controls()[index];
  if (control.id() == IDC_STATIC) return;  // the template's text is all it has
  const HWND item = GetDlgItem(shown.window, control.id());
  if (item == nullptr) return;
  // SetWindowTextA on an edit control sends EN_CHANGE before it returns. This flag makes OnCommand
  // ignore such echoes of our own updates.
  updating_ = true;
  switch (control.resource->kind) {
    case ControlKind::Static:
    case ControlKind::PushButton:
    case ControlKind::Edit:
      if (WindowText(item) != control.text) SetWindowTextA(item, control.text.c_str());
      if (control.resource->kind == ControlKind::Edit && control.resource->textLimit != 0) {
        SendMessageA(item, EM_LIMITTEXT, control.resource->textLimit, 0);
      }
      break;
    case ControlKind::ComboBox: {
      std::string texts;
      for (const ComboItem& entry : control.items) texts += entry.text + '\n';
      // The list is rebuilt only when its texts change: items COM1 and COM3 join to
      // "COM1\nCOM3\n". A change of item data alone, with the same texts, is not sent.
      if (texts != shown.comboTexts[index]) {
        SendMessageA(item, CB_RESETCONTENT, 0, 0);
        for (size_t i = 0; i < control.items.size(); ++i) {
          // Inserted at its position, so the sorted style does not reorder the list.
          SendMessageA(item, CB_INSERTSTRING, i,
                       reinterpret_cast<LPARAM>(control.items[i].text.c_str()));
          SendMessageA(item, CB_SETITEMDATA, i, control.items[i].data);
        }
        shown.comboTexts[index] = texts;
      }
      if (SendMessageA(item, CB_GETCURSEL, 0, 0) != control.selection) {
        // A selection of -1 becomes the all-ones WPARAM, which CB_SETCURSEL takes as "no
        // selection".
        SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(control.selection), 0);
      }
      break;
    }
    case ControlKind::ProgressBar:
      // The range is set before the position, so the position is judged against the new range.
      SendMessageA(item, PBM_SETRANGE32, static_cast<WPARAM>(control.bar.Minimum()),
                   control.bar.Maximum());
      SendMessageA(item, PBM_SETPOS, static_cast<WPARAM>(control.bar.Position()), 0);
      break;
    case ControlKind::Icon:
      break;
  }
  if ((IsWindowEnabled(item) != FALSE) != control.enabled) EnableWindow(item, control.enabled);
  if ((IsWindowVisible(item) != FALSE) != control.shown) {
    ShowWindow(item, control.shown ? SW_SHOW : SW_HIDE);
  }
  // Focus moves only while this dialog is the active window, so a background update does not take
  // the keyboard from another window.
  if (shown.state->focus() == control.id() && GetFocus() != item &&
      GetActiveWindow() == shown.window) {
    SetFocus(item);
  }
  updating_ = false;
}

INT_PTR CALLBACK Win32FrontEnd::Access::DialogProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  // This message arrives inside CreateDialogParamA, before it returns. lParam is the front end
  // passed in ShowDialog, and the newest record is the one being created.
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Win32FrontEnd*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
    Shown& shown = *self->shown_.back();
    shown.window = window;
    self->ReflectAll(shown);
    Centre(window, shown.owner);
    if (shown.state->focus() != 0) {
      if (const HWND item = GetDlgItem(window, shown.state->focus())) {
        SetFocus(item);
        // Returning FALSE tells the dialog manager not to set its default focus over ours.
        return FALSE;  // the focus is set
      }
    }
    return TRUE;
  }
  // Messages sent before WM_INITDIALOG find no pointer stored yet and get default handling.
  auto* self = reinterpret_cast<Win32FrontEnd*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr) return FALSE;
  Shown* shown = self->FindWindow(window);
  if (shown == nullptr) return FALSE;
  return self->Handle(*shown, message, wParam, lParam);
}

intptr_t Win32FrontEnd::Handle(Shown& shown, unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam == 0 && HIWORD(wParam) == 1) return FALSE;  // accelerators: none
      OnCommand(shown, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND: {
      // The low four bits of system command values belong to the system, so they are masked off
      // before comparing with SC_CLOSE.
      const UINT command = static_cast<UINT>(wParam & 0xFFF0);
      // A close request becomes an event; the window stays open until the program calls
      // CloseDialog.
      if (command == SC_CLOSE) {
        shown.events.push_back(InputEvent::SysCommand(SC_CLOSE));
        return TRUE;
      }
      for (const SystemMenuItem& item : shown.state->systemMenu()) {
        // The program's own menu items are matched against the whole wParam.
        if (item.id != 0 && item.id == static_cast<uint32_t>(wParam)) {
          shown.events.push_back(InputEvent::SysCommand(item.id));
          return TRUE;
        }
      }
      // Other system commands, such as move or minimise, go to default processing.
      return FALSE;
    }
    case WM_CLOSE:
      shown.events.push_back(InputEvent::SysCommand(SC_CLOSE));
      return TRUE;
    case WM_HELP:
      shown.events.push_back(InputEvent::Help());
      return TRUE;
    case WM_SETCURSOR:
      if (waitCursor_ > 0) {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
        // The TRUE result tells the dialog manager the cursor is already set, so it does not put
        // back the class cursor.
        SetWindowLongPtrA(shown.window, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32FrontEnd::OnCommand(Shown& shown, int id, int code) {
  if (updating_) return;
  ControlState* control = shown.state->Find(id);
  // An id with no control state, such as IDOK sent for the Enter key, is treated as a push button
  // so it still yields a Command event.
  const ControlKind kind = control != nullptr ? control->resource->kind : ControlKind::PushButton;
  const HWND item = GetDlgItem(shown.window, id);
  switch (kind) {
    case ControlKind::ComboBox:
      if (code == CBN_SELCHANGE) {
        const int selection = static_cast<int>(SendMessageA(item, CB_GETCURSEL, 0, 0));
        // The state takes the new selection before the event is queued, so the handler sees it
        // already applied.
        shown.state->ComboSetSelection(id, selection);
        shown.events.push_back(InputEvent::Command(static_cast<uint32_t>(id), CBN_SELCHANGE));
      }
      return;
    case ControlKind::Edit:
      // Typing updates the state text but queues no event.
      if (code == EN_CHANGE) shown.state->SetText(id, WindowText(item));
      return;
    case ControlKind::PushButton:
      // Enter and Escape arrive as IDOK and IDCANCEL whether or not a button has them.
      if (code == BN_CLICKED) shown.events.push_back(InputEvent::Command(static_cast<uint32_t>(id)));
      return;
    case ControlKind::Static:
    case ControlKind::Icon:
    case ControlKind::ProgressBar:
      return;
  }
}

bool Win32FrontEnd::PumpOne(bool wait) {
  MSG message{};
  if (wait) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    // GetMessageA returns 0 for WM_QUIT and -1 on error. Either one latches quitting_, and from
    // then on WaitForInput answers IDCANCEL.
    if (got == 0 || got == -1) {
      quitting_ = true;
      return false;
    }
  } else if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    return false;
  } else if (message.message == WM_QUIT) {
    quitting_ = true;
    return false;
  }
  const HWND top = shown_.empty() ? nullptr : shown_.back()->window;
  // Only the topmost dialog gets keyboard navigation. A message that IsDialogMessageA has handled
  // is not dispatched a second time.
  if (top == nullptr || !IsDialogMessageA(top, &message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return true;
}

InputEvent Win32FrontEnd::WaitForInput(DialogState& dialog) {
  for (;;) {
    Shown* shown = Find(dialog);
    // A dialog whose window is gone (or never came) can only be ended.
    if (shown == nullptr || shown->window == nullptr || !IsWindow(shown->window) || quitting_) {
      return InputEvent::Command(IDCANCEL);
    }
    if (!shown->events.empty()) {
      const InputEvent event = shown->events.front();
      shown->events.pop_front();
      return event;
    }
    // Blocks for a single message, then loops to recheck the window and the queue.
    PumpOne(true);
  }
}

std::optional<InputEvent> Win32FrontEnd::PollInput(DialogState& dialog) {
  // Handles every message already waiting, without blocking, then returns at most one event.
  while (PumpOne(false)) {
  }
  Shown* shown = Find(dialog);
  if (shown == nullptr || shown->events.empty()) return std::nullopt;
  const InputEvent event = shown->events.front();
  shown->events.pop_front();
  return event;
}

int Win32FrontEnd::MessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon) {
  // The topmost dialog owns the box, so the box is modal over it.
  const HWND owner = shown_.empty() ? nullptr : shown_.back()->window;
  return ::MessageBoxA(owner, text.c_str(), caption_.c_str(), BoxFlags(buttons, icon));
}

void Win32FrontEnd::BeginWaitCursor() {
  ++waitCursor_;
  SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
}

void Win32FrontEnd::EndWaitCursor() {
  // Nested Begin and End calls are counted. The arrow comes back only when the outermost End
  // arrives, and an extra End does not drive the count below zero.
  if (waitCursor_ > 0) --waitCursor_;
  if (waitCursor_ == 0) SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));  // IDC_ARROW
}

void Win32FrontEnd::Beep() {
  MessageBeep(MB_OK);
}

}  // namespace dravik
