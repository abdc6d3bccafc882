// Quoting of the paths and other text a test writes into a shell command, a
// script or a piece of Python source. The checkout, the build tree and the
// temporary directories may lie under a path that holds a space, a quote or a
// dollar sign; every such path a test puts into a command or a script goes
// through one of these, never through quotes written by hand.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/shell.h"

namespace testing_support {

// A word for the shell: single-quoted, embedded quotes escaped, by the rule the
// program itself uses for the command lines it builds.
inline std::string sh_quote(std::string_view text) { return base::shell_quote(text); }
inline std::string sh_quote(const std::filesystem::path& path) { return base::shell_quote(path.string()); }
inline std::string sh_quote(const char* text) { return base::shell_quote(text); }
inline std::string sh_quote(const std::string& text) { return base::shell_quote(text); }

// A Python string literal that holds the text as it is.
inline std::string py_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '\'';
  return out;
}
inline std::string py_quote(const std::filesystem::path& path) { return py_quote(std::string_view(path.string())); }
inline std::string py_quote(const char* text) { return py_quote(std::string_view(text)); }
inline std::string py_quote(const std::string& text) { return py_quote(std::string_view(text)); }

}  // namespace testing_support
