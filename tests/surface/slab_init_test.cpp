// Slab initialisation from the substrate and the surface input: record layout,
// substrate bond counts (against a brute-force numpy count over in-plane
// images), search boxes by system type, and the set-up check's framed errors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/slab/slab_init.h"
#include "xtools_support.h"

namespace {

using base::Vec3;
using type_surface::Box;
using type_surface::surface;

// The lookup gives an element number counted from 1, hence the shift by one. init_eleconst must
// have run first, as it chooses the radii read here.
double rad(const std::string& s) { return elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(s) - 1)]; }

// Ten substrate atoms in a small hexagonal cell (bonds across a and b), the
// highest at z = 0.40; c = 20.
type_subs::subs_type hex_substrate() {
  type_subs::subs_type sub;
  // The second vector also has length 5 and stands at 120 degrees to the first, so a bond search
  // that treats the axes as orthogonal would give wrong counts.
  sub.subs_lat = surface_testing::cols({5.0, 0, 0}, {-2.5, 2.5 * std::sqrt(3.0), 0}, {0, 0, 20});
  const char* sym[] = {"Si", "Si", "O", "O", "Ti", "Si", "O", "Si", "O", "Ti"};
  for (int i = 0; i < 10; ++i) {
    sub.subele.push_back(sym[i]);
    // fmod folds y into the cell, for example 1.11 to 0.11 at i = 3. The heights climb to 0.37 at
    // i = 8, and the last atom alone sets the top at 0.40.
    sub.subpos.push_back({0.1 * i + 0.03, std::fmod(0.37 * i, 1.0), i == 9 ? 0.40 : 0.25 + 0.015 * i});
    sub.relaxed.push_back(i >= 6);
  }
  // These four values differ from each other and from zero, so a field left out or swapped in the
  // copy shows up.
  sub.zero1 = 1.5;
  sub.zero2 = -2.0;
  sub.shift_x = 0.25;
  sub.shift_y = 0.75;
  return sub;
}

type_input::input surface_input() {
  type_input::input inp;
  inp.surf_ele = {"Si", "O"};
  inp.surf_cnt = {1, 3};
  // The ids match the 1 + 3 atoms one by one; the highest id is 1, so two regions are expected.
  inp.surf_schid = {0, 1, 1, 1};
  inp.surface_thickness = 3.0;
  inp.forbi_thickness = 1.0;
  return inp;
}

// The tolerance is needed because the bounds come from divisions and sums such as 0.40 + 1.0 / 20.
void expect_box(const Box& got, const Box& want) {
  for (int k = 0; k < 3; ++k)
    for (int e = 0; e < 2; ++e) EXPECT_NEAR(got[k][e], want[k][e], 1e-12) << k << ' ' << e;
}

