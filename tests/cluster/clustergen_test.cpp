// Symmetric cluster generation: composition, distances, box, the shape rules
// (cage shell, planar disc), merging, the failure bounds, and the point group of
// the finished clusters as pymatgen names it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/random.h"
#include "cluster/clustergen.h"
#include "cluster/pointgroup.h"
#include "fingerprint/fingerprints.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

using base::Vec3;
using base::operator-;
using cluster::Shape;

namespace {

base::Array2<double> distances(const std::vector<double>& diag, double unlike) {
  const int n = static_cast<int>(diag.size());
  base::Array2<double> d(n, n, unlike);
  for (int s = 0; s < n; ++s) d(s, s) = diag[s];
  return d;
}

// Cartesian atoms about the centre, as the generator leaves them in "a.xyz".
std::vector<Vec3> read_axyz(const std::string& text, std::string* title = nullptr) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  if (title) *title = line;
  std::vector<Vec3> x;
  std::string label;
  Vec3 p{};
  while (in >> label >> p[0] >> p[1] >> p[2]) x.push_back(p);
  return x;
}

struct Case {
  Shape shape;
  const char* group;  // PointGroup key (filled sphere only)
  std::vector<int> counts;
  std::vector<double> diag;
  double unlike;
  double volume;
  double radius;  // expected radius of shell or disc; 0 = not checked
};

const char* shape_name(Shape s) { return s == Shape::cage ? "cage" : s == Shape::plane ? "plane" : "normal"; }

}  // namespace

