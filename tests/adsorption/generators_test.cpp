// The adsorption generators: each style with and without BothSide and with
// each symmetry setting builds complete, distance-checked members.
#include <gtest/gtest.h>

#include <cmath>

#include "adsorption/adsorption.h"
#include "ads_fixture.h"
#include "app/services.h"
#include "support/periodic.h"

using ads_test::input_dat;
using ads_test::kCu100;
using ads_test::read_adsorption;
using base::Vec3;
using testing_support::TempDir;
namespace ai = adsor_info;

namespace {

// The hollow of the 1x1 cell as the one adsorption point.
std::string sub_with_point() { return std::string(kCu100) + "points\n1\n0.5 0.5 0.5\n"; }

}  // namespace

TEST(AdsorptionGenerators, EveryStyleSideAndSymmetry) {
  struct Case {
    int style;
    bool both;
    int sym;
  };
  std::vector<Case> cases;
  for (int style : {1, 2})
    for (bool both : {false, true})
      for (int sym : {0, 1, 2}) cases.push_back({style, both, sym});
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " both " + std::to_string(c.both) + " sym " +
                 std::to_string(c.sym));
    TempDir dir;
    const std::string extra = "AdsorptionStyle = " + std::to_string(c.style) +
                              "\nNumberOfTypeAtom = 1\nAdsorptionSymmetry = " + std::to_string(c.sym) +
                              (c.both ? "\nBothSide = T\n@Adatoms\nAl 2 1\n@End\n" : "\n@Adatoms\nAl 3\n@End\n") +
                              "@SuperCell\n3 0\n0 3\n@End\nRangeOfZAxis = 1.2 1.7\n";
    const auto o = read_adsorption(dir, input_dat(extra), {{"SUB.dat", sub_with_point()}}, true);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    testing_support::CoutCapture cap;
    adsorption::adstructgenerator();
    EXPECT_EQ(cap.text().rfind(c.style == 1 ? " T adsorption1\n F adsorption2\n" : " F adsorption1\n T adsorption2\n",
                               0),
              0u);
    const double c33 = ai::slatmatrix[2][2];
    const double z_top = 0.32075, z_bot = 0.05;
    for (int i = 0; i < 3; ++i) {
      const struct_type& g = structmodule::t_gstruct[i];
      ASSERT_EQ(g.natom, 39);
      EXPECT_EQ(g.type_num, (std::vector<int>{36, 3}));
      EXPECT_EQ(g.gen_code, gen_adsorption_random);
      EXPECT_EQ(g.lat_matrix, ai::slatmatrix);
      EXPECT_NEAR(g.cell_volume, 7.65796644 * 7.65796644 * 20.0, 1e-4);
      EXPECT_EQ(structmodule::t_pstruct[i].natom, 39);
      for (int a = 0; a < 36; ++a) EXPECT_EQ(g.pos[a], ai::sub_pos[a]);
      for (int k = 0; k < 3; ++k) {
        const Vec3& s = g.pos[36 + k];
        const bool lower = c.both && k == 2;
        const double h = lower ? (z_bot - s[2]) * c33 : (s[2] - z_top) * c33;
        if (c.style == 1) {
          EXPECT_GE(h, 1.2 - 1e-9);
          EXPECT_LE(h, 1.7 + 1e-9);
          for (int a = 0; a < 36; ++a)
            EXPECT_GE(testing_support::min_image_distance(g.lat_matrix, s, g.pos[a], false), ai::sub_lenth(0, 0));
        } else {
          EXPECT_NEAR(h, 1.45, 1e-9);
          // On a point: the hollows of the 1x1 cell.
          EXPECT_NEAR(std::fmod(s[0] * 3.0, 1.0), 0.5, 1e-9);
          EXPECT_NEAR(std::fmod(s[1] * 3.0, 1.0), 0.5, 1e-9);
        }
        for (int q = 0; q < k; ++q) {
          Vec3 a = s, b = g.pos[36 + q];
          if (c.style == 2) a[2] = b[2] = 0.0;  // points of both faces keep apart in the plane
          EXPECT_GE(testing_support::min_image_distance(g.lat_matrix, a, b, false), ai::ad_lenth(0, 0) - 1e-9);
        }
      }
    }
    // A later generation renews a member with the generator of its style.
    EXPECT_TRUE(adsorption::adsorption_renew(1));
  }
}

