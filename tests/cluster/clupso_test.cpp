// The cluster swarm move: velocity rule, limit and inertia, the choice of the
// local best, the tight box, and the cases in which no move can be made.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cluster/cluster_fixture.h"
#include "cluster/clupso.h"
#include "cluster/clusterlbest.h"
#include "app/services.h"
#include "relax/relax.h"

using base::Vec3;
using base::operator-;
using clustertest::bipyramid;

namespace {

int line_count(const testing_support::TempDir& d, const std::string& name) {
  std::istringstream in(d.read(name));
  std::string l;
  int n = 0;
  while (std::getline(in, l)) ++n;
  return n;
}

class SwarmMove : public clustertest::ClusterRun {
 protected:
  // One member whose relaxed cluster, best copy and list entry are all x.
  void member(const std::vector<Vec3>& x, double dist = 1.0, bool wrapped = false) {
    run({static_cast<int>(x.size())}, dist, 1, 2);
    for (auto* v : {&structmodule::t_gstruct, &structmodule::t_pstruct}) place((*v)[0], x, wrapped);
    structmodule::t_pstruct[0].energy = -1.0;
    structmodule::t_gstruct[0].gen_code = gen_cluster_pso_global;
    buildpsodataclu(1, 1, {});
    // Slot 1 of the list far in energy: no random velocity unless a case asks for it.
    psomodule::pso_struct(0, 0).energy = -2.0;
  }
  struct Moved {
    bool ok = false;
    int spg = -1;
    base::Mat3 lat{};
    std::vector<Vec3> pos, v;
  };
  Moved move(int step, const std::vector<Vec3>& vin) {
    Moved m;
    structmodule::t_gstruct[0].v = vin;
    structclupso(step, 0, structmodule::t_gstruct[0].natom, m.spg, m.lat, 0.0, m.pos, m.v, m.ok);
    return m;
  }
};

}  // namespace

TEST_F(SwarmMove, VelocityRuleLimitAndInertia) {
  const auto x = bipyramid();
  const int n = static_cast<int>(x.size());
  // At rest with the best and the local best where the cluster is: no velocity.
  member(x);
  Moved m = move(3, std::vector<Vec3>(n, Vec3{}));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.spg, 0);
  for (const Vec3& v : m.v) EXPECT_EQ(v, (Vec3{0, 0, 0}));
  // Inertia alone: step 25 of 50 keeps 0.75 of the incoming velocity.
  inputmodule::t_input_paras.max_step = 50;
  m = move(25, std::vector<Vec3>(n, Vec3{0.1, 0.2, -0.1}));
  ASSERT_TRUE(m.ok);
  for (const Vec3& v : m.v) {
    EXPECT_NEAR(v[0], 0.075, 1e-7);
    EXPECT_NEAR(v[1], 0.15, 1e-7);
    EXPECT_NEAR(v[2], -0.075, 1e-7);
  }
  // One x component of 1.2 minimum distances halves the x axis for every atom; y is untouched.
  std::vector<Vec3> vin(n, Vec3{0.1, 0.1, 0.0});
  vin[3][0] = 1.2 / 0.75;
  m = move(25, vin);
  ASSERT_TRUE(m.ok);
  for (int t = 0; t < n; ++t) {
    EXPECT_NEAR(m.v[t][0], 0.5 * 0.75 * vin[t][0], 1e-7);
    EXPECT_NEAR(m.v[t][1], 0.075, 1e-7);
  }
  // Within 0.001 of slot 1 of the list: a random velocity, each component in [-0.4, 0.4) of the distance.
  member(x, 1.5);
  psomodule::pso_struct(0, 0).energy = -1.0005;
  m = move(3, std::vector<Vec3>(n, Vec3{}));
  ASSERT_TRUE(m.ok);
  double biggest = 0.0;
  for (const Vec3& v : m.v)
    for (double c : v) {
      EXPECT_TRUE(c >= -0.4 * 1.5 - 1e-12 && c < 0.4 * 1.5) << c;
      biggest = std::max(biggest, std::fabs(c));
    }
  EXPECT_GT(biggest, 0.0);
}

