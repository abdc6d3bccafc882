// Composition repair by deposition: the trial-point test at its exact
// boundaries and across in-plane images, the refilled composition checked with
// ASE distances (pbc along a and b only), and the bounded failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/elementconst.h"
#include "base/random.h"
#include "support/tempdir.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/slab_patch.h"
#include "xtools_support.h"

namespace {

using base::Vec3;
using type_surface::surface;

double patch_rad(const std::string& s) { return elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(s) - 1)]; }

// Captures what a call prints on standard output.
struct Capture {
  std::ostringstream text;
  std::streambuf* old = std::cout.rdbuf(text.rdbuf());
  ~Capture() { std::cout.rdbuf(old); }
};

TEST(SlabPatch, TrialPointTestBoundariesImagesAndAllowedBonds) {
  elementconst::init_eleconst("COVALENT");
  // 8 A cell: fractional offsets d / 8 give the distance d exactly.
  surface s;
  s.lat_matrix = surface_testing::cols({8, 0, 0}, {0, 8, 0}, {0, 0, 8});
  s.sub_ele = {"Si"};
  s.sub_pos = {{0, 0, 0}};
  const double sum = patch_rad("Si") + patch_rad("O");
  type_input::input inp;
  struct Case {
    double d;
    int want;
  };
  for (const Case& k : {Case{0.7 * sum * (1 - 1e-12), -1}, Case{0.7 * sum, 1}, Case{1.2 * sum * (1 - 1e-12), 1},
                        Case{1.2 * sum, 0}, Case{5.0, 0}}) {
    SCOPED_TRACE(k.d);
    EXPECT_EQ(type_surface::bond_state({k.d / 8, 0, 0}, "O", s, inp), k.want);
    EXPECT_EQ(type_surface::bond_state({0, 0, k.d / 8}, "O", s, inp), k.want);
  }
  // Across the a boundary the image bonds; across c there is no image.
  s.sub_pos = {{0.15, 0.5, 0.5}};
  EXPECT_EQ(type_surface::bond_state({0.95, 0.5, 0.5}, "O", s, inp), 1);  // 1.6 A through x = 1
  s.sub_pos = {{0.5, 0.5, 0.02}};
  EXPECT_EQ(type_surface::bond_state({0.5, 0.5, 0.98}, "O", s, inp), 0);  // 0.32 A only through z = 1

  // Allowed pairs: a listed pair in either order bonds; a bond to an unlisted
  // one rejects the point even beside allowed bonds; an empty list forbids all.
  // A distance in bond range of both Si-O and O-O.
  const double dd = 0.5 * (std::max(0.7 * sum, 1.4 * patch_rad("O")) + std::min(1.2 * sum, 2.4 * patch_rad("O")));
  ASSERT_LT(std::max(0.7 * sum, 1.4 * patch_rad("O")), std::min(1.2 * sum, 2.4 * patch_rad("O")));
  s.sub_ele = {"Si", "O"};
  s.sub_pos = {{0.0, 0.5, 0.5}, {2 * dd / 8, 0.5, 0.5}};
  const Vec3 mid{dd / 8, 0.5, 0.5};  // dd from both
  inp.allowedbond = std::vector<std::array<std::string, 2>>{{"O", "Si"}, {"O", "O"}};
  EXPECT_EQ(type_surface::bond_state(mid, "O", s, inp), 2);
  inp.allowedbond = std::vector<std::array<std::string, 2>>{{"Si", "O"}};
  EXPECT_EQ(type_surface::bond_state(mid, "O", s, inp), -1);
  EXPECT_EQ(type_surface::bond_state({0.2, 0.5, 0.9}, "O", s, inp), 0);  // nothing in range: allowed
  inp.allowedbond = std::vector<std::array<std::string, 2>>{};
  EXPECT_EQ(type_surface::bond_state(mid, "O", s, inp), -1);
  inp.allowedbond.reset();

  // Two images of one neighbour in range count twice (a cell 3.6 r_O along a,
  // the trial point 1.8 r_O from both); a missing slab atom (marker 0) is not
  // seen, a present one is.
  surface t;
  t.lat_matrix = surface_testing::cols({3.6 * patch_rad("O"), 0, 0}, {0, 8, 0}, {0, 0, 8});
  t.sub_ele = {"O"};
  t.sub_pos = {{0, 0.5, 0.5}};
  EXPECT_EQ(type_surface::bond_state({0.5, 0.5, 0.5}, "O", t, inp), 2);
  t.ele = {"Si"};
  t.pos = {{0.5, 0.5, 0.55}};  // 0.4 A from the trial point
  t.bond_num = {0, 0};
  EXPECT_EQ(type_surface::bond_state({0.5, 0.5, 0.5}, "O", t, inp), 2);
  t.bond_num = {1, 0};
  EXPECT_EQ(type_surface::bond_state({0.5, 0.5, 0.5}, "O", t, inp), -1);
}

