/*
 * Checks the start-up sequence of CDravikApp::InitInstance against fakes that all append lines to
 * one shared log, so the order of profile reads, registry queries and dialog events can be
 * compared by log index. The fixture seeds a memory registry with two serial ports, an install
 * location and a German help-file name, and hands out a profile whose language is "german". Dialog
 * input is queued on the fake front end before InitInstance runs. ProbeApp swaps the download
 * dialog for a probe that records its port and ends at once, so no transfer is needed.
 */
#include "downloader/ui/dravik_app.h"

#include <gtest/gtest.h>

#include "downloader/ui/com_ports.h"
#include "downloader/ui/help.h"
#include "downloader/ui/port_select_dlg.h"
#include "downloader/ui/testing/fake_front_end.h"
#include "downloader/ui/testing/memory_registry.h"
#include "downloader/ui/testing/recording_profile.h"

namespace dravik {
namespace {

// Every open fails, so nothing in these tests can reach a port.
class NoPorts final : public PortOpener {
 public:
  std::unique_ptr<BytePort> Open(const std::string&, PortStatus*) override { return nullptr; }
};

// Help display always reports failure, so ShowHelp returns before waiting on the clock.
class NoViewer final : public HelpViewer {
 public:
  bool DisplayTopic(const std::string&) override { return false; }
};

// Stands in for the download: notes what the dialog holds when its start message
// arrives and ends the dialog.
class ProbeDownloadDlg : public CDownloadDlg {
 public:
  ProbeDownloadDlg(FrontEnd& frontEnd, DownloadDialogServices& services, CDravikApp& app,
                   std::vector<std::string>& log)
      : CDownloadDlg(frontEnd, services), app_(app), log_(log) {}

 protected:
  intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override {
    // On the start message it logs the port taken from the dialog's environment and whether the
    // app already holds it as m_pMainWnd, then closes with IDOK, which InitInstance turns into
    // exit code 0.
    if (message == WM_APP) {
      log_.push_back("download on port " + std::to_string(m_env.PortNumber) +
                     (app_.m_pMainWnd == this ? " as main window" : ""));
      EndDialog(IDOK);
    }
    return 0;
  }

 private:
  CDravikApp& app_;
  std::vector<std::string>& log_;
};

class ProbeApp : public CDravikApp {
 public:
  ProbeApp(AppServices& services, std::vector<std::string>& log)
      : CDravikApp(services), frontEnd_(services.frontEnd), log_(log) {}

 protected:
  // The log line lets a test check that this construction comes before the port dialog is shown.
  std::unique_ptr<CDownloadDlg> NewDownloadDialog(DownloadDialogServices& services) override {
    log_.push_back("construct download dialog");
    return std::make_unique<ProbeDownloadDlg>(frontEnd_, services, *this, log_);
  }

 private:
  FrontEnd& frontEnd_;
  std::vector<std::string>& log_;
};

class StartUp : public ::testing::Test {
 protected:
  StartUp() {
    // Two ports are listed; the OK test picks combo index 1 and expects port 3.
    registry.Put(kSerialCommKey, RegValue::String("Serial0", "COM1"));
    registry.Put(kSerialCommKey, RegValue::String("Serial1", "COM3"));
    registry.Put(kKelvaneKey, RegValue::String("InstallLocation", "/srv/kelvane"));
    registry.Put(kHelpFileKey, RegValue::String("German", "Dravik_g.chm"));
  }

  std::vector<std::string> log;
  FakeFrontEnd front{&log};
  MemoryRegistry registry{&log};
  VirtualClock clock;
  NoPorts ports;
  NoViewer viewer;
  // The executable path "/opt/dravik/dravik" is where the expected profile path
  // "/opt/dravik/Dravik.ini" comes from.
  AppServices services{front,
                       registry,
                       clock,
                       ports,
                       viewer,
                       CurrentOsVersion(),
                       "/opt/dravik/dravik",
                       [this](const std::string& path) {
                         // Logging the path here lets a test place the profile's opening before
                         // the language read.
                         log.push_back("profile file " + path);
                         auto profile = std::make_unique<RecordingProfile>(&log);
                         profile->Put("Language", "Language", "german");
                         return profile;
                       }};

