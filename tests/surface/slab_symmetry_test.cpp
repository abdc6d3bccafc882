// Plane-group slab generators: the in-plane pattern of every plane group in a
// fitting cell (and hexagonal groups in a 60-degree cell) holds the group's
// operations by spglib; the allowed-group list, coincidence modulo lattice
// translations, bounded failure and storage beyond the old fixed sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/random.h"
#include "layer/lspgdatainfo.h"
#include "support/tempdir.h"
#include "surface/slab/symmetry_surface.h"
#include "xtools_support.h"

namespace {

using base::Vec3;
using type_surface::surface;
using type_surface::Vec2;

constexpr double kSymmetryPi = 3.141592653589793;

// In-plane cell of lengths a, b at angle gamma (degrees), c = 30 along z.
base::Mat3 cell(double a, double b, double gamma) {
  const double g = gamma * kSymmetryPi / 180.0;
  return surface_testing::cols({a, 0, 0}, {b * std::cos(g), b * std::sin(g), 0}, {0, 0, 30});
}

// A cell whose lattice type admits group g.
base::Mat3 fitting_cell(int g, bool sixty) {
  if (g <= 2) return cell(9.0, 10.5, 101.0);
  if (g <= 9) return cell(9.0, 12.0, 90.0);
  if (g <= 12) return cell(10.0, 10.0, 90.0);
  return cell(10.0, 10.0, sixty ? 60.0 : 120.0);
}

surface slab_for(const base::Mat3& lat, int n) {
  surface s;
  s.lat_matrix = lat;
  s.ele.assign(static_cast<size_t>(n), "C");
  s.pos.assign(static_cast<size_t>(n), Vec3{});
  s.sch_box = {{{0.0, 1.0}, {0.0, 1.0}, {0.45, 0.55}}};
  return s;
}

type_input::input only_group(int g) {
  type_input::input inp;
  inp.used_2d_spg.fill(false);
  inp.used_2d_spg[static_cast<size_t>(g - 1)] = true;
  return inp;
}

// Writes one case for the spglib oracle: group, 60-degree flag, whether the
// origin is the table's (translations checked) or shifted (rotations only),
// the cell rows, the table's operations and the atoms projected onto z = 0.5.
void write_case(std::ostream& out, int g, bool sixty, bool origin_fixed, const surface& s,
                const std::vector<int>& species) {
  const auto& rec = lspgdatainfo::dspacdata[static_cast<size_t>(g - 1)];
  out.precision(17);
  const base::Array2<double> d = type_surface::plane_distances({"C", "N"});
  out << "case " << g << ' ' << sixty << ' ' << origin_fixed << ' ' << rec.multi[0] << ' ' << s.pos.size() << ' '
      << (origin_fixed ? d(0, 0) : 0.0) << ' ' << (origin_fixed ? d(0, 1) : 0.0) << ' ' << (origin_fixed ? d(1, 1) : 0.0)
      << '\n';
  for (int r = 0; r < 3; ++r)
    out << s.lat_matrix[0][r] << ' ' << s.lat_matrix[1][r] << ' ' << s.lat_matrix[2][r] << '\n';
  for (int o = 0; o < rec.multi[0]; ++o) {
    const auto& S = rec.symematrix[static_cast<size_t>(o)];
    // new_j = sum_i S[i][j] old_i + t_j
    out << S[0][0] << ' ' << S[1][0] << ' ' << S[0][1] << ' ' << S[1][1] << ' ' << rec.tranmatrix[static_cast<size_t>(o)][0]
        << ' ' << rec.tranmatrix[static_cast<size_t>(o)][1] << '\n';
  }
  for (size_t i = 0; i < s.pos.size(); ++i) out << species[i] << ' ' << s.pos[i][0] << ' ' << s.pos[i][1] << '\n';
}

const char* kOracle = R"(
import numpy as np, spglib
lines = open('cases').read().split('\n')
i = 0; bad = []; n = 0
while i < len(lines) and lines[i].startswith('case'):
    _, g, sixty, fixed, nops, nat, d00, d01, d11 = lines[i].split(); i += 1
    g, sixty, fixed, nops, nat = int(g), int(sixty), int(fixed), int(nops), int(nat)
    dmin = [[float(d00), float(d01)], [float(d01), float(d11)]]
    lat = np.array([list(map(float, lines[i + k].split())) for k in range(3)]); i += 3
    ops = [list(map(float, lines[i + k].split())) for k in range(nops)]; i += nops
    at = [lines[i + k].split() for k in range(nat)]; i += nat
    nums = [int(a[0]) + 1 for a in at]
    frac = [[float(a[1]), float(a[2]), 0.5] for a in at]
    sym = spglib.get_symmetry((lat, frac, nums), symprec=1e-3)
    found = [(R, t) for R, t in zip(sym['rotations'], sym['translations'])
             if R[2][2] == 1 and R[0][2] == 0 and R[1][2] == 0 and abs(t[2] - round(t[2])) < 1e-3]
    if fixed:
        from ase import Atoms
        layer = Atoms(numbers=nums, cell=lat, scaled_positions=frac, pbc=(True, True, False))
        D = layer.get_all_distances(mic=True)
        for p in range(nat):
            for q in range(p + 1, nat):
                if D[p][q] < dmin[nums[p] - 1][nums[q] - 1] - 1e-9:
                    bad.append('group %d atoms %d %d at %.4f' % (g, p, q, D[p][q]))
    P = np.array([[1, -1], [0, 1]]); Pi = np.array([[1, 1], [0, 1]])
    for a, b, c, d, tx, ty in ops:
        R = np.array([[a, b], [c, d]]); t = np.array([tx, ty])
        if sixty:
            R = P @ R @ Pi; t = P @ t
        hit = False
        for Rs, ts in found:
            if np.allclose(Rs[:2, :2], R):
                if not fixed:
                    hit = True; break
                dt = ts[:2] - t
                if np.all(np.abs(dt - np.round(dt)) < 1e-3):
                    hit = True; break
        if not hit:
            bad.append('group %d sixty %d op %s' % (g, sixty, (a, b, c, d, tx, ty)))
    n += 1
print(n, len(bad))
for b in bad[:10]: print(b)
)";

