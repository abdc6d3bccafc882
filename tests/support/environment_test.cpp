// Every test starts with the environment the test program started with,
// whatever the tests before it set or removed.
#include "support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// A variable one test leaves set is gone in the next, whatever order they run in.
TEST(TestEnvironment, ALeftVariableReachesNoOtherTestA) {
  EXPECT_EQ(std::getenv("VELTRIS_ENV_LEFT_BY_B"), nullptr);
  setenv("VELTRIS_ENV_LEFT_BY_A", "1", 1);
}

TEST(TestEnvironment, ALeftVariableReachesNoOtherTestB) {
  EXPECT_EQ(std::getenv("VELTRIS_ENV_LEFT_BY_A"), nullptr);
  setenv("VELTRIS_ENV_LEFT_BY_B", "1", 1);
}
