/*
 * Checks the ranking of a generation, from matching sorted values to slots up to the files written
 * under results/. Most tests fill a population of one-atom members, so energy and energy per atom
 * coincide, then rank it and read back the ranked file and the member records. The ranked file is
 * written before the stop test, and renewal codes come after it, so a run that ends here still
 * leaves its ranking behind. Files are read relative to the scratch directory that the fixture
 * makes current.
 */
#include "population/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/fatal.h"
#include "base/signals.h"
#include "base/textio.h"
#include "evolve/evolve.h"
#include "evolve/psomodule.h"
#include "pop_fixture.h"

using poptest::PopulationTest;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {
// Returns the slot for each rank. For {3, 1, 2} the sorted list is {1, 2, 3}, found in slots 1, 2
// and 0. Sorting has to happen on a copy, since locatesort also needs the values in slot order.
std::vector<int> ranks_of(const std::vector<double>& fit) {
  std::vector<double> sorted = fit, values = fit;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> id;
  locatesort(sorted, values, static_cast<int>(fit.size()), id);
  return id;
}
std::vector<double> read_reals(const std::string& text) {
  std::istringstream in(text);
  textio::RecordSource src(in);
  std::vector<double> v;
  std::string line;
  while (true) {
    // A fresh list read for each value. The first one that fails ends the loop, whether the text
    // is used up or unreadable, so a damaged file shows up as a shorter vector in the comparisons.
    textio::ListRead r(src);
    double x;
    try {
      r(x);
    } catch (const textio::ReadError&) {
      break;
    }
    v.push_back(x);
  }
  return v;
}
}  // namespace

TEST(LocateSort, RanksToDistinctSlots) {
  struct Case { std::vector<double> fit; std::vector<int> want; };
  // Equal values must still give different slots, the lower slot first: {5, 5, 4} ranks as 2, 0,
  // 1. Giving slot 0 twice would lose a member from the ranking.
  const Case cases[] = {
      {{3.0, 1.0, 2.0}, {1, 2, 0}},
      {{5.0, 5.0, 4.0}, {2, 0, 1}},
      {{1.0, 1.0 + 5e-11, 0.5}, {2, 0, 1}},  // within 1e-10: equal, lower slot first
      {{610612509.0, -2.0, 610612509.0}, {1, 0, 2}},
      {{10001.0, 10001.0, 7.0}, {2, 0, 1}},  // no marker value can be imitated
  };
  for (const Case& c : cases) EXPECT_EQ(ranks_of(c.fit), c.want);
  std::vector<double> v = {1.0, 2.0};
  // The position of the value, counted from 0; an absent value also gives 0, so that result alone
  // does not tell a match in the first place from no match.
  EXPECT_EQ(sequentialsearch(v, 2, 2.0), 1);
  EXPECT_EQ(sequentialsearch(v, 2, 3.0), 0);
}

TEST_F(PopulationTest, RankedFileHoldsSortedFitnessOnePerLine) {
  population({2.5, -1.0, 0.0, 7.0});
  sortresultscry(3);
  const std::string text = slurp("results/pso_sor_3");
  // The blanks are part of the layout: a minus sign takes the place of one trailing blank, so the
  // lines keep equal width.
  EXPECT_EQ(text,
            "   -1.0000000000000000   \n"
            "   0.0000000000000000    \n"
            "   2.5000000000000000    \n"
            "   7.0000000000000000    \n");
  EXPECT_EQ(read_reals(text), (std::vector<double>{-1.0, 0.0, 2.5, 7.0}));
  // Fingerprints of the relaxed members are computed (simple cubic 3 A: one bond shell).
  EXPECT_NEAR(t_pstruct[0].simf1(0, 0, 0), 1.0, 1e-6);
}

TEST_F(PopulationTest, FailedAndNonNumberMembersRankLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Slots 0, 2 and 4 are unusable in three different ways. NaN compares false with everything and
  // would break the ordering that a sort relies on, so it has to be replaced before sorting.
  population({failure_value, -3.0, nan, -4.0, std::numeric_limits<double>::infinity()});
  sortresultscry(1);
  EXPECT_EQ(read_reals(slurp("results/pso_sor_1")),
            (std::vector<double>{-4.0, -3.0, failure_value, failure_value, failure_value}));
  // The replacement goes into the member record too, not just the file, so later steps see an
  // ordinary failed member.
  EXPECT_EQ(t_pstruct[2].fitness, failure_value);
  EXPECT_EQ(t_pstruct[2].energy, failure_value);
}