// Cases: the 17 groups in fitting cells, the hexagonal ones also at 60 degrees.
struct GroupCase {
  int g;
  bool sixty;
};
std::vector<GroupCase> group_cases() {
  std::vector<GroupCase> cases;
  for (int g = 1; g <= 17; ++g) cases.push_back({g, false});
  for (int g = 13; g <= 17; ++g) cases.push_back({g, true});
  return cases;
}

// Two species: one on the general position, one on the last (smallest) one.
std::vector<int> counts_for(int g) {
  const auto& rec = lspgdatainfo::dspacdata[static_cast<size_t>(g - 1)];
  return {rec.multi[0], rec.multi[static_cast<size_t>(rec.nwyc - 1)]};
}

std::vector<int> species_of(const std::vector<int>& cnt) {
  std::vector<int> sp;
  for (size_t t = 0; t < cnt.size(); ++t) sp.insert(sp.end(), static_cast<size_t>(cnt[t]), static_cast<int>(t));
  return sp;
}

TEST(SlabSymmetry, EveryPlaneGroupHoldsItsOperations) {
  testing_support::TempDir tmp;
  elementconst::init_eleconst("COVALENT");
  base::seed_random(2023);
  std::ofstream out("cases");
  for (const GroupCase& c : group_cases()) {
    const std::vector<int> cnt = counts_for(c.g);
    const std::vector<std::string> elements = {"C", "N"};
    // The Wyckoff-set generator (search default): table origin, translations checked.
    surface s = slab_for(fitting_cell(c.g, c.sixty), cnt[0] + cnt[1]);
    for (int i = cnt[0]; i < cnt[0] + cnt[1]; ++i) s.ele[static_cast<size_t>(i)] = elements[1];
    int spg = 0;
    bool ok = false;
    type_surface::symmetry_surface2(s, only_group(c.g), elements, cnt, spg, ok);
    ASSERT_TRUE(ok) << "group " << c.g << " sixty " << c.sixty;
    EXPECT_EQ(spg, c.g);
    for (const Vec3& p : s.pos) {
      EXPECT_GE(p[2], 0.45);
      EXPECT_LT(p[2], 0.55);
    }
    write_case(out, c.g, c.sixty, true, s, species_of(cnt));
    // The generator by symmetry operations: shifted origin, rotations checked.
    surface t = slab_for(fitting_cell(c.g, c.sixty), cnt[0] + cnt[1]);
    spg = 0;
    ASSERT_TRUE(type_surface::symmetry_surface(t, only_group(c.g), elements, cnt, spg)) << c.g;
    EXPECT_EQ(spg, c.g);
    for (size_t i = 0; i < t.ele.size(); ++i) EXPECT_EQ(t.ele[i], i < static_cast<size_t>(cnt[0]) ? "C" : "N");
    write_case(out, c.g, c.sixty, false, t, species_of(cnt));
  }
  out.close();
  const auto res = surface_testing::python(kOracle);
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out.substr(0, res.out.find('\n')), "44 0") << res.out;
}

