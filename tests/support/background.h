// veltris.x started as a separate process in the background, for tests that
// signal it or watch it while it runs.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run_program.h"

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
// With a seed, its draws are fixed by it (seed_setting); each of `settings`
// ("NAME=value") is a variable of its environment. Both are given to that run
// only. Killed outright when the test leaves it running.
struct Background {
  pid_t pid = -1;
  explicit Background(const std::filesystem::path& dir, std::optional<unsigned> seed = std::nullopt,
                      std::vector<std::string> settings = {}) {
    // The run's environment is made before the fork: the test's own, with
    // the settings in place of any of the same names it holds.
    if (seed) settings.push_back(seed_setting(*seed));
    const auto set_here = [&settings](std::string_view entry) {
      for (const auto& s : settings)
        if (entry.substr(0, entry.find('=') + 1) == std::string_view(s).substr(0, s.find('=') + 1)) return true;
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!set_here(*e)) env.emplace_back(*e);
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "veltris.x";
    char* argv[] = {name, nullptr};
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const std::string out = (dir / "out.txt").string();
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), 2);
      execve(VELTRIS_EXE, argv, envp.data());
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
      rusage use{};
      if (wait4(pid, &st, WNOHANG, &use) == pid) {
        pid = -1;
        cpu_at_end = seconds_of(use.ru_utime) + seconds_of(use.ru_stime);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Sends `sig` and waits up to `seconds` for the end: the exit status (-1
  // when it has not ended), the seconds it took after the signal, and the
  // processor seconds the program (every thread of it, and the commands it
  // waited for) spent after the signal. The processor time says whether the
  // program stopped promptly however busy the machine: the wall time stretches
  // with the load, the work done does not.
  struct Stopped {
    int status;
    double took;
    double cpu;
  };
  Stopped stop(int sig, double seconds) {
    const double cpu_before = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, sig);
    const int status = wait(seconds);
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            status < 0 || cpu_before < 0 ? -1.0 : cpu_at_end - cpu_before};
  }
  // The processor seconds the running program has used so far, its threads
  // and the commands it has waited for included; -1 when it cannot be read.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    // After the name: the state (field 3), ..., utime, stime, cutime, cstime (fields 14 to 17).
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int field = 3; field <= 17 && fields >> f; ++field)
      if (field >= 14) ticks += std::stod(f);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  ~Background() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  static double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; }
  double cpu_at_end = -1.0;
};

}  // namespace testing_support
