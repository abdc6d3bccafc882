#include "base/allfailed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "support/tempdir.h"

namespace {

using Verdict = base::AllFailedRule::Verdict;

struct Sequence {
  const char* name;
  std::vector<bool> all_failed;  // one entry per generation collected, in order
  std::vector<Verdict> verdicts;
};

}  // namespace

// The first generation of a start (or pick-up) that fails whole, and a second
// whole failure in a row, stop; one whole failure between successes is passed
// over; a success in between starts the count again.
TEST(AllFailedRule, StopsOnTheFirstOrTheSecondInARowAndPassesOverOneAfterSuccess) {
  const Sequence cases[] = {
      {"first fails", {true}, {Verdict::stop}},
      {"all succeed", {false, false, false}, {Verdict::go_on, Verdict::go_on, Verdict::go_on}},
      {"one after success", {false, true, false}, {Verdict::go_on, Verdict::notice, Verdict::go_on}},
      {"two in a row", {false, true, true}, {Verdict::go_on, Verdict::notice, Verdict::stop}},
      {"apart", {false, true, false, true, false}, {Verdict::go_on, Verdict::notice, Verdict::go_on, Verdict::notice,
                                                     Verdict::go_on}},
      {"late pair", {false, false, true, false, true, true},
       {Verdict::go_on, Verdict::go_on, Verdict::notice, Verdict::go_on, Verdict::notice, Verdict::stop}},
  };
  for (const auto& c : cases) {
    base::AllFailedRule rule;
    for (size_t g = 0; g < c.all_failed.size(); ++g) {
      EXPECT_EQ(rule.judge(c.all_failed[g]), c.verdicts[g]) << c.name << ", generation " << g + 1;
      const bool two = g > 0 && c.all_failed[g] && c.all_failed[g - 1];
      EXPECT_EQ(rule.second_in_a_row(), two) << c.name;
      const int n = static_cast<int>(g) + 1;
      EXPECT_EQ(rule.failed_span("pass", "passes", n),
                two ? "passes " + std::to_string(n - 1) + " and " + std::to_string(n) : "pass " + std::to_string(n))
          << c.name;
    }
  }
}

// A notice goes to standard output as one NOTICE line naming the generation,
// the code and where to look, and returns; a stop is framed, exit status 1.
// Each judgement holds what the failed runs' NOTICEs said since the one
// before: one shared cause, or the last run's where they differ (a member
// named twice counts once, with what was first said of it); an earlier
// generation's causes never stand in a later one's stop.
TEST(AllFailedRule, HoldsWhatTheFailedRunsOfItsOwnGenerationSaid) {
  testing::internal::CaptureStdout();
  base::AllFailedRule rule;
  base::note_failed_run("generation 1, member 1", "OUTCAR is empty");
  base::note_failed_run("generation 1, member 2", "OUTCAR is empty");
  base::note_failed_run("generation 1, member 2", "CONTCAR is missing");
  rule.judge(true);
  const std::string first = rule.said();
  base::note_failed_run("generation 2, member 1", "OUTCAR is empty");
  base::note_unphysical_energy("generation 2, member 2", "energy -1e+300 per atom");
  rule.judge(true);
  const std::string second = rule.said();
  rule.judge(false);
  const std::string third = rule.said();
  base::note_failed_run("generation 4, member 1", "OUTCAR is empty");
  rule.judge(true);
  const std::string fourth = rule.said();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, "each of the 2 NOTICEs above says: OUTCAR is empty");
  EXPECT_EQ(second, "the NOTICEs above say each run's own; the last, of generation 2, member 2: energy -1e+300 per "
                    "atom is not physical");
  EXPECT_EQ(third, "");
  EXPECT_EQ(fourth, "the NOTICE above says of generation 4, member 1: OUTCAR is empty");
  base::AllFailed f{"generation 4", "ICode = 1 (VASP)", "'sh go.sh'", "here", "", "start again", {}, "", fourth};
  EXPECT_NE(base::all_failed_text(f).find("\n Why each failed: the NOTICE above says of generation 4, member 1: "
                                          "OUTCAR is empty\n To go on: start again"),
            std::string::npos)
      << base::all_failed_text(f);
}

// Runs that failed without a NOTICE are counted, never taken for the ones
// the NOTICEs named: "each of the 2 NOTICEs above" of a generation of 3
// failed members says that one more failed without one.
TEST(AllFailedRule, CountsTheRunsThatFailedWithoutANotice) {
  testing::internal::CaptureStdout();
  base::AllFailedRule rule;
  base::note_failed_run("generation 1, member 1", "OUTCAR is empty");
  base::note_failed_run("generation 1, member 3", "OUTCAR is empty");
  rule.judge(true, 3);
  const std::string some = rule.said();
  rule.judge(true, 2);
  const std::string none = rule.said();
  base::note_failed_run("generation 3, member 1", "OUTCAR is empty");
  rule.judge(true, 1);
  const std::string all = rule.said();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(some, "each of the 2 NOTICEs above says: OUTCAR is empty; 1 run failed without a NOTICE");
  EXPECT_EQ(none, "2 runs failed without a NOTICE");
  EXPECT_EQ(all, "the NOTICE above says of generation 3, member 1: OUTCAR is empty");
}

