// The composition list: entering members, the hull input file that stores it,
// and its rebuild when a run continues.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/fatal.h"
#include "base/scratch.h"
#include "vsc/vsc_fixture.h"
#include "support/quoting.h"

using testing_support::sh_quote;

using vsctest::VscTest;

namespace {

void enter_all(int step) {
  for (int i = 0; i < inputmodule::t_input_paras.pop_size; ++i) vsclist(step, i);
}

}  // namespace

TEST_F(VscTest, ListKeepsTheLowestFormationEnergyOfEachComposition) {
  run(2);
  auto& p = inputmodule::t_input_paras;
  p.vscenergy = {-1.0, -2.0};
  vscmodule::list = {{0.5, 9.0}, {0.1, 9.0}};  // dropped at generation 1
  // (2,4) twice, the lower second; (1,1) with exactly the stored energy later;
  // pure species 2; a failed and a NaN member.
  members({{2, 4}, {2, 4}, {1, 1}, {0, 3}, {3, 1}, {3, 2}},
          {-1.5, -1.8, -1.2, -2.0, failure_value, NAN});
  enter_all(1);
  ASSERT_EQ(vscmodule::list_num(), 3);
  const double third = static_cast<double>(2.0f / 6.0f);
  EXPECT_EQ(vscmodule::list[0][0], third);
  EXPECT_EQ(third, 0.3333333432674408);
  // Ef = (6 * -1.8 - (2 * -1 + 4 * -2)) / 6
  EXPECT_DOUBLE_EQ(vscmodule::list[0][1], (6 * -1.8 + 10.0) / 6);
  EXPECT_DOUBLE_EQ(vscmodule::list[1][1], (2 * -1.2 + 3.0) / 2);
  EXPECT_EQ(vscmodule::list[2][0], 0.0);
  EXPECT_DOUBLE_EQ(vscmodule::list[2][1], 0.0);
  const auto before = vscmodule::list;
  members({{1, 1}}, {-1.2});
  vsclist(2, 0);
  EXPECT_EQ(vscmodule::list, before);
}

TEST_F(VscTest, ListGrowsPastFourHundredCompositions) {
  run(2, 1, 40);
  std::vector<std::vector<int>> counts;
  for (int a = 1; a <= 40; ++a)
    for (int b = 1; b <= 40; ++b) counts.push_back({a, b});
  members(counts, std::vector<double>(counts.size(), -1.0));
  enter_all(1);
  // Distinct fractions a / (a + b) of 1..40 each.
  EXPECT_GT(vscmodule::list_num(), 400);
  vscmodule::write_qconvex_input("test_qconvex.in", 2);
  const auto kept = vscmodule::list;
  inputmodule::t_input_paras.pick_up = true;
  members({{1, 1}}, {-1.0});
  vsclist(2, 0);
  EXPECT_EQ(vscmodule::list_num(), static_cast<int>(kept.size()));
}

TEST_F(VscTest, CompositionsOfFiveAndSixSpeciesAreMatchedToo) {
  for (int nsp : {5, 6}) {
    SCOPED_TRACE(nsp);
    run(nsp);
    std::vector<int> c(static_cast<size_t>(nsp), 1);
    members({c, c}, {-1.0, -2.0});
    enter_all(1);
    ASSERT_EQ(vscmodule::list_num(), 1);
    EXPECT_EQ(vscmodule::list[0].back(), -2.0);
  }
}

TEST_F(VscTest, HullInputIsWrittenInItsFixedLayout) {
  run(2);
  vscmodule::list = {{0.3333333432674408, -0.25}, {1.0, 0.0}};
  vscmodule::write_qconvex_input("test_qconvex.in", 2);
  EXPECT_EQ(dir_.read("test_qconvex.in"),
            "           2           6\n"
            "       0.00000000 1000000.00000000\n"
            "       1.00000000 1000000.00000000\n"
            "          1.00000          0.00000\n"
            "          0.00000          0.00000\n"
            "          0.33333         -0.25000\n"
            "          1.00000          0.00000\n");
  run(3);
  vscmodule::list = {{0.5, 0.25, -0.125}};
  vscmodule::write_qconvex_input("test_qconvex.in", 3);
  EXPECT_EQ(dir_.read("test_qconvex.in"),
            "           3           7\n"
            "       0.00000000       0.00000000 1000000.00000000\n"
            "       1.00000000       0.00000000 1000000.00000000\n"
            "       0.00000000       1.00000000 1000000.00000000\n"
            "          1.00000          0.00000          0.00000\n"
            "          0.00000          1.00000          0.00000\n"
            "          0.00000          0.00000          0.00000\n"
            "          0.50000          0.25000         -0.12500\n");
  // (3,2,3,3,0) rounded field by field would add up to 1.00001 and leave the
  // composition range; the most raised field is taken down instead.
  run(5);
  vscmodule::list = {vscmodule::fractions({3, 2, 3, 3, 0})};
  vscmodule::list[0].push_back(0.1);
  vscmodule::write_qconvex_input("test_qconvex.in", 5);
  const std::string text = dir_.read("test_qconvex.in");
  EXPECT_NE(text.find("\n          0.27272          0.18182          0.27273          0.27273          0.10000\n"),
            std::string::npos) << text;
}