TEST(SlabInit, RecordLayoutAndSubstrateBondsAgainstBruteForce) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir dir;
  const type_subs::subs_type sub = hex_substrate();
  type_input::input inp = surface_input();
  inp.twin_surface = 1;
  surface s;
  s.sch_box_twn = Box{{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}}};
  type_surface::init_surface(s, sub, inp, {"Si", "O", "O", "O"});

  // Plain equality is right for the fields up to the shifts: they are taken over from the
  // substrate without arithmetic.
  EXPECT_EQ(s.lat_matrix, sub.subs_lat);
  EXPECT_EQ(s.sub_ele, sub.subele);
  EXPECT_EQ(s.sub_pos, sub.subpos);
  EXPECT_EQ(s.zero1, 1.5);
  EXPECT_EQ(s.zero2, -2.0);
  EXPECT_EQ(s.shift_x, 0.25);
  EXPECT_EQ(s.shift_y, 0.75);
  EXPECT_EQ(s.ele, (std::vector<std::string>{"Si", "O", "O", "O"}));
  for (const auto* a : {&s.pos, &s.pos_twn, &s.pos_ini, &s.vel}) {
    ASSERT_EQ(a->size(), 4u);
    for (const Vec3& p : *a) EXPECT_EQ(p, (Vec3{0, 0, 0}));
  }
  EXPECT_EQ(s.twin_surface, 1);
  EXPECT_EQ(s.posindex, std::vector<int>(18, 0));  // 2n + m with the twin on
  ASSERT_EQ(s.relaxed.size(), 14u);
  // Per-atom arrays hold the slab first, then the substrate. Slab atoms 0 to 3 are free; substrate
  // atoms 6 to 9 are free and land at 10 to 13, which leaves 4 to 9 fixed.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(s.relaxed[static_cast<size_t>(i)], i < 4 || i >= 10) << i;
  expect_box(s.sch_box_twn, Box{{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}}});  // not the initialisation's business
  EXPECT_EQ(s.sch_id, inp.surf_schid);
  // SURFACE: z from top + forbi / c to top + surface / c; every region the same box.
  const Box want{{{0.0, 1.0}, {0.0, 1.0}, {0.45, 0.55}}};
  expect_box(s.sch_box, want);
  ASSERT_EQ(s.sch_lim_typ.size(), 2u);
  for (const Box& b : s.sch_lim_typ) expect_box(b, want);

  // Bond counts of the substrate atoms: every image along a and b within 1.2 (r_i + r_j).
  {
    // The inner scope closes the file before Python reads it.
    std::ofstream o("atoms");
    o.precision(17);
    for (int r = 0; r < 3; ++r) o << sub.subs_lat[0][r] << ' ' << sub.subs_lat[1][r] << ' ' << sub.subs_lat[2][r] << '\n';
    for (size_t j = 0; j < sub.subele.size(); ++j)
      o << rad(sub.subele[j]) << ' ' << sub.subpos[j][0] << ' ' << sub.subpos[j][1] << ' ' << sub.subpos[j][2] << '\n';
  }
  // Four images each way are ample, as the in-plane rows are 4.33 A apart. The count skips j == i
  // altogether, so bonds of an atom to its own images are left out, and an atom met through two
  // images counts twice.
  const auto res = surface_testing::python(R"(
import numpy as np
cell = np.loadtxt('atoms', max_rows=3)  # rows are the cell vectors
d = np.loadtxt('atoms', skiprows=3); r = d[:, 0]; f = d[:, 1:]
out = []
for i in range(len(r)):
    n = 0
    for j in range(len(r)):
        if j == i: continue
        for a in range(-4, 5):
            for b in range(-4, 5):
                v = (f[i] - f[j] - np.array([a, b, 0])) @ cell
                n += np.linalg.norm(v) < 1.2 * (r[i] + r[j])
    out.append(int(n))
print(' '.join(map(str, out)))
)");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream want_bonds(res.out);
  int total = 0;
  for (size_t j = 0; j < 10; ++j) {
    // If the script prints too few numbers, b keeps -1, which no bond count can equal.
    int b = -1;
    want_bonds >> b;
    // The offset 4 skips the slab entries that come before the substrate in bond_num.
    EXPECT_EQ(s.bond_num[4 + j], b) << "substrate atom " << j;
    total += b;
  }
  EXPECT_GT(total, 0);  // the fixture has bonds to count
  // The slab atoms all sit at the origin as placeholders here, so their counts must start at zero
  // rather than be computed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.bond_num[static_cast<size_t>(i)], 0);

  // A second call with another length replaces every per-atom array; twin off.
  inp.twin_surface = 0;
  // With no slab atoms only the 10 substrate entries remain, down from 14 in relaxed and bond_num
  // and 18 in posindex.
  type_surface::init_surface(s, sub, inp, {});
  EXPECT_TRUE(s.ele.empty() && s.pos.empty() && s.pos_twn.empty() && s.pos_ini.empty() && s.vel.empty());
  EXPECT_EQ(s.relaxed.size(), 10u);
  EXPECT_EQ(s.bond_num.size(), 10u);
  EXPECT_EQ(s.posindex.size(), 10u);
}

