#include "base/process.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/textio.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// Pause between two looks at the child; short enough that a time-out is acted
// on well inside the second in which it falls.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Time a killed group is given to end after SIGTERM before SIGKILL follows.
constexpr auto kGrace = std::chrono::seconds(2);

// Starts /bin/sh -c command as the leader of a new process group; -1 on failure.
pid_t start_group(const std::string& command) {
  const std::string text = textio::trim(command);
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "Err on execl: %s\n", std::strerror(errno));
    _exit(127);
  }
  // Set the group from both sides so that it exists before any signal is sent.
  setpgid(pid, pid);
  return pid;
}

// Non-blocking look: true once the child has ended (it is then reaped) or can
// no longer be waited for.
bool ended(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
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

}  // namespace

int rvasp(const std::string& command, int limit) {
  const pid_t pid = start_group(command);
  if (pid < 0) {
    std::cout << "error" << std::endl;
    return 0;
  }
  const auto t0 = Clock::now();
  while (!ended(pid)) {
    if (past(t0, limit)) {
      // The group id is the shell's pid; only that group is ever signalled.
      kill(-pid, SIGTERM);
      const auto t1 = Clock::now();
      while (!ended_keep(pid) && Clock::now() - t1 < kGrace) std::this_thread::sleep_for(kPoll);
      // Whatever is left of the group (the shell, or children that ignored
      // SIGTERM or outlived the shell) is killed outright.
      kill(-pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      return 1;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return 0;
}

int rvasp2(const std::string& command, int limit) {
  const pid_t pid = start_group(command);
  if (pid < 0) {
    std::cout << "error" << std::endl;
    return 0;
  }
  const auto t0 = Clock::now();
  int asked = 0;
  while (!ended(pid)) {
    if (past(t0, limit) && !asked) {
      std::ofstream("STOPCAR", std::ios::trunc | std::ios::binary) << "LABORT=.TRUE. ";
      asked = 1;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return asked;
}

}  // namespace base
