// Inner-swarm slab generator: its fitness against an independent numpy
// version (ordered pairs over in-plane images, or unordered pairs without
// images), the returned placement inside the box and in "global_best.cif"
// (read back by ASE), the first-iteration stop and the refused calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/elementconst.h"
#include "base/random.h"
#include "support/result_text.h"
#include "support/tempdir.h"
#include "surface/bulk/type_crystal.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/slab_swarm.h"
#include "xtools_support.h"

namespace {

using base::Mat3;
using base::Vec3;
using type_surface::Box;
using type_surface::surface;
using testing_support::lines_of;

// Element numbers start at 1 and the radius table at 0, hence the subtraction.
double rad(const std::string& s) { return elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(s) - 1)]; }

// Slab atoms get heights 0.40 to 0.50 and substrate atoms 0.30 to 0.40, so the two groups meet at
// 0.40 and can form close pairs. The caller must seed the generator for repeatable slabs.
surface random_slab(const Mat3& lat, int n, int m) {
  static const char* kSyms[] = {"Si", "O", "Ti"};
  surface s;
  s.lat_matrix = lat;
  for (int i = 0; i < n; ++i) {
    s.ele.push_back(kSyms[i % 3]);
    s.pos.push_back({base::random_uniform(), base::random_uniform(), 0.40 + 0.1 * base::random_uniform()});
  }
  for (int j = 0; j < m; ++j) {
    s.sub_ele.push_back(kSyms[(j + 1) % 3]);
    s.sub_pos.push_back({base::random_uniform(), base::random_uniform(), 0.30 + 0.1 * base::random_uniform()});
  }
  // The flags run over the slab atoms first and then the substrate, where every third atom from j
  // = 0 is fixed. For n = 2 and m = 4 they read true, true, false, true, true, false.
  s.relaxed.assign(static_cast<size_t>(n), true);
  for (int j = 0; j < m; ++j) s.relaxed.push_back(j % 3 != 0);
  return s;
}

// The box crystal as the generator forms it: slab atoms, then relaxed substrate atoms.
type_crystal::crystal box_crystal(const surface& s) {
  type_crystal::crystal c;
  c.spg = 1;
  c.lat = s.lat_matrix;
  c.ele = s.ele;
  c.pos = s.pos;
  // Substrate atom j has its flag at ele.size() + j; fixed atoms are left out, so they add nothing
  // to the expected fitness.
  for (size_t j = 0; j < s.sub_ele.size(); ++j)
    if (s.relaxed[s.ele.size() + j]) {
      c.ele.push_back(s.sub_ele[j]);
      c.pos.push_back(s.sub_pos[j]);
    }
  return c;
}