TEST(ClusterGenerators, TableOfShapesAndGroupsHoldsTheRulesAndPymatgenFindsTheGroup) {
  testing_support::TempDir dir;
  base::seed_random(7771);
  const std::vector<Case> cases = {
      {Shape::normal, "C2", {8}, {1.0}, 1.0, 60.0, 0.0},
      {Shape::normal, "D3", {12}, {1.0}, 1.0, 80.0, 0.0},
      {Shape::normal, "D3h", {12}, {1.0}, 1.0, 80.0, 0.0},
      {Shape::normal, "C5v", {20}, {1.0}, 1.0, 120.0, 0.0},
      {Shape::normal, "D5h", {20}, {1.0}, 1.0, 120.0, 0.0},
      {Shape::normal, "Td", {24}, {1.0}, 1.0, 150.0, 0.0},
      {Shape::normal, "Oh", {48}, {1.0}, 1.0, 300.0, 0.0},
      {Shape::normal, "Ih", {120}, {1.0}, 1.0, 900.0, 0.0},
      {Shape::normal, "C1", {3, 2}, {1.0, 1.2}, 1.5, 40.0, 0.0},
      {Shape::cage, "", {12}, {2.0}, 2.0, 0.0, std::sqrt(12 * static_cast<double>(1.2f) * 0.25)},
      {Shape::cage, "", {4, 8}, {2.0, 1.5}, 1.7,
       0.0, std::sqrt((4 * 1.0 + 8 * 0.75 * 0.75) * static_cast<double>(1.2f) * 0.25)},
      {Shape::plane, "", {12}, {2.0}, 2.0, 0.0, std::sqrt(12 * static_cast<double>(1.3f))},
  };
  std::string manifest;
  int checked = 0;
  dir.write("a.xyz", "mine\n");
  dir.write("CONTCAR", "mine\n");
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(shape_name(c.shape)) + " " + c.group + " case " + std::to_string(n));
    const int nsp = static_cast<int>(c.counts.size());
    int natom = 0;
    for (int k : c.counts) natom += k;
    const auto dist = distances(c.diag, c.unlike);
    std::string key = c.group;
    key.resize(4, ' ');
    // Draw until no orbit was cut short (a cut orbit lacks part of the group).
    cluster::GenInfo info;
    int slot = 0;
    base::Mat3 lat{};
    std::vector<Vec3> pos;
    for (int tries = 0; tries < 200; ++tries) {
      ASSERT_TRUE(cluster::generate_shape(c.shape, nsp, c.counts.data(), natom, slot, c.volume, dist, key, lat, pos, &info));
      if (!info.cut_short) break;
    }
    if (c.shape == Shape::normal) { EXPECT_EQ(slot, pointgroup::find_slot(c.group)); }
    if (c.shape == Shape::plane) { EXPECT_TRUE(slot <= 7 || (slot >= 14 && slot <= 18)) << slot; }
    ASSERT_EQ(static_cast<int>(pos.size()), natom);
    std::string title;
    const std::vector<Vec3> x = read_axyz(dir.read("results/a.xyz"), &title);
    ASSERT_EQ(static_cast<int>(x.size()), natom);
    // The generator's debug files are its scratch under results/: the user's
    // a.xyz and CONTCAR in the run folder are left as they were.
    EXPECT_EQ(dir.read("a.xyz"), "mine\n");
    EXPECT_EQ(dir.read("CONTCAR"), "mine\n");
    EXPECT_NE(dir.read("results/CONTCAR").find(" Direct\n"), std::string::npos);
    EXPECT_EQ(title, c.shape == Shape::normal ? " Struct0DNormal" : " init_cluster_sphi");
    // Box: diagonal, edges = extents + 0.1, positions in [0, 1).
    for (int a = 0; a < 3; ++a) {
      double lo = 1e300, hi = -1e300;
      for (const Vec3& p : x) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
      EXPECT_NEAR(lat[a][a], hi - lo + 0.1, 1e-6);
      for (int b = 0; b < 3; ++b)
        if (a != b) { EXPECT_EQ(lat[a][b], 0.0); }
      for (const Vec3& f : pos) { EXPECT_TRUE(f[a] >= 0.0 && f[a] < 1.0); }
    }
    // Minimum distances, species by species (atoms come out in species order).
    std::vector<int> sp;
    for (int s = 0; s < nsp; ++s) sp.insert(sp.end(), c.counts[s], s);
    for (int i = 0; i < natom; ++i)
      for (int j = i + 1; j < natom; ++j)
        EXPECT_GE(base::length(x[i] - x[j]), 0.65 * dist(sp[i], sp[j]) - 1e-9) << i << " " << j;
    if (c.radius > 0.0) { EXPECT_NEAR(info.radius, c.radius, 1e-9); }
    double rmax = 0.0;
    for (const Vec3& p : x) rmax = std::max(rmax, base::length(p));
    if (c.shape == Shape::cage) {
      // Images lie on the shell (to the rounding of the table), merged atoms inside it.
      for (const Vec3& p : x) { EXPECT_LE(base::length(p), c.radius * (1 + 1e-3)); }
      EXPECT_GE(rmax, c.radius * (1 - 1e-3));
    } else if (c.shape == Shape::plane) {
      for (const Vec3& p : x) { EXPECT_LT(std::fabs(p[2]), 1e-9); }
      EXPECT_NEAR(lat[2][2], static_cast<double>(0.1f), 1e-12);
      EXPECT_LE(rmax, c.radius * (1 + 1e-3));
    } else {
      EXPECT_LE(rmax, std::pow(static_cast<double>(0.2387f) * c.volume, static_cast<double>(0.33333f)) * (1 + 1e-3));
    }
    if (!info.cut_short && c.shape == Shape::normal && nsp == 1) {
      std::ofstream out(dir.path() / ("case" + std::to_string(n) + ".xyz"));
      out << natom << "\n\n";
      for (const Vec3& p : x) out << "Ar " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
      manifest += "case" + std::to_string(n) + ".xyz " + c.group + "\n";
      ++checked;
    }
  }
  EXPECT_GE(checked, 7);
  dir.write("manifest", manifest);
  dir.write("pg.py", R"(import numpy as np
from pymatgen.core import Molecule
from pymatgen.symmetry.analyzer import PointGroupAnalyzer
for line in open("manifest"):
    name, want = line.split()
    mol = Molecule.from_file(name)
    got = PointGroupAnalyzer(mol, tolerance=0.05).sch_symbol
    extra = ""
    if want == "C2":
        # the two-fold axis is y: (x, y, z) -> (-x, y, -z) maps the cluster onto itself
        x = mol.cart_coords - mol.center_of_mass
        y = x * np.array([-1.0, 1.0, -1.0])
        d = np.linalg.norm(x[:, None, :] - y[None, :, :], axis=2).min(axis=1).max()
        extra = " yaxis=%d" % (d < 1e-2)
    print(name, want, got + extra)
)");
  const auto res = testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin /usr/bin/python3 pg.py 2>&1");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream in(res.out);
  std::string name, want, got, extra;
  int seen = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    extra.clear();
    ls >> name >> want >> got >> extra;
    EXPECT_EQ(got, want) << line;
    if (want == "C2") { EXPECT_EQ(extra, "yaxis=1") << line; }
    ++seen;
  }
  EXPECT_EQ(seen, checked);
}

