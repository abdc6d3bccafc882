// Every test starts with the environment the test program started with,
// whatever the tests before it set or removed.
#include "support/environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/run_program.h"

namespace {

// Registered before main runs the tests (the listeners outlive every test).
const bool kKeeperRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new testing_support::EnvironmentKeeper);
  return true;
}();

}  // namespace

TEST(TestEnvironment, WhatATestSetsChangesOrRemovesIsPutBack) {
  ASSERT_TRUE(kKeeperRegistered);
  ASSERT_EQ(setenv("VELTRIS_ENV_CHANGED", "before", 1), 0);
  ASSERT_EQ(setenv("VELTRIS_ENV_REMOVED", "before", 1), 0);
  ASSERT_EQ(setenv("VELTRIS_ENV_EMPTY", "", 1), 0);
  unsetenv("VELTRIS_ENV_ADDED");
  const auto kept = testing_support::environment_now();

  setenv("VELTRIS_ENV_CHANGED", "after", 1);
  unsetenv("VELTRIS_ENV_REMOVED");
  setenv("VELTRIS_ENV_EMPTY", "x=y", 1);
  setenv("VELTRIS_ENV_ADDED", "a=b=c", 1);
  setenv("PATH", "/nowhere", 1);
  testing_support::restore_environment(kept);

  EXPECT_EQ(testing_support::environment_now(), kept);
  EXPECT_STREQ(std::getenv("VELTRIS_ENV_CHANGED"), "before");
  EXPECT_STREQ(std::getenv("VELTRIS_ENV_REMOVED"), "before");
  EXPECT_STREQ(std::getenv("VELTRIS_ENV_EMPTY"), "");
  EXPECT_EQ(std::getenv("VELTRIS_ENV_ADDED"), nullptr);
  EXPECT_NE(std::string(std::getenv("PATH")), "/nowhere");
}

// A variable one test leaves set is gone in the next, whatever order they run
// in. Each pair is judged in one process (the next test): under ctest each
// runs in a process of its own, where nothing could reach it either way.
TEST(TestEnvironment, ALeftVariableReachesNoOtherTestA) {
  EXPECT_EQ(std::getenv("VELTRIS_ENV_LEFT_BY_B"), nullptr);
  setenv("VELTRIS_ENV_LEFT_BY_A", "1", 1);
}

TEST(TestEnvironment, ALeftVariableReachesNoOtherTestB) {
  EXPECT_EQ(std::getenv("VELTRIS_ENV_LEFT_BY_A"), nullptr);
  setenv("VELTRIS_ENV_LEFT_BY_B", "1", 1);
}

// The two tests above in one process, as a plain run of the test program runs
// them, twice over, so that each runs after the other once: without the keeper
// the later one sees what the earlier one left.
TEST(TestEnvironment, TwoTestsInOneProcessSeeNothingTheOtherLeft) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const auto r = testing_support::run_command("env -u VELTRIS_ENV_LEFT_BY_A -u VELTRIS_ENV_LEFT_BY_B " +
                                                  testing_support::sh_quote(self) +
                                                  " --gtest_filter='TestEnvironment.ALeftVariableReachesNoOtherTest*' "
                                                  "--gtest_repeat=2 2>&1",
                                              300);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* t : {"A (", "B ("}) {
    const std::string ok = std::string("[       OK ] TestEnvironment.ALeftVariableReachesNoOtherTest") + t;
    int runs = 0;
    for (size_t at = r.out.find(ok); at != std::string::npos; at = r.out.find(ok, at + 1)) ++runs;
    EXPECT_EQ(runs, 2) << ok << r.out;
  }
}

// A command a test starts with no seed of its own (a run of veltris.x through
// any helper, or a command line the test builds) has the default seed.
TEST(TestEnvironment, ARunGivenNoSeedHasTheDefaultOne) {
  const auto r = testing_support::run_command("echo \"seed=${VELTRIS_SEED-none}\"");
  EXPECT_EQ(r.out, "seed=" + std::to_string(testing_support::kDefaultSeed) + "\n");
}

// A VELTRIS_SEED in the environment of the shell or of ctest that starts the
// tests reaches no run: the test above, in a test program started with
// VELTRIS_SEED=283 (a seed under which a search test once failed).
TEST(TestEnvironment, ASeedHandedDownFromTheShellReachesNoRun) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const auto r = testing_support::run_command(
      "VELTRIS_SEED=283 " + testing_support::sh_quote(self) +
          " --gtest_filter=TestEnvironment.ARunGivenNoSeedHasTheDefaultOne 2>&1",
      300);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[       OK ] TestEnvironment.ARunGivenNoSeedHasTheDefaultOne"), std::string::npos) << r.out;
}