TEST(SlabSwarm, FitnessAgreesWithNumpyInPlaneAndWithoutImages) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir dir;
  base::seed_random(41);
  const Mat3 ortho = surface_testing::cols({7, 0, 0}, {0, 6.5, 0}, {0, 0, 20});
  const Mat3 hex = surface_testing::cols({6, 0, 0}, {-3, 3 * std::sqrt(3.0), 0}, {0, 0, 20});
  std::vector<surface> slabs;
  // Odd k takes the hexagonal cell, and the sizes cycle through 2 to 6 slab and 3 to 9 substrate
  // atoms. For example, k = 7 gives a hexagonal cell with 4 and 3.
  for (int k = 0; k < 12; ++k) slabs.push_back(random_slab(k % 2 ? hex : ortho, 2 + k % 5, 3 + k % 7));
  // Two atoms close only across the a boundary.
  surface edge = random_slab(ortho, 2, 0);
  // Through the boundary the atoms are 0.04 * 7 = 0.28 angstrom apart, against 0.96 * 7 = 6.72
  // inside the cell, so only a sum over images sees them as close.
  edge.pos = {{0.02, 0.5, 0.45}, {0.98, 0.5, 0.45}};
  slabs.push_back(edge);

  std::ofstream o("configs");
  // Seventeen digits carry a double through text unchanged, which the 1e-12 comparisons below rely
  // on.
  o.precision(17);
  for (const surface& s : slabs) {
    const type_crystal::crystal c = box_crystal(s);
    o << c.ele.size() << '\n';
    for (int r = 0; r < 3; ++r) o << c.lat[0][r] << ' ' << c.lat[1][r] << ' ' << c.lat[2][r] << '\n';
    for (size_t i = 0; i < c.ele.size(); ++i)
      o << rad(c.ele[i]) << ' ' << c.pos[i][0] << ' ' << c.pos[i][1] << ' ' << c.pos[i][2] << '\n';
  }
  // Closing flushes the last configurations to disk before Python reads them.
  o.close();
  // The measure is a mean over pairs closer than 1.5 L, where L is the sum of the radii. Pairs
  // from 0.7 L to 1.2 L enter the count but add no deviation. With L = 2, a distance of 2.6 adds
  // 0.6, 2.0 adds nothing but is counted, 1.0 adds 1.0, and 3.0 is ignored. An atom also pairs
  // with its own images, but not with itself at zero shift. When no pair is counted the result is
  // 0.
  const auto res = surface_testing::python(R"(
import numpy as np
def term(d, L, acc):
    if d < 1.5 * L:
        acc[1] += 1
        if d > 1.2 * L or d < 0.7 * L: acc[0] += abs(d - L)
lines = open('configs').read().split('\n'); k = 0
while k < len(lines) and lines[k].strip():
    n = int(lines[k]); cell = np.array([[float(x) for x in l.split()] for l in lines[k + 1:k + 4]])
    a = np.array([[float(x) for x in l.split()] for l in lines[k + 4:k + 4 + n]]).reshape(n, 4); k += 4 + n
    r, f = a[:, 0], a[:, 1:]
    crys, defe = [0.0, 0], [0.0, 0]
    for i in range(n):
        for j in range(n):
            for s1 in range(-3, 4):
                for s2 in range(-3, 4):
                    if i == j and s1 == 0 and s2 == 0: continue
                    term(np.linalg.norm((f[i] - f[j] - [s1, s2, 0]) @ cell), r[i] + r[j], crys)
            if j > i: term(np.linalg.norm((f[i] - f[j]) @ cell), r[i] + r[j], defe)
    print(repr(crys[0] / crys[1] if crys[1] else 0.0), repr(defe[0] / defe[1] if defe[1] else 0.0), crys[1])
)");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream in(res.out);
  int counted = 0;
  for (size_t k = 0; k < slabs.size(); ++k) {
    SCOPED_TRACE(k);
    double want_crys = -1, want_def = -1;
    int pairs = 0;
    in >> want_crys >> want_def >> pairs;
    // Counts the configurations with a nonzero expected value, so that agreement cannot come
    // merely from both sides being 0.
    counted += pairs > 0 && want_crys > 0;
    EXPECT_NEAR(type_surface::inner_swarm_fitness(slabs[k], "SURFACE"), want_crys, 1e-12);
    EXPECT_NEAR(type_surface::inner_swarm_fitness(slabs[k], "INTERFACE"), want_crys, 1e-12);
    EXPECT_NEAR(type_surface::inner_swarm_fitness(slabs[k], "DEFECTS"), want_def, 1e-12);
    // The bulk crystal routine must give the same number for the box crystal, which ties the slab
    // fitness to it as well as to numpy.
    double m = -1;
    type_crystal::bond_length_tar_crystal(box_crystal(slabs[k]), m);
    EXPECT_NEAR(m, want_crys, 1e-12);
  }
  EXPECT_GT(counted, 6);  // most configurations have pairs that add to the measure
  EXPECT_GT(type_surface::inner_swarm_fitness(edge, "SURFACE"), 0.0);  // close through x = 1
  EXPECT_EQ(type_surface::inner_swarm_fitness(edge, "DEFECTS"), 0.0);   // 6.7 A apart in the cell
}