TEST(AllFailedRule, NoticeIsOneLineAndStopIsFramed) {
  base::AllFailed f;
  f.what = "generation 3";
  f.code = "ICode = 9 (LAMMPS)";
  f.command = "'sh go.sh'";
  f.look_at = "the run of member 3, the last one run, in '/w'";
  f.resume = "start again";
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  base::meet_all_failed(Verdict::notice, f);
  base::meet_all_failed(Verdict::go_on, f);
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(),
            " NOTICE: every member of generation 3 failed (ICode = 9 (LAMMPS); look at the run of member 3, the last "
            "one run, in '/w'); the search goes on, and a second such one in a row stops it\n");
  // What the members' NOTICEs said is said again: they may stand far above.
  f.said = "each of the 3 NOTICEs above says: OUTCAR is empty";
  EXPECT_EQ(base::all_failed_notice(f),
            " NOTICE: every member of generation 3 failed (ICode = 9 (LAMMPS); look at the run of member 3, the last "
            "one run, in '/w'); why each failed: each of the 3 NOTICEs above says: OUTCAR is empty; the search goes "
            "on, and a second such one in a row stops it");
  f.said.clear();
  try {
    base::meet_all_failed(Verdict::stop, f);
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(s.text().rfind(std::string(base::kFrameRule) + "\n", 0), 0u) << s.text();
    EXPECT_NE(s.text().find("ERROR: every member of generation 3 failed"), std::string::npos);
    EXPECT_NE(s.text().find(" Code: ICode = 9 (LAMMPS)\n Command: 'sh go.sh'\n"), std::string::npos) << s.text();
  }
}

// The scripts a shell runs for a Command: after a shell word (options
// skipped, "-c" gives a line instead), or a command word given as a path;
// only files that are there, relative to a "cd" before them.
TEST(AllFailedCause, ScriptsOfACommandLine) {
  testing_support::TempDir dir;
  for (const char* f : {"go.sh", "run.sh", "lammps.in", "job/sub.sh", "my job.sh"}) dir.write(f, "true\n");
  const struct {
    const char* command;
    std::vector<std::string> scripts;
  } cases[] = {
      {"sh go.sh", {"go.sh"}},
      {"bash -x go.sh > out 2>&1", {"go.sh"}},
      {"./run.sh", {"./run.sh"}},
      {"OMP_NUM_THREADS=1 ./run.sh; sh go.sh", {"./run.sh", "go.sh"}},
      {"sh 'my job.sh'", {"my job.sh"}},
      {"cd job && sh sub.sh", {"job/sub.sh"}},
      {"timeout 60 /bin/sh go.sh", {"go.sh"}},
      {". ./go.sh", {"./go.sh"}},
      {"sh -c 'lmp < lammps.in'", {}},
      {"lmp -in lammps.in > out", {}},
      {"sh < go.sh", {}},
      {"python go.sh", {}},
      {"sh missing.sh", {}},
      {"run.sh", {}},  // a bare name is found on PATH, not here
  };
  for (const auto& c : cases) EXPECT_EQ(base::scripts_in_command(c.command), c.scripts) << c.command;
}

// A byte-order mark or CRLF line ends fail every run of a shell script (the
// shell itself is the oracle for the first three); the stop then names the
// script as the likely cause. Clean scripts, binaries and missing files add
// nothing.
TEST(AllFailedCause, AScriptNoShellCanRunIsNamedInTheStop) {
  testing_support::TempDir dir;
  const struct {
    std::string text;
    const char* cause;  // what the stop says of 'job.sh', or nothing
    int shell;          // the status of 'sh job.sh' is 0 (0), not 0 (1), not tried (-1)
  } cases[] = {
      {"true\r\n", "'job.sh' has CRLF (Windows) line ends", 1},
      {"\xEF\xBB\xBF" "true\n", "'job.sh' starts with a byte-order mark, which", 1},
      {"\xEF\xBB\xBF" "true\r\n", "'job.sh' starts with a byte-order mark and has CRLF (Windows) line ends", 1},
      {"true\n", nullptr, 0},
      {std::string("\x7f" "ELF\0\0\r\n", 9), nullptr, -1},
  };
  for (const auto& c : cases) {
    dir.write("job.sh", c.text);
    if (c.shell >= 0) {
      EXPECT_EQ(std::system("/bin/sh job.sh >/dev/null 2>&1") != 0, c.shell == 1) << c.text;
    }
    base::AllFailed f;
    f.what = "generation 1";
    f.code = "ICode = 9 (LAMMPS)";
    f.command = "'sh job.sh'";
    f.look_at = "here";
    f.resume = "start again";
    f.scripts = base::scripts_in_command("sh job.sh");
    const std::string text = base::all_failed_text(f);
    if (!c.cause) {
      EXPECT_EQ(text.find("Likely cause"), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find(" Look at: here\n Likely cause: " + std::string(c.cause)), std::string::npos) << text;
    EXPECT_NE(text.find("\n To go on: start again"), std::string::npos) << text;
    // The NOTICE of a single failed generation (the script worked before it) keeps its one line.
    EXPECT_EQ(base::all_failed_notice(f).find("Likely"), std::string::npos);
  }
  EXPECT_EQ(base::job_script_cause({"absent.sh", "/dev/null"}), "");
}
