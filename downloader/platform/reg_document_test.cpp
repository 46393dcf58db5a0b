/*
 * Tests the registry export document model. It parses a text into lines that each keep their raw
 * bytes, then reads machine-hive values, checks key existence, and applies edits. Every edit must
 * change only its own lines and must leave text that parses again.
 */
#include "downloader/platform/reg_document.h"

#include <gtest/gtest.h>

#include <functional>

namespace dravik {
namespace {

// CRLF sample with several features. It has a comment line, a hex value continued onto a second
// physical line, and a current-user section that must be ignored. It also has a lower-case machine
// hive, a second SERIALCOMM section, a duplicate "odd" name, and no line end on the last line.
constexpr std::string_view kFile =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; kept as written\r\n"
    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
    "\"\\\\Device\\\\Serial0\"=\"COM1\"\r\n"
    "\"Odd\"=hex(b):01,02,\\\r\n"
    "  03,04\r\n"
    "\"/dev/ttyUSB0\"=\"com10\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Ostrel Terminal\\Dravik]\r\n"
    "\"TransPort\"=dword:00000009\r\n"
    "\r\n"
    "[hkey_local_machine\\software\\ostrel terminal\\dravik]\r\n"
    "\"TransPort\"=dword:00000003\r\n"
    "@=\"x\"\r\n"
    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
    "\"Later\"=\"COM3\"\r\n"
    "\"odd\"=\"shadowed by the first Odd\"";  // no line end at the end of the file

// Parses text that must be valid, and flags a failure while still returning an empty document.
RegDocument Parsed(std::string_view text) {
  std::optional<RegDocument> doc = ParseRegDocument(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc.value_or(RegDocument{});
}

std::vector<std::string> Names(const std::vector<RegValue>& values) {
  std::vector<std::string> names;
  for (const RegValue& v : values) names.push_back(v.name);
  return names;
}

TEST(RegDocument, ReadsMachineKeysInFileOrder) {
  const RegDocument doc = Parsed(kFile);
  // The round trip is exact because each line keeps its raw text, line ending and continuation
  // lines included.
  EXPECT_EQ(SerializeRegDocument(doc), kFile);
  // Values are listed in file order across both SERIALCOMM sections. The later "odd" is left out
  // because its name matches the earlier "Odd" when case is ignored.
  EXPECT_EQ(Names(RegValuesOf(doc, "HARDWARE\\DEVICEMAP\\SERIALCOMM")),
            (std::vector<std::string>{"\\Device\\Serial0", "Odd", "/dev/ttyUSB0", "Later"}));
  // A trailing backslash and a different case still match the key, because the key is normalized
  // and compared without regard to case.
  const std::vector<RegValue> serial = RegValuesOf(doc, "hardware\\devicemap\\serialcomm\\");
  ASSERT_EQ(serial.size(), 4u);
  // The two physical lines of the hex(b) value join into one value with type 0xb and bytes 1 to 4.
  EXPECT_EQ(serial[1], (RegValue{"Odd", 0xb, {1, 2, 3, 4}}));
  EXPECT_EQ(serial[2].Text(), "com10");

  // The lower-case machine section matches this key. Its value 3 is expected, not the 9 from the
  // current-user section, and "@" is expected to read as the unnamed value.
  const std::vector<RegValue> dravik = RegValuesOf(doc, "Software\\Ostrel Terminal\\Dravik");
  EXPECT_EQ(dravik,
            (std::vector<RegValue>{RegValue::Dword("TransPort", 3), RegValue::String("", "x")}));

  struct Case {
    std::string_view key;
    bool exists;
  };
  // Existence works on whole path components. "HARDWARE\\DEVICE" is false because the stored path
  // goes on with 'M', not a backslash. An empty key names the hive itself.
  const Case keys[] = {{"HARDWARE", true},          {"hardware\\DEVICEMAP", true},
                       {"HARDWARE\\DEVICE", false}, {"Software\\Ostrel Terminal", true},
                       {"Software\\Other", false},  {"", true}};
  for (const Case& c : keys) EXPECT_EQ(RegKeyExists(doc, c.key), c.exists) << c.key;
}

TEST(RegDocument, RefusesTextThatIsNotAnExportFile) {
  // Each text is rejected for a different reason: a wrong header, a value before any key, an
  // unparsable line, an unclosed section bracket, an unterminated string, and text that does not
  // start with the header.
  const std::string_view texts[] = {
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n",
      "Windows Registry Editor Version 5.00\n\"A\"=\"value before any key\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"open\n",
      "\xFF\xFEW\0i\0n\0",  // UTF-16
  };
  for (const std::string_view text : texts) EXPECT_FALSE(ParseRegDocument(text)) << text;
  // Empty text is accepted and yields no lines at all.
  EXPECT_TRUE(Parsed("").lines.empty());
  // Blank and comment lines only: no keys, and written back as they were.
  for (const std::string_view blank : {"\n\n", "\t\t", "; note\r\n\n"}) {
    // Files with only blank and comment lines parse without a header, have no keys, and are
    // written back byte for byte.
    EXPECT_FALSE(RegKeyExists(Parsed(blank), "K")) << blank;
    EXPECT_EQ(SerializeRegDocument(Parsed(blank)), blank);
  }
}

TEST(RegDocument, EditsTouchOnlyTheirOwnLines) {
  struct Case {
    std::string_view name;
    std::function<void(RegDocument&)> edit;
    std::string_view before, after;
  };
  // Base file with one key, then a blank line and a trailing comment. The tests check whether
  // added lines land before or after these two.
  constexpr std::string_view kBase =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\n\n"
      "; end\n";
  // Worked case, the lone CR: the last raw line ends in "\\\r" with no LF. EnsureLineEnd appends
  // the document's CRLF, giving "\r\r\n". Because that line still ends a continued hex value, it
  // then adds a blank CRLF line, so the new value is not read as more hex data. In the other-hive
  // case, a new machine section is appended even though a current-user section of the same name
  // exists.
  const Case cases[] = {
      {"replace in place, keeping the stored name",
       [](RegDocument& d) { SetRegValue(d, "k", RegValue::Dword("a", 2)); }, kBase,
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:00000002\n\n"
       "; end\n"},
      {"add after the key's last value",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::String("B", "2")); }, kBase,
       "Windows Registry Editor Version "
       "5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\n\"B\"=\"2\"\n\n"
       "; end\n"},
      {"add a key at the end",
       [](RegDocument& d) { SetRegValue(d, "New\\Key", RegValue::Dword("T", 1)); }, kBase,
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\n\n"
       "; end\n\n[HKEY_LOCAL_MACHINE\\New\\Key]\n\"T\"=dword:00000001\n"},
      {"start an empty file", [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "",
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"T\"=dword:00000001\n"},
      {"keep the blank and comment lines of a file without keys, the header before them",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); }, "\n; note\n",
       "Windows Registry Editor Version 5.00\n\n; note\n\n[HKEY_LOCAL_MACHINE\\K]\n"
       "\"T\"=dword:00000001\n"},
      {"after a comment ending like a hex value going on, on a line of its own",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\n; x=hex:01,\\",
       "Windows Registry Editor Version 5.00\n; x=hex:01,\\\n\n[HKEY_LOCAL_MACHINE\\K]\n"
       "\"T\"=dword:00000001\n"},
      {"after a hex value left going on at the end of the file, a blank line first",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n\n"
       "\"T\"=dword:00000001\n"},
      {"after a hex value going on up to a line end at the end of the file, a blank line first",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n\n"
       "\"T\"=dword:00000001\n"},
      {"after a hex value going on up to a lone CR at the end of the file, a blank line first",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"H\"=hex:01,\\\r",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"H\"=hex:01,\\\r\r\n"
       "\r\n\"T\"=dword:00000001\r\n"},
      {"after a hex value ended by a blank line, before that line",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n\n; end\n",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n\n"
       "\"T\"=dword:00000001\n\n; end\n"},
      {"after a last line ended by a lone CR, on a line of its own",
       [](RegDocument& d) { SetRegValue(d, "New", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\r",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\"\r\n\n"
       "[HKEY_LOCAL_MACHINE\\New]\n\"T\"=dword:00000001\n"},
      {"add to a key without values, in its line ending",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::Dword("T", 1)); },
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
       "\"T\"=dword:00000001\r\n"},
      {"replace a value spread over lines",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::String("H", "x")); },
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n  02\n"
       "\"Z\"=\"z\"\n",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=\"x\"\n\"Z\"=\"z\"\n"},
      {"values of another hive are not ours",
       [](RegDocument& d) { SetRegValue(d, "K", RegValue::String("A", "2")); },
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\n"
       "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"2\"\n"},
      {"delete", [](RegDocument& d) { EXPECT_TRUE(DeleteRegValue(d, "K", "a")); }, kBase,
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\n; end\n"},
      {"delete what is not there",
       [](RegDocument& d) { EXPECT_FALSE(DeleteRegValue(d, "K", "B")); }, kBase, kBase},
  };
  for (const Case& c : cases) {
    RegDocument doc = Parsed(c.before);
    // Each case parses its before text, applies its edit, and compares the result with the
    // expected text exactly.
    c.edit(doc);
    EXPECT_EQ(SerializeRegDocument(doc), c.after) << c.name;
    // Reparsing checks that the edited text is still a valid export file.
    EXPECT_TRUE(ParseRegDocument(SerializeRegDocument(doc))) << c.name;
  }
}

}  // namespace
}  // namespace dravik