// Eight atoms form two layers of four on a 2 x 2 grid, the lower layer fixed and the upper one
// relaxed. Atom 6, for instance, sits at (0.25, 0.75, 0.39) and is relaxed. Later checks depend on
// the relaxed atoms being numbers 4 to 7.
type_subs::subs_type layered_substrate() {
  type_subs::subs_type sub;
  sub.subs_lat = surface_testing::cols({8, 0, 0}, {0, 8, 0}, {0, 0, 25});
  for (int i = 0; i < 8; ++i) {
    sub.subele.push_back("Si");
    sub.subpos.push_back({0.25 + 0.5 * (i % 2), 0.25 + 0.5 * (i / 2 % 2), i < 4 ? 0.30 : 0.39});
    sub.relaxed.push_back(i >= 4);
  }
  return sub;
}

TEST(SlabSwarm, ReturnsItsBestPlacementInsideTheBoxAndWritesIt) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir dir;
  base::seed_random(7);
  const type_subs::subs_type sub = layered_substrate();
  type_input::input inp;
  inp.surf_ele = {"Si", "O"};
  inp.surf_cnt = {2, 2};
  inp.surf_schid.assign(4, 0);
  inp.surface_thickness = 3.0;
  surface cand;
  type_surface::init_surface(cand, sub, inp, {"Si", "Si", "O", "O"});
  // Taken after init_surface and before the search, so every later difference comes from the
  // search alone.
  const surface before = cand;
  std::ostringstream said;
  ASSERT_TRUE(type_surface::intelligent_surface(cand, sub, inp, inp.surf_ele, inp.surf_cnt, said));

  // Only the slab positions change.
  surface same = cand;
  same.pos = before.pos;
  EXPECT_EQ(same.ele, before.ele);
  EXPECT_EQ(same.sub_pos, before.sub_pos);
  EXPECT_EQ(same.vel, before.vel);
  EXPECT_EQ(same.pos_twn, before.pos_twn);
  EXPECT_EQ(same.relaxed, before.relaxed);
  EXPECT_EQ(same.bond_num, before.bond_num);
  for (const Vec3& p : cand.pos)
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(p[static_cast<size_t>(k)], cand.sch_box[k][0]);
      EXPECT_LE(p[static_cast<size_t>(k)], cand.sch_box[k][1]);
    }

  // One line per iteration, the best never worse; the last is the returned placement's fitness.
  const std::vector<std::string> lines = lines_of(said.str());
  // The search may stop early, so the number of lines is only bounded here; a short log is
  // justified further down by the fitness it reached.
  ASSERT_GE(lines.size(), 1u);
  ASSERT_LE(lines.size(), static_cast<size_t>(type_surface::kSwarmIterations));
  double prev = 1e300, last = -1;
  for (size_t t = 0; t < lines.size(); ++t) {
    std::istringstream l(lines[t]);
    int it = 0;
    l >> it >> last;
    EXPECT_EQ(it, static_cast<int>(t) + 1);
    EXPECT_LE(last, prev);
    prev = last;
  }
  // The tolerance is absolute for values up to 1 and relative above: a fitness of 50 is allowed
  // 5e-11.
  EXPECT_NEAR(type_surface::inner_swarm_fitness(cand, "SURFACE"), last, 1e-12 * std::max(1.0, last));
  // Fewer lines than the limit are accepted only if the last fitness fell below 0.001.
  if (lines.size() < static_cast<size_t>(type_surface::kSwarmIterations)) {
    EXPECT_LT(last, 0.001);
  }

  // "global_best.cif": the returned slab, then the relaxed substrate atoms.
  std::ofstream want("want");
  want.precision(17);
  for (const Vec3& p : cand.pos) want << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  // Starts at 4 because the first four substrate atoms are fixed and do not belong in the written
  // structure.
  for (size_t j = 4; j < 8; ++j) want << sub.subpos[j][0] << ' ' << sub.subpos[j][1] << ' ' << sub.subpos[j][2] << '\n';
  want.close();
  // Rounding removes whole-cell shifts, so a coordinate read as 0.0 matches one given as 1.0. The
  // row order must still agree, since atoms are compared one by one.
  const auto res = surface_testing::python(R"(
import numpy as np
from ase.io import read
at = read('global_best.cif')
w = np.loadtxt('want')
d = at.get_scaled_positions(wrap=False) - w
d -= np.round(d)
print(len(at), ''.join(at.get_chemical_symbols()), abs(d).max() < 1e-6)
)");
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out, "8 SiSiOOSiSiSiSi True\n");
}

