// The bound on every program run of the tests: a run that hangs ends within
// its bound and fails the calling test, saying what it ran and what it printed.
#include "support/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using testing_support::RunResult;
using testing_support::run_command;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(RunBound, AFinishedCommandGivesItsStatusAndOutput) {
  const RunResult r = run_command("echo one; echo two >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "one\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(RunBound, AHangingCommandFailsItsTestWithinTheBoundSayingWhatItRan) {
  // One that answers SIGTERM, and one that ignores it (and so needs SIGKILL);
  // both keep what they printed before the bound.
  struct Case {
    const char* cmd;
    double most_seconds;
  } cases[] = {{"echo started; sleep 60", 4.0}, {"trap '' TERM; echo started; sleep 60; sleep 60", 9.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    static RunResult r;
    static std::string cmd;
    cmd = c.cmd;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NONFATAL_FAILURE(r = run_command(cmd, 1.0), "timed out after 1 s (and was stopped): " + cmd);
    EXPECT_LT(seconds_since(t0), c.most_seconds);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started\n");
  }
}

TEST(RunBound, AProcessLeftRunningDoesNotHoldTheRun) {
  // The command ends at once but leaves a child that keeps the output open.
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult r = run_command("sleep 60 & echo done");
  EXPECT_LT(seconds_since(t0), 8.0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
}
