// veltris.x started as a separate process in the background, for tests that
// signal it or watch it while it runs.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

// Whether the file p holds `text` within `seconds` (looked at every 10 ms).
inline bool wait_for_text(const std::filesystem::path& p, const std::string& text, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// veltris.x started in dir, its standard output and error in dir/out.txt.
// Killed outright when the test leaves it running.
struct Background {
  pid_t pid = -1;
  explicit Background(const std::filesystem::path& dir) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const std::string out = (dir / "out.txt").string();
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      execl(VELTRIS_EXE, "veltris.x", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // The exit status, or -1 when it has not ended within `seconds`.
  int wait(double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Sends `sig` and waits up to `seconds` for the end: the exit status (-1
  // when it has not ended) and the seconds it took after the signal.
  struct Stopped {
    int status;
    double took;
  };
  Stopped stop(int sig, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, sig);
    const int status = wait(seconds);
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
  }
  ~Background() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace testing_support
