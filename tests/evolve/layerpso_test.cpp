// Layer and film runs in the evolution: the first-generation drivers, the swarm
// moves, the fresh members of codes 40 and 50 and their fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/basemath.h"
#include "base/fatal.h"
#include "evo_fixture.h"
#include "evolve/adjustat.h"
#include "evolve/layerpso.h"
#include "evolve/psomove.h"
#include "layer/filmmodule.h"
#include "layer/layer_driver.h"

using base::Mat3;
using base::Vec3;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

// Declared at global scope because inside the unnamed namespace below it would name a different
// function with internal linkage. The parameter list must match the definition or the link fails.
void structevolution(int step);

namespace {

// EvoTest::SetUp clears the shared run record and populations and seeds the generator before each
// test; layer_run then fills them for a two-dimensional run. A test may call layer_run again,
// since it reassigns the settings that differ between runs and rebuilds every member.
class LayerRunTest : public evotest::EvoTest {
 protected:
  // A layer (or film) run of pop members: species counts per layer (rows are
  // layers), minimum distance dmin; generation 1 built by the driver and
  // copied as the relaxed population with fitness -i.
  void layer_run(bool film, const std::vector<std::vector<int>>& layers, double dmin, double area, int pop = 3) {
    auto& p = inputmodule::t_input_paras;
    const int nsp = static_cast<int>(layers[0].size());
    const int nl = static_cast<int>(layers.size());
    p.two_d = true;
    p.lfilm = film;
    p.crystal = false;
    p.sim_type = 2;
    p.number_of_species = nsp;
    p.element_index.assign(nsp, 6);
    p.element_name.assign(nsp, "C");
    p.number_elements.assign(nsp, 1);
    p.distance_atoms.resize(nsp, nsp, dmin);
    p.pop_size = pop;
    p.max_step = 10;
    p.number_of_formula = {1, 1};
    p.number_of_lbest = 2;
    p.multi_layer = nl;
    p.layer_gap = 4.0;
    p.vacuum_gap = 10.0;
    p.delta_z = 0.2;
    p.area = area;
    p.thickness = film ? 2.5 : 0.0;
    // The table is indexed (species, layer), the transpose of the layers argument, which is
    // [layer][species].
    p.layertype.resize(nsp, nl, 0);
    int natom = 0;
    for (int l = 0; l < nl; ++l)
      for (int s = 0; s < nsp; ++s) {
        p.layertype(s, l) = layers[l][s];
        natom += layers[l][s];
      }
    t_gstruct.resize(pop);
    t_pstruct.resize(pop);
    structmodule::t_sstruct.resize(pop);
    for (int i = 0; i < pop; ++i) {
      create_struct(nsp, natom, 1, t_gstruct[i]);
      create_struct(nsp, natom, 1, t_pstruct[i]);
    }
    {
      testing_support::CoutCapture out;
      if (film) filmstructgenerator();
      else layerstructgenerator();
    }
    for (int i = 0; i < pop; ++i) {
      // The copy makes each relaxed member coincide with its stored one, so a test that needs them
      // to differ must edit t_pstruct afterwards. With fitness -i the last member has the lowest
      // value.
      t_pstruct[i] = t_gstruct[i];
      t_pstruct[i].fitness = t_pstruct[i].energy = -static_cast<double>(i);
    }
    psomodule::allocate_psolists();
  }
};

// Uses only the x and y components of the first two vectors, so both must lie in the plane. Rows
// (4, 0, 0) and (1, 5, 0) give 4 * 5 - 0 * 1 = 20, and the absolute value accepts either
// handedness.
double in_plane_area(const Mat3& m) { return std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0]); }

}  // namespace

