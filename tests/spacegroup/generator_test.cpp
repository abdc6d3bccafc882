// Symmetric crystal generation, checked by an independent library: spglib must
// find the requested group (or a supergroup) in every generated crystal.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "input/inputmodule.h"
#include "support/periodic.h"
#include "support/symmetry_oracle.h"
#include "spacegroup/spgcrylat.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/struct3dsym.h"
#include "spacegroup/unit2prim.h"
#include "spacegroup/wyckoff.h"

using base::Mat3;
using base::Vec3;

namespace {

using testing_support::min_image_distance;

struct Generated {
  int spg = 0;
  Mat3 lat{};
  std::vector<Vec3> pos, vel;
  std::vector<int> types;
};

bool generate(int group, const std::vector<int>& counts, double volume_per_atom, double dmin, Generated& g) {
  inputmodule::t_input_paras.spe_space_group = {group, group};
  const int nsp = static_cast<int>(counts.size());
  int natom = 0;
  for (int c : counts) natom += c;
  base::Array2<double> dist(nsp, nsp, dmin);
  base::Array2<int> matrix;
  const bool ok = struct3dsym(nsp, counts.data(), natom, natom * volume_per_atom, dist, g.spg, matrix, g.lat,
                              g.pos, g.vel);
  inputmodule::t_input_paras.spe_space_group = {0, 0};
  g.types.clear();
  for (int s = 0; s < nsp; ++s) g.types.insert(g.types.end(), counts[s], s + 1);
  return ok;
}

// Checks one generated crystal against spglib and the distance rule.
void check_crystal(int group, const std::vector<int>& counts, const Generated& g, double dmin) {
  const int natom = static_cast<int>(g.types.size());
  ASSERT_EQ(g.spg, group);
  ASSERT_EQ(static_cast<int>(g.pos.size()), natom);
  for (const Vec3& v : g.vel) EXPECT_EQ(v, (Vec3{0, 0, 0}));
  const double volume = std::fabs(base::dot(g.lat[0], base::cross(g.lat[1], g.lat[2])));
  EXPECT_GT(volume, 0.0);

  EXPECT_EQ(testing_support::symmetry_fault(group, g.lat, g.pos, g.types), "");
  // Composition (species by species) and minimum distances with all images.
  int k = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int c = 0; c < counts[s]; ++c) EXPECT_EQ(g.types[k++], static_cast<int>(s) + 1);
  for (int i = 0; i < natom; ++i)
    for (int j = i; j < natom; ++j) {
      if (i == j && natom > 0 && counts.size() == 1 && counts[0] == 1) continue;  // one atom: any cell is allowed
      EXPECT_GE(min_image_distance(g.lat, g.pos[i], g.pos[j], i == j), dmin - 1e-9)
          << "atoms " << i + 1 << " and " << j + 1 << " in group " << group;
    }
}

// The smallest counts (one species, or two unequal species) that the group allows.
std::vector<int> composition_for(int group, int nsp) {
  for (int total = nsp; total <= 64; ++total) {
    for (int a = 1; a < total || (nsp == 1 && a == total); ++a) {
      std::vector<int> c = nsp == 1 ? std::vector<int>{total} : std::vector<int>{a, total - a};
      if (nsp == 2 && c[1] < 1) continue;
      spgmodule::spg_set_list(nsp, c.data(), {group, group});
      if (spgmodule::spglist[group - 1] == -1) return c;
      if (nsp == 1) break;
    }
  }
  return {};
}

}  // namespace

