#pragma once
// The Win32 front end's resource script, written from the same tables the other
// front ends build their windows from: the dialog templates, the string table and
// the program icon. The script in the tree is this text; a test keeps them equal.

#include <string>

namespace dravik {

// The whole script; iconFile is the icon's file name as windres finds it.
std::string ResourceScript(const std::string& iconFile);

}  // namespace dravik