TEST(ClusterGenerators, MergeJoinsChainsIntoCentroidsAndWritesTheOrbit) {
  testing_support::TempDir dir;
  base::Array2<double> d(1, 1, 1.0);  // threshold 0.65
  // A-B and B-C are close, A-C is not: one atom at the centroid of the three; D stays.
  std::vector<Vec3> im = {{0, 0, 0}, {0.5, 0, 0}, {1.0, 0, 0}, {3, 0, 0}};
  int nnew = -1;
  cluster::mergeatom(4, nnew, 0, im, d);
  ASSERT_EQ(nnew, 2);
  EXPECT_NEAR(im[0][0], 0.5, 1e-15);
  EXPECT_EQ(im[1], (Vec3{3, 0, 0}));
  EXPECT_EQ(im[2], (Vec3{0, 0, 0}));
  EXPECT_EQ(read_axyz(dir.read("results/a.xyz")).size(), 2u);
  // All images far apart: unchanged. All at the origin: one atom.
  std::vector<Vec3> far = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_EQ(cluster::merge_images(far, 1.0), 3);
  EXPECT_EQ(far[1], (Vec3{1, 0, 0}));
  std::vector<Vec3> centre(12, Vec3{0, 0, 0});
  EXPECT_EQ(cluster::merge_images(centre, 1.0), 1);
  // No images at all: the file holds the count 0 and the title only.
  std::vector<Vec3> none;
  cluster::mergeatom(0, nnew, 0, none, d);
  EXPECT_EQ(nnew, 0);
  std::string title;
  EXPECT_TRUE(read_axyz(dir.read("results/a.xyz"), &title).empty());
  EXPECT_EQ(title, " mergeatom");
  std::istringstream first(dir.read("results/a.xyz"));
  int count = -1;
  first >> count;
  EXPECT_EQ(count, 0);
}

// In the dihedral groups a seed near an axis gives images that merge; the
// merged atoms of one orbit must keep the rule among themselves too, not only
// against the atoms placed before. Thousands of seeded draws per group (a pair
// too close showed up in about one cluster in a hundred to a thousand); every
// draw writes its debug files, so the directory is memory-backed where it can.
TEST(ClusterGenerators, MergedImagesOfOneOrbitKeepTheRuleAmongThemselvesInTheDihedralGroups) {
  std::error_code ec;
  const bool shm = std::filesystem::is_directory("/dev/shm", ec);
  testing_support::TempDir dir(shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path());
  base::seed_random(6502);
  const int count[] = {8};
  const auto dist = distances({1.0}, 1.0);
  for (const char* group : {"D2  ", "D3  ", "D4  ", "D5  ", "D6  "}) {
    int worst_draw = -1;
    double worst = 1e300;
    for (int draw = 0; draw < 2000; ++draw) {
      int slot = 0;
      base::Mat3 lat{};
      std::vector<Vec3> pos;
      ASSERT_TRUE(cluster::struct0dnormal(1, count, 8, slot, 15.0, dist, group, lat, pos)) << group << draw;
      for (size_t i = 0; i < pos.size(); ++i)
        for (size_t j = i + 1; j < pos.size(); ++j) {
          double d2 = 0.0;
          for (int c = 0; c < 3; ++c) d2 += std::pow((pos[i][c] - pos[j][c]) * lat[c][c], 2);
          if (std::sqrt(d2) < worst) worst = std::sqrt(d2), worst_draw = draw;
        }
    }
    EXPECT_GE(worst, static_cast<double>(0.65f) * dist(0, 0) - 1e-9) << group << " draw " << worst_draw;
  }
}