TEST(SymmetricGenerator, CrystalsOfEverySystemAndCentringKeepTheirGroup) {
  // Triclinic, monoclinic P and C, orthorhombic P, C, A, F, I, tetragonal P and I,
  // trigonal (hexagonal and rhombohedral axes), hexagonal, cubic P, F and I;
  // origin-choice-2 groups among them.
  const int groups[] = {1, 2, 4, 5, 12, 14, 15, 19, 20, 38, 43, 44, 62, 70, 74, 88, 92, 123, 141, 142,
                        146, 148, 152, 166, 167, 176, 186, 191, 194, 198, 205, 216, 221, 225, 227, 229, 230};
  base::seed_random(11);
  for (int group : groups) {
    for (int nsp : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "group " << group << ", species " << nsp);
      std::vector<int> counts = composition_for(group, nsp);
      ASSERT_FALSE(counts.empty());
      // Somewhat larger compositions exercise several orbits per species.
      for (int& c : counts) c *= (group <= 74 ? 2 : 1);
      spgmodule::spg_set_list(nsp, counts.data(), {group, group});
      if (spgmodule::spglist[group - 1] != -1) counts = composition_for(group, nsp);
      // (1, 1) passes the screen of 229 but both species would need its one 2-fold site.
      if (group == 229 && nsp == 2) counts = {1, 3};
      Generated g;
      ASSERT_TRUE(generate(group, counts, 14.0, 1.5, g));
      check_crystal(group, counts, g, 1.5);
    }
  }
}

TEST(SymmetricGenerator, EveryGroupGivesACrystalSpglibRecognises) {
  base::seed_random(230);
  for (int group = 1; group <= 230; ++group) {
    SCOPED_TRACE(group);
    const std::vector<int> counts = composition_for(group, 1);
    ASSERT_FALSE(counts.empty());
    Generated g;
    ASSERT_TRUE(generate(group, counts, 12.0, 1.6, g));
    check_crystal(group, counts, g, 1.6);
  }
}

TEST(SymmetricGenerator, SmallCasesAndImpossibleDistances) {
  base::seed_random(5);
  Generated g;
  ASSERT_TRUE(generate(221, {1}, 27.0, 2.0, g));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(base::length(g.lat[i]), 3.0, 1e-6);
  const bool at_a = std::fabs(g.pos[0][0]) < 1e-12 && std::fabs(g.pos[0][1]) < 1e-12;
  const bool at_b = std::fabs(g.pos[0][0] - 0.5) < 1e-12 && std::fabs(g.pos[0][2] - 0.5) < 1e-12;
  EXPECT_TRUE(at_a || at_b);

  ASSERT_TRUE(generate(229, {1}, 12.0, 2.0, g));
  EXPECT_NEAR(std::fabs(base::dot(g.lat[0], base::cross(g.lat[1], g.lat[2]))), 12.0, 1e-5);
  for (double v : g.pos[0]) EXPECT_NEAR(v, 0.0, 1e-12);

  // Two species of two atoms: species 1 first in the positions.
  ASSERT_TRUE(generate(0, {2, 2}, 15.0, 1.5, g));
  check_crystal(g.spg, {2, 2}, g, 1.5);

  // 5 A between atoms of one species in 10 A^3 per atom cannot be placed: failure, not a hang.
  EXPECT_FALSE(generate(221, {1}, 10.0, 5.0, g));
  // No group holds the composition: failure at once.
  EXPECT_FALSE(generate(227, {1}, 20.0, 1.0, g));
}

