// A helper script that fails is reported as itself: its name, its exit status
// and the last line of its standard error, in a framed stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/helperscript.h"
#include "base/noticenames.h"
#include "support/tempdir.h"

namespace {

struct Outcome {
  bool stopped = false;
  int status = 0;
  std::string text;
  std::string errors;   // what reached standard error
  std::string printed;  // what reached standard output
  bool ok = false;
};

Outcome run(const std::string& script, const std::string& command, const base::ScriptRun& how = {}) {
  Outcome o;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  try {
    o.ok = base::run_helper_script(script, command, how);
  } catch (const base::ProgramStop& s) {
    o.stopped = true;
    o.status = s.status();
    o.text = s.text();
  }
  o.printed = testing::internal::GetCapturedStdout();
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
    std::string script, command;
    std::string message;  // empty: the run goes on
    bool users = false;   // a script of the user's own (the surface search's fit.py)
  } cases[] = {
      {"a script that ends well", "ok.sh", "sh ok.sh", ""},
      {"an interpreter without numpy", "v2lammps.py", "sh nonumpy.sh",
       "ERROR: the helper script v2lammps.py failed with exit status 1: ModuleNotFoundError: No module named "
       "'numpy'"},
      {"a full output file", "getforce.py", "sh full.sh",
       "ERROR: the helper script getforce.py failed with exit status 1: getforce.py: "
       "cannot write its output: File too large"},
      {"a script that says nothing", "silent.py", "sh silent.sh",
       "ERROR: the helper script silent.py failed with exit status 3 and no message"},
      // the user's script is named as the user's, never as the program's
      {"the user's own script", "fit.py", "sh silent.sh", "ERROR: your script fit.py failed with exit status 3 and no message",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.script, c.command, {.users = c.users});
    if (c.message.empty()) {
      EXPECT_FALSE(o.stopped) << o.text;
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.errors, "a remark\n") << "standard error is passed on";
      EXPECT_EQ(o.printed, "out\n") << "standard output is passed on";
      continue;
    }
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("+----------------------------------------------------------+"), std::string::npos);
    EXPECT_NE(o.text.find(c.message + "\n"), std::string::npos) << o.text;
  }
}

// Where a member is concerned, a script that fails fails that member, with a
// notice naming the member, the script, its exit status and its last error
// line; the run goes on. A script that printed nothing still fails.
TEST(HelperScript, AFailedScriptOfAMemberFailsThatMemberWithANoticeAndTheRunGoesOn) {
  testing_support::TempDir dir;
  dir.write("cut.sh", "printf 'half a str' > CONTCAR_PSO\necho 'contcar.py: cannot write ./CONTCAR_PSO: File too large' >&2\nexit 1\n");
  dir.write("refused.sh", "echo 'getenth.py: energy -1e+300 per atom is not physical; printing 610612509' >&2\n"
                          "echo 610612509\n");
  const base::ScriptRun member{.member = "generation 2, member 3"};
  {
    const Outcome o = run("contcar.py", "sh cut.sh", member);
    EXPECT_FALSE(o.stopped) << o.text;
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.printed,
              " NOTICE: generation 2, member 3: the helper script contcar.py failed with exit status 1: contcar.py: "
              "cannot write ./CONTCAR_PSO: File too large; it counts as a failed run (610612509)\n");
    EXPECT_EQ(o.errors, "contcar.py: cannot write ./CONTCAR_PSO: File too large\n");
  }
  {
    // A script that refuses an energy ends well: its notice, and what it printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto printed = base::run_helper_script_capture("getenth.py", "sh refused.sh", member);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, "610612509\n");
    EXPECT_NE(out.find(" NOTICE: generation 2, member 3: energy -1e+300 per atom (getenth.py) is not physical"),
              std::string::npos)
        << out;
  }
  {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto printed = base::run_helper_script_capture("getforce.py", "sh cut.sh", member);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(printed.has_value());
    EXPECT_NE(out.find("the helper script getforce.py failed with exit status 1"), std::string::npos) << out;
  }
}

namespace {

// The program's script for the tests below: long enough that half of it is
// still Python that runs.
const std::string kScript = "# the program's energy script\nprint(-1.5)\n# " + std::string(200, '-') + "\n";
const std::string kPython = "/usr/bin/python3 ";

// Spoils what stands at `path` as a member's job can.
void spoil(const std::string& kind, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (kind != "cut in half" && kind != "other text") fs::remove(path, ec);
  if (kind == "emptied") std::ofstream(path).close();
  if (kind == "cut in half") std::filesystem::resize_file(path, kScript.size() / 2);
  if (kind == "other text") std::ofstream(path) << "print(-9.5)\n";
  if (kind == "link") {
    std::ofstream("elsewhere.py") << "print(-9.5)\n";
    fs::create_symlink(fs::absolute("elsewhere.py"), path);
  }
  if (kind == "FIFO") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  if (kind == "directory") fs::create_directories(path + "/inside");
}

}  // namespace

