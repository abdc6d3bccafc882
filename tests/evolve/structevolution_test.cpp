// The evolution step on a small crystal population: every generation code of
// the crystal search, the duplicate test and its bounded fallback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/services.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "evo_fixture.h"
#include "generate/molcrystal.h"
#include "input/molinfomodule.h"
#include "spacegroup/spgdatainfo.h"

using base::Vec3;
using evotest::EvoTest;
using structmodule::t_gstruct;

TEST_F(EvoTest, EveryCrystalCodeRenewsItsMember) {
  const int codes[] = {gen_symmetric, gen_grid,          gen_subcell,     gen_random,      gen_lattice_mutation,
                       gen_pso_global, gen_pso_local,    gen_abc_scout,   gen_abc_employed, gen_abc_onlooker};
  const int n = static_cast<int>(std::size(codes));
  crystal_run({4}, 2.0, n, 3);
  buildpsodata(1, n, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (int i = 0; i < n; ++i) t_gstruct[i].gen_code = codes[i];
  const std::vector<struct_type> before = t_gstruct;
  testing_support::CoutCapture out;
  structevolution(3);

  std::istringstream lines(out.text());
  int expect = 2 * n + 1;
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind(" evo istruct=", 0) != 0) continue;
    EXPECT_EQ(l, " evo istruct=" + textio::free_int(expect));
    ++expect;
  }
  EXPECT_EQ(expect, 3 * n + 1);
  EXPECT_EQ(fingerprints::nsimilar, n) << "each new structure is stored once";

  const auto& p = inputmodule::t_input_paras;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(::testing::Message() << "code " << codes[i]);
    const struct_type& m = t_gstruct[i];
    EXPECT_EQ(m.gen_code, codes[i]);
    EXPECT_EQ(m.type_num, before[i].type_num);
    ASSERT_EQ(m.pos.size(), 4u);
    ASSERT_EQ(m.v.size(), 4u);
    EXPECT_NE(m.pos, before[i].pos);
    EXPECT_GT(base::cal_volume(m.lat_matrix), 0.0);
    EXPECT_GE(m.space_group, 1);
    EXPECT_LE(m.space_group, 230);
    EXPECT_EQ(m.atomictype, std::vector<int>(4, 14));
    EXPECT_LE(evotest::distance_shortfall(m.lat_matrix, m.pos, {4}, p.distance_atoms), 1e-9);
    int wyckoff_atoms = 0;
    for (int k = 0; k < kWyckoffPositions; ++k)
      wyckoff_atoms += m.wyc_oc_list(0, k) * spgdatainfo::spacdata()[m.space_group - 1].multi[k];
    const bool symmetric = codes[i] == gen_symmetric || (codes[i] >= gen_abc_scout && codes[i] <= gen_abc_onlooker);
    EXPECT_EQ(wyckoff_atoms, symmetric ? 4 * spgdatainfo::spacdata()[m.space_group - 1].nlattice_points : 0);
    if (codes[i] == gen_abc_employed || codes[i] == gen_abc_onlooker) {
      EXPECT_EQ(m.space_group, before[i].space_group);
    }
    if (codes[i] == gen_lattice_mutation) {
      EXPECT_GT(base::cal_volume(m.lat_matrix), base::cal_volume(before[i].lat_matrix));
    }
  }
}

TEST_F(EvoTest, RepeatedFingerprintsEndInASymmetricCrystalAndNeverLoop) {
  // One atom in a huge cell has no bond below 3.5 A: every bond
  // characterisation matrix is zero, so every structure after the first repeats.
  crystal_run({1}, 2.0, 3, 2, 3000.0);
  inputmodule::t_input_paras.sim_type = 1;
  for (auto& m : t_gstruct) m.gen_code = gen_random;
  testing_support::CoutCapture out;
  structevolution(2);
  EXPECT_EQ(fingerprints::nsimilar, 1);
  EXPECT_EQ(t_gstruct[0].gen_code, gen_random);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(t_gstruct[i].gen_code, gen_symmetric);
    EXPECT_NEAR(base::cal_volume(t_gstruct[i].lat_matrix), 3000.0, 1e-2);
  }
}

TEST_F(EvoTest, CodesOfSearchesNotBuiltHereStopClearly) {
  crystal_run({2}, 2.0, 1, 2);
  for (int code : std::initializer_list<int>{99}) {
    SCOPED_TRACE(code);
    t_gstruct[0].gen_code = code;
    testing_support::CoutCapture out;
    EXPECT_THROW(structevolution(2), base::ProgramStop);
  }
}

TEST_F(EvoTest, PrototypeCodeUsesTheDatabaseAndFallsBackToSymmetry) {
  // One diamond prototype of eight atoms: the first member takes it, the
  // database is then used up and the second member is built with symmetry.
  crystal_run({8}, 2.0, 2, 2);
  auto& p = inputmodule::t_input_paras;
  p.dbp = "protos";
  std::string poscar = "diamond\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\nSi\n8\nDirect\n";
  for (const char* f : {"0 0 0", "0 .5 .5", ".5 0 .5", ".5 .5 0", ".25 .25 .25", ".25 .75 .75", ".75 .25 .75",
                        ".75 .75 .25"})
    poscar += std::string(f) + "\n";
  dir_.write("protos/1/1/A8_diamond", poscar);
  for (auto& m : t_gstruct) m.gen_code = gen_prototype;
  testing_support::CoutCapture out;
  structevolution(2);
  EXPECT_EQ(t_gstruct[0].gen_code, gen_prototype);
  EXPECT_NEAR(base::cal_volume(t_gstruct[0].lat_matrix), 8 * 20.0, 1e-3);  // scaled to the member's volume
  EXPECT_EQ(t_gstruct[1].gen_code, gen_symmetric);
  for (const auto& m : t_gstruct)
    EXPECT_LE(evotest::distance_shortfall(m.lat_matrix, m.pos, {8}, p.distance_atoms), 1e-9);
}

