#include "base/helperscript.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/fatal.h"
#include "base/shell.h"
#include "base/textio.h"

namespace fs = std::filesystem;

namespace base {

namespace {

void run_script(const std::string& script, const std::string& command, const std::string& output,
                std::string* printed) {
  // Standard error is collected outside the working directory, whose disk
  // may be the full one.
  std::error_code ec;
  std::string errors = (fs::temp_directory_path(ec) / "veltris-helper-XXXXXX").string();
  const int fd = mkstemp(errors.data());
  if (fd >= 0)
    close(fd);
  else
    errors.clear();
  const std::string line = errors.empty() ? command : "(" + command + ") 2>" + shell_quote(errors);
  const int status = printed ? run_shell_capture(line, *printed) : run_shell(line);
  std::string last;
  if (!errors.empty()) {
    std::ifstream in(errors);
    for (std::string line; std::getline(in, line);) {
      std::cerr << line << '\n';
      if (!textio::trim(line).empty()) last = textio::trim(line);
    }
    std::cerr.flush();
    in.close();
    fs::remove(errors, ec);
  }
  if (status == 0) return;
  std::string what = "ERROR: the helper script " + script;
  if (!output.empty()) what += " (its output going to " + output + ")";
  what += status < 0 ? " could not be started" : " failed with exit status " + std::to_string(status);
  what += last.empty() ? " and no message" : ": " + last;
  fatal(what);
}

}  // namespace

void run_helper_script(const std::string& script, const std::string& command, const std::string& output) {
  run_script(script, command, output, nullptr);
}

std::string run_helper_script_capture(const std::string& script, const std::string& command) {
  std::string printed;
  run_script(script, command, {}, &printed);
  return printed;
}

}  // namespace base