TEST_F(SwarmMove, LocalBestOfCode32IsTheNearestFingerprintAndCode31TakesSlotOne) {
  const auto x = bipyramid();
  const int n = static_cast<int>(x.size());
  struct Row {
    int code;
    bool slot2_near;
    bool moves;  // steered towards slot 2, which differs from the relaxed cluster
  };
  for (const Row& r : {Row{gen_cluster_pso_local, true, true}, Row{gen_cluster_pso_local, false, false},
                       Row{gen_cluster_pso_global, true, false}}) {
    SCOPED_TRACE(std::to_string(r.code) + (r.slot2_near ? " near" : " far"));
    member(x);
    // Slot 2: a larger copy of the cluster; slot 1: the cluster itself.
    run({n}, 1.0, 1, 2);
    place(structmodule::t_gstruct[0], x);
    place(structmodule::t_pstruct[0], x);
    structmodule::t_pstruct[0].energy = -1.0;
    buildpsodataclu(1, 1, {});
    psomodule::pso_num[0] = 2;
    auto& s2 = psomodule::pso_struct(0, 1);
    s2 = psomodule::pso_struct(0, 0);
    struct_type big = structmodule::t_pstruct[0];
    place(big, bipyramid(1.3));
    s2.pos = big.pos;
    psomodule::pso_struct(0, 0).energy = -2.0;
    // Slot 1's fingerprint far away, slot 2's equal to the member's or far as well.
    for (double& f : psomodule::pso_struct(0, 0).simf1.data) f += 5.0;
    if (!r.slot2_near)
      for (double& f : s2.simf1.data) f += 5.0;
    structmodule::t_gstruct[0].gen_code = r.code;
    Moved m = move(3, std::vector<Vec3>(n, Vec3{}));
    ASSERT_TRUE(m.ok);
    double speed = 0.0;
    for (const Vec3& v : m.v) speed += base::length(v);
    if (r.moves) {
      EXPECT_GT(speed, 0.0);
    } else {
      EXPECT_EQ(speed, 0.0);
    }
  }
}

TEST_F(SwarmMove, NewClusterIsTightlyBoxedAndFreeOfCloseContactsAndDebugFilesAreWritten) {
  const auto x = bipyramid();
  const int n = static_cast<int>(x.size());
  member(x);
  for (const char* f : {"a.xyz", "gpso1.xyz", "gpso2.xyz"}) dir_.write(f, "mine\n");
  for (int round = 0; round < 12; ++round) {
    Moved m = move(3, std::vector<Vec3>(n, Vec3{0.3, -0.3, 0.3}));
    ASSERT_TRUE(m.ok);
    for (int t = 0; t < n; ++t)
      for (int u = t + 1; u < n; ++u) {
        Vec3 d{};
        for (int c = 0; c < 3; ++c) d[c] = (m.pos[t][c] - m.pos[u][c]) * m.lat[c][c];
        EXPECT_GE(base::length(d), 0.7 - 0.02 * 3 * m.lat[0][0]);  // up to the clamp at the faces
      }
    for (int c = 0; c < 3; ++c) {
      double lo = 1.0, hi = 0.0;
      for (const Vec3& f : m.pos) lo = std::min(lo, f[c]), hi = std::max(hi, f[c]);
      EXPECT_EQ(lo, static_cast<double>(0.01f));
      EXPECT_LE(hi, static_cast<double>(0.99f));
    }
    // The box is 0.1 wider than the repaired cluster in gpso2.xyz.
    std::istringstream in(dir_.read("results/gpso2.xyz"));
    std::string line, label;
    std::getline(in, line);
    std::getline(in, line);
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9}, p{};
    while (in >> label >> p[0] >> p[1] >> p[2])
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.lat[c][c], hi[c] - lo[c] + 0.1, 1e-6);
    // The member's record holds the move as well.
    EXPECT_EQ(structmodule::t_gstruct[0].pos, m.pos);
  }
  // The debug files are the program's scratch, kept under results/: the
  // user's files of those names in the run folder are left as they were.
  for (const char* f : {"a.xyz", "gpso1.xyz", "gpso2.xyz"}) {
    EXPECT_EQ(line_count(dir_, std::string("results/") + f), n + 2) << f;
    EXPECT_EQ(dir_.read(f), "mine\n") << f;
  }
}