// The program's scripts are its own: before a run of one, what stands at its
// name is compared with the program's text, byte for byte, without opening
// anything that could block (a FIFO would hold this test forever); a script
// emptied, cut, overwritten, linked elsewhere or replaced by a FIFO or a
// directory does not run, the member fails named with what stood there, and
// the program's script is back for the next run. A script that is gone is
// written again and runs; one the program never wrote at that place (a
// user's) runs as it stands.
TEST(ProgramScripts, ASpoiledScriptFailsItsMemberNamedAndIsPutBack) {
  const struct {
    const char* kind;
    const char* said;  // in the NOTICE; empty: the script runs
  } cases[] = {
      {"emptied", "changed the text of the helper script getes.py (it is empty)"},
      {"cut in half", "changed the text of the helper script getes.py (it is cut short ("},
      {"other text", "changed the text of the helper script getes.py (it holds other text)"},
      {"link", "left something else at the helper script getes.py: it is a link to "},
      {"FIFO", "left something else at the helper script getes.py: it is a FIFO (named pipe)"},
      {"directory", "left something else at the helper script getes.py: it is a directory"},
      {"missing", ""},
  };
  const base::ScriptRun member{.member = "generation 1, member 2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing_support::TempDir dir;
    base::take_failed_runs_said();
    base::write_program_script("getes.py", "getes.py", kScript);
    spoil(c.kind, "getes.py");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto printed = base::run_helper_script_capture("getes.py", kPython + "getes.py", member);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (*c.said) {
      EXPECT_FALSE(printed.has_value()) << *printed;
      // Changed by the member's run or by hand while it ran: either way the
      // words say that the program's scripts are not to be edited, and where
      // a user changes what one does.
      EXPECT_NE(out.find(" NOTICE: generation 1, member 2: its run, or an edit by hand while it ran, " +
                         std::string(c.said)),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("; the program's own scripts must not be edited (README, Helper scripts, says how to change "
                         "what one does); the program's script is put back; it counts as a failed run (610612509)"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(printed.value_or("(failed)"), "-1.5\n");
      EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("getes.py")));
    EXPECT_EQ(dir.read("getes.py"), kScript);
    EXPECT_EQ(dir.read("elsewhere.py"), std::string(*c.kind == 'l' ? "print(-9.5)\n" : "")) << "never its target";
    // The next member's run reads with the program's script.
    testing::internal::CaptureStdout();
    const auto next = base::run_helper_script_capture("getes.py", kPython + "getes.py", {.member = "member 3"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(next.value_or("(failed)"), "-1.5\n");
  }
  // A script of the user's (one the program wrote nowhere here) runs as it stands.
  testing_support::TempDir dir;
  dir.write("fit.py", "print(7)\n");
  EXPECT_EQ(base::run_helper_script_capture("fit.py", kPython + "fit.py", member).value_or("(failed)"), "7\n");
}

// What a script imports of the program's scripts beside it is the program's
// too (mpi.py loads mpidata.py, contcar.py, getenth.py, ...): one changed
// stops a run that works for the whole run, framed, naming it, and is put back.
TEST(ProgramScripts, AnImportedScriptChangedStopsAWholeRunScriptNamingIt) {
  testing_support::TempDir dir;
  base::write_program_script("whole.py", "whole.py", "import sys\nfrom parts import X\nprint(X)\n");
  base::write_program_script("parts.py", "parts.py", "X = 3\n");
  EXPECT_EQ(run("whole.py", kPython + "whole.py").stopped, false);
  dir.write("parts.py", "X = 4\n");
  const Outcome o = run("whole.py", kPython + "whole.py");
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.text.find("ERROR: the helper script parts.py is not the program's: it holds other text; the program's "
                        "script is put back"),
            std::string::npos)
      << o.text;
  EXPECT_EQ(dir.read("parts.py"), "X = 3\n");
}

// While a member's files are known by other names (the split collector reads
// out.pw_2 as out.pw), every notice names them as the user knows them: whole
// names only, a name that merely starts or ends like one stays, and the names
// come back when the scope ends.
TEST(NoticeFileNames, NoticesNameTheFilesAsTheUserKnowsThem) {
  const struct {
    const char* why;
    const char* said;
  } cases[] = {
      {"out.pw never reached PWscf's closing \"JOB DONE\"", "out.pw_2 never reached PWscf's closing \"JOB DONE\""},
      {"the relaxed structure that pwscf.py read from out.pw counts", "the relaxed structure that pwscf.py read from out.pw_2 counts"},
      {"cannot read CONTCAR: Is a directory", "cannot read CONTCAR_2: Is a directory"},
      {"in CONTCAR.", "in CONTCAR_2."},
      {"CONTCAR_PSO, caldir2/CONTCAR, CONTCAR.bak, out.pw_1 and pwscf.bak", "CONTCAR_PSO, caldir2/CONTCAR, CONTCAR.bak, out.pw_1 and pwscf.bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::internal::CaptureStdout();
    {
      const base::NoticeFileNames names({{"out.pw", "out.pw_2"}, {"CONTCAR", "CONTCAR_2"}, {"pwscf", "pwscf_2"}});
      base::note_failed_run("member 2", c.why);
    }
    base::note_failed_run("member 2", c.why);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " NOTICE: member 2: " + std::string(c.said) + "; it counts as a failed run (610612509)\n" +
                       " NOTICE: member 2: " + c.why + "; it counts as a failed run (610612509)\n");
  }
}