// Heights come from the slab taken across its vacuum gap, so a slab cut by the
// cell's z = 0 plane gets its adsorbates above its real top.
TEST(AdsorptionGenerators, SlabAcrossTheCellBottom) {
  double lo = 0, hi = 0;
  adsorption::slab_heights({{0, 0, 0.9}, {0, 0, 0.99}, {0, 0, 0.08}, {0, 0, 0.17}}, lo, hi);
  EXPECT_NEAR(hi, 0.17, 1e-12);
  EXPECT_NEAR(lo, -0.1, 1e-12);
  adsorption::slab_heights({{0, 0, -0.3}, {0, 0, -0.2}}, lo, hi);
  EXPECT_NEAR(hi, 0.8, 1e-12);
  EXPECT_NEAR(lo, 0.7, 1e-12);
  TempDir dir;
  const std::string sub = "Cu\n1.0\n 2.5526554801 0 0\n 0 2.5526554801 0\n 0 0 20\nCu\n4\nDirect\n"
                          " 0.5 0.5 0.9\n 0 0 0.99025\n 0.5 0.5 0.0805\n 0 0 0.17075\n";
  const auto o = read_adsorption(
      dir, input_dat("NumberOfTypeAtom = 1\nBothSide = T\n@Adatoms\nAl 1 1\n@End\n@SuperCell\n2 0\n0 2\n@End\n"),
      {{"SUB.dat", sub}}, true);
  ASSERT_EQ(o.status, -1) << o.stop_text;
  testing_support::CoutCapture cap;
  ASSERT_TRUE(adsorption::init_adsorp1_struct(0));
  const auto& g = structmodule::t_gstruct[0];
  EXPECT_GT(g.pos[16][2], 0.17075 + 1.2 / 20 - 1e-9);
  EXPECT_LT(g.pos[17][2], -0.1 - 1.2 / 20 + 1e-9);
}

// A first generation that cannot be built stops naming the keys to change.
TEST(AdsorptionGenerators, ImpossiblePlacementStops) {
  for (int style : {1, 2}) {
    TempDir dir;
    const auto o = read_adsorption(dir,
                                   input_dat("AdsorptionStyle = " + std::to_string(style) +
                                             "\nNumberOfTypeAtom = 1\n@Adatoms\nAl 3\n@End\n@SuperCell\n1 0\n0 1\n"),
                                   {{"SUB.dat", sub_with_point()}}, true);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    testing_support::CoutCapture cap;
    try {
      adsorption::adstructgenerator();
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find("'@Adatoms'"), std::string::npos) << s.text();
      EXPECT_NE(s.text().find("'@DistanceOfAdatom'"), std::string::npos) << s.text();
    }
  }
}

