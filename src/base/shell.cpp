#include "base/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace base {
namespace {
bool g_debug = false;
}

void set_shell_debug(bool on) { g_debug = on; }

int run_shell(const std::string& command) {
  if (g_debug) std::cout << " " << command << std::endl;
  std::cout.flush();
  std::fflush(stdout);
  const int st = std::system(command.c_str());
  if (st == -1) return -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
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
