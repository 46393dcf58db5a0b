/*
 * Tests the line front end, which shows dialogs and message boxes as printed lines, one per
 * change, and reads one answer per line from a file descriptor. Each test feeds a fixed script
 * through a pipe and compares the printed lines. The tests cover the port dialog, answers at end
 * of input, a download dialog that pumps messages between progress steps, the Cancel question and
 * the code prompt. Further tests cover the parsers that turn a line into a box or dialog answer.
 */
#include "downloader/ui/tty/line_front_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "downloader/resources/string_table.h"
#include "downloader/ui/code_prompt_dlg.h"
#include "downloader/ui/dialog.h"
#include "downloader/ui/port_select_dlg.h"
#include "downloader/ui/testing/memory_registry.h"
#include "downloader/ui/tty/line_answers.h"

namespace dravik {
namespace {

// The script on the read end of a pipe whose write end is closed: the front end
// reads it to its end as it would read a file.
class Script {
 public:
  // Closing the write end here makes the front end meet end of input after the last line, which
  // the end-of-input answers below rely on.
  explicit Script(const std::string& text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Script() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Splits the printed output at newlines and drops them, so each expected entry is exactly one
// printed line.
std::vector<std::string> Lines(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A download dialog as the sequence drives it: texts, a pump between steps, and
// the Cancel question.
class TransferDialog : public CDialog {
 public:
  // The texts this class never sets, such as the warning, step and overall lines, come from the
  // download dialog's layout.
  explicit TransferDialog(FrontEnd& front) : CDialog(front, kDownloadDialog) {}
  // Set by OnCancel once Yes is chosen. It decides both the final box text and what DoModal
  // returns.
  bool abort = false;

 protected:
  bool OnInitDialog() override {
    SetDlgItemText(IDC_STATUS, "Transferring");
    // Posting rather than working here lets the dialog finish initialising first. WindowProc
    // ignores its arguments and runs the whole transfer when the message arrives.
    PostMessage(WM_APP, 0, 0);
    return true;
  }
  intptr_t WindowProc(uint32_t, uintptr_t, intptr_t) override {
    Window& window = AsWindow();
    // Each pump lets queued answers reach OnCancel between steps. The repeated 50% prints only
    // once, showing that an unchanged text prints nothing.
    for (const char* percent : {" 25%", " 50%", " 50%"}) {
      window.PumpMessages();
      window.SetItemText(IDC_OVERALL_PERCENT, percent);
    }
    window.SendProgress(IDC_OVERALL_BAR, PBM_SETPOS, 100, 0);
    window.MessageBox(abort ? "Transfer is interrupted" : "Transfer complete.", BoxButtons::Ok,
                      BoxIcon::Information);
    // DoModal's result follows abort, so a cancelled transfer shows as IDCANCEL.
    EndDialog(abort ? IDCANCEL : IDOK);
    return 0;
  }
  void OnCancel() override {
    // Only Yes interrupts; any other answer leaves the transfer running with Cancel enabled.
    if (MessageBox("Quit transfer?", BoxButtons::YesNo, BoxIcon::Question) != IDYES) return;
    // With Cancel disabled, a later cancel answer only beeps, as the second script below shows.
    EnableDlgItem(IDCANCEL, false);
    SetDlgItemText(IDC_STATUS, "Interrupting transfer");
    abort = true;
  }
};

class LineMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three ports under the key the port dialog reads. The dialog lists them as COM1 COM3 COM10
    // and marks COM1 as chosen first.
    registry.Put("HARDWARE\\DEVICEMAP\\SERIALCOMM", RegValue::String("a", "COM1"));
    registry.Put("HARDWARE\\DEVICEMAP\\SERIALCOMM", RegValue::String("b", "COM3"));
    registry.Put("HARDWARE\\DEVICEMAP\\SERIALCOMM", RegValue::String("c", "COM10"));
  }
  MemoryRegistry registry;
  std::ostringstream out;
};

TEST_F(LineMode, ThePortDialogTakesAPortNameThenOk) {
  // com10 picks the port, bogus is reported as unknown, and ok answers; m_nPort then holds 10.
  Script script("com10\nbogus\nok\n");
  LineFrontEnd front(script.fd(), out);
  CPortSelectDlg dialog(front, registry);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.m_nPort, 10);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "dialog port",
                            "label: COM port",
                            "ports: *COM1 COM3 COM10",
                            "question: Execute Download?",
                            "buttons: *OK Cancel",
                            "ports: COM1 COM3 *COM10",
                            "answer: com10",
                            "unknown answer: bogus",
                            "answer: ok",
                            "end port: ok",
                        }));
}

