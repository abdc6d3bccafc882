// The process environment as it was when the tests started, put back at the
// end of every test. Library code run in the test's own process reads its
// variables (PATH for the helper scripts, VELTRIS_PYTHON, TMPDIR, VELTRIS_SEED,
// VELTRIS_TEST_TIMEOUT, ...), and a test that sets one for itself would
// otherwise hand it to every later test of the same process, so that an
// outcome could rest on the order the tests run in. A variable a run of
// veltris.x needs goes to that run alone (run_veltris_seeded, Background).
//
// Every run of veltris.x a test starts has its draws fixed: by the seed the
// test gives that run, or else by kDefaultSeed, which the environment holds
// from the start in place of any VELTRIS_SEED the shell that started the
// tests (or ctest) handed down. No run of any helper, nor one a test builds
// its own command line for, can inherit a seed or draw from the clock.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/run_program.h"

namespace testing_support {

inline std::map<std::string, std::string> environment_now() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

// Sets, changes back and removes variables until the environment is `kept`.
inline void restore_environment(const std::map<std::string, std::string>& kept) {
  const auto now = environment_now();
  for (const auto& [name, value] : now)
    if (!kept.count(name)) unsetenv(name.c_str());
  for (const auto& [name, value] : kept) {
    const auto it = now.find(name);
    if (it == now.end() || it->second != value) setenv(name.c_str(), value.c_str(), 1);
  }
}

// A listener that takes the environment when the test program starts, with
// the seed of every run that gives none in place of an inherited one, and
// restores it after each test.
class EnvironmentKeeper : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    setenv("VELTRIS_SEED", std::to_string(kDefaultSeed).c_str(), 1);
    kept_ = environment_now();
    taken_ = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (taken_) restore_environment(kept_);
  }

 private:
  std::map<std::string, std::string> kept_;
  bool taken_ = false;
};

}  // namespace testing_support
