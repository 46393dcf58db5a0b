// The Win32 front end on real windows (under Wine, on a virtual display): dialogs
// made from their templates, kept equal to the dialog state, input coming back as
// the dialog logic's events, modal nesting.
#include "downloader/ui/win32/win32_front_end.h"

#include <gtest/gtest.h>

#include <string>

#include "downloader/resources/dialogs.h"
#include "downloader/ui/dialog_state.h"
#include "downloader/ui/messages.h"

#include <windows.h>  // last: its macros would rename the program's names
#include <commctrl.h>
#undef MessageBox

namespace dravik {
namespace {

// The top-level dialog window titled caption (the dialog class), or null.
HWND DialogTitled(const char* caption) {
  return FindWindowExA(nullptr, nullptr, MAKEINTATOM(32770), caption);
}

std::string TextOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

intptr_t Bar(DialogState& state, int id, ProgressMessage message, uintptr_t w, intptr_t l) {
  return state.Progress(id, message, w, l);
}

class Win32FrontEndTest : public ::testing::Test {
 protected:
  Win32FrontEnd frontEnd{GetModuleHandleA(nullptr)};
};

TEST_F(Win32FrontEndTest, TheDownloadDialogComesFromItsTemplateAndFollowsItsState) {
  DialogState state(kDownloadDialog);
  state.AppendSystemMenu(0, "");
  state.AppendSystemMenu(IDM_ABOUTBOX, "&About...");
  state.SetIcon(IDR_MAINFRAME);
  state.SetText(IDC_STATUS, "Transferring");
  Bar(state, IDC_OVERALL_BAR, static_cast<ProgressMessage>(0x0401), 0, 200 << 16);  // range 0-200
  Bar(state, IDC_OVERALL_BAR, static_cast<ProgressMessage>(0x0402), 50, 0);         // position
  frontEnd.ShowDialog(state);

  const HWND window = DialogTitled("Dravik");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(TextOf(GetDlgItem(window, IDC_STATUS)), "Transferring");
  EXPECT_EQ(TextOf(GetDlgItem(window, IDC_WARNING)), "Do not turns off the power of VQ");
  const HWND bar = GetDlgItem(window, IDC_OVERALL_BAR);
  EXPECT_EQ(ClassOf(bar), "msctls_progress32");
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 200);
  EXPECT_NE(SendMessageA(window, WM_GETICON, ICON_BIG, 0), 0);

  // "About..." is the last item of the system menu, below a separator.
  const HMENU menu = GetSystemMenu(window, FALSE);
  const int items = GetMenuItemCount(menu);
  ASSERT_GE(items, 2);
  EXPECT_EQ(GetMenuItemID(menu, items - 1), IDM_ABOUTBOX);
  char label[32] = {};
  GetMenuStringA(menu, static_cast<UINT>(items - 1), label, sizeof label, MF_BYPOSITION);
  EXPECT_STREQ(label, "&About...");
  EXPECT_NE(GetMenuState(menu, static_cast<UINT>(items - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);

  // Changes of the state reach the controls.
  Bar(state, IDC_OVERALL_BAR, static_cast<ProgressMessage>(0x0402), 120, 0);
  frontEnd.ControlChanged(state, IDC_OVERALL_BAR);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 120);
  state.Enable(IDC_CANCEL, false);
  frontEnd.ControlChanged(state, IDC_CANCEL);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_CANCEL)));

  // The user's actions come back as the logic's events, in order.
  PostMessageA(window, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(frontEnd.PollInput(state), InputEvent::SysCommand(IDM_ABOUTBOX));
  EXPECT_EQ(frontEnd.PollInput(state), InputEvent::Command(IDCANCEL));
  EXPECT_EQ(frontEnd.PollInput(state), InputEvent::SysCommand(SC_CLOSE));
  EXPECT_EQ(frontEnd.PollInput(state), std::nullopt);

  frontEnd.CloseDialog(state, IDCANCEL);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32FrontEndTest, PortListAndANestedCodePrompt) {
  DialogState ports(kPortSelectDialog);
  for (const char* name : {"COM1", "COM3", "COM10"}) ports.ComboInsert(IDC_PORT_LIST, -1, name);
  for (int i = 0; i < 3; ++i) ports.ComboSetData(IDC_PORT_LIST, i, i == 2 ? 10 : 1 + 2 * i);
  ports.ComboSetSelection(IDC_PORT_LIST, 1);
  frontEnd.ShowDialog(ports);
  const HWND portWindow = DialogTitled("Dravik");
  ASSERT_NE(portWindow, nullptr);
  const HWND list = GetDlgItem(portWindow, IDC_PORT_LIST);
  ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 3);
  char text[16] = {};
  SendMessageA(list, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "COM10");  // in the order given, though the list has the sorted style
  EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 2, 0), 10);
  EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);

  // A new selection by the user reaches the state and comes back as CBN_SELCHANGE.
  SendMessageA(list, CB_SETCURSEL, 2, 0);
  PostMessageA(portWindow, WM_COMMAND, MAKEWPARAM(IDC_PORT_LIST, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(frontEnd.PollInput(ports), InputEvent::Command(IDC_PORT_LIST, 1));
  EXPECT_EQ(ports.ComboSelection(IDC_PORT_LIST), 2);

  // The code prompt on top: the port dialog takes no input meanwhile.
  DialogState prompt(kCodePromptDialog);
  frontEnd.ShowDialog(prompt);
  EXPECT_FALSE(IsWindowEnabled(portWindow));
  HWND promptWindow = nullptr;
  for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, MAKEINTATOM(32770), "Dravik")) != nullptr;) {
    if (w != portWindow) promptWindow = w;
  }
  ASSERT_NE(promptWindow, nullptr);
  const HWND edit = GetDlgItem(promptWindow, IDC_CODE_EDIT);
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 8);
  SetWindowTextA(edit, "AB12");  // what the user typed is the state's text
  EXPECT_EQ(prompt.Text(IDC_CODE_EDIT), "AB12");
  frontEnd.CloseDialog(prompt, IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(portWindow));
  frontEnd.CloseDialog(ports, IDCANCEL);
}

}  // namespace
}  // namespace dravik