TEST(SlabSymmetry, DefaultDrawKeepsToTheLatticeTypeAndTheAllowedGroups) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(7);
  type_input::input all;
  std::set<int> seen;
  for (int k = 0; k < 60; ++k) {
    surface s = slab_for(cell(9.0, 12.0, 90.0), 4);
    int spg = 0;
    bool ok = false;
    type_surface::symmetry_surface2(s, all, {"C"}, {4}, spg, ok);
    ASSERT_TRUE(ok);  // every drawn grid cell is accepted
    EXPECT_GE(spg, 3);
    EXPECT_LE(spg, 9);
    seen.insert(spg);
  }
  EXPECT_GE(seen.size(), 4u);
  // SPECIFY_GROUP_2D = 3 5 in a rectangular cell: only those two are drawn.
  type_input::input some;
  some.used_2d_spg.fill(false);
  some.used_2d_spg[2] = some.used_2d_spg[4] = some.used_2d_spg[12] = true;
  seen.clear();
  for (int k = 0; k < 40; ++k) seen.insert(type_surface::draw_allowed_group(2, some.used_2d_spg));
  EXPECT_EQ(seen, (std::set<int>{3, 5}));
  // The range's end numbers stay half as likely among the allowed: 3, 5, 9
  // allowed in 3..9 are drawn with 1/4, 1/2, 1/4.
  some.used_2d_spg[8] = true;
  int hits[18] = {};
  for (int k = 0; k < 8000; ++k) ++hits[type_surface::draw_allowed_group(2, some.used_2d_spg)];
  EXPECT_EQ(hits[3] + hits[5] + hits[9], 8000);
  EXPECT_NEAR(hits[3] / 8000.0, 0.25, 0.03);
  EXPECT_NEAR(hits[5] / 8000.0, 0.50, 0.03);
  EXPECT_NEAR(hits[9] / 8000.0, 0.25, 0.03);
}

TEST(SlabSymmetry, NoAllowedGroupOfTheCellIsAFramedError) {
  type_input::input hex_only;
  hex_only.used_2d_spg.fill(false);
  for (int g = 13; g <= 17; ++g) hex_only.used_2d_spg[static_cast<size_t>(g - 1)] = true;
  // The stop keeps its two lines and says why: which groups the cell's
  // lattice lets the generator draw.
  const auto expect_stop = [](const std::function<void()>& f, const std::string& why = "") {
    try {
      f();
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& st) {
      EXPECT_EQ(st.status(), 1);
      EXPECT_NE(st.text().find("Please check the lattice constant and the control parameter: SPECIFY_GROUP_2D"),
                std::string::npos)
          << st.text();
      EXPECT_NE(st.text().find("There is zero allowed space group."), std::string::npos) << st.text();
      EXPECT_NE(st.text().find(why), std::string::npos) << st.text();
    }
  };
  // Hexagonal groups in a square cell; p1 and p2 alone in a rectangular one
  // (the Si(001) 2x1 cell).
  type_input::input oblique_only;
  oblique_only.used_2d_spg.fill(false);
  oblique_only.used_2d_spg[0] = oblique_only.used_2d_spg[1] = true;
  struct Case {
    base::Mat3 lat;
    const type_input::input* groups;
    std::string why;
  };
  for (const Case& c : {Case{cell(10.0, 10.0, 90.0), &hex_only,
                             "The surface cell is square, and only plane groups 10-12 are drawn in such a cell; "
                             "SPECIFY_GROUP_2D keeps none of them."},
                        Case{cell(7.68, 3.84, 90.0), &oblique_only,
                             "The surface cell is rectangular, and only plane groups 3-9 are drawn"}})
    expect_stop(
        [&] {
          surface s = slab_for(c.lat, 2);
          int spg = 0;
          bool ok = false;
          type_surface::symmetry_surface2(s, *c.groups, {"C"}, {2}, spg, ok);
        },
        c.why);
  expect_stop([&] {
    surface s = slab_for(cell(10.0, 10.0, 90.0), 2);
    int spg = 0;
    type_surface::symmetry_surface(s, hex_only, {"C"}, {2}, spg);
  });
}

TEST(SlabSymmetry, CoincidenceIsModuloLatticeTranslations) {
  const base::Mat3 lat = cell(10.0, 10.0, 90.0);
  bool same = false;
  type_surface::dis2d(lat, {0.00002, 0.5}, {0.99998, 0.5}, same);
  EXPECT_TRUE(same);  // 0.0004 angstrom apart across the cell edge
  type_surface::dis2d(lat, {0.0002, 0.5}, {0.9998, 0.5}, same);
  EXPECT_FALSE(same);  // 0.004 angstrom
  // Group 8 (p2gg), position (1/2, 0): four images, two distinct points.
  int nout = 0;
  std::vector<Vec2> resf;
  planegroup::Orbit raw;
  int m = 0;
  planegroup::orbit_images(8, {0.5, 0.0}, m, raw);
  type_surface::posdeter2d(lat, std::vector<Vec2>(raw.begin(), raw.begin() + m), m, nout, resf);
  EXPECT_EQ(nout, 2);
  // Group 3 (pm): a point just off the mirror at x = 0 is one point, not two.
  planegroup::Orbit orbit;
  int count = 0;
  type_surface::gen_2d_pos({0.00001, 0.3}, 3, orbit, count);
  EXPECT_EQ(count, 1);
  type_surface::gen_2d_pos({0.2, 0.3}, 3, orbit, count);
  EXPECT_EQ(count, 2);
}