TEST_F(LayerRunTest, IdentitySumsTheLayers) {
  layer_run(false, {{2, 0}, {1, 3}}, 1.0, 30.0, 1);
  const struct_type& m = t_gstruct[0];
  // Species 0 has 2 + 1 atoms over the two layers and species 1 has 0 + 3, so the first-atom
  // indices are 0 and 3 with the total 6 at the end.
  EXPECT_EQ(m.type_num, (std::vector<int>{3, 3}));
  EXPECT_EQ(m.atomid, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(m.cell_volume, 30.0);
  EXPECT_TRUE(m.gen_code == gen_layer_random || m.gen_code == gen_layer_pso_global);
}

TEST_F(LayerRunTest, DriversStoreTrueGroupsAndTheirVelocities) {
  layer_run(false, {{2}}, 1.2, 5.4, 6);
  for (const struct_type& m : t_gstruct) {
    EXPECT_GE(m.space_group, 1);
    EXPECT_LE(m.space_group, 17);
    EXPECT_NEAR(in_plane_area(m.lat_matrix), 5.4, 1e-9);
    for (const Vec3& v : m.v)
      for (double x : v) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
      }
  }
  layer_run(true, {{4}}, 2.0, 15.0, 4);
  for (const struct_type& m : t_gstruct) {
    EXPECT_EQ(m.gen_code, gen_film_random);
    EXPECT_TRUE(filmmodule::film_group(m.space_group));
    // The cell height is ten times the film thickness of 2.5 set in layer_run.
    EXPECT_EQ(m.lat_matrix[2][2], 25.0);
    int atoms = 0;
    // Each occupied Wyckoff position contributes its multiplicity. The sum reaches the four atoms
    // only if the stored group fits the stored occupations; groups count from 1, the table from 0.
    for (int k = 0; k < kWyckoffPositions; ++k) atoms += m.wyc_oc_list(0, k) * spgdatainfo::spacdata()[m.space_group - 1].multi[k];
    EXPECT_EQ(atoms, 4);
    for (const Vec3& v : m.v) EXPECT_EQ(v, (Vec3{0, 0, 0}));
  }
}

TEST_F(LayerRunTest, DriversStopWhenNothingFits) {
  for (bool film : {false, true}) {
    SCOPED_TRACE(film);
    try {
      // A plane lattice whose points stay 9 A apart needs an area of at least 81 * 0.866, about
      // 70, so an area of 4 can never hold even one atom. The stop is thrown out of layer_run, and
      // FAIL is reached only if the driver returns.
      layer_run(film, {{3}}, 9.0, 4.0, 1);
      FAIL() << "no stop";
    } catch (const base::ProgramStop& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("'Area'"), std::string::npos) << text;
      EXPECT_NE(text.find("'@DistanceOfIon'"), std::string::npos) << text;
      EXPECT_EQ(e.status(), 1);
    }
  }
}

TEST_F(LayerRunTest, LayerMoveKeepsTheRelaxedAreaAndTheStackingHeight) {
  layer_run(false, {{2}, {1}, {2}}, 0.5, 12.0, 2);
  auto& p = inputmodule::t_input_paras;
  // The relaxed in-plane area is 20, while the run was set up with Area 12, so the checks below
  // can tell which one the move keeps. The height 33 must not survive either: three layers give 2
  // * 4 + 10 = 18.
  t_pstruct[0].lat_matrix = Mat3{{{4, 0, 0}, {1, 5, 0}, {0, 0, 33}}};
  for (Vec3& v : t_gstruct[0].v) v[2] = 0.9;  // a large stacking velocity carried in
  const std::vector<Vec3> z_before = t_gstruct[0].pos;
  for (int trial = 0; trial < 10; ++trial) {
    Mat3 lat{};
    // An arbitrary marker: the layer move must leave volume alone.
    double volume = 123.0;
    std::vector<Vec3> pos, vel;
    bool ok = false;
    int sgid = 0;
    structlayerpso(3, 0, 5, lat, volume, pos, vel, ok, sgid);
    ASSERT_TRUE(ok);
    EXPECT_EQ(volume, 123.0);
    EXPECT_GE(sgid, 1);
    EXPECT_LE(sgid, 17);
    EXPECT_EQ(lat[2], (Vec3{0, 0, (p.multi_layer - 1) * p.layer_gap + p.vacuum_gap}));
    EXPECT_NEAR(in_plane_area(lat), 20.0, 1e-9);
    for (int a = 0; a < 5; ++a) {
      EXPECT_EQ(vel[a][2], 0.0);
      EXPECT_LE(std::fabs(vel[a][0]), 0.2000001);
      EXPECT_NEAR(pos[a][2], z_before[a][2], 1e-12);
    }
  }
  // A member whose own calculation failed is not moved.
  t_pstruct[1].fitness = failure_value;
  Mat3 lat{};
  double volume = 0;
  std::vector<Vec3> pos, vel;
  // Starts true so that the false expected below has to come from the call itself.
  bool ok = true;
  int sgid = 0;
  structlayerpso(3, 1, 5, lat, volume, pos, vel, ok, sgid);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(pos.empty());
}

