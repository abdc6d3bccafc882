// The bound on every program run of the tests: a run that hangs ends within
// its bound and fails the calling test, saying what it ran and what it printed.
#include "support/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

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
  } cases[] = {{"echo started; sleep 600", 60.0}, {"trap '' TERM; echo started; sleep 600; sleep 600", 60.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    static RunResult r;
    static std::string cmd;
    cmd = c.cmd;
    const auto t0 = std::chrono::steady_clock::now();
    // The bound must outlast the shell's start and its first echo on a loaded
    // machine, or the kept output would rest on the load.
    EXPECT_NONFATAL_FAILURE(r = run_command(cmd, 10.0), "timed out after 10 s (and was stopped): " + cmd);
    EXPECT_LT(seconds_since(t0), c.most_seconds);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started\n");
  }
}

TEST(RunBound, AProcessLeftRunningDoesNotHoldTheRun) {
  // The command ends at once but leaves a child that keeps the output open.
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult r = run_command("sleep 600 & echo done");
  EXPECT_LT(seconds_since(t0), 60.0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
}

// Without a bound of its own a run gets what is left of its test's bound
// (VELTRIS_TEST_TIMEOUT, which CTest hands each test with its bound) less a
// margin: a slow run is never stopped before its test would be, and a hung one
// is stopped, saying what it ran, just before. A test run by hand without the
// variable gives each run 600 s.
TEST(RunBound, ARunWithoutABoundOfItsOwnHasWhatIsLeftOfItsTestsBound) {
  const char* given = std::getenv("VELTRIS_TEST_TIMEOUT");
  const std::string kept = given ? given : "";
  struct Case {
    const char* bound;
    double least, most;
  } cases[] = {{"600", 540.0, 570.0}, {"1200", 1140.0, 1170.0}, {"40", 20.0, 30.0}, {nullptr, 600.0, 600.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound ? c.bound : "no bound given");
    if (c.bound) setenv("VELTRIS_TEST_TIMEOUT", c.bound, 1);
    else unsetenv("VELTRIS_TEST_TIMEOUT");
    const double s = testing_support::default_run_seconds();
    EXPECT_GE(s, c.least);
    EXPECT_LE(s, c.most);
  }
  // A hung run of a test bounded at 12 s is stopped at about 9 s, long before
  // the command would end by itself.
  setenv("VELTRIS_TEST_TIMEOUT", "12", 1);
  static RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(r = run_command("echo started; sleep 60"), "(and was stopped): echo started; sleep 60");
  EXPECT_LT(seconds_since(t0), 30.0);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  if (given) setenv("VELTRIS_TEST_TIMEOUT", kept.c_str(), 1);
  else unsetenv("VELTRIS_TEST_TIMEOUT");
}