// Two Cu adatoms on Cu(111) without @DistanceOfAdatom: every pair must keep
// 0.8 x the sum of the covalent radii (Cu-Cu 2.208 A), which over the hollows
// of a close-packed surface needs a height of at least 1.64 A. The default
// heights (1.2 to 1.7 A) leave almost no room and the run stops; raising
// RangeOfZAxis, or smaller distances in @DistanceOfAdatom, places them.
TEST(AdsorptionGenerators, DefaultAdatomDistancesOnAClosePackedSurface) {
  // A four-layer 1x1 Cu(111) cell (a = 3.615 A), slab at the bottom of 20 A.
  const std::string sub =
      "Cu(111)\n1.0\n 2.5561910140 0 0\n 1.2780955070 2.2137263550 0\n 0 0 20\nCu\n4\nDirect\n"
      " 0 0 0.05\n 0.3333333333 0.3333333333 0.1543560612\n 0.6666666667 0.6666666667 0.2587121223\n"
      " 0 0 0.3630681835\n";
  const std::string input =
      "SystemName = t\nNumberOfSpecies = 1\nNameOfAtoms = Cu\nNumberOfAtoms = 38\nVolume = 400.0\nPopSize = 3\n"
      "ICode = 9\nCommand = ./run.sh\nAdsorption = T\nAdsorptionStyle = 1\nNumberOfTypeAtom = 1\n"
      "@Adatoms\nCu 2\n@End\n@SuperCell\n3 0\n0 3\n@End\n";
  struct Case {
    const char* name;
    std::string extra;
    bool placed;
    double distance;  // the smallest distance every adatom keeps
  } cases[] = {
      {"defaults", "", false, 0.0},
      {"higher RangeOfZAxis", "RangeOfZAxis = 1.8 2.2\n", true, 0.8 * 2 * 1.38},
      {"smaller @DistanceOfAdatom", "@DistanceOfAdatom\n1.8 1.8\n1.8 1.8\n@End\n", true, 1.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto o = read_adsorption(dir, input + c.extra, {{"SUB.dat", sub}}, true);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_NEAR(ai::ad_lenth(0, 0), c.placed ? c.distance : 0.8 * 2 * 1.38, 1e-6);
    testing_support::CoutCapture cap;
    try {
      adsorption::adstructgenerator();
      EXPECT_TRUE(c.placed) << "placed with the default distances and heights";
    } catch (const base::ProgramStop& s) {
      EXPECT_FALSE(c.placed) << s.text();
      EXPECT_NE(s.text().find("'@DistanceOfAdatom' (heights from 'RangeOfZAxis')"), std::string::npos) << s.text();
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      const struct_type& g = structmodule::t_gstruct[i];
      ASSERT_EQ(g.natom, 38);
      for (int k = 36; k < 38; ++k)
        for (int a = 0; a < 38; ++a) {
          if (a == k) continue;
          EXPECT_GE(testing_support::min_image_distance(g.lat_matrix, g.pos[k], g.pos[a], false), c.distance - 1e-6)
              << "member " << i + 1 << " adatom " << k - 35 << " atom " << a + 1;
        }
    }
  }
}

// Code 80 in a later generation: every member is renewed by its style's
// generator through the evolution step (style 1 included).
TEST(AdsorptionGenerators, EvolutionRenewsCode80Members) {
  for (int style : {1, 2}) {
    SCOPED_TRACE(style);
    TempDir dir;
    const auto o = read_adsorption(dir,
                                   input_dat("AdsorptionStyle = " + std::to_string(style) +
                                             "\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n@SuperCell\n3 0\n0 3\n"),
                                   {{"SUB.dat", sub_with_point()}}, true);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    testing_support::CoutCapture cap;
    adsorption::adstructgenerator();
    const auto before = structmodule::t_gstruct;
    for (auto& m : structmodule::t_pstruct) m.gen_code = gen_adsorption_random;
    structevolution(2);
    for (int i = 0; i < 3; ++i) {
      const auto& g = structmodule::t_gstruct[i];
      ASSERT_EQ(g.natom, 37);
      EXPECT_EQ(g.lat_matrix, ai::slatmatrix);
      for (int a = 0; a < 36; ++a) EXPECT_EQ(g.pos[a], ai::sub_pos[a]);
      EXPECT_GT((g.pos[36][2] - 0.32075) * 20.0, 1.2 - 1e-9);
    }
    bool changed = false;
    for (int i = 0; i < 3; ++i) changed = changed || before[i].pos[36] != structmodule::t_gstruct[i].pos[36];
    EXPECT_TRUE(changed);
  }
}
