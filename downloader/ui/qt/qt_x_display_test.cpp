// The Qt front end on a real X server: every kind of window the download puts
// over its dialog (the code prompt, a refusal with the exclamation icon, the About
// box, the Yes/No question, an information box) is read back from the server's
// screen and must show its texts as the widgets draw them before anyone answers;
// then it is answered with a key pressed through the server, right away, which
// only works when the window has the keyboard focus and its default button takes
// Enter. Each window must be centred on the download dialog. The screen around
// each is saved as a picture beside the offscreen ones.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "downloader/resources/string_table.h"
#include "downloader/ui/com_ports.h"
#include "downloader/ui/port_select_dlg.h"
#include "downloader/ui/qt/testing/qt_download_rig.h"
#include "downloader/ui/qt/testing/ui_script.h"
#include "downloader/ui/qt/testing/x_display.h"

namespace dravik {
namespace {

const QString kFolder = QStringLiteral(DRAVIK_QT_SCREENSHOTS);

QRect OnScreen(XClient& x, const QWidget& window) {
  return x.WindowRect(static_cast<uint32_t>(window.winId()));
}

// Whether the server shows every text area of the window (its labels with a text
// or a picture) as the label draws itself: not one colour, and nine pixels in ten
// the label's own. Says what is missing otherwise.
bool Painted(XClient& x, QWidget& window, std::string& missing) {
  const QRect at = OnScreen(x, window);
  if (at.isEmpty()) {
    missing = "the window is not on the screen";
    return false;
  }
  int areas = 0;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || (label->text().isEmpty() && label->pixmap().isNull())) continue;
    ++areas;
    const QRect area(at.topLeft() + label->mapTo(&window, QPoint(0, 0)), label->size());
    const QImage screen = x.Grab(area);
    const QImage own = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.size() != own.size()) {
      missing = "no picture of " + label->objectName().toStdString();
      return false;
    }
    std::set<QRgb> colours;
    int same = 0;
    for (int row = 0; row < screen.height(); ++row) {
      for (int column = 0; column < screen.width(); ++column) {
        const QRgb pixel = screen.pixel(column, row) & 0xFFFFFF;
        colours.insert(pixel);
        if (pixel == (own.pixel(column, row) & 0xFFFFFF)) ++same;
      }
    }
    if (colours.size() < 2 || same * 10 < screen.width() * screen.height() * 9) {
      missing = "the text of " + label->objectName().toStdString() + " (" +
                label->text().toStdString() + "): " + std::to_string(colours.size()) +
                " colours, " + std::to_string(same) + " of " +
                std::to_string(screen.width() * screen.height()) + " pixels its own";
      return false;
    }
  }
  if (areas == 0) missing = "no text in the window";
  return areas > 0;
}

// The screen around the windows, saved under name.
void SaveScreen(XClient& x, const QRect& around, const char* name) {
  const QImage picture = x.Grab(around.adjusted(-12, -12, 12, 12) & QRect(0, 0, 800, 600));
  EXPECT_TRUE(picture.save(kFolder + "/" + name, "PNG")) << name;
}

// What a window looked like when it was first drawn.
struct Seen {
  std::string name;
  std::string text;  // a box's text
  bool keyboardFocus = false;
  bool defaultButtonFocused = false;
  QPoint offCentre;  // its centre less the download dialog's
};

class QtOnXDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestDisplay().empty()) GTEST_SKIP() << "no X server: " << TestDisplayFailure();
    x_ = std::make_unique<XClient>(TestDisplay());
    ASSERT_TRUE(x_->connected());
    ASSERT_TRUE(QDir().mkpath(kFolder));
  }

  // A step that waits for the window find gives to be drawn, notes how it is shown,
  // saves the screen around it and under it, then presses the keys.
  UiScript::Step Drawn(const char* name, std::function<QWidget*()> find, QWidget** under,
                       const char* picture, std::function<void()> keys) {
    return [=, this] {
      QWidget* window = find();
      if (window == nullptr || !window->isVisible()) return false;
      if (!Painted(*x_, *window, missing_)) return false;
      Seen seen;
      seen.name = name;
      if (auto* box = qobject_cast<QMessageBox*>(window)) {
        seen.text = box->text().toStdString();
        seen.defaultButtonFocused =
            box->defaultButton() != nullptr && box->focusWidget() == box->defaultButton();
      }
      seen.keyboardFocus = x_->Focus() == static_cast<uint32_t>(window->winId());
      QRect around = OnScreen(*x_, *window);
      if (under != nullptr && *under != nullptr) {
        const QRect below = OnScreen(*x_, **under);
        seen.offCentre = around.center() - below.center();
        around |= below;
      }
      SaveScreen(*x_, around, picture);
      seen_.push_back(seen);
      keys();
      return true;
    };
  }

  std::unique_ptr<XClient> x_;
  std::vector<Seen> seen_;
  std::string missing_;
};