TEST(SlabSwarm, StopsAtOnceOnAPerfectPlacementAndRefusesWhatItCannotSearch) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir dir;
  // One atom in a wide cell on a fixed substrate: every placement has fitness
  // 0, so the first iteration stops with particle 1's placement.
  type_subs::subs_type sub = layered_substrate();
  // With the whole substrate fixed, only the single atom enters the measure, and its nearest image
  // is 30 angstrom away, far beyond 1.5 L. No pair is counted, so the fitness is 0 wherever it
  // lands.
  sub.subs_lat = surface_testing::cols({30, 0, 0}, {0, 30, 0}, {0, 0, 30});
  sub.relaxed.assign(8, false);
  type_input::input inp;
  inp.surf_ele = {"O"};
  inp.surf_cnt = {1};
  inp.surf_schid = {0};
  inp.surface_thickness = 3.0;
  surface cand;
  type_surface::init_surface(cand, sub, inp, {"O"});
  // Reads the first three numbers of the seed, then reseeds so that the search meets the same
  // ones. Seeding comes after init_surface, so nothing that call might draw can shift the
  // sequence. Each coordinate is then low + (high - low) * u: limits 0.4 and 0.6 with u = 0.25
  // would give 0.45.
  base::seed_random(11);
  Vec3 u{};
  for (double& x : u) x = base::random_uniform();
  base::seed_random(11);
  std::ostringstream said;
  ASSERT_TRUE(type_surface::intelligent_surface(cand, sub, inp, inp.surf_ele, inp.surf_cnt, said));
  EXPECT_EQ(said.str(), " 1 0\n");
  for (int k = 0; k < 3; ++k)
    EXPECT_DOUBLE_EQ(cand.pos[0][static_cast<size_t>(k)],
                     cand.sch_box[k][0] + (cand.sch_box[k][1] - cand.sch_box[k][0]) * u[static_cast<size_t>(k)]);

  // No slab atoms: the swarm sees only the substrate, the candidate stays.
  surface empty;
  type_surface::init_surface(empty, sub, inp, {});
  // Clears the earlier log so that the comparison sees only this call's line.
  said.str("");
  ASSERT_TRUE(type_surface::intelligent_surface(empty, sub, inp, {}, {}, said));
  EXPECT_EQ(said.str(), " 1 0\n");
  EXPECT_TRUE(empty.pos.empty());

  // Refused: counts that do not match the slab, a box turned upside down.
  std::filesystem::remove("global_best.cif");
  const surface keep = cand;
  EXPECT_FALSE(type_surface::intelligent_surface(cand, sub, inp, inp.surf_ele, {2}, said));
  // The lower height limit now exceeds the upper one while the counts are valid again, so the box
  // is the only reason left to refuse.
  cand.sch_box[2] = {0.6, 0.5};
  EXPECT_FALSE(type_surface::intelligent_surface(cand, sub, inp, inp.surf_ele, inp.surf_cnt, said));
  // Compared once after both refusals, so neither may have moved the atom.
  EXPECT_EQ(cand.pos, keep.pos);
  EXPECT_FALSE(std::filesystem::exists("global_best.cif"));
}

}  // namespace
