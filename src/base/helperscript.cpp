#include "base/helperscript.h"

#include <iostream>
#include <vector>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/process.h"
#include "base/shell.h"
#include "base/textio.h"

namespace base {

namespace {

// Standard error is collected through a pipe, not a file: the disk of the
// working directory may be the full one, and no file is left behind.
std::optional<std::string> run_script(const std::string& script, const std::string& command, const ScriptRun& how,
                                      bool capture) {
  std::string printed, errors;
  const long cut_before = runs_cut();
  const int status = run_shell_streams(command, capture ? &printed : nullptr, &errors, how.bounded);
  const bool cut = runs_cut() != cut_before;
  const std::vector<std::string> lines = textio::split_lines(errors);
  std::string last;
  for (const auto& l : lines)
    if (!textio::trim(l).empty()) last = textio::trim(l);
  if (how.member.empty()) {
    for (const auto& l : lines) std::cerr << l << '\n';
    std::cerr.flush();
  } else {
    relay_script_errors(lines, how.member);
  }
  if (status == 0 && !cut) return printed;
  if (cut) return std::nullopt;
  std::string why = "the helper script " + script;
  if (status == -1)
    why += " could not be started";
  else if (status == kTooMuchOutput)
    why += " printed more than " + std::to_string(kCaptureLimit >> 20) + " MB";
  else
    why += " failed with exit status " + std::to_string(status);
  why += last.empty() ? " and no message" : ": " + last;
  if (how.member.empty()) fatal("ERROR: " + why);
  note_failed_run(how.member, why);
  return std::nullopt;
}

}  // namespace

bool run_helper_script(const std::string& script, const std::string& command, const ScriptRun& how) {
  return run_script(script, command, how, false).has_value();
}

std::optional<std::string> run_helper_script_capture(const std::string& script, const std::string& command,
                                                     const ScriptRun& how) {
  return run_script(script, command, how, true);
}

}  // namespace base