// The moved cluster a member hands to its relaxation keeps every pair at least
// 0.7 x @DistanceOfIon apart, however wide the cluster: an Ag13 icosahedron
// (neighbours 2.89 A) given 2.9 A, moved hard enough that the repair has work.
TEST_F(SwarmMove, MovedClustersKeepSevenTenthsOfTheDistanceOnceBoxed) {
  std::vector<Vec3> x = {{0, 0, 0}};
  const double phi = (1 + std::sqrt(5.0)) / 2, k = 2.89 / 2;  // edge 2 of (0, +-1, +-phi) -> 2.89
  for (int a = -1; a <= 1; a += 2)
    for (int b = -1; b <= 1; b += 2) {
      x.push_back({0, k * a, k * b * phi});
      x.push_back({k * a, k * b * phi, 0});
      x.push_back({k * b * phi, 0, k * a});
    }
  const int n = static_cast<int>(x.size());
  const double dist = 2.9;
  member(x, dist);
  double closest = 1e9;
  int moved = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<Vec3> vin(n);
    for (Vec3& v : vin)
      for (double& c : v) c = 6.0 * base::random_uniform() - 3.0;
    structmodule::t_gstruct[0].v = vin;
    int code = gen_cluster_pso_global, sgid = 0;
    base::Mat3 lat{};
    std::vector<Vec3> pos, v;
    testing::internal::CaptureStdout();
    const bool ok = cluster::evolve_cluster(3, 0, code, n, sgid, lat, pos, v);
    testing::internal::GetCapturedStdout();
    if (!ok) continue;
    ++moved;
    for (int t = 0; t < n; ++t)
      for (int u = t + 1; u < n; ++u) {
        Vec3 d{};
        for (int c = 0; c < 3; ++c) d[c] = (pos[t][c] - pos[u][c]) * lat[c][c];
        closest = std::min(closest, base::length(d));
      }
  }
  EXPECT_GT(moved, 50);
  EXPECT_GE(closest, 0.7 * dist * (1 - 1e-6));
  // The repair had work to do: some pair ends close to the bound.
  EXPECT_LT(closest, 0.75 * dist);
}

TEST_F(SwarmMove, WrappedRelaxedClusterIsMadeWholeBeforeTheMove) {
  const auto x = bipyramid();
  member(x, 1.0, /*wrapped=*/true);
  // Every axis of the relaxed cluster is split across the faces of its 15 A box.
  for (int round = 0; round < 8; ++round) {
    Moved m = move(3, std::vector<Vec3>(x.size(), Vec3{}));
    ASSERT_TRUE(m.ok);
    for (int c = 0; c < 3; ++c) EXPECT_LT(m.lat[c][c], 4.0) << "axis " << c;
  }
  // Whole clusters stay as they are.
  std::vector<Vec3> f = {{0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}};
  cluster::unwrap_cluster(f, 2);
  EXPECT_EQ(f[0][0], 0.45);
  EXPECT_EQ(f[1][0], 0.55);
  f = {{0.02, 0.5, 0.5}, {0.97, 0.5, 0.5}};
  cluster::unwrap_cluster(f, 2);
  EXPECT_NEAR(f[1][0], -0.03, 1e-15);
  EXPECT_EQ(f[0][0], 0.02);
}

TEST_F(SwarmMove, MovesThatCannotBeMadeFailSoTheMemberIsBuiltAfresh) {
  const auto x = bipyramid();
  const int n = static_cast<int>(x.size());
  // No best copy (a run resumed after generation 1): no move; the evolution takes code 30.
  member(x);
  cluster::reset_best_copies();
  EXPECT_FALSE(move(3, std::vector<Vec3>(n, Vec3{})).ok);
  int code = gen_cluster_pso_local, sgid = 0;
  base::Mat3 lat{};
  std::vector<Vec3> pos, v;
  EXPECT_FALSE(cluster::evolve_cluster(3, 0, code, n, sgid, lat, pos, v));
  EXPECT_EQ(code, gen_cluster_random);
  EXPECT_TRUE(cluster::evolve_cluster(3, 0, code, n, sgid, lat, pos, v));
  // An empty local-best list, and a failed relaxation, the same.
  member(x);
  psomodule::pso_num[0] = 0;
  EXPECT_FALSE(move(3, std::vector<Vec3>(n, Vec3{})).ok);
  member(x);
  structmodule::t_pstruct[0].energy = failure_value;
  EXPECT_FALSE(move(3, std::vector<Vec3>(n, Vec3{})).ok);
}

