// The tests of the Qt front end on a real X server: one Xvfb for the run, started
// by this main only when tests run (not when CTest lists them), and the
// QApplication on it through the xcb platform, whatever QT_QPA_PLATFORM the run
// was given. Without Xvfb the tests skip.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "downloader/ui/qt/testing/x_display.h"

namespace dravik {

namespace {

std::string display;
std::string failure = "no X server was started";

class XDisplayEnvironment final : public ::testing::Environment {
 public:
  XDisplayEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>();
    if (server_->display().empty()) {
      failure = server_->failure();
      return;
    }
    display = server_->display();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
  }

 private:
  int argc_;
  char** argv_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<QApplication> app_;
};

}  // namespace

const std::string& TestDisplay() {
  return display;
}

const std::string& TestDisplayFailure() {
  return failure;
}

}  // namespace dravik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dravik::XDisplayEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