TEST(Lattices, CellsFitTheirCrystalSystemAndVolume) {
  base::seed_random(3);
  Mat3 lat;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(spgcrylat::spggenlat(64.0, 221, lat));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(base::length(lat[k]), 4.0, 1e-5);
    ASSERT_TRUE(spgcrylat::spggenlat(16.0, 225, lat));
    EXPECT_NEAR(base::cal_volume(lat), 64.0, 1e-4);
    gensymlat(225, 16.0, lat);
    EXPECT_NEAR(base::cal_volume(lat), 16.0, 1e-4);
    EXPECT_NEAR(base::length(lat[0]), std::cbrt(16.0) * std::pow(2.0, 1.0 / 6.0), 1e-4);
    auto p = base::cal_vect(lat);
    EXPECT_NEAR(p[3], 60.0, 1e-4);
    ASSERT_TRUE(spgcrylat::spggenlat(50.0, 166, lat));
    p = base::cal_vect(lat);
    EXPECT_NEAR(p[0], p[1], 1e-9);
    EXPECT_NEAR(p[1], p[2], 1e-9);
    EXPECT_NEAR(p[3], p[4], 1e-6);
    EXPECT_GE(p[3], 20.0);
    EXPECT_LT(p[3], 90.0);
    ASSERT_TRUE(spgcrylat::spggenlat(70.0, 194, lat));
    p = base::cal_vect(lat);
    EXPECT_NEAR(p[0], p[1], 1e-9);
    EXPECT_NEAR(p[5], 120.0, 1e-4);
    EXPECT_NEAR(p[0] * p[0] * p[2] * std::sin(120.0 / 180.0 * M_PI), 70.0, 1e-4);
    // Every primitive Bravais cell has the requested volume when it is a cell at all.
    for (int n : {3, 5, 16, 20, 22, 23, 75, 79, 146, 168, 195, 196, 197}) {
      gensymlat(n, 30.0, lat);
      if (base::check_lat(lat)) {
        EXPECT_NEAR(base::cal_volume(lat), 30.0, 1e-3) << n;
      }
    }
  }
  // A volume no cubic cell of edge >= 1 A can have is a failure, not a hang.
  EXPECT_FALSE(spgcrylat::spggenlat(0.5, 221, lat));
  gensymlat(231, 10.0, lat);
  EXPECT_EQ(lat, Mat3{});
}

