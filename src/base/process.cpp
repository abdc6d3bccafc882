#include "base/files.h"
#include "base/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/signals.h"
#include "base/textio.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// Where a collected stream of a command goes, piece by piece as it comes.
using Sink = std::function<void(std::string_view)>;

// The bound on every command of run_in_group_bounded; negative: none.
int g_bound = -1;
// Commands ended at their limit so far.
long g_cut = 0;

// Pause between two looks at the child; short enough that a time-out is acted
// on well inside the second in which it falls.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Time a killed group is given to end after SIGTERM before SIGKILL follows.
constexpr auto kGrace = std::chrono::seconds(2);
// A command is looked at every kShortPoll during its first kShortRun.
constexpr auto kShortPoll = std::chrono::milliseconds(4);
constexpr auto kShortRun = std::chrono::seconds(2);

// Starts /bin/sh -c text as the leader of a new process group; -1 on failure.
// With out_fd (err_fd) >= 0 the command's standard output (error) is that
// descriptor. Every descriptor above the standard streams is closed in the
// child, so that the command can neither write into the run log or a result
// file the program holds open nor keep the run lock alive after the program
// has ended; the program's signal handlers are not the command's.
// posix_spawn, not fork: a fork copies the page tables of the whole program,
// which for a large run (or under the sanitizers) cost several times the
// start of the shell itself, and a run starts thousands of commands.
pid_t start_group(const std::string& text, int out_fd = -1, int err_fd = -1) {
  std::cout.flush();
  std::fflush(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, sig);
  bool ready = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
  if (ready && out_fd >= 0) ready = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO) == 0;
  if (ready && err_fd >= 0) ready = posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO) == 0;
  if (ready) ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  pid_t pid = -1;
  if (ready) {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(text.c_str()), nullptr};
    const int error = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    if (error != 0) {
      std::fprintf(stderr, "Err on execl: %s\n", std::strerror(error));
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Non-blocking look: true once the child has ended (it is then reaped and its
// status stored) or can no longer be waited for.
bool ended(pid_t pid, int& status) {
  int st = 0;
  const pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return r != 0;
}

// The same look without reaping: an ended shell stays a zombie, so its pid,
// and with it the group id, cannot be handed to another process meanwhile.
bool ended_keep(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

bool past(Clock::time_point t0, int limit) {
  return Clock::now() - t0 > std::chrono::seconds(limit);
}

// Whether a process of the group `pgid` other than its ended leader still
// runs (not a zombie), from the process table in /proc; without it, whether
// the leader runs.
bool group_runs(pid_t pgid) {
  DIR* proc = opendir("/proc");
  if (!proc) return !ended_keep(pgid);
  bool runs = false;
  char path[sizeof "/proc//stat" + sizeof(dirent::d_name)];
  char text[512];
  while (!runs) {
    const dirent* e = readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // After the name in parentheses: the state, the parent, the group.
    const char* close_paren = std::strrchr(text, ')');
    char state = 0;
    long ppid = 0, group = 0;
    if (close_paren && std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &group) == 3)
      runs = group == pgid && state != 'Z' && state != 'X';
  }
  closedir(proc);
  return runs;
}

// Ends the group led by pid: SIGTERM, a grace period until every process of
// the group has ended (a helper that ends the jobs it started on SIGTERM,
// such as mpi.py, does so meanwhile; the shell itself ends at once), then
// SIGKILL for whatever is left; returns once the shell has been reaped. The
// group id is the shell's pid, which stays taken until that reaping; only
// that group is ever signalled.
void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  const auto t1 = Clock::now();
  while (group_runs(pid) && Clock::now() - t1 < kGrace) std::this_thread::sleep_for(kPoll);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// One stream of the command collected through a pipe, piece by piece.
struct Stream {
  const Sink* sink = nullptr;
  int fd[2] = {-1, -1};
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  bool open() {
    if (!sink) return true;
    if (pipe2(fd, O_CLOEXEC) != 0) return false;
    // A larger pipe lets a command that prints much run on with fewer waits.
    (void)fcntl(fd[0], F_SETPIPE_SZ, 1 << 20);
    return true;
  }
  // After the fork: the parent keeps only the read end, which never blocks.
  void parent_side() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
    if (fd[0] >= 0) fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
  }
  bool live() const { return fd[0] >= 0; }
  // Whatever the pipe holds now goes to the sink, in large pieces; the read
  // end is closed once every writer has closed the pipe.
  void drain() {
    if (!live()) return;
    static thread_local std::vector<char> buf(1 << 20);
    for (;;) {
      const ssize_t n = read(fd[0], buf.data(), buf.size());
      if (n > 0) {
        (*sink)(std::string_view(buf.data(), static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      close(fd[0]);
      fd[0] = -1;
      return;
    }
  }
};

// Waits up to `pause` for one of the streams to have something to read, and
// reads it; simply sleeps when none is collected (or all are closed).
void wait_streams(Stream& a, Stream& b, std::chrono::milliseconds pause) {
  pollfd p[2];
  nfds_t n = 0;
  for (Stream* s : {&a, &b})
    if (s->live()) p[n++] = pollfd{s->fd[0], POLLIN, 0};
  if (n == 0) {
    std::this_thread::sleep_for(pause);
    return;
  }
  if (poll(p, n, static_cast<int>(pause.count())) > 0) {
    // A moment for the command to write more: the pipe is then read in large
    // pieces, not one of its writes at a time, which on a busy machine would
    // cost a turn of the scheduler for every few kilobytes.
    std::this_thread::sleep_for(pause);
    a.drain();
    b.drain();
  }
}

// Starts the command and waits for it. limit < 0: no time limit. Returns 1
// when the limit passed and the group was ended, 0 when the command ended by
// itself, -1 when it could not be started. A stop signal ends the group and
// stops the program. With `out` (`err`), the command's standard output
// (error) is handed there piece by piece while it runs, so that a command
// printing more than a pipe holds never waits on it, and a reader takes what
// it prints as soon as it prints it.
int wait_group(const std::string& text, int limit, int& status, bool ask_stop = false, const Sink* out = nullptr,
               const Sink* err = nullptr) {
  stop_if_signalled();
  Stream out_s, err_s;
  out_s.sink = out;
  err_s.sink = err;
  if (!out_s.open() || !err_s.open()) return -1;
  const pid_t pid = start_group(text, out_s.fd[1], err_s.fd[1]);
  out_s.parent_side();
  err_s.parent_side();
  if (pid < 0) return -1;
  const auto t0 = Clock::now();
  int asked = 0;
  // Short commands (a copy, a helper script) are seen to end within a few
  // milliseconds; once a command has run for a while it is looked at every kPoll.
  auto pause = std::chrono::milliseconds(1);
  while (!ended(pid, status)) {
    if (stop_signal()) {
      end_group(pid);
      stop_if_signalled();
    }
    if (limit >= 0 && past(t0, limit)) {
      if (!ask_stop) {
        end_group(pid);
        ++g_cut;
        return 1;
      }
      if (!asked) {
        try {
          base::write_file_checked("STOPCAR", "LABORT=.TRUE. ");
        } catch (...) {
          end_group(pid);  // the stop leaves no run behind
          throw;
        }
        asked = 1;
      }
    }
    wait_streams(out_s, err_s, pause);
    pause = Clock::now() - t0 < kShortRun ? std::min(pause * 2, kShortPoll) : kPoll;
  }
  // What the command printed before it ended; a child it left running that
  // still holds a pipe is not waited for.
  out_s.drain();
  err_s.drain();
  return asked;
}

// A sink that keeps up to kCaptureLimit bytes in `text` and notes whether
// more came.
struct Keep {
  std::string& text;
  bool over = false;
  void operator()(std::string_view piece) {
    if (!append_within(text, piece, kCaptureLimit)) over = true;
  }
};

}  // namespace

bool append_within(std::string& text, std::string_view piece, size_t limit) {
  const size_t room = limit - std::min(limit, text.size());
  const size_t take = std::min(room, piece.size());
  const size_t need = text.size() + take;
  if (need > text.capacity()) {
    // The string's own growth (and its reserve) would at least double the
    // buffer, past the limit; a fresh string takes the size it is given.
    std::string grown;
    grown.reserve(std::min(limit, std::max(need, 2 * text.capacity())));
    grown.append(text);
    text.swap(grown);
  }
  text.append(piece.substr(0, take));
  return take == piece.size();
}

int rvasp(const std::string& command, int limit, int* status) {
  int s = 0;
  const int r = wait_group(textio::trim(command), limit, s);
  if (status) *status = r < 0 ? -1 : s;
  if (r < 0) {
    std::cout << "error" << std::endl;
    return 0;
  }
  return r;
}

int rvasp2(const std::string& command, int limit) {
  int status = 0;
  const int r = wait_group(textio::trim(command), limit, status, true);
  if (r < 0) {
    std::cout << "error" << std::endl;
    return 0;
  }
  return r;
}

int run_in_group(const std::string& command) {
  int status = 0;
  if (wait_group(command, -1, status) < 0) return -1;
  return status;
}

int run_in_group_within(const std::string& command, int seconds) {
  int status = 0;
  const int r = wait_group(command, seconds, status);
  if (r < 0) return -1;
  return r == 1 ? kCutStatus : status;
}

int run_in_group_bounded(const std::string& command) {
  int status = 0;
  const int r = wait_group(command, g_bound, status);
  if (r < 0) return -1;
  return r == 1 ? kCutStatus : status;
}

namespace {

// run_in_group_captured with the time limit `limit` (negative: none).
int captured(const std::string& command, std::string* out, int limit, std::string* err) {
  std::string none;
  Keep keep_out{out ? *out : none}, keep_err{err ? *err : none};
  keep_out.text.clear();
  keep_err.text.clear();
  const Sink to_out = [&](std::string_view p) { keep_out(p); };
  const Sink to_err = [&](std::string_view p) { keep_err(p); };
  int status = 0;
  const int r = wait_group(command, limit, status, false, out ? &to_out : nullptr, err ? &to_err : nullptr);
  if (r < 0) return -1;
  if (r == 1) return kCutStatus;
  return keep_out.over ? kTooMuchOutput : status;
}

}  // namespace

int run_in_group_captured(const std::string& command, std::string* out, bool bounded, std::string* err) {
  return captured(command, out, bounded ? g_bound : -1, err);
}

int run_in_group_captured_within(const std::string& command, std::string* out, int seconds, std::string* err) {
  return captured(command, out, seconds, err);
}

int run_in_group_to_file(const std::string& command, const std::string& path, bool bounded) {
  WholeFileWriter file(path);
  const Sink to_file = [&](std::string_view p) { file.write(p); };
  int status = 0;
  const int r = wait_group(command, bounded ? g_bound : -1, status, false, &to_file);
  file.commit();
  if (r < 0) return -1;
  return r == 1 ? kCutStatus : status;
}

void set_run_bound(int seconds) { g_bound = seconds < 0 ? -1 : seconds; }

int run_bound() { return g_bound; }

long runs_cut() { return g_cut; }

std::string ending_text(int status) {
  const int sig = status - 128;
  if (sig >= 1 && sig < NSIG) {
    const char* abbrev = sigabbrev_np(sig);
    return "was ended by signal " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
  }
  return "ended with exit status " + std::to_string(status);
}

}  // namespace base