TEST_F(LineMode, AtTheEndOfTheInputTheDefaultButtonAnswers) {
  // An empty script, so the first read meets end of input and OK, the default button, answers.
  Script script("");
  LineFrontEnd front(script.fd(), out);
  CPortSelectDlg dialog(front, registry);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "dialog port",
                            "label: COM port",
                            "ports: *COM1 COM3 COM10",
                            "question: Execute Download?",
                            "buttons: *OK Cancel",
                            "answer: ok (end of input)",
                            "end port: ok",
                        }));
  // Past the end of input, a Yes/No box answers Yes.
  EXPECT_EQ(front.MessageBox("Quit transfer?", BoxButtons::YesNo, BoxIcon::Question), IDYES);
}

TEST_F(LineMode, ADownloadPrintsEachChangeOnceAndLeavesLinesMeantForTheBoxes) {
  Script script("\n");  // for the box at the end, not for the dialog
  LineFrontEnd front(script.fd(), out);
  TransferDialog dialog(front);
  // The dialog reads nothing while it pumps, and the single empty line answers the final box with
  // its only button.
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "dialog download",
                            "status: Transferring",
                            "warning: Do not turns off the power of VQ",
                            "step: %",
                            "overall: %",
                            "buttons: Cancel",
                            "overall: 25%",
                            "overall: 50%",
                            "box information: Transfer complete. [OK]",
                            "answer: ok",
                            "end download: ok",
                        }));
}

TEST_F(LineMode, CancelDuringTheDownloadAsksAndYesDisablesCancel) {
  Script script("no\ncancel\nno\ncancel\nyes\ncancel\n");
  LineFrontEnd front(script.fd(), out);
  TransferDialog dialog(front);
  // "no" at the head of the input is not for the dialog: it waits for a box, and
  // the download runs on to its end with every later line unread.
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "dialog download",
                            "status: Transferring",
                            "warning: Do not turns off the power of VQ",
                            "step: %",
                            "overall: %",
                            "buttons: Cancel",
                            "overall: 25%",
                            "overall: 50%",
                            "box information: Transfer complete. [OK]",
                            "unknown answer: no",
                            "unknown answer: cancel",
                            "unknown answer: no",
                            "unknown answer: cancel",
                            "unknown answer: yes",
                            "unknown answer: cancel",
                            "answer: ok (end of input)",
                            "end download: ok",
                        }));

  // A second front end with its own output and a script that starts with cancel, which the first
  // pump takes.
  std::ostringstream second;
  // Traced: cancel asks, no carries on, cancel asks again, y quits and disables Cancel, and the
  // last cancel only beeps. The final box then meets end of input and takes OK.
  Script cancels("cancel\nno\ncancel\ny\ncancel\n");
  LineFrontEnd front2(cancels.fd(), second);
  TransferDialog dialog2(front2);
  // abort is set, so the dialog ends with IDCANCEL even though every progress step still ran.
  EXPECT_EQ(dialog2.DoModal(), IDCANCEL);
  // Everything is there at the first pump, which takes it all.
  EXPECT_EQ(Lines(second), (std::vector<std::string>{
                               "dialog download",
                               "status: Transferring",
                               "warning: Do not turns off the power of VQ",
                               "step: %",
                               "overall: %",
                               "buttons: Cancel",
                               "answer: cancel",
                               "box question: Quit transfer? [Yes/No]",
                               "answer: no",
                               "answer: cancel",
                               "box question: Quit transfer? [Yes/No]",
                               "answer: yes",
                               "cancel: disabled",
                               "status: Interrupting transfer",
                               "answer: cancel",
                               "beep",
                               "overall: 25%",
                               "overall: 50%",
                               "box information: Transfer is interrupted [OK]",
                               "answer: ok (end of input)",
                               "end download: cancel",
                           }));
}

