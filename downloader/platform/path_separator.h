#pragma once
// Where a path's folder ends. Windows paths use backslashes and accept slashes;
// elsewhere only the slash separates (a backslash is part of a file name there).

#include <string_view>

namespace dravik {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The position of the last separator in path, or npos.
constexpr size_t LastPathSeparator(std::string_view path) {
  return path.find_last_of(kPathSeparators);
}

}  // namespace dravik