TEST_F(QtOnXDisplay, TheDownloadsWindowsAreDrawnFocusedCentredAndAnsweredByKeys) {
  panelsim::PanelConfig locked;
  locked.panelCode = "AB12";
  QtDownloadRig rig(locked);
  QWidget* download = nullptr;
  const auto box = [] { return static_cast<QWidget*>(ActiveBox()); };
  const auto dialog = [](uint16_t id) {
    return [id] { return static_cast<QWidget*>(ActiveDialog(id)); };
  };
  const auto press = [this](uint32_t key) {
    return [this, key] { EXPECT_TRUE(x_->Press(key)); };
  };
  const auto enter = [this](const char* code) {
    return [this, code] {
      EXPECT_TRUE(x_->Type(code));
      EXPECT_TRUE(x_->Press(kKeyReturn));
    };
  };
  {
    UiScript script;
    script
        .Watch([&] {
          if (download == nullptr) download = rig.window();
        })
        .Then("the code prompt",
              Drawn("code prompt", dialog(IDD_CODE_PROMPT), &download, "display-code-prompt.png",
                    enter("zz9")))
        .Then("the refusal", Drawn("refusal", box, &download, "display-wrong-code.png",
                                   press(kKeyReturn)))
        .Then("the code prompt again", Drawn("code prompt", dialog(IDD_CODE_PROMPT), &download,
                                             "display-code-prompt-again.png", enter("ab12")))
        .Then("a binary block under way",
              [&] {
                if (ActiveDialog(IDD_DRAVIK_DIALOG) == nullptr ||
                    rig.Bar(IDC_OVERALL_BAR)->value() < 50 ||
                    !Painted(*x_, *rig.window(), missing_)) {
                  return false;
                }
                SaveScreen(*x_, OnScreen(*x_, *rig.window()), "display-download-dialog.png");
                RightClick(rig.window());
                return true;
              })
        .Then("the context menu", [] { return ChooseFromPopup("&About"); })
        .Then("the About box", Drawn("About", dialog(IDD_ABOUTBOX), &download,
                                     "display-about-box.png", press(kKeyReturn)))
        .Then("the keyboard back on the download dialog",
              [&] {
                QtDialogWindow* window = ActiveDialog(IDD_DRAVIK_DIALOG);
                if (window == nullptr || x_->Focus() != static_cast<uint32_t>(window->winId())) {
                  return false;
                }
                EXPECT_TRUE(x_->Press(kKeyEscape));
                return true;
              })
        .Then("Quit transfer?", Drawn("question", box, &download, "display-quit-transfer.png",
                                      press(kKeyReturn)))
        .Then("Transfer is interrupted", Drawn("information", box, &download,
                                               "display-transfer-interrupted.png",
                                               press(kKeyReturn)));
    EXPECT_EQ(rig.dialog.DoModal(), IDCANCEL);
  }
  std::vector<std::string> names;
  for (const Seen& seen : seen_) names.push_back(seen.name);
  EXPECT_EQ(names, (std::vector<std::string>{"code prompt", "refusal", "code prompt", "About",
                                             "question", "information"}))
      << "last seen missing: " << missing_;
  for (const Seen& seen : seen_) {
    EXPECT_TRUE(seen.keyboardFocus) << seen.name;
    EXPECT_LE(std::abs(seen.offCentre.x()), 1) << seen.name;
    EXPECT_LE(std::abs(seen.offCentre.y()), 1) << seen.name;
    if (!seen.text.empty()) {
      EXPECT_TRUE(seen.defaultButtonFocused) << seen.name;
    }
  }
  // The typed code reached the prompt: the wrong one was refused, the right one let
  // the transfer go on to the binary blocks.
  ASSERT_EQ(seen_.size(), 6u);
  EXPECT_EQ(seen_[1].text, LoadString(IDS_WRONG_CODE));
  EXPECT_EQ(seen_[4].text, LoadString(IDS_QUIT_TRANSFER));
  EXPECT_EQ(seen_[5].text, LoadString(IDS_INTERRUPTED));
}

TEST_F(QtOnXDisplay, ThePortDialogTakesEnterOnItsDefaultButtonAsSoonAsItIsDrawn) {
  MemoryRegistry registry;
  registry.Put(kSerialCommKey, RegValue::String("\\Device\\Serial0", "COM1"));
  QtFrontEnd front;
  CPortSelectDlg port(front, registry);
  {
    UiScript script;
    script.Then("the port dialog", Drawn("port dialog", [] {
      return static_cast<QWidget*>(ActiveDialog(IDD_PORT_SELECT));
    }, nullptr, "display-port-dialog.png", [this] { EXPECT_TRUE(x_->Press(kKeyReturn)); }));
    EXPECT_EQ(port.DoModal(), IDOK) << "last seen missing: " << missing_;
  }
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].keyboardFocus);
}

}  // namespace
}  // namespace dravik
