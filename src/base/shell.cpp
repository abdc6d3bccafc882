#include "base/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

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

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream s(path);
  std::string dir;
  while (std::getline(s, dir, ':')) {
    const std::filesystem::path f = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(f, ec) && access(f.c_str(), X_OK) == 0) return true;
  }
  return false;
}

int run_external(const std::string& command) {
  if (g_debug) std::cout << " " << command << std::endl;
  return run_in_group_bounded(command);
}

int run_shell_capture(const std::string& command, std::string& out, bool bounded, std::string* err) {
  return run_shell_streams(command, &out, err, bounded);
}

int run_shell_streams(const std::string& command, std::string* out, std::string* err, bool bounded) {
  if (g_debug) std::cout << " " << command << std::endl;
  return run_in_group_captured(command, out, bounded, err);
}

int run_shell_capture_within(const std::string& command, std::string& out, int seconds) {
  if (g_debug) std::cout << " " << command << std::endl;
  return run_in_group_captured_within(command, &out, seconds);
}

int run_shell_to_file(const std::string& command, const std::string& path, bool bounded) {
  if (g_debug) std::cout << " " << command << std::endl;
  return run_in_group_to_file(command, path, bounded);
}

#ifndef VELTRIS_PYTHON_DEFAULT
#define VELTRIS_PYTHON_DEFAULT "python3"
#endif

std::string python_interpreter() {
  const char* chosen = std::getenv("VELTRIS_PYTHON");
  if (chosen && *chosen) return chosen;
  return VELTRIS_PYTHON_DEFAULT;
}

std::string python_command() { return shell_quote(python_interpreter()); }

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