TEST(SlabSymmetry, ImpossiblePlacementsFailWithinTheirBounds) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(11);
  // Two silicon atoms cannot share a 1.2 x 1.3 angstrom cell in any group.
  surface s = slab_for(cell(1.2, 1.3, 97.0), 2);
  s.ele = {"Si", "Si"};
  for (Vec3& p : s.pos) p = {0.25, 0.75, 0.0};
  int spg = -1;
  bool ok = true;
  type_surface::symmetry_surface2(s, type_input::input{}, {"Si"}, {2}, spg, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(spg, -1);
  for (const Vec3& p : s.pos) {
    EXPECT_EQ(p[0], 0.25);  // in-plane positions unchanged, heights new
    EXPECT_EQ(p[1], 0.75);
    EXPECT_GE(p[2], 0.45);
  }
  // An odd count in p2gg (multiplicities 4, 2, 2) never adds up.
  surface t = slab_for(cell(9.0, 12.0, 90.0), 3);
  EXPECT_FALSE(type_surface::symmetry_surface(t, only_group(8), {"C"}, {3}, spg));
}

TEST(SlabSymmetry, ManySpeciesAndAtomsBeyondTheOldFixedSizes) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(5);
  // Twelve species of one atom each in p1, and 1200 atoms of one species in a
  // wide cell (the generator's old storage held 10 species).
  std::vector<std::string> elements;
  std::vector<int> cnt;
  const char* sym[] = {"H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg"};
  for (const char* e : sym) {
    elements.push_back(e);
    cnt.push_back(1);
  }
  surface s = slab_for(cell(30.0, 31.0, 100.0), 12);
  for (size_t i = 0; i < 12; ++i) s.ele[i] = elements[i];
  int spg = 0;
  bool ok = false;
  type_surface::symmetry_surface2(s, only_group(1), elements, cnt, spg, ok);
  EXPECT_TRUE(ok);
  surface big = slab_for(cell(200.0, 210.0, 100.0), 1200);
  type_surface::symmetry_surface2(big, only_group(2), {"H"}, {1200}, spg, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(spg, 2);
}

}  // namespace

namespace {

TEST(SlabSymmetry, FixedPositionTakenByOneSpeciesIsClosedToTheNext) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(19);
  // p2: the general position (2) and four fixed points (1 each). One atom of
  // species 0 must take a fixed point; three of species 1 take the general
  // position and another fixed point.
  const std::vector<std::string> elements = {"C", "N"};
  const std::vector<int> cnt = {1, 3};
  for (int round = 0; round < 20; ++round) {
    surface s = slab_for(cell(9.0, 10.5, 101.0), 4);
    std::array<int, 27> wycn{}, wycn_old{};
    wycn.fill(3);
    wycn_old.fill(3);
    std::vector<planegroup::PlacedPoint> placed;
    bool ok = false;
    type_surface::set_2dwyckoff_surf(s, 2, 0, cnt, elements, placed, ok, wycn, wycn_old);
    ASSERT_TRUE(ok);
    int closed = -1;
    for (int k = 1; k < 5; ++k)
      if (wycn_old[static_cast<size_t>(k)] == -2) closed = k;
    ASSERT_GE(closed, 1);
    ok = false;
    for (int call = 0; call < 31 && !ok; ++call)
      type_surface::set_2dwyckoff_surf(s, 2, 1, cnt, elements, placed, ok, wycn, wycn_old);
    ASSERT_TRUE(ok);
    int closed_now = 0;
    for (int k = 1; k < 5; ++k) closed_now += wycn_old[static_cast<size_t>(k)] == -2 ? 1 : 0;
    EXPECT_EQ(closed_now, 2);
    EXPECT_EQ(wycn_old[static_cast<size_t>(closed)], -2);
    ASSERT_EQ(placed.size(), 4u);
  }
  // One whole group attempt: the points of each species in the cell's basis.
  surface s = slab_for(cell(10.0, 10.0, 60.0), 7);
  std::vector<std::vector<Vec2>> pos_sym;
  std::array<int, 27> wycn{}, wycn_old{};
  bool fail = true;
  for (int attempt = 0; attempt < 20 && fail; ++attempt)
    type_surface::gendpos_surf(s, 13, {6, 1}, elements, pos_sym, fail, wycn, wycn_old);
  ASSERT_FALSE(fail);
  ASSERT_EQ(pos_sym.size(), 2u);
  EXPECT_EQ(pos_sym[0].size(), 6u);
  EXPECT_EQ(pos_sym[1].size(), 1u);
}

}  // namespace
