// The Windows build under Wine: the Win32 backends' and front end's own tests, with
// a COM port that leads to the panel simulator and a virtual X display, and Dravik.exe downloading into the simulator, in
// line mode and through its dialogs on a virtual X display, driven by keys. One
// Wine prefix serves the whole run (the first start creates it, which is slow).
//
// Wine facts this relies on: Wine rewrites its dosdevices/com* links from its own
// mapping when it starts, so COM1 is mapped to the simulator's pseudo-terminal
// under HKLM\Software\Wine\Ports and the wine server restarted; the simulator's
// terminal is raw (no XON/XOFF) before Dravik.exe opens it, since Wine takes the
// flow-control flags from the terminal and the program leaves them as reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "downloader/platform/scratch_dir.h"
#include "downloader/platform/testing/child_process.h"
#include "tests/wine/xwd_png.h"
#include "tools/panel-sim/record_check.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRunLimit = 180s;

std::string Prefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix != nullptr && *prefix != '\0' ? prefix : WINE_PREFIX_DIR;
}

std::vector<std::string> WineEnvironment() {
  return {"WINEPREFIX=" + Prefix(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// Runs a program to its end with the output collected; the exit status, or -1.
// The output goes through a file, not a pipe: Wine's helper processes inherit it
// and outlive the program.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        std::string* output = nullptr, std::chrono::seconds limit = 120s, int in = -1) {
  char path[] = "/tmp/dravik-wine-output-XXXXXX";
  const int out = mkstemp(path);
  if (out < 0) return -1;
  unlink(path);
  const int null = open("/dev/null", O_RDONLY);
  int status = -1;
  {
    Child child(args, env, in >= 0 ? in : null, out);
    if (child.started()) status = child.Wait(limit);
  }
  close(null);
  if (output != nullptr) {
    output->clear();
    char buffer[4096];
    lseek(out, 0, SEEK_SET);
    for (ssize_t got; (got = read(out, buffer, sizeof buffer)) > 0;) {
      output->append(buffer, static_cast<size_t>(got));
    }
  }
  close(out);
  return status;
}

int Wine(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
         std::string* output = nullptr, int in = -1) {
  std::vector<std::string> command{WINE_PROGRAM};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> env = WineEnvironment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return Run(command, env, output, kRunLimit, in);
}

// The wine server, started here with its output thrown away: one that a wine
// process starts keeps that process's output open for as long as it runs.
std::unique_ptr<Child>& WineServer() {
  static std::unique_ptr<Child> server;
  return server;
}

void StopWineServer() {
  Run({WINESERVER_PROGRAM, "-k"}, WineEnvironment(), nullptr, 30s);
  if (WineServer()) WineServer()->Wait(30s);
  WineServer().reset();
}

// Restarts the wine server, so the next start reads the port mapping afresh.
void RestartWineServer() {
  StopWineServer();
  const int null = open("/dev/null", O_RDWR);
  WineServer() = std::make_unique<Child>(
      std::vector<std::string>{WINESERVER_PROGRAM, "--foreground", "--persistent"},
      WineEnvironment(), null, null);
  close(null);
}

// The panel simulator on a fresh pseudo-terminal that Wine's COM1 leads to.
class PanelOnCom1 {
 public:
  explicit PanelOnCom1(const ScratchDir& dir, bool exitAfterDownload) : dir_(dir) {
    std::vector<std::string> args{PANEL_SIM_PROGRAM, "--type",      "05",
                                  "--baud",          "19200",       "--parity",
                                  "none",            "--record",    dir.File("received"),
                                  "--path-file",     dir.File("pts"), "--idle-exit", "150"};
    if (exitAfterDownload) args.push_back("--exit-after-download");
    const int null = open("/dev/null", O_RDWR);
    child_ = std::make_unique<Child>(args, std::vector<std::string>{}, null, null);
    close(null);
    for (int i = 0; i < 200 && !fs::exists(dir.File("pts")); ++i) std::this_thread::sleep_for(25ms);
    std::string pts = dir.Read("pts");
    while (!pts.empty() && pts.back() == '\n') pts.pop_back();
    pts_ = pts;
  }
  ~PanelOnCom1() {
    child_->Terminate();
    child_->Wait(5s);
  }
  PanelOnCom1(const PanelOnCom1&) = delete;
  PanelOnCom1& operator=(const PanelOnCom1&) = delete;

  // Maps COM1 to the simulator's terminal for the next Wine start.
  bool MapCom1() {
    if (pts_.empty()) return false;
    if (Wine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/d", pts_, "/f"}) != 0) {
      return false;
    }
    RestartWineServer();
    return true;
  }
  int Wait(std::chrono::steady_clock::duration limit) { return child_->Wait(limit); }

 private:
  const ScratchDir& dir_;
  std::unique_ptr<Child> child_;
  std::string pts_;
};

// A virtual X display for the dialogs, with the tools that find windows and press
// keys.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = 90 + getpid() % 60; number < 160 && display_.empty(); ++number) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      const int null = open("/dev/null", O_RDWR);
      server_ = std::make_unique<Child>(
          std::vector<std::string>{XVFB_PROGRAM, ":" + std::to_string(number), "-screen", "0",
                                   "800x600x24", "-nolisten", "tcp"},
          std::vector<std::string>{}, null, null);
      close(null);
      for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(25ms);
      if (fs::exists(socket)) display_ = ":" + std::to_string(number);
    }
  }
  ~VirtualDisplay() {
    if (server_) {
      server_->Terminate();
      server_->Wait(5s);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return display_; }

  int Xdo(const std::vector<std::string>& args, std::string* output = nullptr) const {
    std::vector<std::string> command{XDOTOOL_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return Run(command, {"DISPLAY=" + display_}, output, 20s);
  }

  // The visible top-level windows titled "Dravik" (dialogs and boxes alike).
  std::vector<std::string> DravikWindows() const {
    std::string output;
    Xdo({"search", "--onlyvisible", "--name", "^Dravik$"}, &output);
    std::vector<std::string> ids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        ids.push_back(line);
      }
    }
    return ids;
  }

  // Waits for a Dravik window that is not one of known; empty on time-out.
  std::string WaitForNewWindow(const std::vector<std::string>& known,
                               std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& id : DravikWindows()) {
        if (std::find(known.begin(), known.end(), id) == known.end()) return id;
      }
      std::this_thread::sleep_for(200ms);
    }
    return {};
  }

  // Gives the window the keyboard and presses key there.
  void Press(const std::string& window, const std::string& key) const {
    Xdo({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(200ms);
    Xdo({"key", key});
  }

  // Saves a picture of the window as PNG into the screenshot folder.
  bool Save(const std::string& window, const std::string& name) const {
    std::string dump;
    if (Run({XWD_PROGRAM, "-silent", "-id", window}, {"DISPLAY=" + display_}, &dump, 20s) != 0) {
      return false;
    }
    Picture picture;
    if (!ReadXwd(dump, picture)) return false;
    fs::create_directories(SCREENSHOT_DIR);
    std::ofstream(std::string(SCREENSHOT_DIR) + "/" + name, std::ios::binary)
        << EncodePng(picture);
    return true;
  }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

class WineDravik : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The first start creates the prefix; later runs reuse it.
    fs::create_directories(fs::path(Prefix()).parent_path());
    RestartWineServer();
    std::string output;
    ASSERT_EQ(Wine({"cmd", "/c", "echo", "ready"}, {}, &output), 0) << output;
  }
  static void TearDownTestSuite() { StopWineServer(); }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(DRAVIK_EXE)) << "build it with scripts/build-windows";
    app = dir.File("app");
    fs::create_directories(app);
    ASSERT_EQ(
        std::system(("'" DVX_PROGRAM "' sample '" + app + "' -m 5 --binary 300,2000 >/dev/null")
                        .c_str()),
        0);
    fs::copy_file(DRAVIK_EXE, app + "/Dravik.exe");
    // Wine cannot put parity on a pseudo-terminal (the terminal drops PARENB and
    // Wine then refuses the DCB), so the panel and the program agree on none.
    dir.Write("app/Dravik.ini", "[TransEnvironment]\r\nBaudRate=19200\r\nParity=0\r\n");
  }

  // Every block of the package arrived as it stands in the package.
  void ExpectReceivedPackage() {
    EXPECT_EQ(panelsim::RecordDifferences(app + "/data.dvx", dir.File("received")),
              std::vector<std::string>{});
  }

  ScratchDir dir;
  std::string app;
};