TEST_F(LineMode, ThePromptTakesEachLineAsItsTextAndCancelsAtTheEnd) {
  // In the code prompt even cancel is typed text, so both lines go to the check; once the input
  // runs out, the prompt cancels.
  Script script("cancel\nabc1\n");
  LineFrontEnd front(script.fd(), out);
  std::vector<std::string> offered;
  // The machine type 0x12 prints as "Machine type 12". The check refuses every text, so after each
  // line the code field is printed empty again.
  CCodePromptDlg prompt(front, 0x12, [&](const std::string& text) {
    offered.push_back(text);
    return false;
  });
  EXPECT_EQ(prompt.DoModal(), IDCANCEL);
  EXPECT_EQ(offered, (std::vector<std::string>{"cancel", "abc1"}));
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "dialog code",
                            "label: Enter the code of the panel:",
                            "machine: Machine type 12",
                            "code: ",
                            "buttons: *OK Cancel",
                            "code: cancel",
                            "answer: text entered",
                            "code: ",
                            "code: abc1",
                            "answer: text entered",
                            "code: ",
                            "answer: cancel (end of input)",
                            "end code: cancel",
                        }));
}

// An empty line takes Yes on a Yes/No box. Case and surrounding spaces are ignored, <esc> means No
// or OK, and a word for a button the box lacks gives no answer.
TEST(LineAnswers, BoxAnswers) {
  struct Case {
    BoxButtons buttons;
    const char* line;
    std::optional<int> answer;
  };
  const Case cases[] = {
      {BoxButtons::YesNo, "", IDYES},          {BoxButtons::YesNo, "Y", IDYES},
      {BoxButtons::YesNo, " no ", IDNO},       {BoxButtons::YesNo, "<esc>", IDNO},
      {BoxButtons::YesNo, "ok", std::nullopt}, {BoxButtons::Ok, "ok", IDOK},
      {BoxButtons::Ok, "<ESC>", IDOK},         {BoxButtons::Ok, "yes", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBoxAnswer(c.buttons, c.line), c.answer) << c.line;
}

TEST(LineAnswers, InAFieldOnlyBracketedKeysAreKeys) {
  DialogState prompt(kCodePromptDialog);
  prompt.SetFocus(IDC_CODE_EDIT);
  // With the edit field focused, <Esc> cancels, while a plain word such as help becomes the
  // field's text and presses OK.
  const DialogAnswer esc = ParseDialogAnswer(prompt, "<Esc>");
  EXPECT_EQ(esc.event, InputEvent::Command(IDCANCEL));
  const DialogAnswer typed = ParseDialogAnswer(prompt, "help");
  EXPECT_EQ(typed.event, InputEvent::Command(IDOK));
  EXPECT_EQ(prompt.Text(IDC_CODE_EDIT), "help");
  // For the prompt, cancel is not a pump answer, since there it would be text.
  EXPECT_FALSE(IsPumpAnswer(prompt, "cancel"));

  DialogState download(kDownloadDialog);
  // In the download dialog both a known word in capitals and an unknown word count as pump
  // answers. Only the empty line does not, and it parses to nothing.
  EXPECT_TRUE(IsPumpAnswer(download, "CANCEL"));
  EXPECT_TRUE(IsPumpAnswer(download, "help"));
  EXPECT_FALSE(IsPumpAnswer(download, ""));
  EXPECT_EQ(ParseDialogAnswer(download, "").kind, DialogAnswer::Kind::Nothing);
}

}  // namespace
}  // namespace dravik
