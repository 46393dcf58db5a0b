/*
 * Builds the text of a Windows resource script from the resource tables. The script holds an icon
 * statement, one DIALOGEX block per entry of kDialogs in table order, and a STRINGTABLE with each
 * entry of kStringTable. DialogBlock writes a dialog's size, styles, caption and font, then one
 * ControlLine per control. Join and Flag build the "|"-separated style lists so that a flag that
 * is off leaves no stray separator. Quoted escapes every piece of free text put into the script.
 */
#include "downloader/ui/win32/rc_script.h"

#include "downloader/resources/dialogs.h"
#include "downloader/resources/string_table.h"

namespace dravik {

namespace {

// A resource-compiler string: quotes doubled, backslashes escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      // A quote inside the text is doubled: say "hi" becomes "say ""hi""" with the outer quotes
      // added.
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Join(const std::string& a, const std::string& b) {
  // An empty side yields the other side unchanged, so Join("", "WS_BORDER") gives "WS_BORDER"
  // rather than " | WS_BORDER".
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " | " + b;
}

std::string Flag(bool on, const char* name) {
  // Gives an empty name when the flag is off, which Join then drops.
  return on ? name : "";
}

std::string Rect(const DialogRect& r) {
  // The numbers are written in the template's order: x, y, width, height.
  return std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
         std::to_string(r.h);
}

// One control as a CONTROL statement (ICON for the icon), with the class and styles
// of its kind.
std::string ControlLine(const ControlResource& c) {
  const std::string id = std::to_string(c.id);
  std::string cls;
  std::string style;
  switch (c.kind) {
    case ControlKind::Icon:
      // The icon control always shows the program icon resource, whatever its text or style bits
      // say.
      return "    ICON " + std::to_string(IDR_MAINFRAME) + ", " + id + ", " + Rect(c.rect) + "\n";
    case ControlKind::Static:
      cls = "Static";
      // Centred wins over right-aligned; with neither bit set the text is left-aligned.
      style = (c.style & kCentred) != 0 ? "SS_CENTER"
              : (c.style & kRightAligned) != 0 ? "SS_RIGHT"
                                               : "SS_LEFT";
      style = Join(style, Flag((c.style & kNoPrefix) != 0, "SS_NOPREFIX"));
      break;
    case ControlKind::ComboBox:
      cls = "ComboBox";
      style = (c.style & kDropDownList) != 0 ? "CBS_DROPDOWNLIST" : "CBS_DROPDOWN";
      style = Join(style, Flag((c.style & kSorted) != 0, "CBS_SORT"));
      style = Join(style, Flag((c.style & kVerticalScroll) != 0, "WS_VSCROLL"));
      // Every combo box gets a tab stop, whatever its style bits.
      style = Join(style, "WS_TABSTOP");
      break;
    case ControlKind::PushButton:
      cls = "Button";
      style = (c.style & kDefaultButton) != 0 ? "BS_DEFPUSHBUTTON" : "BS_PUSHBUTTON";
      style = Join(style, "WS_TABSTOP");
      break;
    case ControlKind::ProgressBar:
      cls = "msctls_progress32";
      // A bar that is not smooth gives an empty first part, so the style is just WS_BORDER.
      style = Join(Flag((c.style & kSmooth) != 0, "PBS_SMOOTH"), "WS_BORDER");
      break;
    case ControlKind::Edit:
      cls = "Edit";
      // Edit controls take a fixed style; their style bits are not consulted.
      style = "ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP";
      break;
  }
  // The class name goes through Quoted as well, so it appears in quotes.
  return "    CONTROL " + Quoted(c.text) + ", " + id + ", " + Quoted(cls) + ", " + style + ", " +
         Rect(c.rect) + "\n";
}

std::string DialogStyle(const DialogResource& d) {
  std::string style;
  // The flags are written in this fixed order. With none set, the STYLE line has nothing after the
  // keyword.
  style = Join(style, Flag(d.Has(kModalFrame), "DS_MODALFRAME"));
  style = Join(style, Flag(d.Has(kPopup), "WS_POPUP"));
  style = Join(style, Flag(d.Has(kVisible), "WS_VISIBLE"));
  style = Join(style, Flag(d.Has(kCaption), "WS_CAPTION"));
  style = Join(style, Flag(d.Has(kSystemMenu), "WS_SYSMENU"));
  style = Join(style, Flag(d.Has(kMinimiseBox), "WS_MINIMIZEBOX"));
  style = Join(style, Flag(d.Has(kMaximiseBox), "WS_MAXIMIZEBOX"));
  return style;
}

std::string DialogBlock(const DialogResource& d) {
  // Every dialog is placed at 0, 0 in its template.
  std::string out = std::to_string(d.id) + " DIALOGEX 0, 0, " + std::to_string(d.width) + ", " +
                    std::to_string(d.height) + "\n";
  out += "STYLE " + DialogStyle(d) + "\n";
  // The extended style line appears only for dialogs that ask for the application-window bit.
  if (d.Has(kAppWindow)) out += "EXSTYLE WS_EX_APPWINDOW\n";
  out += "CAPTION " + Quoted(d.caption) + "\n";
  out += "FONT " + std::to_string(d.fontPoints) + ", " + Quoted(d.fontName) + "\n";
  out += "BEGIN\n";
  // Controls are written in table order, which is their tab order in the template.
  for (const ControlResource& control : d.controls) out += ControlLine(control);
  out += "END\n";
  return out;
}

}  // namespace

std::string ResourceScript(const std::string& iconFile) {
  std::string out =
      "// Dravik's resources: dialog templates, string table, icon.\n"
      "// Written by ResourceScript() from downloader/resources; edit those tables, not this.\n"
      "#include <windows.h>\n"
      "#include <commctrl.h>\n"
      "\n"
      "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
      "\n";
  out += std::to_string(IDR_MAINFRAME) + " ICON " + Quoted(iconFile) + "\n";
  // Each dialog block is preceded by a blank line.
  for (const DialogResource* dialog : kDialogs) out += "\n" + DialogBlock(*dialog);
  out += "\nSTRINGTABLE\nBEGIN\n";
  for (const StringEntry& entry : kStringTable) {
    out += "    " + std::to_string(entry.id) + ", " + Quoted(entry.text) + "\n";
  }
  out += "END\n";
  return out;
}

}  // namespace dravik
