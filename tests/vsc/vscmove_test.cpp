// The composition move of a member and the restoring of its unchanged species.
#include <filesystem>
#include <fstream>

#include "support/tempdir.h"
#include "vsc/vsc_fixture.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;
using vsctest::VscTest;

namespace {

// One member of the given counts in space group sg, relaxed positions a/100.
void member(const std::vector<int>& counts, int sg) {
  VscTest::members({counts}, {-1.0});
  int n = 0;
  for (int c : counts) n += c;
  for (auto* r : {&t_gstruct[0], &t_pstruct[0]}) {
    r->space_group = sg;
    r->gen_code = gen_pso_local;
    for (int a = 0; a < n; ++a) r->pos[a] = {a / 100.0, 0.5, 0.25};
  }
  t_gstruct[0].cell_volume = 10.0 * n;
  for (int k = 0; k < static_cast<int>(counts.size()); ++k)
    for (int w = 0; w < kWyckoffPositions; ++w) t_gstruct[0].wyc_oc_list(k, w) = 7;
}

int sum(const std::vector<int>& v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

}  // namespace

TEST(VscMove, CountsWrapRoundInsideTheirRange) {
  struct Case {
    int n, lo, hi, expect;
  } cases[] = {{7, 2, 6, 2}, {1, 2, 6, 6}, {4, 2, 6, 4}, {2, 1, 1, 1}, {0, 1, 1, 1}, {3, 1, 2, 1}, {0, 1, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(vscmodule::wrapped_count(c.n, c.lo, c.hi), c.expect) << c.n;
}

TEST_F(VscTest, MoveStepsOneSpeciesChosenByItsLargestCount) {
  run(3);
  auto& p = inputmodule::t_input_paras;
  p.ctrlrange[0] = {1, 4};
  p.ctrlrange[1] = {1, 2};
  p.ctrlrange[2] = {1, 2};
  std::array<int, 3> chosen{};
  constexpr int kMoves = 3000;
  for (int t = 0; t < kMoves; ++t) {
    member({2, 1, 1}, 1);
    int s = -1;
    vscelement(0, s);
    ASSERT_EQ(t_gstruct[0].gen_code, gen_abc_onlooker);
    ++chosen[s];
    // Only species s changed, inside its range.
    for (int k = 0; k < 3; ++k) {
      const int c = t_gstruct[0].type_num[k];
      if (k != s) {
        EXPECT_EQ(c, k == 0 ? 2 : 1);
      }
      EXPECT_GE(c, p.ctrlrange[k][0]);
      EXPECT_LE(c, p.ctrlrange[k][1]);
    }
  }
  EXPECT_NEAR(chosen[0] / double(kMoves), 0.5, 0.04);
  EXPECT_NEAR(chosen[1] / double(kMoves), 0.25, 0.04);
  EXPECT_NEAR(chosen[2] / double(kMoves), 0.25, 0.04);
}

TEST_F(VscTest, SuccessfulMovePreparesBothRecordsForTheNewComposition) {
  testing_support::TempDir dir;
  // The saved structure is the program's scratch, under results/: a file of
  // the user's of that name in the run folder is left as it was.
  dir.write("VSCtype_num", "mine\n");
  run(2, 1, 4);
  auto& p = inputmodule::t_input_paras;
  p.number_of_formula = {2, 2};
  for (int kind : {1, 0}) {
    SCOPED_TRACE(kind);
    structmodule::struc_type = kind;
    member({4, 2}, 1);  // (2, 1) per formula unit
    int s = -1;
    vscelement(0, s);
    const auto& g = t_gstruct[0];
    const auto& o = t_pstruct[0];
    ASSERT_EQ(g.gen_code, gen_abc_onlooker);
    // The saved file holds the relaxed member as it was.
    EXPECT_EQ(dir.read("VSCtype_num"), "mine\n");
    std::ifstream saved("results/VSCtype_num");
    int c0 = 0, c1 = 0;
    saved >> c0 >> c1;
    EXPECT_EQ(c0, 4);
    EXPECT_EQ(c1, 2);
    double x = 0, y = 0, z = 0;
    for (int a = 0; a < 6; ++a) saved >> x >> y >> z;
    EXPECT_DOUBLE_EQ(x, 0.05);

    EXPECT_EQ(o.type_num, g.type_num);
    for (int c : g.type_num) EXPECT_EQ(c % 2, 0);
    const int n = sum(g.type_num);
    EXPECT_EQ(g.natom, n);
    EXPECT_NEAR(g.cell_volume, 10.0 * n, 1e-9);  // the volume per atom is kept
    const int code = (g.type_num[0] / 2) * 5 + g.type_num[1] / 2;
    for (const auto* r : {&g, &o}) {
      EXPECT_EQ(r->formula_units, code);
      EXPECT_EQ(r->pos.size(), static_cast<size_t>(n));
      EXPECT_EQ(r->atomid, (std::vector<int>{0, g.type_num[0], n}));
      EXPECT_EQ(r->atomictype[0], 13);
      EXPECT_EQ(r->atomictype[n - 1], 14);
    }
    // P1 allows several orbits everywhere: with kind 1 only species s is drawn
    // again; otherwise the whole occupation is.
    const int other = 1 - s;
    EXPECT_EQ(g.wyc_oc_list(other, 0), kind == 1 ? 7 : g.type_num[other]);
    EXPECT_EQ(g.wyc_oc_list(s, 0), g.type_num[s]);
  }
}

TEST_F(VscTest, MoveNeverLeavesTheGroupOrMaxNumAtom) {
  run(2, 1, 5);
  auto& p = inputmodule::t_input_paras;
  // P2_1 has only its general position (multiplicity 2): every count even.
  for (int t = 0; t < 200; ++t) {
    member({2, 2}, 4);
    int s = -1;
    vscelement(0, s);
    if (t_gstruct[0].gen_code != gen_abc_onlooker) continue;
    for (int c : t_gstruct[0].type_num) EXPECT_EQ(c % 2, 0);
  }
  // MaxNumAtom 6: every composition reached stays below it.
  p.max_num_atom = 6;
  for (int t = 0; t < 300; ++t) {
    member({2, 2}, 1);
    int s = -1;
    vscelement(0, s);
    if (t_gstruct[0].gen_code == gen_abc_onlooker) {
      EXPECT_LT(sum(t_gstruct[0].type_num), 6);
    }
  }
  // MaxNumAtom 2: no composition qualifies; the member gives up and its relaxed
  // record is untouched.
  p.max_num_atom = 2;
  member({1, 1}, 1);
  const auto before = t_pstruct[0];
  int s = -1;
  vscelement(0, s);
  EXPECT_EQ(t_gstruct[0].gen_code, gen_symmetric);
  EXPECT_EQ(t_pstruct[0].type_num, before.type_num);
  EXPECT_EQ(t_pstruct[0].pos, before.pos);
}

TEST_F(VscTest, RestoreGivesUnchangedSpeciesTheirSavedPositions) {
  struct Case {
    std::vector<int> saved, now;
    int s, kind;
    std::vector<int> expect;  // > 0: saved column, < 0: generated column (1-based)
  } cases[] = {
      {{2, 3, 1}, {2, 5, 1}, 1, 1, {1, 2, -3, -4, -5, -6, -7, 6}},
      {{2, 3, 1}, {2, 1, 1}, 1, 1, {1, 2, -3, 6}},
      {{2, 3, 1}, {4, 3, 1}, 0, 1, {-1, -2, -3, -4, 3, 4, 5, 6}},
      {{2, 3, 1}, {2, 3, 3}, 2, 1, {1, 2, 3, 4, 5, -6, -7, -8}},
      // After abandoned attempts two species changed: both keep generated positions.
      {{2, 3, 1}, {2, 5, 2}, 1, 1, {1, 2, -3, -4, -5, -6, -7, -8, -9}},
      {{2, 3, 1}, {1, 3, 2}, 2, 1, {-1, 3, 4, 5, -5, -6}},
      {{2, 3, 1}, {2, 5, 1}, 1, 2, {-1, -2, -3, -4, -5, -6, -7, -8}},
      {{2, 3, 1}, {2, 5, 1}, 1, 0, {-1, -2, -3, -4, -5, -6, -7, -8}},
  };
  testing_support::TempDir dir;
  std::filesystem::create_directory("results");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.now) + " kind " + std::to_string(c.kind));
    {
      std::ofstream f("results/VSCtype_num");
      for (int x : c.saved) f << ' ' << x;
      f << '\n';
      for (int a = 1; a <= sum(c.saved); ++a) f << a << " 0.5 0.5\n";
    }
    structmodule::struc_type = c.kind;
    const int n = sum(c.now);
    std::vector<base::Vec3> pos;
    for (int a = 1; a <= n; ++a) pos.push_back({-a * 1.0, 0.0, 0.0});
    vsctype(c.s, pos, 3, c.now, n);
    ASSERT_EQ(static_cast<int>(c.expect.size()), n);
    for (int a = 0; a < n; ++a) EXPECT_EQ(pos[a][0], c.expect[a]) << a;
  }
}