TEST_F(LayerRunTest, FilmMoveDrawsFilmGroupsEvenAfterAResume) {
  layer_run(true, {{4}}, 1.5, 16.0, 2);
  filmmodule::fm_spglist.fill(0);  // a resumed process has generated no film yet
  t_pstruct[0].lat_matrix = Mat3{{{4, 0, 0}, {0, 5, 0}, {0, 0, 25}}};
  // Stored, relaxed and local-best positions coincide: V_NEW = w V.
  t_pstruct[0].pos = t_gstruct[0].pos;
  psomodule::pso_num[0] = 0;
  for (int a = 0; a < 4; ++a) t_gstruct[0].v[a] = {0.0, 0.0, 0.1 * (a + 1)};
  const double w = pm_weight(2);
  for (int trial = 0; trial < 10; ++trial) {
    Mat3 lat{};
    double volume = 0;
    std::vector<Vec3> pos, vel;
    bool ok = false;
    int sgid = 0;
    structfilmpso(2, 0, 4, lat, volume, pos, vel, ok, sgid);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(filmmodule::film_group(sgid));
    EXPECT_EQ(lat[2][2], 25.0);  // T = 2.5 < 3: 10 T
    EXPECT_NEAR(in_plane_area(lat), 20.0, 1e-9);
    // The largest stacking velocity after the inertia weight, that of the last atom (0.1 * 4 =
    // 0.4).
    const double m3 = w * 0.4;
    // Each stacking component is scaled by thickness times m3 over the cell height. If w were 0.5,
    // m3 would be 0.2 and the factor 2.5 * 0.2 / 25 = 0.02, taking the last atom from 0.2 to
    // 0.004.
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(vel[a][2], w * 0.1 * (a + 1) * (2.5 * m3 / 25.0), 1e-12);
  }
  // NaN compares unequal to everything, so a test for failure_value alone would not catch this
  // member; the move has to refuse it as well.
  t_pstruct[0].fitness = std::nan("");
  Mat3 lat{};
  double volume = 0;
  std::vector<Vec3> pos, vel;
  bool ok = true;
  int sgid = 0;
  structfilmpso(2, 0, 4, lat, volume, pos, vel, ok, sgid);
  EXPECT_FALSE(ok);
}

// Codes 40 and 50 build members afresh with Area; a swarm code on a failed
// member falls back to them.
TEST_F(LayerRunTest, EvolutionBuildsFreshMembersAndFallsBack) {
  for (bool film : {false, true}) {
    SCOPED_TRACE(film);
    layer_run(film, {{2}}, 1.2, 6.0, 3);
    // Member 0 carries a random code and is built afresh. Member 1 carries a swarm code but its
    // relaxed result failed, so it must end with the random code too. Member 2 has a swarm code
    // and a usable result, so it keeps its code.
    t_gstruct[0].gen_code = film ? gen_film_random : gen_layer_random;
    t_gstruct[1].gen_code = film ? gen_film_pso_global : gen_layer_pso_local;
    t_pstruct[1].fitness = failure_value;
    t_gstruct[2].gen_code = film ? gen_film_pso_local : gen_layer_pso_global;
    {
      testing_support::CoutCapture out;
      structevolution(2);
    }
    for (int i = 0; i < 2; ++i) {
      const struct_type& m = t_gstruct[i];
      EXPECT_EQ(m.gen_code, film ? gen_film_random : gen_layer_random) << i;
      EXPECT_NEAR(in_plane_area(m.lat_matrix), 6.0, 1e-9) << i;
      if (film) {
        EXPECT_TRUE(filmmodule::film_group(m.space_group));
      } else {
        EXPECT_LE(m.space_group, 17);
      }
    }
    EXPECT_EQ(t_gstruct[2].gen_code, film ? gen_film_pso_local : gen_layer_pso_global);
  }
}

TEST(AdjustAtoms2d, LengthensShortVectorsWithoutShorteningOthers) {
  base::Array2<double> dist(1, 1, 2.0);
  const std::vector<int> atomid{0, 1};
  struct Case {
    Mat3 cell;
    std::array<double, 3> lengths;
  };
  // A single atom leaves only its own images to separate. Vectors shorter than D = 2 come back at
  // 2 * 1.00001 = 2.00002 and the others keep their length; the last case shows that the third
  // vector is treated like the in-plane ones.
  for (const Case& c : {Case{{{{1, 0, 0}, {0, 6, 0}, {0, 0, 10}}}, {2.00002, 6, 10}},
                        Case{{{{1, 0, 0}, {0, 1.5, 0}, {0, 0, 10}}}, {2.00002, 2.00002, 10}},
                        Case{{{{5, 0, 0}, {0, 6, 0}, {0, 0, 1}}}, {5, 6, 2.00002}}}) {
    Mat3 cell = c.cell;
    std::vector<Vec3> pos{{0.1, 0.2, 0.3}};
    bool lgc = false;
    adjustat::adjust_atoms_2d(cell, pos, atomid, dist, lgc);
    ASSERT_TRUE(lgc);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(base::length(cell[k]), c.lengths[k], 1e-9) << k;
  }
}
