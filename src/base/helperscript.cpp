#include "base/helperscript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runlog.h"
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

namespace fs = std::filesystem;

// Where the program wrote its scripts (by absolute path: the name of the
// script there) and the text of each script (by name: the program writes one
// text for a name).
struct ProgramScripts {
  std::map<std::string, std::string> name_at;
  std::map<std::string, std::string, std::less<>> text_of;
};
ProgramScripts& program_scripts() {
  static ProgramScripts s;
  return s;
}

std::string key_of(const std::string& path) {
  std::error_code ec;
  const fs::path a = fs::absolute(path, ec);
  return (ec ? fs::path(path) : a).lexically_normal().string();
}

// What stands at `path` beside `text`: nullopt when it is that text, byte
// for byte, or when nothing stands there (`missing`). Nothing is opened that
// could block: the name is looked at first, and only a regular file is
// opened, without following a link and without waiting.
std::optional<std::string> differs(const std::string& path, const std::string& text, bool& missing) {
  missing = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::nullopt;
    }
    return "it cannot be examined (" + std::string(std::strerror(errno)) + ")";
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return "it is a link" + (ec ? std::string() : " to " + target.string()) + ", not the program's script";
  }
  if (!S_ISREG(st.st_mode)) return kind_of(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "it cannot be read (" + std::string(std::strerror(errno)) + ")";
  std::string got;
  struct stat opened {};
  bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  // One byte more than the program's text tells a longer file from it.
  char buf[1 << 16];
  while (regular && got.size() <= text.size()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return "it cannot be read (" + std::string(std::strerror(err)) + ")";
    }
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!regular) return std::string("it is no longer a regular file");
  if (got == text) return std::nullopt;
  if (got.empty()) return std::string("it is empty");
  if (got.size() < text.size() && text.compare(0, got.size(), got) == 0)
    return "it is cut short (" + std::to_string(got.size()) + " of the program's " + std::to_string(text.size()) +
           " bytes)";
  return std::string("it holds other text");
}

// The modules a script imports ("import mpidata", "from contcar import ...").
std::vector<std::string> imported(std::string_view text) {
  std::vector<std::string> v;
  for (const auto& line : textio::split_lines(std::string(text))) {
    const std::string t = textio::trim_left(line);
    std::string_view rest;
    if (t.starts_with("import "))
      rest = std::string_view(t).substr(7);
    else if (t.starts_with("from "))
      rest = std::string_view(t).substr(5);
    else
      continue;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
    if (n > 0) v.emplace_back(rest.substr(0, n));
  }
  return v;
}

// The first of the program's scripts, at `at` and the program's scripts it
// imports from its folder, that is no longer what the program wrote: its
// path, what stands there, and whether it is a file of other text (rather
// than something else at the name). A script that is gone is written again.
struct Changed {
  std::string path, what;
  bool text = false;
};
std::optional<Changed> changed_script(const std::string& at) {
  auto& scripts = program_scripts();
  std::vector<std::string> todo = {at};
  std::set<std::string> seen;
  while (!todo.empty()) {
    const std::string path = todo.back();
    todo.pop_back();
    const std::string key = key_of(path);
    if (!seen.insert(key).second) continue;
    const auto name = scripts.name_at.find(key);
    if (name == scripts.name_at.end()) continue;  // no script of the program's there
    const std::string script = name->second;
    const std::string& text = scripts.text_of.find(script)->second;
    bool missing = false;
    if (auto what = differs(path, text, missing)) {
      struct stat st {};
      const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      return Changed{path, std::move(*what), regular};
    }
    // Gone (a job that tidied up): the run needs it, and nothing ran in its place.
    if (missing) write_program_script(path, script, text);
    for (const auto& module : imported(text))
      todo.push_back((fs::path(path).parent_path() / (module + ".py")).string());
  }
  return std::nullopt;
}

// Standard error is collected through a pipe, not a file: the disk of the
// working directory may be the full one, and no file is left behind.
std::optional<std::string> run_script(const std::string& script, const std::string& command, const ScriptRun& how,
                                      bool capture) {
  if (!program_script_sound(how.at.empty() ? script : how.at, how.member)) return std::nullopt;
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
  std::string why = (how.users ? "your script " : "the helper script ") + script;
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

void write_program_script(const std::string& path, std::string_view name, std::string_view text) {
  write_file_checked(path, text);
  // The scripts are run as "./gulpt.py" too, so each one written is made
  // executable.
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  auto& scripts = program_scripts();
  scripts.name_at[key_of(path)] = std::string(name);
  scripts.text_of.insert_or_assign(std::string(name), std::string(text));
}

std::optional<std::string> program_script_changed(const std::string& path) {
  auto& scripts = program_scripts();
  const auto name = scripts.name_at.find(key_of(path));
  if (name == scripts.name_at.end()) return std::nullopt;
  bool missing = false;
  return differs(path, scripts.text_of.find(name->second)->second, missing);
}

bool program_script_sound(const std::string& at, const std::string& member) {
  const auto changed = changed_script(at);
  if (!changed) return true;
  const std::string& path = changed->path;
  const std::string name = program_scripts().name_at.at(key_of(path));
  // What a run left there goes whole (a link alone, never its target; a
  // FIFO, a directory): the checked writer replaces only a file or a link.
  if (!changed->text) (void)take_away(path);
  write_program_script(path, name, program_scripts().text_of.find(name)->second);
  if (member.empty())
    fatal("ERROR: the helper script " + path + " is not the program's: " + changed->what +
          "; the program's script is put back");
  if (!failed_run_noted(member))
    note_failed_run(member, script_changed_text(path, changed->what, changed->text));
  else
    runlog::notice("      " + path + ", left by " + member + "'s run, " +
                   (changed->what.starts_with("it ") ? changed->what.substr(3) : changed->what) +
                   ": the program's script was put back");
  return false;
}

std::string script_changed_text(const std::string& path, const std::string& what, bool text) {
  return "its run, or an edit by hand while it ran, " +
         (text ? "changed the text of the helper script " + path + " (" + what + ")"
               : "left something else at the helper script " + path + ": " + what) +
         "; the program's own scripts must not be edited (README, Helper scripts, says how to change what one "
         "does); the program's script is put back";
}

bool run_helper_script(const std::string& script, const std::string& command, const ScriptRun& how) {
  return run_script(script, command, how, false).has_value();
}

std::optional<std::string> run_helper_script_capture(const std::string& script, const std::string& command,
                                                     const ScriptRun& how) {
  return run_script(script, command, how, true);
}

}  // namespace base