TEST_F(PopulationTest, FitnessFollowsTheTarget) {
  auto& p = inputmodule::t_input_paras;
  population({1.0, 2.0});
  // The hardness values order the members opposite to their energies, so the ranking shows which
  // quantity was used.
  t_pstruct[0].hardness_value = -10.0;
  t_pstruct[1].hardness_value = -20.0;
  p.hardness = true;
  sortresultscry(1);
  EXPECT_EQ(t_pstruct[1].fitness, -20.0);
  EXPECT_EQ(read_reals(slurp("results/pso_sor_1")), (std::vector<double>{-20.0, -10.0}));
  // Tco: nothing sets a fitness; the members are ranked by energy per atom.
  p.hardness = false;
  p.tco = true;
  // Leftover fitness values that would rank slot 1 first. The expected file shows that they are
  // overwritten by the energies.
  t_pstruct[0].fitness = 0.7;
  t_pstruct[1].fitness = 0.3;
  sortresultscry(2);
  EXPECT_EQ(read_reals(slurp("results/pso_sor_2")), (std::vector<double>{1.0, 2.0}));
  // Clusters rank by energy whatever the target.
  p.tco = false;
  p.lxrd = true;
  p.cluster = true;
  // By xrd_diff slot 1 would come first with -5; the file must hold the energies 1 and 2 instead.
  t_pstruct[0].xrd_diff = 5.0;
  t_pstruct[1].xrd_diff = -5.0;
  dataprocessor(3);
  EXPECT_EQ(read_reals(slurp("results/pso_sor_3")), (std::vector<double>{1.0, 2.0}));
}

// Fingerprinting large relaxed cells takes minutes: the ranking says, at the
// progress interval, that it is working (here shortened so that every look
// at the clock prints), and the line names the generation.
TEST_F(PopulationTest, TheRankingSaysItIsWorking) {
  population({-1.0, -2.0});
  base::set_progress_seconds(0.0);
  testing::internal::CaptureStdout();
  dataprocessor(4);
  const std::string said = testing::internal::GetCapturedStdout();
  // The interval is shared by the whole process. It is put back before the second ranking below,
  // which must stay quiet, and for the tests that follow.
  base::set_progress_seconds(30.0);
  EXPECT_NE(said.find(" Still working on the ranking of generation 4: 0 s so far\n"), std::string::npos) << said;
  // At the usual interval a short ranking prints nothing of the kind.
  testing::internal::CaptureStdout();
  dataprocessor(5);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Still working"), std::string::npos);
}

