// Runs veltris.x as a separate process in a directory and collects what it prints.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace testing_support {

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a command line through the shell and collects its standard output.
inline RunResult run_command(const std::string& cmd) {
  RunResult r;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  const int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs veltris.x in dir; standard error is collected with standard output.
// The helper scripts the program runs find Debian's python first, whatever
// PATH the test itself was started with.
inline RunResult run_veltris(const std::filesystem::path& dir) {
  return run_command("cd '" + dir.string() + "' && PATH=/usr/bin:/bin:\"$PATH\" '" VELTRIS_EXE "' 2>&1");
}

}  // namespace testing_support