TEST(ConventionalToPrimitive, MergesCentringCopies) {
  // F: one atom with its three centring copies, then the zero columns of the buffer.
  Mat3 lat = {{{4, 0, 0}, {0, 5, 0}, {0, 0, 6}}};
  std::vector<Vec3> utau = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
  std::vector<Vec3> tau;
  EXPECT_EQ(unit2prim(1, 'F', lat, utau, tau), 1);
  EXPECT_EQ(tau[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(lat[0], (Vec3{0, 2.5, 3}));
  EXPECT_EQ(lat[2], (Vec3{2, 2.5, 0}));
  EXPECT_NEAR(base::cal_volume(lat), 120.0 / 4, 1e-12);
  // M: (x, y, z) and (x + 1/2, y + 1/2, z) are one primitive point; order kept.
  lat = {{{6, 0, 0}, {0, 7, 0}, {1, 0, 5}}};
  utau = {{0.1, 0.2, 0.3}, {0.3, 0.1, 0.6}, {0.6, 0.7, 0.3}, {0.8, 0.6, 0.6}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(unit2prim(2, 'M', lat, utau, tau), 2);  // the unused zero columns are no atoms
  EXPECT_NEAR(tau[0][0], 0.9, 1e-12);
  EXPECT_NEAR(tau[0][1], 0.3, 1e-12);
  EXPECT_NEAR(tau[1][0], 0.2, 1e-12);
  EXPECT_NEAR(base::cal_volume(lat), 210.0 / 2, 1e-9);
  // P: unchanged lattice, positions wrapped in order.
  lat = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
  utau = {{1.25, -0.5, 0.5}, {0.1, 0.2, 0.3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  unit2prim(2, 'P', lat, utau, tau);
  EXPECT_EQ(tau[0], (Vec3{0.25, 0.5, 0.5}));
  EXPECT_EQ(lat[1], (Vec3{0, 3, 0}));
}

TEST(WyckoffPlacement, OccupationMatricesAccountForTheConventionalCell) {
  base::seed_random(9);
  base::Array2<int> m;
  struct Case {
    int group;
    std::vector<int> counts;
    bool always_ok, never_ok;
  };
  const Case cases[] = {{1, {3, 2}, true, false},  {62, {4}, true, false}, {62, {6}, false, true},
                        {225, {1}, true, false},   {221, {1, 1}, false, false}, {167, {6, 6}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    spgmodule::get_spg_info(c.group);
    const auto& g = spgmodule::spgdata;
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
      const bool ok = genocmatrix(static_cast<int>(c.counts.size()), c.counts.data(), m);
      if (c.always_ok) {
        EXPECT_TRUE(ok);
      }
      if (c.never_ok) {
        EXPECT_FALSE(ok);
      }
      if (!ok) continue;
      ++checked;
      for (size_t s = 0; s < c.counts.size(); ++s) {
        int total = 0;
        for (int w = 0; w < g.nwyc; ++w) total += m(w, static_cast<int>(s)) * g.multi[w];
        EXPECT_EQ(total, c.counts[s] * g.nlattice_points);
      }
      for (int w = 0; w < g.nwyc; ++w) {
        int row = 0;
        for (size_t s = 0; s < c.counts.size(); ++s) row += m(w, static_cast<int>(s));
        if (g.ocflag[w] == 0) {
          EXPECT_LE(row, 1);
        }
      }
      if (c.group == 62) {
        EXPECT_EQ(m(0, 0), 0);
      }
    }
    // The cases that may fail a draw still have most of their matrices checked.
    if (!c.never_ok) {
      EXPECT_GE(checked, 100);
    }
  }
}

TEST(WyckoffPlacement, DistanceChecksUseEveryCloseImage) {
  // A skewed cell where a - 2b is shorter than every vector of the 27 cells.
  Mat3 lat = {{{2, 0, 0}, {1.0 * std::cos(20.0 / 180 * M_PI), 1.0 * std::sin(20.0 / 180 * M_PI), 0}, {0, 0, 10}}};
  const Vec3 p{0, 0, 0};
  EXPECT_FALSE(dist_check_cry(lat, &p, 1, &p, 1, 0.8));
  // Cubic cell of 2 A: an atom is 2 A from its image; equal distances pass.
  lat = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  EXPECT_TRUE(dist_check_cry(lat, &p, 1, &p, 1, 2.0));
  EXPECT_FALSE(dist_check_cry(lat, &p, 1, &p, 1, 2.5));
  base::Array2<double> dist(2, 2, 0.5);
  dist(0, 1) = 3.0;
  const PlacedAtom placed{0, {0, 0, 0}};
  const Vec3 q{0.5, 0, 0};
  EXPECT_TRUE(dist_check_tau(dist, lat, 1, &placed, 0, &q, 1));
  EXPECT_FALSE(dist_check_tau(dist, lat, 1, &placed, 1, &q, 1));
  EXPECT_TRUE(dist_check_tau(dist, lat, 0, &placed, 1, &q, 1));
}

TEST(ConventionalToPrimitive, CentringCopiesARoundingErrorFromTheCellEdgeAreOneAtom) {
  // Body-centred cell with two atoms and their centring copies. The copy of the
  // first atom lands a rounding error below 1 where the atom itself is at 0;
  // both are one site, so the two atoms come back once each, in order.
  Mat3 lat = {{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}};
  const std::vector<Vec3> utau = {
      {0.5, 0.25, 0.75}, {0.1, 0.2, 0.3}, {0.0, 0.75, 0.24999999999999989}, {0.6, 0.7, 0.8}};
  std::vector<Vec3> tau;
  EXPECT_EQ(unit2prim(2, 'I', lat, utau, tau), 2);
  EXPECT_NEAR(tau[0][0], 0.0, 1e-15);
  EXPECT_NEAR(tau[0][1], 0.25, 1e-15);
  EXPECT_NEAR(tau[1][0], 0.5, 1e-15);
  // A coordinate a hair below zero wraps into the cell, never onto 1.0.
  lat = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
  unit2prim(1, 'P', lat, {{-1e-17, 0.5, 0.5}}, tau);
  EXPECT_LT(tau[0][0], 1.0);
  EXPECT_GE(tau[0][0], 0.0);
}

TEST(SymmetricGenerator, CentredGroupsNeverPutTwoAtomsOnOneSite) {
  // Body- and face-centred groups where a centring copy used to survive next to
  // its atom; every crystal is checked with brute-force distances and spglib.
  const int groups[] = {97, 98, 107, 119, 120, 121, 139, 140, 197, 199, 204, 206,
                        211, 214, 217, 229, 209, 225, 227};
  base::seed_random(2024);
  int built = 0;
  for (int group : groups) {
    for (const std::vector<int>& counts : {std::vector<int>{8}, std::vector<int>{8, 16}}) {
      spgmodule::spg_set_list(static_cast<int>(counts.size()), counts.data(), {group, group});
      if (spgmodule::spglist[group - 1] != -1) continue;
      for (int call = 0; call < 6; ++call) {
        SCOPED_TRACE(testing::Message() << "group " << group << " atoms " << counts.size() << " call " << call);
        Generated g;
        if (!generate(group, counts, 16.0, 1.8, g)) continue;
        ++built;
        check_crystal(group, counts, g, 1.8);
      }
    }
  }
  EXPECT_GT(built, 100);
}

TEST(SymmetricGenerator, TrigonalAndHexagonalCrystalsHoldTheirGroupAtTightTolerance) {
  // Thirds and sixths in the operations and the 120 degree angle are exact, so
  // the screw axes 3_1, 3_2, 6_1, 6_5 survive a symmetry search at 1e-5.
  base::seed_random(143);
  for (int group : {143, 144, 145, 146, 147, 151, 152, 154, 161, 165, 169, 170, 171, 173, 178, 186, 191, 194}) {
    const std::vector<int> counts = {6, 12};
    spgmodule::spg_set_list(2, counts.data(), {group, group});
    // Every group of the list can hold 6 + 12 atoms.
    ASSERT_EQ(spgmodule::spglist[group - 1], -1) << group;
    int built = 0;
    for (int call = 0; call < 3; ++call) {
      SCOPED_TRACE(testing::Message() << "group " << group << " call " << call);
      Generated g;
      if (!generate(group, counts, 10.0, 1.6, g)) continue;
      ++built;
      EXPECT_EQ(testing_support::symmetry_fault(group, g.lat, g.pos, g.types, 1e-5), "");
      if (group != 146 && group != 161) {
        const double gamma = std::acos(base::dot(g.lat[0], g.lat[1]) / (base::length(g.lat[0]) * base::length(g.lat[1])));
        EXPECT_NEAR(gamma, 2.0 * M_PI / 3.0, 1e-12);
      }
    }
    EXPECT_GE(built, 2) << "group " << group;
  }
}

TEST(SymmetricGenerator, AVolumeNoLatticeCanHaveStopsNamingIt) {
  // 0.05 A^3 per atom: no cubic cell has edges of 1 A, so no lattice is ever
  // accepted; the run stops with a framed error instead of drawing for ever.
  base::seed_random(4);
  Generated g;
  try {
    generate(221, {1}, 0.05, 0.0, g);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("'Volume'"), std::string::npos) << s.text();
    EXPECT_NE(s.text().find("'@DistanceOfIon'"), std::string::npos) << s.text();
  }
  inputmodule::t_input_paras.spe_space_group = {0, 0};
}

TEST(WyckoffPlacement, LargeCompositionsFindAnOccupationInGroupsWithManyFixedSites) {
  // P-1 has eight inversion centres of one orbit each and a two-fold general
  // position: 30 + 60 atoms must end up mostly on the general position. A
  // taken centre is not offered again, so the draw succeeds; drawing centres
  // freely and refusing the matrix afterwards almost never did.
  base::seed_random(30);
  base::Array2<int> m;
  const std::vector<int> counts = {30, 60};
  for (int group : {2, 10, 12, 14, 87, 148}) {
    SCOPED_TRACE(group);
    spgmodule::get_spg_info(group);
    const auto& g = spgmodule::spgdata;
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
      if (!genocmatrix(2, counts.data(), m)) continue;
      ++ok;
      for (int w = 0; w < g.nwyc; ++w)
        if (g.ocflag[w] == 0) {
          EXPECT_LE(m(w, 0) + m(w, 1), 1);
        }
    }
    EXPECT_GT(ok, 10);
  }
}
