// Writes the helper scripts embedded in the program into the working directory,
// replacing the program's earlier copies (never a file of the user's), and
// makes them executable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relax/pytools.h"
#include "relax/earlierscripts.h"
#include "relax/memberfiles.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/process.h"
#include "base/shell.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

namespace {

// The version an interpreter that would not run the check gives of itself
// ("3.10.12"), when it is a Python older than 3.11, whose option -P the
// scripts need; "" otherwise. Asked as the user would ask it, under the same
// time limit.
std::string older_version(int seconds) {
  std::string out;
  if (base::run_shell_capture_within(base::shell_quote(base::python_interpreter()) + " --version </dev/null 2>&1",
                                     out, seconds) != 0)
    return "";
  constexpr std::string_view kSaid = "Python ";
  if (!out.starts_with(kSaid)) return "";
  const std::string version = out.substr(kSaid.size(), out.find_first_of(" \n", kSaid.size()) - kSaid.size());
  int major = 0, minor = 0;
  const char* end = version.data() + version.size();
  const auto [dot, major_ec] = std::from_chars(version.data(), end, major);
  if (major_ec != std::errc() || dot == end || *dot != '.') return "";
  if (std::from_chars(dot + 1, end, minor).ec != std::errc()) return "";
  return major < 3 || (major == 3 && minor < 11) ? version : "";
}

}  // namespace

// Every member's energy is read by a helper script, so an interpreter that does
// not start would fail every member: it is named at once, started as the
// scripts of the standard library are. Only the conversion to LAMMPS's data
// file needs numpy, so only the runs that convert so ask for it, started as
// that script is: importing numpy takes several times as long as starting the
// interpreter. Each check has a time limit and no input, so that a program
// that never ends (or waits to read) in its place cannot hold the start. The
// interpreter is named as the command lines hold it, quoted for the shell, so
// that a path with a quote in it reads as one word that can be pasted.
void check_python(PythonNeeds needs, int seconds) {
  const auto status_of = [seconds](base::ScriptImports imports, const char* code) {
    return base::run_in_group_within(base::python_command(imports) + " -c " + code + " </dev/null >/dev/null 2>&1",
                                     seconds);
  };
  int status = needs == PythonNeeds::numpy ? status_of(base::ScriptImports::installed, "'import numpy'") : 0;
  const bool numpy = status != 0;  // the import of numpy is what failed
  if (!numpy) status = status_of(base::ScriptImports::standard_library, "pass");
  if (status == 0) return;
  const char* chosen = std::getenv("VELTRIS_PYTHON");
  const std::string asked = numpy ? "when asked to import numpy" : "when started";
  const std::string older = status == base::kCutStatus ? "" : older_version(seconds);
  const std::string what = status == base::kCutStatus
                               ? "did not end within " + std::to_string(seconds) + " seconds " + asked
                           : !older.empty() ? "is Python " + older + ", older than 3.11"
                                            : (numpy ? "does not start or cannot import numpy" : "does not start");
  base::fatal_framed(base::frame_centred(older.empty() ? "ERROR: the helper scripts' Python does not run"
                                                       : "ERROR: the helper scripts' Python is too old"),
                     "The Python that runs the helper scripts, " + base::shell_quote(base::python_interpreter()) +
                         " (" + (chosen && *chosen ? "from VELTRIS_PYTHON" : "chosen when the program was built") +
                         "), " + what +
                         ". Set VELTRIS_PYTHON to a python3 with numpy. It must be Python 3.11 or later: the "
                         "scripts run with its option -P.");
}

std::optional<std::string> script_text(std::string_view name) {
  for (const auto& [script, text] : embedded::scripts()) {
    if (script != name) continue;
    // A script that reads a code's member files has them written in from
    // the program's declaration of them, in place of its line "#@memberfiles".
    std::string written(text);
    constexpr std::string_view kMark = "\n#@memberfiles\n";
    const auto at = written.find(kMark);
    if (at != std::string::npos) {
      const auto names = relax::script_member_names(name);
      if (!names) base::fatal("ERROR: the helper script " + std::string(name) + " reads the files of no code");
      written.replace(at + 1, kMark.size() - 1, *names);
    }
    // Its last line says who wrote it: a later start tells the program's
    // copy, of whichever version, from a file of the user's by it.
    return written.append(kScriptMarkLine);
  }
  return std::nullopt;
}

