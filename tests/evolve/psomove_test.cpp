// The crystal swarm move: composition kept, distances kept, the velocity rule.
#include "evolve/psomove.h"

#include <gtest/gtest.h>

#include "base/basemath.h"
#include "evo_fixture.h"

using base::Vec3;
using evotest::EvoTest;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

TEST(PsoWeight, FallsLinearlyToItsLastValue) {
  inputmodule::t_input_paras.max_step = 10;
  EXPECT_EQ(pm_weight(10), 0.4000000059604645);
  EXPECT_EQ(pm_weight(0), 0.8999999761581421);
  EXPECT_DOUBLE_EQ(pm_weight(4) - pm_weight(5), 0.4999999701976776 / 10);
}

TEST_F(EvoTest, SwarmMoveKeepsCompositionAndDistances) {
  crystal_run({3, 5}, 1.8, 6, 3);
  buildpsodata(1, 6, {5, 4, 3, 2, 1, 0});
  const auto& p = inputmodule::t_input_paras;
  int built = 0;
  for (int i = 0; i < 6; ++i) {
    for (int code : {gen_pso_global, gen_pso_local}) {
      SCOPED_TRACE(::testing::Message() << "member " << i + 1 << " code " << code);
      t_gstruct[i].gen_code = code;
      t_gstruct[i].v.assign(8, Vec3{0.05, -0.3, 0.1});
      base::Mat3 lat{};
      double volume = 0.0;
      std::vector<Vec3> pos, vel;
      bool ok = false;
      int sg = 0;
      struct3dpso(3, i, 8, lat, volume, pos, vel, ok, sg);
      if (!ok) continue;
      ++built;
      ASSERT_EQ(pos.size(), 8u);
      ASSERT_EQ(vel.size(), 8u);
      EXPECT_EQ(volume, base::cal_volume(t_pstruct[i].lat_matrix));
      EXPECT_GE(base::cal_volume(lat), volume * (1 - 1e-9));
      EXPECT_GE(sg, 1);
      EXPECT_LE(evotest::distance_shortfall(lat, pos, {3, 5}, p.distance_atoms), 1e-9);
      for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) {
          EXPECT_GE(pos[a][k], 0.0);
          EXPECT_LT(pos[a][k], 1.0);
          EXPECT_LE(std::fabs(vel[a][k]), 0.20000000298023224 * (1 + 1e-12));
        }
    }
  }
  EXPECT_GE(built, 10);
}

TEST_F(EvoTest, SwarmVelocityIsInertiaWhenEveryTargetIsTheMemberItself) {
  // With the trial, relaxed and kept positions equal, only w * v remains, and
  // an axis whose fastest component exceeds 0.2 is scaled as a whole.
  struct Case {
    Vec3 v, want;
  };
  const double w = 0.8999999761581421 - 2 * 0.4999999701976776 / 10;
  const double lim = 0.20000000298023224;
  const Case cases[] = {
      {{0.1, -0.1, 0.0}, {w * 0.1, -w * 0.1, 0.0}},
      {{0.5, 0.1, -0.4}, {lim, w * 0.1, -lim}},
  };
  for (const Case& c : cases) {
    crystal_run({4}, 2.0, 1, 2);
    t_gstruct[0].pos = t_pstruct[0].pos;
    t_gstruct[0].gen_code = gen_pso_global;
    t_gstruct[0].v.assign(4, c.v);
    buildpsodata(1, 1, {0});
    base::Mat3 lat{};
    double volume = 0.0;
    std::vector<Vec3> pos, vel;
    bool ok = false;
    int sg = 0;
    struct3dpso(2, 0, 4, lat, volume, pos, vel, ok, sg);
    ASSERT_TRUE(ok);
    for (int a = 0; a < 4; ++a)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(vel[a][k], c.want[k], 1e-15);
  }
}

TEST_F(EvoTest, EmptyGroupSteersByTheMembersOwnRelaxedStructure) {
  crystal_run({4}, 2.0, 1, 2);
  t_gstruct[0].pos = t_pstruct[0].pos;
  t_gstruct[0].gen_code = gen_pso_global;
  ASSERT_EQ(psomodule::pso_num[0], 0);
  base::Mat3 lat{};
  double volume = 0.0;
  std::vector<Vec3> pos, vel;
  bool ok = false;
  int sg = 0;
  struct3dpso(2, 0, 4, lat, volume, pos, vel, ok, sg);
  ASSERT_TRUE(ok);
  for (const Vec3& v : vel) EXPECT_EQ(v, (Vec3{0, 0, 0}));
}

TEST_F(EvoTest, FailedMemberIsNotMovedBySwarm) {
  crystal_run({4}, 2.0, 2, 2);
  buildpsodata(1, 2, {1, 0});
  t_pstruct[0].fitness = failure_value;
  t_gstruct[0].gen_code = gen_pso_global;
  t_gstruct[0].v.assign(4, Vec3{0.01, 0.02, 0.03});
  base::Mat3 lat{};
  double volume = 0.0;
  std::vector<Vec3> pos(4, Vec3{7, 7, 7}), vel;
  bool ok = true;
  int sg = 0;
  struct3dpso(2, 0, 4, lat, volume, pos, vel, ok, sg);
  EXPECT_FALSE(ok);
  EXPECT_EQ(pos, std::vector<Vec3>(4, Vec3{7, 7, 7}));
  EXPECT_EQ(vel, std::vector<Vec3>(4, Vec3{0.01, 0.02, 0.03}));
}

// With no velocity and the personal best at the trial structure, the move is
// pulled by the local best alone: every velocity component is the same factor
// 2r (one r per pass) times the offset of the local best, for both codes.
TEST_F(EvoTest, SwarmMovePullsTowardsTheLocalBest) {
  for (const int code : {gen_pso_global, gen_pso_local}) {
    SCOPED_TRACE(code);
    crystal_run({4}, 2.0, 2, 2);
    buildpsodata(1, 2, {1, 0});
    ASSERT_GE(psomodule::pso_num[0], 1);
    auto& g = t_gstruct[0];
    g.pos = t_pstruct[0].pos;
    g.gen_code = code;
    g.v.assign(4, Vec3{0, 0, 0});
    // The kept structures: small offsets of every atom from the trial one,
    // different on every axis, so a wrong pairing or axis shows.
    std::vector<Vec3> offset(4);
    for (int a = 0; a < 4; ++a) offset[a] = Vec3{0.004 * (a + 1), -0.003 * (a + 2), 0.002 * (3 - a) + 0.001};
    for (int r = 0; r < psomodule::pso_num[0]; ++r) {
      auto& best = psomodule::pso_struct(0, r);
      for (int a = 0; a < 4; ++a)
        for (int k = 0; k < 3; ++k) best.pos[a][k] = g.pos[a][k] + offset[a][k];
    }
    base::Mat3 lat{};
    double volume = 0.0;
    std::vector<Vec3> pos, vel;
    bool ok = false;
    int sg = 0;
    struct3dpso(2, 0, 4, lat, volume, pos, vel, ok, sg);
    ASSERT_TRUE(ok);
    const double factor = vel[0][0] / offset[0][0];
    EXPECT_GT(factor, 0.0);
    EXPECT_LT(factor, 2.0);
    for (int a = 0; a < 4; ++a)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(vel[a][k], factor * offset[a][k], 1e-15) << a << "," << k;
  }
}
