// The resource script in the tree is the one the resource tables give; run with
// DRAVIK_WRITE_RC=1 to write it after a change of the tables.
#include "downloader/ui/win32/rc_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "downloader/resources/dialogs.h"

namespace dravik {
namespace {

// With DRAVIK_WRITE_RC set, the file is written first and then read back. The comparison therefore
// checks only that the write succeeded.
TEST(ResourceScript, TheScriptInTheTreeIsTheOneTheTablesGive) {
  const std::string script = ResourceScript("dravik.ico");
  // The temporary stream is closed at the end of this statement, so its bytes are on disk before
  // the read below.
  if (std::getenv("DRAVIK_WRITE_RC") != nullptr) std::ofstream(RC_SCRIPT_FILE) << script;
  std::ifstream file(RC_SCRIPT_FILE);
  std::stringstream inTree;
  inTree << file.rdbuf();
  // A missing file reads as an empty string and fails the comparison.
  EXPECT_EQ(inTree.str(), script) << "rewrite it with DRAVIK_WRITE_RC=1";
}

TEST(ResourceScript, DialogsAndControlsCarryTheirKindsAndStyles) {
  const std::string script = ResourceScript("dravik.ico");
  // Fragments are only searched for, each on its own. Their order and their place in the script
  // are not checked.
  const char* expected[] = {
      "130 DIALOGEX 0, 0, 125, 75\nSTYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU\n"
      "CAPTION \"Dravik\"\nFONT 9, \"MS Sans Serif\"\n",
      "CONTROL \"\", 1005, \"ComboBox\", CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "
      "62, 7, 45, 75",
      "CONTROL \"Execute Download?\", 1020, \"Static\", SS_CENTER, 22, 34, 80, 9",
      "CONTROL \"OK\", 1, \"Button\", BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 52, 50, 14",
      "102 DIALOGEX 0, 0, 201, 112\n"
      "STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU\n"
      "EXSTYLE WS_EX_APPWINDOW\n",
      "CONTROL \"\", 1008, \"msctls_progress32\", PBS_SMOOTH | WS_BORDER, 6, 44, 169, 16",
      "CONTROL \"%\", 1009, \"Static\", SS_RIGHT, 176, 47, 18, 9",
      "100 DIALOGEX 0, 0, 235, 55",
      "ICON 128, -1, 11, 17, 20, 20",
      "CONTROL \"Dravik Version 1.0\", -1, \"Static\", SS_LEFT | SS_NOPREFIX, 40, 10, 119, 8",
      "131 DIALOGEX",
      "CONTROL \"\", 1030, \"Edit\", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 32, 130, 12",
      "128 ICON \"dravik.ico\"",
      "    57344, \"Dravik\"\n",
      "    20006, \"Transfer complete.\"\n",
  };
  // Each failing fragment is printed, so a mismatch shows which style or position differs.
  for (const char* part : expected) EXPECT_NE(script.find(part), std::string::npos) << part;
  // Every string of the table is there once, by id.
  for (const StringEntry& entry : kStringTable) {
    // The leading four spaces and the opening quote match only a string-table line. A control line
    // has ", " before its id, so a control id cannot satisfy this check.
    EXPECT_NE(script.find("    " + std::to_string(entry.id) + ", \""), std::string::npos)
        << entry.id;
  }
}

}  // namespace
}  // namespace dravik
