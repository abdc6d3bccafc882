// A helper script that fails is reported as itself: its name, its exit status
// and the last line of its standard error, in a framed stop.
#include <gtest/gtest.h>

#include <string>

#include "base/fatal.h"
#include "base/helperscript.h"
#include "support/tempdir.h"

namespace {

struct Outcome {
  bool stopped = false;
  int status = 0;
  std::string text;
  std::string errors;  // what reached standard error
};

Outcome run(const std::string& script, const std::string& command, const std::string& output = {}) {
  Outcome o;
  testing::internal::CaptureStderr();
  try {
    base::run_helper_script(script, command, output);
  } catch (const base::ProgramStop& s) {
    o.stopped = true;
    o.status = s.status();
    o.text = s.text();
  }
  o.errors = testing::internal::GetCapturedStderr();
  return o;
}

}  // namespace

TEST(HelperScript, AFailedScriptStopsTheRunNamingItselfItsStatusAndItsLastError) {
  testing_support::TempDir dir;
  dir.write("ok.sh", "echo 'a remark' >&2\necho out\n");
  dir.write("nonumpy.sh",
            "echo 'Traceback (most recent call last):' >&2\necho '  File \"v2lammps.py\", line 5' >&2\n"
            "echo \"ModuleNotFoundError: No module named 'numpy'\" >&2\nexit 1\n");
  dir.write("full.sh", "echo 'getforce.py: cannot write its output: File too large' >&2\nexit 1\n");
  dir.write("silent.sh", "exit 3\n");
  struct Case {
    const char* what;
    std::string script, command, output;
    std::string message;  // empty: the run goes on
  } cases[] = {
      {"a script that ends well", "ok.sh", "sh ok.sh > ok.out", "", ""},
      {"an interpreter without numpy", "v2lammps.py", "sh nonumpy.sh", "",
       "ERROR: the helper script v2lammps.py failed with exit status 1: ModuleNotFoundError: No module named "
       "'numpy'"},
      {"a full output file", "getforce.py", "sh full.sh >> update", "update",
       "ERROR: the helper script getforce.py (its output going to update) failed with exit status 1: getforce.py: "
       "cannot write its output: File too large"},
      {"a script that says nothing", "silent.py", "sh silent.sh", "",
       "ERROR: the helper script silent.py failed with exit status 3 and no message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.script, c.command, c.output);
    if (c.message.empty()) {
      EXPECT_FALSE(o.stopped) << o.text;
      EXPECT_EQ(o.errors, "a remark\n") << "standard error is passed on";
      EXPECT_EQ(dir.read("ok.out"), "out\n");
      continue;
    }
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("+----------------------------------------------------------+"), std::string::npos);
    EXPECT_NE(o.text.find(c.message + "\n"), std::string::npos) << o.text;
  }
}