TEST_F(EvoTest, MolecularCodesBuildMolecularCrystals) {
  // Two water molecules per cell (species 1 H, 2 O), rebuilt by every
  // molecular code; a repeated fingerprint is accepted outside crystal runs.
  auto& p = inputmodule::t_input_paras;
  p.mol = true;
  p.pop_size = 3;
  p.number_of_species = 2;
  p.element_name = {"H", "O"};
  p.element_index = {1, 8};
  p.number_elements = {4, 2};
  p.number_of_formula = {1, 1};
  p.formula_choices = 1;
  p.number_of_lbest = 2;
  p.gen_type = 1;
  p.sim_type = 4;
  p.max_step = 5;
  p.dist_of_mol = 2.0;
  p.distance_atoms.resize(2, 2, 0.5);
  p.number_of_type_molecule = 1;
  p.ntypmol = {2};
  p.volume = 90.0;
  using namespace molinfomodule;
  nmol = 1;
  ntypmol = p.ntypmol;
  dir_.write("MOL", "3\n2 0 0 0 0.0 0.0 0.0 0 0 0\n1 1 0 0 0.9572 0.0 0.0 0 0 0\n1 1 2 0 0.9572 104.52 0.0 0 0 0\n");
  read_zmatrix();
  allocatestruct();
  const int codes[] = {gen_mol_random, gen_mol_pso_global, gen_mol_pso_local};
  for (int i = 0; i < 3; ++i) {
    molinitialgstruct(i);
    t_gstruct[i].gen_code = codes[i];
  }
  testing_support::CoutCapture out;
  structevolution(2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(codes[i]);
    const struct_type& m = t_gstruct[i];
    EXPECT_EQ(m.gen_code, codes[i]);
    ASSERT_EQ(m.pos.size(), 6u);
    EXPECT_EQ(m.v, std::vector<Vec3>(6, Vec3{0, 0, 0}));
    EXPECT_GT(base::cal_volume(m.lat_matrix), 0.0);
    // Each oxygen has its two hydrogens at the O-H bond length.
    for (int o = 4; o < 6; ++o) {
      int bonded = 0;
      for (int h = 0; h < 4; ++h)
        bonded += std::fabs(evotest::min_image_distance(m.lat_matrix, m.pos[o], m.pos[h], false) - 0.9572) < 1e-6;
      EXPECT_EQ(bonded, 2);
    }
  }
}

// A member whose every series fails (here: the only space group allowed has
// no site for a single atom, so no symmetric crystal can be built) does not
// keep last generation's structure to be run again: it becomes a fresh
// crystal, and the log says so.
TEST_F(EvoTest, AMemberWhoseEverySeriesFailsBecomesAFreshCrystal) {
  crystal_run({1}, 2.0, 1, 2);
  inputmodule::t_input_paras.spe_space_group = {230, 230};
  auto& m = t_gstruct[0];
  m.gen_code = gen_symmetric;
  const auto before = m.pos;
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  testing_support::CoutCapture out;
  structevolution(2);
  runlog::close();
  EXPECT_EQ(m.gen_code, gen_grid);
  EXPECT_NE(m.pos, before);
  EXPECT_LE(evotest::distance_shortfall(m.lat_matrix, m.pos, {1}, inputmodule::t_input_paras.distance_atoms), 1e-9);
  const std::string line =
      " NOTICE: no new structure for member 1 of generation 2; a fresh structure (generation code 2) takes its place";
  EXPECT_NE(out.text().find(line), std::string::npos) << out.text();
  std::ifstream log("results/VELTRIS.log");
  std::stringstream s;
  s << log.rdbuf();
  EXPECT_NE(s.str().find(line), std::string::npos);
}

// A swarm move draws its cell at the volume of the member's relaxed cell and
// then pushes the atoms apart, enlarging the cell where they do not fit: the
// record's volume is that of the cell it holds, not the volume aimed at (nor
// the volume of the member's last cell). Here the relaxed cells are far too
// small for four atoms 2 A apart, so every move enlarges its cell.
TEST_F(EvoTest, ARecordsVolumeIsThatOfTheCellItHoldsAfterTheMoveEnlargedIt) {
  const int n = 4;
  crystal_run({4}, 2.0, n, 3);
  for (auto& r : structmodule::t_pstruct)
    for (auto& row : r.lat_matrix)
      for (double& x : row) x *= 0.6;  // 0.216 of the volume: 17 A^3 for four atoms
  buildpsodata(1, n, {0, 1, 2, 3});
  for (int i = 0; i < n; ++i) t_gstruct[i].gen_code = i % 2 ? gen_pso_local : gen_pso_global;
  testing_support::CoutCapture out;
  structevolution(3);
  int enlarged = 0;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(::testing::Message() << "member " << i + 1);
    const struct_type& m = t_gstruct[i];
    const double v = base::cal_volume(m.lat_matrix);
    EXPECT_NEAR(m.cell_volume, v, 1e-9 * v);
    if (m.gen_code == gen_pso_global || m.gen_code == gen_pso_local)
      enlarged += v > 1.05 * base::cal_volume(structmodule::t_pstruct[i].lat_matrix);
  }
  EXPECT_GE(enlarged, 2) << "the moves enlarged their cells";
}