// A split start reads the list back from the hull input under results/,
// where the program keeps it; a file of the user's of that name in the
// working directory is neither read nor written. Only a split run begun by an
// earlier version, which left it in the working directory alone, is read
// there.
TEST_F(VscTest, SplitReadsTheHullInputBackFromResultsNotAUsersFileOfThatName) {
  run(2);
  auto& p = inputmodule::t_input_paras;
  members({{2, 4}, {1, 3}}, {-1.0, -0.5});
  enter_all(1);
  dir_.write("test_qconvex.in", "mine\n");
  std::filesystem::create_directory("results");
  vscmodule::write_qconvex_input(base::scratch_path(vscmodule::kHullInput), 2);
  const auto kept = vscmodule::list;
  vscmodule::list.clear();
  p.split = true;
  members({{1, 1}}, {-0.1});
  vsclist(2, 0);
  ASSERT_EQ(vscmodule::list_num(), 3);
  EXPECT_EQ(dir_.read("test_qconvex.in"), "mine\n");

  // An earlier version's split run: the file in the working directory alone.
  std::filesystem::remove(base::scratch_path(vscmodule::kHullInput));
  vscmodule::list = kept;
  vscmodule::write_qconvex_input("test_qconvex.in", 2);
  vscmodule::list.clear();
  vsclist(2, 0);
  EXPECT_EQ(vscmodule::list_num(), 3);
}

TEST_F(VscTest, ContinuedRunRebuildsTheListFromTheHullInput) {
  run(2);
  auto& p = inputmodule::t_input_paras;
  members({{2, 4}, {1, 3}}, {-1.0, -0.5});
  enter_all(1);
  vscmodule::write_qconvex_input("test_qconvex.in", 2);
  vscmodule::list.clear();

  // Split after its first generation: the list comes back with 5 decimals and
  // the same composition is still recognised.
  p.split = true;
  members({{2, 4}}, {-2.0});
  vsclist(3, 0);
  ASSERT_EQ(vscmodule::list_num(), 2);
  EXPECT_EQ(vscmodule::list[0][0], 0.33333);
  EXPECT_EQ(vscmodule::list[0][1], -2.0);
  EXPECT_EQ(vscmodule::list[1][0], 0.25);
  EXPECT_EQ(vscmodule::list[1][1], -0.5);

  // PickUp at generation 1: the rebuilt list is replaced by member 1.
  p.split = false;
  p.pick_up = true;
  vsclist(1, 0);
  EXPECT_EQ(vscmodule::list_num(), 1);

  // A file with only the pure-species points: an empty list, then member 1.
  vscmodule::list.clear();
  vscmodule::write_qconvex_input("test_qconvex.in", 2);
  vsclist(2, 0);
  EXPECT_EQ(vscmodule::list_num(), 1);
}

// An energy too wide for its field is written whole after a blank; the file
// stays one that qconvex reads, and the rebuild takes every number whole.
TEST_F(VscTest, RebuildReadsNumbersWiderThanTheirFieldWhole) {
  run(3);
  vscmodule::list = {{0.5, 0.25, -123456789012345.5}, {0.25, 0.25, -0.5}};
  const auto kept = vscmodule::list;
  vscmodule::write_qconvex_input("test_qconvex.in", 3);
  ASSERT_EQ(std::system(("cd " + sh_quote(dir_.path()) +
                         " && PATH=/usr/bin:/bin qconvex i Qt Fx n < test_qconvex.in > hull.out 2>&1").c_str()),
            0)
      << dir_.read("hull.out");
  vscmodule::list.clear();
  vscmodule::read_list_back("test_qconvex.in", 3);
  EXPECT_EQ(vscmodule::list, kept);
}

// A split-mode start reads the list back from the hull input of the start
// before it (a pick-up rebuilds it from the records instead).
TEST_F(VscTest, RebuildFromAMissingOrShortFileStopsNamingIt) {
  run(2);
  inputmodule::t_input_paras.split = true;
  members({{1, 1}}, {-1.0});
  const std::string shorter = "           2           7\n"
                              "       0.00000000 1000000.00000000\n"
                              "       1.00000000 1000000.00000000\n"
                              "          1.00000          0.00000\n"
                              "          0.00000          0.00000\n"
                              "          0.50000         -0.10000\n";
  for (const std::string& text : {std::string("absent"), shorter, std::string("           2           1\n"),
                                  std::string("           2           5\n          x\n")}) {
    if (text != "absent") dir_.write("results/test_qconvex.in", text);
    try {
      vsclist(2, 0);
      ADD_FAILURE() << text;
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find("'results/test_qconvex.in'"), std::string::npos) << s.text();
      EXPECT_EQ(s.text().rfind("+---", 0), 0u);
    }
  }
  inputmodule::t_input_paras.split = false;
}