TEST(ClusterGenerators, ImpossibleClustersAreReportedInsteadOfLoopingForever) {
  testing_support::TempDir dir;
  base::seed_random(99);
  int slot = 0;
  base::Mat3 lat{};
  std::vector<Vec3> pos;
  const int thirteen[] = {13};
  // A sphere far too small for 13 atoms 2 A apart.
  EXPECT_FALSE(cluster::struct0dnormal(1, thirteen, 13, slot, 0.5, distances({2.0}, 2.0), "C1  ", lat, pos));
  // Unlike atoms that must keep 10 times the like distance on a shell and a disc sized by the like distances.
  const int two[] = {6, 6};
  EXPECT_FALSE(cluster::struct0dcage(2, two, 12, slot, 0.0, distances({1.0, 1.0}, 10.0), "    ", lat, pos));
  EXPECT_FALSE(cluster::struct0dplane(2, two, 12, slot, 0.0, distances({1.0, 1.0}, 10.0), "    ", lat, pos));
  // One atom is always possible, whatever the group.
  const int one[] = {1};
  ASSERT_TRUE(cluster::struct0dnormal(1, one, 1, slot, 10.0, distances({2.0}, 2.0), "    ", lat, pos));
  EXPECT_GE(slot, 2);
  EXPECT_EQ(lat[0][0], static_cast<double>(0.1f));
}

namespace {

class ClusterDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& p = inputmodule::t_input_paras;
    p = inputmodule::input_paras_type{};
    p.cluster = true;
    p.number_of_species = 1;
    p.element_index = {18};
    p.element_name = {"Ar"};
    p.distance_atoms.resize(1, 1, 0.8);
    p.pop_size = 4;
    p.gen_type = 1;
    p.volume = 17.0;
    p.vacancy = {10.0, 10.0, 10.0};
    p.bias = "nobias";
    p.point_group = "    ";
    fingerprints::init_store();
    base::seed_random(4242);
  }
  void population(int natom) {
    auto& p = inputmodule::t_input_paras;
    p.number_elements = {natom};
    structmodule::t_gstruct.assign(p.pop_size, struct_type{});
    for (auto& g : structmodule::t_gstruct) create_struct(1, natom, 1, g);
  }
  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(ClusterDriver, FirstGenerationIsBoxedWithVacuumAndGivenVelocities) {
  auto& p = inputmodule::t_input_paras;
  p.bias = "cage";
  population(13);
  clustructgenerator();
  for (const auto& g : structmodule::t_gstruct) {
    EXPECT_GE(g.space_group, 1);
    EXPECT_EQ(g.gen_code, 1);
    EXPECT_EQ(g.cell_volume, 17.0);
    EXPECT_EQ(g.formula_units, 1);
    for (int a = 0; a < 3; ++a) {
      double lo = 1, hi = 0;
      for (const Vec3& f : g.pos) lo = std::min(lo, f[a]), hi = std::max(hi, f[a]);
      EXPECT_NEAR((hi - lo) * g.lat_matrix[a][a] + 10.0, g.lat_matrix[a][a], 1e-9);
      EXPECT_NEAR((hi + lo) / 2, 0.5, 1e-9);
    }
    for (const Vec3& v : g.v)
      for (double c : v) { EXPECT_TRUE(c >= -0.35 * 0.8 - 1e-9 && c < 0.35 * 0.8); }
  }
}

TEST_F(ClusterDriver, OneAtomClustersEndDespiteRepeatedFingerprints) {
  population(1);
  clustructgenerator();
  for (const auto& g : structmodule::t_gstruct) { EXPECT_EQ(g.pos[0], (Vec3{0.5, 0.5, 0.5})); }
}

TEST_F(ClusterDriver, NoRoomForTheAtomsStopsWithAFramedErrorNamingTheKeys) {
  inputmodule::t_input_paras.volume = 0.5;
  inputmodule::t_input_paras.distance_atoms(0, 0) = 3.0;
  population(13);
  try {
    clustructgenerator();
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("'Volume'"), std::string::npos) << stop.text();
    EXPECT_NE(stop.text().find("'@DistanceOfIon'"), std::string::npos);
    EXPECT_EQ(stop.text().rfind("+---", 0), 0u);
  }
}
