// Bee-colony roles on a small population, their symmetry checked with spglib,
// and the lattice mutation.
#include "evolve/sabcmodule.h"

#include <gtest/gtest.h>
#include <spglib.h>

#include "base/basemath.h"
#include "evo_fixture.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"

using base::Mat3;
using base::Vec3;
using evotest::EvoTest;
using structmodule::t_gstruct;

namespace {

// Symmetry operations spglib finds for a primitive crystal.
int spglib_operations(const Mat3& lat, const std::vector<Vec3>& pos, const std::vector<int>& counts) {
  // The crystals here hold their lattice vectors as rows and spglib reads them as columns, so the
  // matrix is handed over transposed.
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = lat[j][i];
  const int n = static_cast<int>(pos.size());
  std::vector<double> buf(3 * n);
  std::vector<int> types;
  // Types follow the order of the atoms: counts {2, 4} give 1, 1, 2, 2, 2, 2.
  for (size_t s = 0; s < counts.size(); ++s) types.insert(types.end(), counts[s], static_cast<int>(s) + 1);
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < 3; ++k) buf[3 * a + k] = pos[a][k];
  // Room for 192 operations per atom, each a 3x3 rotation and a translation; spglib returns 0 when
  // its buffers are too small, which the caller's lower bound would catch.
  std::vector<int> rot(9 * 192 * n);
  std::vector<double> tra(3 * 192 * n);
  return spg_get_symmetry(reinterpret_cast<int(*)[3][3]>(rot.data()), reinterpret_cast<double(*)[3]>(tra.data()),
                          192 * n, lattice, reinterpret_cast<double(*)[3]>(buf.data()), types.data(), n, 1e-3);
}

// Point operations of group sg per lattice point: what its primitive cell must show.
int group_operations(int sg) {
  // The table is indexed from 0 and counts per conventional cell, so a group with multi[0] = 192
  // and 4 lattice points must show 48.
  const auto& r = spgdatainfo::spacdata()[sg - 1];
  return r.multi[0] / r.nlattice_points;
}

base::Array2<int> wyckoff_of(const struct_type& m) {
  // The member's record is indexed (species, position), the roles take (position, species); the
  // zero fill has the same shape, so two results compare as a whole.
  base::Array2<int> w(spgdatainfo::kMaxWyckoff, m.num_species, 0);
  for (int s = 0; s < m.num_species; ++s)
    for (int k = 0; k < spgdatainfo::kMaxWyckoff; ++k) w(k, s) = m.wyc_oc_list(s, k);
  return w;
}

}  // namespace

TEST_F(EvoTest, BeeRolesKeepWhatTheirRoleKeeps) {
  const std::vector<int> counts{2, 4};
  crystal_run(counts, 1.8, 3, 2, 15.0);
  const auto& p = inputmodule::t_input_paras;
  using Role = void (*)(int, const int*, int, double, const base::Array2<double>&, int&, base::Array2<int>&, Mat3&,
                        std::vector<Vec3>&, std::vector<Vec3>&, bool&);
  struct Case {
    const char* name;
    Role role;
    bool keeps_group, keeps_wyckoff;
  } cases[] = {
      {"scout", sabcmodule::struct3dsymabcsco, false, false},
      {"employed", sabcmodule::struct3dsymabcemp, true, false},
      {"onlooker", sabcmodule::struct3dsymabconl, true, true},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << c.name << " on member " << i + 1);
      const struct_type& m = t_gstruct[i];
      // The group and the occupation go in by reference, filled from the member, and come back as
      // those of the new crystal.
      int sg = m.space_group;
      base::Array2<int> wyc = wyckoff_of(m);
      Mat3 lat{};
      // Velocities start at one, so the zeros expected below must have been written by the role.
      std::vector<Vec3> pos, vel(6, Vec3{1, 1, 1});
      bool ok = false;
      c.role(2, counts.data(), 6, 6 * 15.0, p.distance_atoms, sg, wyc, lat, pos, vel, ok);
      ASSERT_TRUE(ok);
      if (c.keeps_group) {
        EXPECT_EQ(sg, m.space_group);
      }
      if (c.keeps_wyckoff) {
        EXPECT_EQ(wyc, wyckoff_of(m));
      }
      ASSERT_EQ(pos.size(), 6u);
      EXPECT_EQ(vel, std::vector<Vec3>(6, Vec3{0, 0, 0}));
      EXPECT_NEAR(base::cal_volume(lat), 6 * 15.0, 1e-4);  // single-precision lattice constants
      // A lower bound only: atoms may land on a more symmetric arrangement than the group asked
      // for, and spglib then finds extra operations.
      EXPECT_GE(spglib_operations(lat, pos, counts), group_operations(sg));
      EXPECT_LE(evotest::distance_shortfall(lat, pos, counts, p.distance_atoms), 1e-9);
      // The returned occupation accounts for every atom of every species.
      spgmodule::get_spg_info(sg);
      for (int s = 0; s < 2; ++s) {
        int n = 0;
        for (int k = 0; k < spgmodule::spgdata.nwyc; ++k) n += wyc(k, s) * spgmodule::spgdata.multi[k];
        // Multiplicities count the conventional cell, so the sum is the species count times the
        // lattice points: 4 atoms in a group with 2 lattice points need 8.
        EXPECT_EQ(n, counts[s] * spgmodule::spgdata.nlattice_points);
      }
    }
  }
}