namespace {

// The `n` bytes of the file open at `fd` from offset `from`, fewer where it
// ends before; `err` the error number where it cannot be read (0 else).
std::string read_at(int fd, off_t from, size_t n, int& err) {
  err = 0;
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, bytes.data() + got, n - got, from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

// Whether the regular file open at `fd` ends with the line of the program's
// scripts (kScriptMark): only its tail is read, however large it is. The
// error number where it cannot be read.
bool ends_with_mark(int fd, off_t size, int& err) {
  constexpr off_t kTail = 4096;
  const off_t from = size > kTail ? size - kTail : 0;
  std::string tail = read_at(fd, from, static_cast<size_t>(size - from), err);
  if (err) return false;
  if (!tail.ends_with('\n')) return false;
  tail.pop_back();
  const size_t last = tail.rfind('\n');
  return std::string_view(tail).substr(last == std::string::npos ? 0 : last + 1).starts_with(kScriptMark);
}

// Whether the regular file open at `fd` holds, byte for byte, a script text
// that a veltris.x from before scripts carried that line wrote at that name
// (the table of every such text, relax::earlier_script), or the program's
// script `name` as this version writes it but for its last line: either is
// the program's too and is written again without a word. Only a file of a
// size such a text has is read whole.
bool unmarked_copy_of_ours(int fd, off_t size, std::string_view name) {
  const auto ours = script_text(name);
  if (!ours) return false;
  const std::string_view before_mark = std::string_view(*ours).substr(0, ours->size() - kScriptMarkLine.size());
  const bool this_size = static_cast<size_t>(size) == before_mark.size();
  if (!this_size && !relax::earlier_script_size(static_cast<std::uint64_t>(size))) return false;
  int err = 0;
  const std::string text = read_at(fd, 0, static_cast<size_t>(size), err);
  if (err || text.size() != static_cast<size_t>(size)) return false;
  return (this_size && text == before_mark) || relax::earlier_script(name, text);
}

}  // namespace

std::optional<std::string> not_a_program_script(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string("a name that cannot be examined (") + std::strerror(errno) + ")";
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    return "a link" + (ec ? std::string() : " to " + target.string()) +
           " (writing would go through it or replace it)";
  }
  if (!S_ISREG(st.st_mode)) {
    const std::string kind = base::kind_of(path);
    return kind.starts_with("it is ") ? kind.substr(6) : "a name that cannot be examined (" + kind + ")";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("a file that cannot be read (") + std::strerror(errno) + ")";
  struct stat opened {};
  int err = 0;
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  const bool marked =
      regular && (ends_with_mark(fd, opened.st_size, err) ||
                  (!err && unmarked_copy_of_ours(fd, opened.st_size, std::filesystem::path(path).filename().string())));
  ::close(fd);
  if (marked) return std::nullopt;
  if (err) return std::string("a file that cannot be read (") + std::strerror(err) + ")";
  if (!regular) return std::string("not a regular file");
  return "a file that does not end with the line \"" + std::string(kScriptMark) +
         " ...\" of the program's scripts and is no script an earlier version wrote";
}

void check_script_names() {
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& script : embedded::scripts()) {
    const std::string name(script.first);
    if (auto what = not_a_program_script(name)) held.emplace_back(name, std::move(*what));
  }
  if (held.empty()) return;
  std::string names, whats;
  for (const auto& [name, what] : held) {
    names += (names.empty() ? "" : ", ") + name;
    whats += (whats.empty() ? "" : "; ") + name + " is " + what;
  }
  const bool one = held.size() == 1;
  base::fatal_framed(
      base::frame_centred("ERROR: " + names + (one ? " is not the program's helper script"
                                                    : " are not the program's helper scripts")),
      "ERROR: the program writes its helper scripts into the working directory at every start, and would "
      "replace what stands at their names: " +
          whats + ". Nothing was written and " + (one ? "it is" : "each is") +
          " left as it is: move or rename it (a script of yours runs as well under another name) and start "
          "again");
}

std::vector<std::string_view> script_names() {
  std::vector<std::string_view> v;
  for (const auto& script : embedded::scripts()) v.push_back(script.first);
  return v;
}

void write_script(std::string_view name, const std::string& path) {
  const auto text = script_text(name);
  if (!text) return;
  base::write_program_script(path, name, *text);
}

void writepytools(PythonNeeds needs) {
  // None is written while any of their names holds what the user put there.
  check_script_names();
  check_python(needs);
  // Other .py files of the directory are the user's (a job script of a
  // checked-out example): their modes are left as they are.
  for (const auto& script : embedded::scripts()) write_script(script.first, std::string(script.first));
}
