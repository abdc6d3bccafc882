#include "base/helperscript.h"

#include <charconv>
#include <iostream>
#include <string_view>
#include <vector>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/process.h"
#include "base/shell.h"
#include "base/textio.h"

namespace base {

namespace {

// The tag of a line of standard error that concerns one member (ScriptRun::member_named).
constexpr std::string_view kTag = "member ";

// Whether a line of standard error starts with the tag of member i, and the
// rest of the line after it.
bool tagged(const std::string& line, int& i, std::string& rest) {
  if (!line.starts_with(kTag)) return false;
  const char* end = line.data() + line.size();
  const auto [after, ec] = std::from_chars(line.data() + kTag.size(), end, i);
  if (ec != std::errc() || i < 1 || end - after < 2 || after[0] != ':' || after[1] != ' ') return false;
  rest.assign(after + 2, end);
  return true;
}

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
  if (how.errors_only_for_failure) {
    // nothing passed on
  } else if (!how.member.empty()) {
    relay_script_errors(lines, how.member);
  } else {
    for (const auto& l : lines) {
      int i = 0;
      std::string rest;
      if (how.member_named && tagged(l, i, rest)) {
        if (how.member_line) how.member_line(i, rest);
        relay_script_errors({rest}, how.member_named(i));
      } else
        std::cerr << l << '\n';
    }
    std::cerr.flush();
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
