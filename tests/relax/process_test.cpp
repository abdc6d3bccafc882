// The time-limited runner: a command within its limit runs to its end; one
// that outlives it is ended with every process of its group, and no other
// process is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/process.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Running (not a zombie, not gone).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(stat, s)) return false;
  const auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

pid_t read_pid(const char* path) {
  std::ifstream in(path);
  pid_t p = 0;
  in >> p;
  return p;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

TEST(Rvasp, CommandWithinLimitRunsToItsEnd) {
  testing_support::TempDir dir;
  // Surrounding blanks and tabs of the command field are not the shell's.
  EXPECT_EQ(base::rvasp("  \t echo done > out; exit 3 \t  ", 5), 0);
  EXPECT_EQ(dir.read("out"), "done\n");
}

TEST(Rvasp, TimeOutKillsTheWholeGroupAndNothingElse) {
  testing_support::TempDir dir;
  // A process of the test's own, outside the runner's group.
  const pid_t sibling = fork();
  ASSERT_GE(sibling, 0);
  if (sibling == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      // a child in the background and one in the foreground
      {"children", "sleep 30 & echo $! > child.pid; sleep 30"},
      // a code that ignores SIGTERM still ends, by SIGKILL
      {"ignores SIGTERM", "trap '' TERM; sh -c 'trap \"\" TERM; echo $$ > child.pid; sleep 30'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("child.pid");
    const auto t0 = Clock::now();
    EXPECT_EQ(base::rvasp(c.command, 1), 1);
    const double took = seconds_since(t0);
    EXPECT_GT(took, 1.0);
    EXPECT_LT(took, 5.0);
    const pid_t child = read_pid("child.pid");
    ASSERT_GT(child, 0);
    // The orphaned child may take a moment to be reaped by its new parent.
    for (int k = 0; k < 50 && alive(child); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(child));
  }
  EXPECT_TRUE(alive(sibling));
  kill(sibling, SIGKILL);
  waitpid(sibling, nullptr, 0);
}

TEST(Rvasp, NoLimitLeftKillsAtOnce) {
  testing_support::TempDir dir;
  const auto t0 = Clock::now();
  EXPECT_EQ(base::rvasp("sleep 10", 0), 1);
  EXPECT_LT(seconds_since(t0), 3.5);
}

TEST(Rvasp2, PastTheLimitAsksTheCodeToStopThroughStopcar) {
  testing_support::TempDir dir;
  EXPECT_EQ(base::rvasp2("sleep 1.5", 0), 1);
  EXPECT_EQ(dir.read("STOPCAR"), "LABORT=.TRUE. ");
  std::remove("STOPCAR");
  EXPECT_EQ(base::rvasp2("true", 5), 0);
  EXPECT_FALSE(std::ifstream("STOPCAR").good());
}