// Eight Si substrate atoms in two layers, the top at z = 0.40 (c = 20).
type_subs::subs_type si_substrate() {
  type_subs::subs_type sub;
  sub.subs_lat = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  for (int i = 0; i < 8; ++i) {
    sub.subele.push_back("Si");
    sub.subpos.push_back({0.25 + 0.5 * (i % 2) + (i < 4 ? 0.0 : 0.25), 0.25 + 0.5 * (i / 2 % 2), i < 4 ? 0.33 : 0.40});
    sub.relaxed.push_back(i >= 4);
  }
  return sub;
}

type_input::input repair_input() {
  type_input::input inp;
  inp.surf_ele = {"Si", "O"};
  inp.surf_cnt = {3, 4};
  inp.surf_schid.assign(7, 0);
  inp.surface_thickness = 3.0;
  inp.forbi_thickness = 0.5;
  inp.allowedbond = std::vector<std::array<std::string, 2>>{{"Si", "O"}, {"Si", "Si"}};  // no O-O bonds
  return inp;
}

TEST(SlabPatch, RefillsTheCompositionWithBondedClashFreeAtomsCheckedByAse) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir dir;
  const type_subs::subs_type sub = si_substrate();
  const type_input::input inp = repair_input();
  std::ofstream o("configs");
  o.precision(17);
  const int kRuns = 6;
  for (int run = 0; run < kRuns; ++run) {
    base::seed_random(100 + run);
    // What the connectivity test left: Si, O, Si (one x outside [0, 1)) on a
    // relaxed substrate that moved a little.
    surface s;
    type_surface::init_surface(s, sub, inp, {"Si", "O", "Si"});
    s.pos = {{1.03, 0.25, 0.51}, {0.75, 0.25, 0.49}, {0.5, 0.75, 0.51}};
    for (Vec3& p : s.sub_pos) p[2] += 0.002;
    const surface old = s;
    Capture cap;
    ASSERT_TRUE(type_surface::patch_surface(s, inp, sub)) << cap.text.str();

    ASSERT_EQ(s.ele, (std::vector<std::string>{"Si", "Si", "Si", "O", "O", "O", "O"}));
    EXPECT_EQ(s.pos[0], old.pos[0]);  // survivors first in their blocks, exactly kept
    EXPECT_EQ(s.pos[1], old.pos[2]);
    EXPECT_EQ(s.pos[3], old.pos[1]);
    EXPECT_EQ(s.sub_pos, old.sub_pos);  // the relaxed substrate stays
    EXPECT_EQ(s.bond_num[0] + s.bond_num[1] + s.bond_num[3], 3);
    EXPECT_EQ(s.bond_num[2] + s.bond_num[4] + s.bond_num[5] + s.bond_num[6], 0);
    ASSERT_EQ(s.relaxed.size(), 15u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(s.relaxed[i], i < 7 || sub.relaxed[i - 7]);
    ASSERT_EQ(s.vel.size(), 7u);
    for (const Vec3& v : s.vel)
      for (double c : v) EXPECT_TRUE(c >= 0.0 && c < 1.0);
    for (size_t a : {2, 4, 5, 6}) {
      EXPECT_GE(s.pos[a][2], 0.425);  // top 0.40 + 0.5 / 20
      EXPECT_LT(s.pos[a][2], 0.575);  // + 3 / 20
    }
    // Deposited atoms are flagged 1 in the configuration for the oracle.
    o << s.ele.size() + s.sub_ele.size() << '\n';
    for (size_t i = 0; i < s.ele.size(); ++i)
      o << s.ele[i] << ' ' << patch_rad(s.ele[i]) << ' ' << (i == 2 || i >= 4) << ' ' << s.pos[i][0] << ' ' << s.pos[i][1]
        << ' ' << s.pos[i][2] << '\n';
    for (size_t j = 0; j < s.sub_ele.size(); ++j)
      o << s.sub_ele[j] << ' ' << patch_rad(s.sub_ele[j]) << " 0 " << s.sub_pos[j][0] << ' ' << s.sub_pos[j][1] << ' '
        << s.sub_pos[j][2] << '\n';
  }
  o.close();
  // Per run: deposited atoms without a bond, with a clash, and O-O pairs in bond range.
  const auto res = surface_testing::python(R"(
import numpy as np
from ase import Atoms
lines = open('configs').read().split('\n'); k = 0
while k < len(lines) and lines[k].strip():
    n = int(lines[k]); rows = [l.split() for l in lines[k + 1:k + 1 + n]]; k += 1 + n
    sym = [r[0] for r in rows]; rad = np.array([float(r[1]) for r in rows]); dep = [r[2] == '1' for r in rows]
    f = np.array([[float(x) for x in r[3:]] for r in rows])
    at = Atoms(symbols=sym, scaled_positions=f % [1, 1, 10], cell=[10, 10, 20], pbc=[True, True, False])
    d = at.get_all_distances(mic=True)
    lonely = clash = forbidden = 0
    for i in range(n):
        if not dep[i]: continue
        s = rad[i] + rad
        others = [j for j in range(n) if j != i]
        lonely += not any(d[i, j] < 1.2 * s[j] for j in others)
        clash += sum(d[i, j] < 0.7 * s[j] for j in others)
        forbidden += sum(sym[i] == 'O' and sym[j] == 'O' and d[i, j] < 1.2 * s[j] for j in others)
    print(lonely, clash, forbidden)
)");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream in(res.out);
  for (int run = 0; run < kRuns; ++run) {
    int lonely = -1, clash = -1, forbidden = -1;
    in >> lonely >> clash >> forbidden;
    EXPECT_EQ(lonely, 0) << "run " << run;
    EXPECT_EQ(clash, 0) << "run " << run;
    EXPECT_EQ(forbidden, 0) << "run " << run;
  }
}