TEST_F(WineDravik, BackendTestsPassUnderWine) {
  VirtualDisplay display;  // for the front end's real dialogs
  ASSERT_FALSE(display.name().empty());
  PanelOnCom1 panel(dir, false);
  ASSERT_TRUE(panel.MapCom1());
  std::istringstream programs(WINDOWS_TEST_PROGRAMS);
  std::string program;
  int ran = 0;
  while (std::getline(programs, program, ',')) {
    if (program.empty()) continue;
    SCOPED_TRACE(program);
    std::string output;
    EXPECT_EQ(Wine({program}, {"DRAVIK_TEST_COM_PORT=COM1", "DISPLAY=" + display.name()}, &output),
              0)
        << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

TEST_F(WineDravik, DownloadsInLineMode) {
  PanelOnCom1 panel(dir, true);
  ASSERT_TRUE(panel.MapCom1());
  const std::string answers = dir.Write("answers", "\n\n");  // OK, then OK on the last box
  const int in = open(answers.c_str(), O_RDONLY);
  std::string output;
  const int status = Wine({app + "/Dravik.exe"}, {"DRAVIK_UI=tty"}, &output, in);
  close(in);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("ports: *COM1"), std::string::npos) << output;
  EXPECT_NE(output.find("overall: 50%"), std::string::npos) << output;
  EXPECT_NE(output.find("box information: Transfer complete. [OK]\nanswer: ok\nend download: ok"),
            std::string::npos)
      << output;
  EXPECT_EQ(panel.Wait(30s), 0);
  ExpectReceivedPackage();
  std::string remembered;
  Wine({"reg", "query", "HKLM\\Software\\Ostrel Terminal\\Dravik", "/v", "TransPort"}, {},
       &remembered);
  EXPECT_NE(remembered.find("0x1"), std::string::npos) << remembered;
}

TEST_F(WineDravik, DownloadsThroughItsDialogs) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  PanelOnCom1 panel(dir, true);
  ASSERT_TRUE(panel.MapCom1());

  const int null = open("/dev/null", O_RDWR);
  std::vector<std::string> env = WineEnvironment();
  env.push_back("DISPLAY=" + display.name());
  env.push_back("DRAVIK_UI=");
  Child dravik({WINE_PROGRAM, app + "/Dravik.exe"}, env, null, null);
  close(null);

  // The port dialog: pictured, then confirmed with Enter (OK is its default button).
  const std::string portDialog = display.WaitForNewWindow({}, 90s);
  ASSERT_FALSE(portDialog.empty());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(display.Save(portDialog, "port-dialog.png"));
  display.Press(portDialog, "Return");

  // The download dialog, pictured while the blocks go.
  const std::string downloadDialog = display.WaitForNewWindow({portDialog}, 30s);
  EXPECT_FALSE(downloadDialog.empty());
  std::this_thread::sleep_for(4s);
  if (!downloadDialog.empty()) {
    EXPECT_TRUE(display.Save(downloadDialog, "download-dialog.png"));
  }

  // "Transfer complete.": its box comes once the panel has restarted for the last
  // time; pictured, then closed with Enter.
  EXPECT_EQ(panel.Wait(kRunLimit), 0);
  const std::string box = display.WaitForNewWindow({portDialog, downloadDialog}, 60s);
  ASSERT_FALSE(box.empty());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(display.Save(box, "transfer-complete.png"));
  display.Press(box, "Return");

  EXPECT_EQ(dravik.Wait(60s), 0);
  ExpectReceivedPackage();
}

}  // namespace
}  // namespace dravik