  // The lines of the log that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : log) {
      // rfind with position 0 matches only at the start, so this keeps the lines that begin with
      // prefix.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  size_t IndexOf(const std::string& line) const {
    // An absent line yields log.size(), which orders after every present line; comparing with
    // log.size() therefore checks that a line was logged.
    return static_cast<size_t>(std::find(log.begin(), log.end(), line) - log.begin());
  }
};

TEST_F(StartUp, RunsProfileLanguageHelpThenThePortDialog) {
  CDravikApp app(services);
  front.QueueInput(InputEvent::Command(IDCANCEL));
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.m_pszProfileName, "/opt/dravik/Dravik.ini");
  // The profile's "german" matches kLanguages case-insensitively at index 7, and that index picks
  // the German help-file value.
  EXPECT_EQ(app.m_nLanguage, 7);
  EXPECT_EQ(app.m_strHelpPath, "/srv/kelvane/Dravik_g.chm");

  const size_t profile = IndexOf("profile file /opt/dravik/Dravik.ini");
  const size_t language = IndexOf("profile Language/Language");
  const size_t help = IndexOf(std::string("query ") + kHelpFileKey + " German");
  const size_t port = IndexOf("show 130");
  // The chain of comparisons fixes the order: profile opened, language read, help file queried,
  // port dialog shown.
  EXPECT_LT(profile, language);
  EXPECT_LT(language, help);
  EXPECT_LT(help, port);
  EXPECT_LT(port, log.size());
}

TEST_F(StartUp, CancellingThePortDialogEndsWithoutTheDownloadOrItsSettings) {
  CDravikApp app(services);
  front.QueueInput(InputEvent::Command(IDCANCEL));
  EXPECT_FALSE(app.InitInstance());
  // Cancel must leave the download settings unread, the download dialog unshown and no registry
  // value written.
  EXPECT_TRUE(Lines("profile TransEnvironment").empty());
  EXPECT_TRUE(Lines("show 102").empty());
  EXPECT_TRUE(Lines("set ").empty());
  EXPECT_EQ(log.back(), "close 130 cancel");
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(app.ExitCode(), 2);
}

TEST_F(StartUp, OkRunsOneDownloadDialogOnTheChosenPortAfterConstructingBothDialogs) {
  ProbeApp app(services, log);
  // The input callback picks the second port in the combo before pressing OK.
  front.QueueInput([](DialogState& dialog) {
    dialog.ComboSetSelection(IDC_PORT_LIST, 1);
    return InputEvent::Command(IDOK);
  });
  EXPECT_FALSE(app.InitInstance());

  EXPECT_EQ(Lines("download on port"),
            std::vector<std::string>{"download on port 3 as main window"});
  EXPECT_EQ(Lines("show 102").size(), 1u);
  EXPECT_LT(IndexOf("construct download dialog"), IndexOf("show 130"));
  // The settings are read only once the download dialog opens.
  const auto settings = Lines("profile TransEnvironment");
  // Six TransEnvironment reads, all after the port dialog closed with OK and before the download
  // dialog showed.
  EXPECT_EQ(settings.size(), 6u);
  EXPECT_GT(IndexOf(settings.front()), IndexOf("close 130 ok"));
  EXPECT_LT(IndexOf(settings.back()), IndexOf("show 102"));
  EXPECT_EQ(log.back(), "close 102 ok");
  // The chosen port number is written back to the registry as a DWORD.
  EXPECT_EQ(registry.QueryValue(kDravikKey, "TransPort"), RegValue::Dword("TransPort", 3));
  // InitInstance clears m_pMainWnd once the download dialog has ended.
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
}  // namespace dravik