TEST_F(PopulationTest, StopTestEndsTheRunAfterTheRankedFile) {
  std::vector<double> e(30, -5.0);
  // Slot 6 is member 7, and -10.05 lies 0.05 from the stop energy. Structure numbers run on
  // through the generations: (2 - 1) * 30 + 7 = 37.
  e[6] = -10.05;
  population(e);
  inputmodule::t_input_paras.stop_energy = -10.0;
  testing::internal::CaptureStdout();
  try {
    sortresultscry(2);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    // What the screen and the log get: why the run ended, and which member.
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(s.text(),
              " finish\n The search stopped in generation 2: structure 37 (member 7) has the energy -10.050000, "
              "within 0.1 of stopenergy = -10.000000; results/res holds its number.\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // All 30 values are there although the ranking ended in a stop, so the file was written first.
  EXPECT_EQ(read_reals(slurp("results/pso_sor_2")).size(), 30u);
  EXPECT_EQ(slurp("results/res"), "          37\n");
  EXPECT_EQ(t_gstruct[0].gen_code, 0);  // no renewal codes after the stop
}

TEST_F(PopulationTest, StopMarginAndLowestSlot) {
  struct Case { double energy; bool stops; };
  // The margin works on both sides of the stop energy and includes its end: 0.1 stops, 0.10000001
  // does not. A stop energy of 0 keeps the difference free of rounding.
  for (Case c : {Case{0.1, true}, Case{-0.1, true}, Case{0.10000001, false}, Case{0.2, false}}) {
    population({c.energy, 5.0});
    inputmodule::t_input_paras.stop_energy = 0.0;
    testing::internal::CaptureStdout();
    bool stopped = false;
    try {
      outputsortfile(1, {c.energy, 5.0}, 2);
    } catch (const base::ProgramStop&) {
      stopped = true;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stopped, c.stops) << c.energy;
  }
  std::vector<double> e(10, 3.0);
  // Slots 2 and 8 both meet the target; the lower one is reported, as structure 3 of generation 1.
  e[2] = e[8] = 0.01;
  population(e);
  inputmodule::t_input_paras.stop_energy = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_THROW(outputsortfile(1, e, 10), base::ProgramStop);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(textio::trim(slurp("results/res")), "3");
}

TEST_F(PopulationTest, RankingAGenerationAgainKeepsTheEarlierFile) {
  population({2.0, 1.0});
  sortresultscry(5);
  const std::string first = slurp("results/pso_sor_5");
  t_pstruct[0].energy = 0.5;
  sortresultscry(5);
  // Ranking the same generation again moves the earlier file to a name ending in .old1 before the
  // new one is written.
  EXPECT_EQ(slurp("results/pso_sor_5.old1"), first);
  EXPECT_EQ(read_reals(slurp("results/pso_sor_5")), (std::vector<double>{0.5, 1.0}));
}

TEST_F(PopulationTest, BeeColonyBookkeeping) {
  auto& p = inputmodule::t_input_paras;
  population({-1.0, -2.0, -3.0, -4.0});
  p.crystal = true;
  p.ialgo = 3;
  p.gen_type = 1;
  sortresultscry(1);
  // The first step makes every member a scout with no trials and takes its current fitness as its
  // best.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t_pstruct[i].gen_code, 13);
    EXPECT_EQ(t_gstruct[i].gen_code, 13);
    EXPECT_EQ(t_pstruct[i].abc_trials, 0);
    EXPECT_EQ(t_pstruct[i].abc_best, t_pstruct[i].fitness);
  }
  // Step 2: h = 2, so ranks 0 and 1 (slots 3 and 2) are employed (14). Slot 3
  // improves by 0.0005 only: it stays 14 with one trial; slot 2 improves by
  // 0.002 and becomes a scout.
  t_pstruct[3].energy = -4.0005;
  t_pstruct[2].energy = -3.002;
  sortresultscry(2);
  EXPECT_EQ(t_pstruct[3].gen_code, 14);
  EXPECT_EQ(t_pstruct[3].abc_trials, 1);
  EXPECT_EQ(t_gstruct[3].gen_code, 14);
  EXPECT_EQ(t_pstruct[2].gen_code, 13);
  EXPECT_EQ(t_pstruct[2].abc_best, -3.002);
  // Third failure in a row makes a scout.
  sortresultscry(3);
  EXPECT_EQ(t_pstruct[3].abc_trials, 2);
  sortresultscry(4);
  EXPECT_EQ(t_pstruct[3].gen_code, 13);
  EXPECT_EQ(t_pstruct[3].abc_trials, 0);
}

TEST_F(PopulationTest, SwarmVariantsRefreshTheLocalBestLists) {
  population({1.0});
  auto& p = inputmodule::t_input_paras;
  p.crystal = true;
  p.ialgo = 1;
  p.number_of_lbest = 2;
  p.number_of_formula = {1, 1};
  p.formula_choices = 1;
  p.number_elements = {1};
  // The fixture does not reset the local-best lists. They have to be emptied and allocated before
  // dataprocessor, which files members into them.
  psomodule::pso_struct = {};
  psomodule::pso_num.clear();
  psomodule::allocate_psolists();
  t_pstruct[0].formula_units = 1;
  dataprocessor(1);
  EXPECT_TRUE(std::filesystem::exists("results/pso_sor_1"));
  // The single member goes into the first group, which now holds one of its two possible entries.
  EXPECT_EQ(psomodule::pso_num[0], 1);
  EXPECT_TRUE(std::filesystem::exists("results/Local_Structure_List.dat"));
}
