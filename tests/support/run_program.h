// Runs veltris.x as a separate process in a directory and collects what it prints.
// Every run has a time bound: a run that hangs fails its test within that bound
// with a message saying what it ran and what it had printed, instead of holding
// the test until CTest's own limit (or for ever under a test program run by hand).
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/quoting.h"

namespace testing_support {

struct RunResult {
  int status = -1;
  std::string out;
  bool timed_out = false;
};

// Seconds since the current test started (0 outside a test).
inline double test_seconds_so_far() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return 0.0;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(0))
                       .count();
  return std::max(0.0, static_cast<double>(now - info->result()->start_timestamp()) / 1000.0);
}

// The bound of a run when the caller gives none: what is left of the test's
// own bound, less a margin, so that a run that hangs is stopped (and its test
// says what it ran and what it printed) before CTest stops the whole test, and
// no run is bounded tighter than its test. CTest hands each test its bound in
// VELTRIS_TEST_TIMEOUT (seconds, see CMakeLists.txt); a test run by hand
// without it gets 600 s, the usual bound of a test, for each run. The margin
// holds the stop (SIGTERM, SIGKILL 5 s later, 5 s for the last output) and the
// rest of the test.
inline double default_run_seconds() {
  const char* e = std::getenv("VELTRIS_TEST_TIMEOUT");
  const double bound = e ? std::atof(e) : 0.0;
  if (!(bound > 0.0)) return 600.0;
  const double margin = std::min(30.0, 0.25 * bound);
  return std::max(1.0, bound - margin - test_seconds_so_far());
}

namespace detail {

// Reads what is ready on fd within `ms` milliseconds; false at the end of the data.
inline bool drain(int fd, std::string& out, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace detail

// Runs a command line through /bin/sh in a process group of its own and
// collects its standard output. After `seconds` the group gets SIGTERM, and
// SIGKILL 5 s later; the run then counts as a failure of the calling test.
inline RunResult run_command(const std::string& cmd, double seconds = default_run_seconds()) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe for: " << cmd;
    return r;
  }
  // posix_spawn, not fork: a fork copies the page tables of the whole test
  // process, which under the sanitizers cost more than the command's start.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    close(fds[0]);
    close(fds[1]);
    ADD_FAILURE() << "cannot start: " << cmd;
    return r;
  }
  close(fds[1]);
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  const auto elapsed = [&t0] { return std::chrono::duration<double>(clock::now() - t0).count(); };
  int st = 0;
  bool ended = false, open = true, termed = false, killed = false;
  double termed_at = 0.0;
  while (!ended) {
    if (open) open = detail::drain(fds[0], r.out, 50);
    else usleep(20000);
    if (waitpid(pid, &st, WNOHANG) == pid) ended = true;
    else if (!termed && elapsed() > seconds) {
      r.timed_out = termed = true;
      termed_at = elapsed();
      kill(-pid, SIGTERM);
    } else if (termed && !killed && elapsed() - termed_at > 5.0) {
      killed = true;
      kill(-pid, SIGKILL);
    }
  }
  // The rest of the output; a process the command left running (holding the
  // pipe open) is not waited for beyond a few seconds.
  const double ended_at = elapsed();
  while (open && elapsed() - ended_at < 5.0) open = detail::drain(fds[0], r.out, 50);
  if (open) kill(-pid, SIGKILL);  // what the command left behind in its group
  close(fds[0]);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (r.timed_out) {
    r.status = -1;
    const size_t keep = 4000;
    ADD_FAILURE() << "timed out after " << seconds << " s (and was stopped): " << cmd << "\nlast output:\n"
                  << (r.out.size() > keep ? "..." + r.out.substr(r.out.size() - keep) : r.out);
  }
  return r;
}

// The program under test as a word of a command line.
inline std::string veltris_word() { return sh_quote(VELTRIS_EXE); }

// Runs veltris.x in dir; standard error is collected with standard output.
// The helper scripts the program runs find Debian's python first, whatever
// PATH the test itself was started with. Its draws are fixed by kDefaultSeed
// (support/environment.h puts it in every test's environment).
inline RunResult run_veltris(const std::filesystem::path& dir, double seconds = default_run_seconds()) {
  return run_command("cd " + sh_quote(dir) + " && PATH=/usr/bin:/bin:\"$PATH\" " + veltris_word() + " 2>&1", seconds);
}

// The seed of every run of veltris.x whose test gives it none: the test
// environment holds it from the start, in place of an inherited one
// (support/environment.h).
inline constexpr unsigned kDefaultSeed = 1;

// The environment setting that fixes the draws of a run of veltris.x: a test
// whose counts rest on what a search draws gives its runs this seed.
inline std::string seed_setting(unsigned seed) { return "VELTRIS_SEED=" + std::to_string(seed); }

// run_veltris with the draws fixed by seed.
inline RunResult run_veltris_seeded(const std::filesystem::path& dir, unsigned seed,
                                    double seconds = default_run_seconds()) {
  // Appended piece by piece: a chain of + on temporaries trips a false -Warray-bounds in GCC 12.
  std::string cmd = "cd ";
  cmd += sh_quote(dir);
  cmd += " && ";
  cmd += seed_setting(seed);
  cmd += " PATH=/usr/bin:/bin:\"$PATH\" ";
  cmd += veltris_word();
  cmd += " 2>&1";
  return run_command(cmd, seconds);
}

}  // namespace testing_support