TEST(SlabPatch, FailsWithinItsBoundAndLeavesFixedCompositionsAlone) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(3);
  const type_subs::subs_type sub = si_substrate();
  type_input::input inp = repair_input();

  // O may bond only to O and no O is left: no point can ever be accepted.
  inp.surf_ele = {"O"};
  inp.surf_cnt = {2};
  inp.surf_schid.assign(2, 0);
  inp.allowedbond = std::vector<std::array<std::string, 2>>{{"O", "O"}};
  surface s;
  type_surface::init_surface(s, sub, inp, {});
  {
    Capture cap;
    EXPECT_FALSE(type_surface::patch_surface(s, inp, sub));
    std::string lines, line;
    int returns = 0;
    std::istringstream in(cap.text.str());
    while (std::getline(in, line)) returns += line == " return";
    EXPECT_EQ(returns, type_surface::kDepositAttempts);  // one line per failed attempt
  }
  EXPECT_EQ(s.ele.size(), 2u);

  // No substrate to deposit on: failure at once.
  type_subs::subs_type bare = sub;
  bare.subele.clear();
  bare.subpos.clear();
  bare.relaxed.clear();
  EXPECT_FALSE(type_surface::patch_surface(s, inp, bare));

  // VARY_STOICHIOMETRY: the slab keeps only its survivors.
  inp = repair_input();
  inp.vary_stoichiometry = true;
  surface kept;
  type_surface::init_surface(kept, sub, inp, {"Si"});
  kept.pos = {{0.5, 0.5, 0.5}};
  EXPECT_TRUE(type_surface::patch_surface(kept, inp, sub));
  EXPECT_EQ(kept.ele.size(), 1u);
  EXPECT_EQ(kept.pos[0], (Vec3{0.5, 0.5, 0.5}));

  // Nothing missing: the record is made again and nothing is deposited.
  inp = repair_input();
  inp.surf_cnt = {1, 0};
  surface full;
  type_surface::init_surface(full, sub, inp, {"Si"});
  full.pos = {{0.3, 0.3, 0.5}};
  full.relaxed[0] = false;
  {
    Capture cap;
    EXPECT_TRUE(type_surface::patch_surface(full, inp, sub));
    EXPECT_EQ(cap.text.str(), "");
  }
  EXPECT_EQ(full.pos[0], (Vec3{0.3, 0.3, 0.5}));
  EXPECT_TRUE(full.relaxed[0]);
}

}  // namespace