TEST_F(EvoTest, OnlookerWithAnOccupationThatMissesTheCompositionFails) {
  const std::vector<int> counts{2, 4};
  crystal_run(counts, 1.8, 1, 2, 15.0);
  const auto& p = inputmodule::t_input_paras;
  int sg = 1;
  base::Array2<int> wyc(spgdatainfo::kMaxWyckoff, 2, 0);
  // In group 1 each site holds one atom, so the occupation places 2 + 3 = 5 atoms where the
  // composition asks for 2 + 4 = 6.
  wyc(0, 0) = 2;
  wyc(0, 1) = 3;  // one atom short
  Mat3 lat{};
  std::vector<Vec3> pos(6, Vec3{9, 9, 9}), vel(6, Vec3{9, 9, 9});
  // The flag starts true and the arrays hold 9s, so the test sees both that failure is reported
  // and that positions and group stay as they were handed in.
  bool ok = true;
  sabcmodule::struct3dsymabconl(2, counts.data(), 6, 90.0, p.distance_atoms, sg, wyc, lat, pos, vel, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(pos, std::vector<Vec3>(6, Vec3{9, 9, 9}));
  EXPECT_EQ(sg, 1);
}

TEST(LatticeMutation, StrainStaysInItsRanges) {
  base::seed_random(99);
  // The open lower ends are about 1.368 on the diagonal and 0.184 off it; off-diagonal strain may
  // have either sign, so its size is tested.
  const double lo_diag = 1.0 + std::exp(-1.0), lo_off = 0.5 * std::exp(-1.0);
  for (int t = 0; t < 200; ++t) {
    Mat3 m = base::identity3();
    sabcmodule::lat_mutation(m);  // the identity lattice shows I + E itself
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (i == j) {
          EXPECT_GT(m[i][j], lo_diag - 1e-12);
          EXPECT_LE(m[i][j], 2.0);
        } else {
          EXPECT_GT(std::fabs(m[i][j]), lo_off - 1e-12);
          EXPECT_LE(std::fabs(m[i][j]), 0.5);
        }
      }
  }
  // Rows are strained from the right: L (I + E).
  base::seed_random(1);
  // Seeding alike before both calls draws the same strain twice: once read off the identity, once
  // applied to a lattice. That lattice is not symmetric, so multiplying from the left would give
  // another matrix.
  Mat3 strain = base::identity3();
  sabcmodule::lat_mutation(strain);
  base::seed_random(1);
  Mat3 lat{{{2, 0, 0}, {1, 3, 0}, {0, 1, 4}}};
  const Mat3 want = base::matmul(lat, strain);
  sabcmodule::lat_mutation(lat);
  EXPECT_EQ(lat, want);
}