TEST(SlabInit, SearchBoxesBySystemType) {
  elementconst::init_eleconst("COVALENT");
  const type_subs::subs_type sub = hex_substrate();
  const Box given{{{0.1, 0.9}, {0.2, 0.8}, {0.5, 0.7}}}, region2{{{0.0, 0.5}, {0.0, 0.5}, {0.6, 0.65}}};
  const Box cell{{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}};
  // One row per way of choosing boxes: type, interf_auto and limits go in, box and regions are
  // what must come out.
  struct Case {
    const char* type;
    bool interf_auto;
    std::vector<Box> limits;
    Box box;
    std::vector<Box> regions;
  };
  // The rows show three sources for the regions: the overall box when interf_auto is on, the given
  // limits in their own order when it is off or for defects, and the whole cell for BULK, which
  // ignores both the given box and the limits.
  const Case cases[] = {
      {"SURFACE", false, {}, Box{{{0, 1}, {0, 1}, {0.45, 0.55}}}, {}},
      {"INTERFACE", true, {region2}, given, {given, given}},
      {"INTERFACE", false, {region2, given}, given, {region2, given}},
      {"INTERFACE", false, {}, given, {}},  // no region boxes given: none kept
      {"DEFECTS", false, {given, region2}, given, {given, region2}},
      {"DEFECT", false, {given, region2}, given, {given, region2}},  // one type, two spellings
      {"BULK", false, {given}, cell, {cell, cell}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    type_input::input inp = surface_input();
    inp.system_type = k.type;
    inp.interf_auto = k.interf_auto;
    // Set for every row, also for SURFACE and BULK, where it must lose to the computed box.
    inp.sch_box = given;
    inp.sch_limit_typ = k.limits;
    surface s;
    // The record starts with two old regions so that the row expecting none fails if the list is
    // merely left alone.
    s.sch_lim_typ = {region2, region2};  // an earlier candidate's regions
    type_surface::init_surface(s, sub, inp, {"Si", "O", "O", "O"});
    expect_box(s.sch_box, k.box);
    // The SURFACE row leaves its region list empty because each region must equal the overall box;
    // it is checked here and must not reach the size comparison below.
    if (std::string(k.type) == "SURFACE") {
      ASSERT_EQ(s.sch_lim_typ.size(), 2u);
      for (const Box& b : s.sch_lim_typ) expect_box(b, k.box);
      continue;
    }
    // The size is asserted first since the loop indexes the record by the expected count.
    ASSERT_EQ(s.sch_lim_typ.size(), k.regions.size());
    for (size_t t = 0; t < k.regions.size(); ++t) expect_box(s.sch_lim_typ[t], k.regions[t]);
  }
  // Default thicknesses: from the substrate top up by surface_thickness.
  type_input::input inp = surface_input();
  // With no forbidden layer the box starts at the substrate top: 0.40 to 0.40 + 3 / 20 = 0.55.
  inp.forbi_thickness = 0.0;
  surface s;
  type_surface::init_surface(s, sub, inp, {"O"});
  expect_box(s.sch_box, Box{{{0, 1}, {0, 1}, {0.40, 0.55}}});
}

TEST(SlabInit, SetupCheckStopsOnInputThatCanHoldNoSlab) {
  elementconst::init_eleconst("COVALENT");
  const type_subs::subs_type good_sub = hex_substrate();
  const type_input::input good = surface_input();
  // The unspoiled input must pass first; that ties each stop below to the one change its row
  // makes.
  EXPECT_NO_THROW(type_surface::check_search_setup(good_sub, good, "SUBSTRATE.surf"));

  struct Case {
    const char* what;
    std::function<void(type_input::input&, type_subs::subs_type&)> spoil;
    const char* says;
  };
  // Each row breaks one thing and names a piece of the message the user must see. In the last row
  // the ids still point to region 1 while resize(1) leaves a box for region 0 alone.
  const Case cases[] = {
      {"no slab species", [](auto& i, auto&) { i.surf_ele.clear(); i.surf_cnt.clear(); }, "@SURFACE_ATOMS"},
      {"zero atoms", [](auto& i, auto&) { i.surf_cnt = {0, 0}; }, "@SURFACE_ATOMS"},
      {"unknown slab symbol", [](auto& i, auto&) { i.surf_ele[1] = "Xq"; }, "'Xq'"},
      {"unknown substrate symbol", [](auto&, auto& s) { s.subele[3] = "Qz"; }, "'Qz'"},
      {"substrate without atoms", [](auto&, auto& s) { s.subele.clear(); s.subpos.clear(); s.relaxed.clear(); },
       "SUBSTRATE.surf"},
      // The swarm move and the repair reach 0.40 + (1 + 11) / 20 = 1.0, where
      // positions wrap into the substrate.
      {"box reaches the top", [](auto& i, auto&) { i.surface_thickness = 11.0; }, "cell top"},
      {"unknown system type", [](auto& i, auto&) { i.system_type = "SLAB"; }, "SYSTEM_TYPE"},
      {"region without a box", [](auto& i, auto&) { i.system_type = "INTERFACE"; i.sch_limit_typ.resize(1); },
       "@SEARCH_LIMIT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Fresh copies for each row keep one row's damage out of the next.
    type_input::input inp = good;
    type_subs::subs_type sub = good_sub;
    k.spoil(inp, sub);
    try {
      type_surface::check_search_setup(sub, inp, "SUBSTRATE.surf");
      // Reached only when the check returns normally; the failure is recorded and the remaining
      // rows still run.
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_NE(stop.text().find(k.says), std::string::npos) << stop.text();
    }
  }
  // Just below the top is fine; an interface built from two substrates needs no region boxes.
  type_input::input inp = good;
  // The reach is 0.40 + (1 + 10.9) / 20 = 0.995, still under 1, against exactly 1.0 for the
  // rejected 11.0.
  inp.surface_thickness = 10.9;
  EXPECT_NO_THROW(type_surface::check_search_setup(good_sub, inp, "SUBSTRATE.surf"));
  inp = good;
  inp.system_type = "INTERFACE";
  // This switch makes init_surface give each region the overall box, so the empty limit list is no
  // obstacle here.
  inp.interf_auto = true;
  EXPECT_NO_THROW(type_surface::check_search_setup(good_sub, inp, "SUBSTRATE.surf"));
}

}  // namespace