TEST_F(SwarmMove, UnrepairableContactsAndZeroDistancesNeverPassAsAMove) {
  // Two species whose unlike atoms must stay 100 A apart while their own
  // distance (which scales every repair step) is 0.01: the repair gives up.
  run({1, 1}, 0.01, 1, 1);
  inputmodule::t_input_paras.distance_atoms(0, 1) = inputmodule::t_input_paras.distance_atoms(1, 0) = 100.0;
  const std::vector<Vec3> pair = {{-0.5, 0, 0}, {0.5, 0, 0}};
  place(structmodule::t_gstruct[0], pair);
  place(structmodule::t_pstruct[0], pair);
  structmodule::t_pstruct[0].energy = -1.0;
  structmodule::t_gstruct[0].gen_code = gen_cluster_pso_global;
  buildpsodataclu(1, 1, {});
  psomodule::pso_struct(0, 0).energy = -2.0;
  testing::internal::CaptureStdout();
  Moved m = move(2, std::vector<Vec3>(2, Vec3{}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(m.ok);
  EXPECT_NE(out.find("gpso_cluster"), std::string::npos);
  // A zero like-pair distance gives finite velocities and a usable move.
  const auto x = bipyramid();
  member(x, 0.0);
  testing::internal::CaptureStdout();
  m = move(2, std::vector<Vec3>(x.size(), Vec3{0.2, 0.1, 0.0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("NaN"), std::string::npos);
  ASSERT_TRUE(m.ok);
  for (const Vec3& v : m.v)
    for (double c : v) EXPECT_TRUE(std::isfinite(c));
  for (const Vec3& f : m.pos)
    for (double c : f) EXPECT_TRUE(std::isfinite(c));
}

TEST_F(SwarmMove, ClustersOfManySpeciesAreNotLimitedByFixedArrays) {
  // Eleven species of one atom each.
  std::vector<Vec3> x = bipyramid();
  x.push_back({1.6, 1.6, 0.8});
  x.push_back({-1.6, 1.6, -0.8});
  x.push_back({1.6, -1.6, -0.8});
  x.push_back({-1.6, -1.6, 0.8});
  ASSERT_EQ(x.size(), 11u);
  run(std::vector<int>(11, 1), 1.0, 1, 1);
  place(structmodule::t_gstruct[0], x);
  place(structmodule::t_pstruct[0], x);
  structmodule::t_pstruct[0].energy = -1.0;
  structmodule::t_gstruct[0].gen_code = gen_cluster_pso_global;
  buildpsodataclu(1, 1, {});
  psomodule::pso_struct(0, 0).energy = -2.0;
  for (int round = 0; round < 5; ++round) {
    Moved m = move(2, std::vector<Vec3>(11, Vec3{0.1, 0.1, 0.1}));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.pos.size(), 11u);
  }
}

TEST_F(SwarmMove, RandomClustersOfLaterGenerationsFillTheVolumeKeyNotTheVacuumBox) {
  // The member's boxed volume (15 A cube, vacuum included) must not size the sphere.
  const auto x = bipyramid();
  member(x, 0.8);
  inputmodule::t_input_paras.volume = 17.0;
  const double r = std::pow(static_cast<double>(0.2387f) * 17.0, static_cast<double>(0.33333f));
  for (int round = 0; round < 10; ++round) {
    structmodule::t_gstruct[0].gen_code = gen_cluster_random;
    place(structmodule::t_gstruct[0], x);
    testing::internal::CaptureStdout();
    structevolution(2);
    testing::internal::GetCapturedStdout();
    const struct_type& g = structmodule::t_gstruct[0];
    for (int c = 0; c < 3; ++c) {
      double lo = 1, hi = 0;
      for (const Vec3& f : g.pos) lo = std::min(lo, f[c]), hi = std::max(hi, f[c]);
      EXPECT_LE((hi - lo) * g.lat_matrix[c][c], 2 * r * (1 + 1e-3));
      EXPECT_NEAR(g.lat_matrix[c][c] - (hi - lo) * g.lat_matrix[c][c], 10.0, 1e-9);
    }
  }
}

TEST_F(SwarmMove, LammpsWriterReboxesAClusterMemberAndDescribesItAsItStood) {
  // A member straight from the swarm move: tight box, no vacuum.
  const auto x = bipyramid();
  member(x);
  Moved m = move(3, std::vector<Vec3>(x.size(), Vec3{}));
  ASSERT_TRUE(m.ok);
  const base::Mat3 tight = structmodule::t_gstruct[0].lat_matrix;
  writelammps(1);
  const struct_type& g = structmodule::t_gstruct[0];
  for (int c = 0; c < 3; ++c) {
    double lo = 1, hi = 0;
    for (const Vec3& f : g.pos) lo = std::min(lo, f[c]), hi = std::max(hi, f[c]);
    EXPECT_NEAR(g.lat_matrix[c][c] - (hi - lo) * g.lat_matrix[c][c], 10.0, 1e-9);
  }
  std::istringstream in(dir_.read("data.lammps"));
  std::string line;
  double lo = 0, hi = 0;
  while (std::getline(in, line))
    if (line.find("xlo xhi") != std::string::npos) std::istringstream(line) >> lo >> hi;
  EXPECT_NEAR(hi - lo, tight[0][0], 1e-9);
  // POSCAR holds the re-boxed member.
  std::istringstream poscar(dir_.read("POSCAR"));
  std::getline(poscar, line);
  std::getline(poscar, line);
  double a = 0;
  poscar >> a;
  EXPECT_NEAR(a, g.lat_matrix[0][0], 1e-8);
}
