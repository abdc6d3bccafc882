#include "base/allfailed.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal.h"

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
TEST(AllFailedRule, NoticeIsOneLineAndStopIsFramed) {
  base::AllFailed f;
  f.what = "generation 3";
  f.code = "ICode = 9 (LAMMPS)";
  f.command = "'sh go.sh'";
  f.look_at = "the run of member 1 in '/w'";
  f.resume = "start again";
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  base::meet_all_failed(Verdict::notice, f);
  base::meet_all_failed(Verdict::go_on, f);
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(),
            " NOTICE: every member of generation 3 failed (ICode = 9 (LAMMPS); look at the run of member 1 in "
            "'/w'); the search goes on, and a second such one in a row stops it\n");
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
