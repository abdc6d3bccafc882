// The evolution step of a variable-composition crystal run: the exchange with
// the store, the composition move and the swarm guide taken from the store.
#include "app/services.h"
#include "evolve/evo_fixture.h"
#include "evolve/psomove.h"
#include "vsc/vscmodule.h"

using base::Vec3;
using evotest::EvoTest;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {

// Turns the crystal run into a variable-composition one: ranges 1-3 for each
// species, the store created, every member's relaxed energy set.
void make_vsc(int nsp) {
  auto& p = inputmodule::t_input_paras;
  p.vsc = true;
  p.max_num_atom = 20;
  for (int k = 0; k < nsp; ++k) p.ctrlrange[k] = {1, 3};
  vscmodule::check_ranges(p);
  structmodule::vsc_struct.assign(static_cast<size_t>(p.formula_choices), {});
  vsccreate();
  structmodule::struc_type = 1;
  for (size_t i = 0; i < t_pstruct.size(); ++i) t_pstruct[i].energy = -1.0 - 0.1 * static_cast<double>(i);
}

}  // namespace

TEST_F(EvoTest, VscMembersChangeCompositionAndAreBuiltWithinTheirRanges) {
  crystal_run({2, 2}, 1.6, 4, 2, 15.0);
  make_vsc(2);
  auto& p = inputmodule::t_input_paras;
  p.volume = 15.0;  // per atom here: every member's volume is natom * Volume
  // P1 lets every composition through the move's group test.
  for (int i = 0; i < 4; ++i) {
    t_gstruct[i].gen_code = i == 0 ? gen_symmetric : gen_pso_local;
    t_gstruct[i].space_group = 1;
  }
  // Kind 3: the generated structures are kept whole (the restore of saved
  // species is tested on its own), so every distance must hold.
  structmodule::struc_type = 3;
  vscstructure(2);
  testing_support::CoutCapture quiet;
  structevolution(3);
  bool moved = false;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& g = t_gstruct[i];
    int n = 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_GE(g.type_num[k], 1);
      EXPECT_LE(g.type_num[k], 3);
      n += g.type_num[k];
    }
    EXPECT_EQ(g.natom, n);
    ASSERT_EQ(g.pos.size(), static_cast<size_t>(n));
    EXPECT_LE(evotest::distance_shortfall(g.lat_matrix, g.pos, g.type_num, p.distance_atoms), 1e-9);
    if (g.type_num != std::vector<int>{2, 2}) moved = true;
  }
  EXPECT_TRUE(moved);

  // From generation 15 on members follow the swarm and keep their composition.
  for (int i = 0; i < 4; ++i) {
    t_pstruct[i] = t_gstruct[i];
    t_pstruct[i].energy = t_pstruct[i].fitness = -2.0;
    t_gstruct[i].gen_code = gen_pso_global;
  }
  const auto before = t_gstruct;
  structevolution(15);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t_gstruct[i].type_num, before[i].type_num);
    EXPECT_TRUE(t_gstruct[i].gen_code == gen_pso_local || t_gstruct[i].gen_code == gen_symmetric);
  }
}

TEST_F(EvoTest, VscSwarmIsGuidedOnlyByAStoredStructure) {
  // Trial, relaxed and (once stored) guide positions equal: only inertia
  // remains, here zero. An empty record must not pull atoms to its unset positions.
  crystal_run({2, 2}, 1.6, 1, 2, 15.0);
  make_vsc(2);
  t_pstruct[0].fitness = -1.0;
  t_gstruct[0].pos = t_pstruct[0].pos;
  t_gstruct[0].v.assign(4, Vec3{});
  t_gstruct[0].formula_units = 2 * 4 + 2;
  const auto& record = structmodule::vsc_struct[2 * 4 + 2 - 1];
  ASSERT_EQ(record.energy, failure_value);
  for (int stored = 0; stored < 2; ++stored) {
    if (stored) {
      vscstructure(2);
      ASSERT_LT(record.energy, failure_value);
    }
    base::Mat3 lat{};
    double volume = 0.0;
    std::vector<Vec3> pos, vel;
    bool ok = false;
    int sg = 0;
    struct3dpso(3, 0, 4, lat, volume, pos, vel, ok, sg);
    ASSERT_TRUE(ok);
    for (const Vec3& v : vel) EXPECT_EQ(v, (Vec3{0, 0, 0})) << stored;
  }
}
