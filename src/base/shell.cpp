#include "base/shell.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/process.h"

namespace base {
namespace {
bool g_debug = false;
}

void set_shell_debug(bool on) { g_debug = on; }

int run_shell(const std::string& command) {
  if (g_debug) std::cout << " " << command << std::endl;
  // In a process group of its own, so that a stop of the program can end it.
  return run_in_group(command);
}

int run_external(const std::string& command) {
  if (g_debug) std::cout << " " << command << std::endl;
  return run_in_group_bounded(command);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace base
