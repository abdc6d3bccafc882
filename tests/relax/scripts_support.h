// Running the helper scripts in a temporary working directory.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "relax/pytools.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace relax_testing {

inline const std::string kFailure = "610612509\n";

// Debian's interpreter and tools first, as the program's users have them.
inline const std::string kPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

using Ran = testing_support::RunResult;

// Runs `command` through the shell in `dir`; standard error goes to dir/.stderr.
// A run past `seconds` is stopped and fails the test.
inline Ran run_in(const std::filesystem::path& dir, const std::string& command,
                  double seconds = testing_support::default_run_seconds()) {
  return testing_support::run_command("cd " + testing_support::sh_quote(dir) + " && " + kPath + " && export PATH && " +
                                      command + " </dev/null 2>>.stderr", seconds);
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using testing_support::lines_of;

// A working directory holding the helper scripts as the program writes them.
class ScriptDir : public testing_support::TempDir {
 public:
  ScriptDir() { writepytools(); }
  explicit ScriptDir(const std::filesystem::path& parent) : TempDir(parent) { writepytools(); }
  Ran run(const std::string& command, double seconds = testing_support::default_run_seconds()) const {
    return run_in(path(), command, seconds);
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path() / name); }
};

}  // namespace relax_testing
