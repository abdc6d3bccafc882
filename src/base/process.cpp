#include "base/files.h"
#include "base/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
#include <thread>

#include "base/signals.h"
#include "base/textio.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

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

// In the child before exec: every descriptor above the standard streams is
// closed, so that the command can neither write into the run log or a result
// file the program holds open nor keep the run lock alive after the program
// has ended. Only async-signal-safe calls are made here.
void close_inherited_descriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  rlimit lim{};
  const long top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(lim.rlim_cur)
                       : 65536L;
  for (long fd = 3; fd < top; ++fd) close(static_cast<int>(fd));
}

// Starts /bin/sh -c text as the leader of a new process group; -1 on failure.
// With out_fd >= 0 the command's standard output is that descriptor.
pid_t start_group(const std::string& text, int out_fd = -1) {
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    // The handlers of the program are not the command's.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(sig, SIG_DFL);
    if (out_fd >= 0 && dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
    close_inherited_descriptors();
    execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "Err on execl: %s\n", std::strerror(errno));
    _exit(127);
  }
  // Set the group from both sides so that it exists before any signal is sent.
  setpgid(pid, pid);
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

// Ends the group led by pid: SIGTERM, a grace period, then SIGKILL for
// whatever is left (the shell, or children that ignored SIGTERM or outlived
// the shell); returns once the shell has been reaped. The group id is the
// shell's pid; only that group is ever signalled.
void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  const auto t1 = Clock::now();
  while (!ended_keep(pid) && Clock::now() - t1 < kGrace) std::this_thread::sleep_for(kPoll);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Whatever the pipe holds now is added to out; true once its writers have all
// closed it.
bool drain(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || errno != EAGAIN;
  }
}

// The read end of a pipe, closed when it goes out of scope.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// Starts the command and waits for it. limit < 0: no time limit. Returns 1
// when the limit passed and the group was ended, 0 when the command ended by
// itself, -1 when it could not be started. A stop signal ends the group and
// stops the program. With `out`, the command's standard output is collected
// there while it runs (so that a command printing more than a pipe holds
// never waits on it).
int wait_group(const std::string& text, int limit, int& status, bool ask_stop = false, std::string* out = nullptr) {
  stop_if_signalled();
  Pipe pipe_fds;
  if (out) {
    out->clear();
    if (pipe2(pipe_fds.fd, O_CLOEXEC) != 0) return -1;
  }
  const pid_t pid = start_group(text, out ? pipe_fds.fd[1] : -1);
  if (out) {
    close(pipe_fds.fd[1]);
    pipe_fds.fd[1] = -1;
    fcntl(pipe_fds.fd[0], F_SETFL, fcntl(pipe_fds.fd[0], F_GETFL) | O_NONBLOCK);
  }
  if (pid < 0) return -1;
  const auto t0 = Clock::now();
  int asked = 0;
  // Short commands (a copy, a helper script) are seen to end within a few
  // milliseconds; once a command has run for a while it is looked at every kPoll.
  auto pause = std::chrono::milliseconds(1);
  while (!ended(pid, status)) {
    if (out) drain(pipe_fds.fd[0], *out);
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
    std::this_thread::sleep_for(pause);
    pause = Clock::now() - t0 < kShortRun ? std::min(pause * 2, kShortPoll) : kPoll;
  }
  // What the command printed before it ended; a child it left running that
  // still holds the pipe is not waited for.
  if (out) drain(pipe_fds.fd[0], *out);
  return asked;
}

}  // namespace

int rvasp(const std::string& command, int limit) {
  int status = 0;
  const int r = wait_group(textio::trim(command), limit, status);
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

int run_in_group_bounded(const std::string& command) {
  int status = 0;
  const int r = wait_group(command, g_bound, status);
  if (r < 0) return -1;
  return r == 1 ? kCutStatus : status;
}

int run_in_group_captured(const std::string& command, std::string& out, bool bounded) {
  int status = 0;
  const int r = wait_group(command, bounded ? g_bound : -1, status, false, &out);
  if (r < 0) return -1;
  return r == 1 ? kCutStatus : status;
}

void set_run_bound(int seconds) { g_bound = seconds < 0 ? -1 : seconds; }

int run_bound() { return g_bound; }

long runs_cut() { return g_cut; }

}  // namespace base
