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

namespace {

// Whether `place`, a folder the interpreter reads code from as it starts, is
// one where jobs write: a relative path (or an empty one, which Python reads
// as the folder it runs in) is read against the folder a script runs in,
// always a job's, and the working directory holds every job's folder.
bool jobs_write_in(const std::string& place) {
  if (place.empty() || place.front() != '/') return true;
  std::error_code ec;
  const std::filesystem::path work = std::filesystem::weakly_canonical(std::filesystem::current_path(ec), ec);
  if (ec) return false;
  const std::filesystem::path at = std::filesystem::weakly_canonical(place, ec);
  if (ec) return false;
  auto w = work.begin();
  for (auto a = at.begin(); w != work.end() && a != at.end() && *w == *a; ++w, ++a) {
  }
  return w == work.end();
}

}  // namespace

std::string python_command(ScriptImports imports) {
  // -P: the folder of the script (or, with -c, the one it runs in) is not put
  // before the library on the module path; it is a folder where jobs write,
  // and a re.py a job left there would run in every script. The program's
  // scripts load the program's own modules by their paths (mpi.py).
  // PYTHONPATH is the user's (a cluster's numpy is often found only through
  // it), so it is kept, but for the entries that name a folder jobs write;
  // the user's own site folder and a cache folder the user chose are passed
  // over only when they lie there. (-I or -E would drop PYTHONPATH whole.)
  // These settings are the interpreter's own: a variable changed here is
  // handed on as the user set it in VELTRIS_USER_<name>, which the scripts
  // that start jobs put back, so that every job runs in the environment the
  // user gave the program.
  std::string settings;
  const auto handed_on = [&settings](const char* name, const char* user) {
    settings += std::string("VELTRIS_USER_") + name + "=" + shell_quote(user) + " ";
  };
  if (const char* path = std::getenv("PYTHONPATH"); path && *path) {
    std::string kept, entry;
    bool passed_over = false;
    std::stringstream entries(path);
    while (std::getline(entries, entry, ':')) {
      if (jobs_write_in(entry)) {
        passed_over = true;
        continue;
      }
      kept += (kept.empty() ? "" : ":") + entry;
    }
    if (std::string_view(path).ends_with(':')) passed_over = true;  // an empty last entry
    if (passed_over) {
      settings += "PYTHONPATH=" + shell_quote(kept) + " ";
      handed_on("PYTHONPATH", path);
    }
  }
  if (const char* cache = std::getenv("PYTHONPYCACHEPREFIX"); cache && *cache && jobs_write_in(cache)) {
    settings += "PYTHONPYCACHEPREFIX= ";
    handed_on("PYTHONPYCACHEPREFIX", cache);
  }
  const std::string interpreter = settings + shell_quote(python_interpreter()) + " -P";
  // -S: without the site module, whose .pth files of the installed packages
  // cost each start more than most scripts do, and may import modules of
  // their own; the user's site folder goes with it.
  if (imports == ScriptImports::standard_library) return interpreter + " -S";
  const char* user_base = std::getenv("PYTHONUSERBASE");
  const char* home = std::getenv("HOME");
  const bool user_site_in_jobs =
      user_base && *user_base ? jobs_write_in(user_base)
                              : home && *home && jobs_write_in((std::filesystem::path(home) / ".local").string());
  return interpreter + (user_site_in_jobs ? " -s" : "");
}

std::string user_script_command() { return shell_quote(python_interpreter()); }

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
