// Neighbour lists and the symmetry-function descriptor against ASE and an
// independent numpy implementation, and their derivatives against finite
// differences.
#include <cmath>

#include "mlp/mlpmath.h"
#include "mlp_support.h"
#include "support/tempdir.h"

using namespace mlp_test;

// The oracle prints one line per atom, the neighbour count first and then the distances in
// ascending order. The list under test is split by species, so it is pooled and sorted before the
// two are compared.
TEST(MlpNeighbors, MatchAseOnTriclinicTwoSpeciesCell) {
  testing_support::TempDir tmp;
  const Cell c = triclinic_cell();
  tmp.write("cell", set_text({c}));
  const auto d = settings({"Si", "O"}, 5.0);
  const mlp::structure s = record(c, d);
  std::istringstream ref(oracle("neighbors cell 5.0"));
  for (int i = 0; i < s.natoms; ++i) {
    std::string line;
    std::getline(ref, line);
    const auto v = numbers(line);
    std::vector<double> mine;
    for (const auto& list : s.atom[i].neighbor)
      for (const auto& e : list) mine.push_back(e.d);
    std::sort(mine.begin(), mine.end());
    // This must be an ASSERT: the loop below reads v[k + 1] and would run past the oracle's
    // numbers if the counts differed.
    ASSERT_EQ(mine.size(), static_cast<size_t>(v[0])) << "atom " << i;
    for (size_t k = 0; k < mine.size(); ++k) EXPECT_NEAR(mine[k], v[k + 1], 1e-9);
  }
  // Five atoms in three runs of symbols: the run table takes all three.
  ASSERT_EQ(s.pos_index.size(), 3u);
  // A run holds its first and last atom, counted from 1 with both ends included: {3, 4} is two
  // atoms, {5, 5} a single one.
  EXPECT_EQ(s.pos_index[1], (std::array<int, 2>{3, 4}));
  EXPECT_EQ(s.pos_index[2], (std::array<int, 2>{5, 5}));
}

// In a 3 A cube the shells within 6 A hold 6 images at 3 A, 12 at 4.24, 8 at 5.20 and 6 at exactly
// 6, together 32. So the cut-off is inclusive and the atom itself is not listed.
TEST(MlpNeighbors, CubicCellListsImagesAtTheCutOffInFixedOrder) {
  Cell c;
  c.lat = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
  c.sym = {"Si"};
  c.pos = {{{0, 0, 0}}};
  const mlp::structure s = record(c, settings({"Si"}, 6.0));
  const auto& n = s.atom[0].neighbor[0];
  ASSERT_EQ(n.size(), 32u);
  EXPECT_DOUBLE_EQ(n[0].x, -6.0);
  EXPECT_DOUBLE_EQ(n[0].d, 6.0);
  // At x = -3 a y or z of -6 would already be 6.7 A away, so (-3, -3, -3) is the first image after
  // (-6, 0, 0) when x varies slowest.
  EXPECT_DOUBLE_EQ(n[1].x, -3.0);
  EXPECT_DOUBLE_EQ(n[1].y, -3.0);
  EXPECT_DOUBLE_EQ(n[1].z, -3.0);
  EXPECT_EQ(std::count_if(n.begin(), n.end(), [](const mlp::Neighbor& e) { return e.d == 6.0; }), 6);
}

namespace {

// Two Si-like and one O-like neighbour environments exercise all four types.
mlp::acsf_type four_types() {
  return table({{1, 0.3, 3.6}, {2, 0.05, 3.8}, {3, 1.9, 3.5}, {4, 0.02, 4.0}});
}

// `which` picks the block: 0 the values, 1 their derivatives by atom position, 2 those by strain.
// The weights are -2.0 for Si and 0.7 for O.
std::vector<double> descriptor_of(const Cell& c, const mlp::acsf_type& t, int which) {
  const auto d = settings({"Si", "O"}, 4.5);
  mlp::structure s = record(c, d, {-2.0, 0.7});
  mlp::gap_model_type m;
  // Each function takes two rows, an unweighted one in the first half and its species-weighted
  // twin nsf rows later.
  m.ndim = 2 * t.nsf;
  mlp::gpr_mb::car2acsf(s, m, t, d);
  return which == 0 ? s.xx : which == 1 ? s.dxdy : s.strs;
}

}  // namespace

TEST(MlpDescriptor, AllTypesAndWeightedHalfMatchNumpy) {
  testing_support::TempDir tmp;
  const Cell c = triclinic_cell();
  tmp.write("cell", set_text({c}));
  tmp.write("neural.in", "6.0\n4\n1 0.3 3.6\n2 0.05 3.8\n3 1.9 3.5\n4 0.02 4.0\n");
  oracle("descriptor cell neural.in -2.0 0.7 out");
  std::istringstream ref(tmp.read("out"));
  for (int which = 0; which < 3; ++which) {
    std::string line;
    std::getline(ref, line);
    const auto want = numbers(line);
    const auto got = descriptor_of(c, four_types(), which);
    ASSERT_EQ(got.size(), want.size());
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    // The tolerance follows the largest entry of the block, so entries that nearly cancel are not
    // held to a relative error of their own.
    for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], want[k], 1e-10 * std::max(1.0, scale)) << which << ' ' << k;
  }
}

TEST(MlpDescriptor, DerivativesMatchFiniteDifferences) {
  const Cell c = triclinic_cell();
  const auto t = four_types();
  const auto d = settings({"Si", "O"}, 4.5);
  const auto x0 = descriptor_of(c, t, 0);
  const auto dxdy = descriptor_of(c, t, 1);
  const auto strs = descriptor_of(c, t, 2);
  const int n = 5, nd = 8;
  const double h = 1e-5;
  double worst = 0;
  // The floor of 1e-3 turns the check absolute for small derivatives: with the final limit of 1e-6
  // they may be off by 1e-9.
  auto rel = [&](double a, double b) {
    worst = std::max(worst, std::fabs(a - b) / std::max(1e-3, std::fabs(b)));
  };
  for (int m = 0; m < n; ++m)
    for (int k = 0; k < 3; ++k) {
      Cell p = c, q = c;
      p.pos[m][k] += h;
      q.pos[m][k] -= h;
      const auto xp = descriptor_of(p, t, 0), xq = descriptor_of(q, t, 0);
      for (int i = 0; i < n; ++i)
        for (int f = 0; f < nd; ++f)
          rel(dxdy[f + nd * (i + n * (m + n * k))], (xp[f + nd * i] - xq[f + nd * i]) / (2 * h));
    }
  // Strain x_b += h x_a applied to cell and atoms.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Only component b is written while component a is read, so for a != b the order of updates
      // does not matter. Strs keeps all nine (a, b) pairs, with a varying fastest.
      auto strain = [&](double e) {
        Cell s = c;
        for (auto& r : s.lat) r[b] += e * r[a];
        for (auto& r : s.pos) r[b] += e * r[a];
        return descriptor_of(s, t, 0);
      };
      const auto xp = strain(h), xq = strain(-h);
      for (int i = 0; i < n; ++i)
        for (int f = 0; f < nd; ++f) rel(strs[a + 3 * (b + 3 * (f + nd * i))], (xp[f + nd * i] - xq[f + nd * i]) / (2 * h));
    }
  EXPECT_LT(worst, 1e-6);
  // Moving every atom together changes nothing.
  for (int i = 0; i < n; ++i)
    for (int f = 0; f < nd; ++f)
      for (int k = 0; k < 3; ++k) {
        // The sum includes m == i, the centre's own derivative, which has to balance those of its
        // neighbours.
        double sum = 0;
        for (int m = 0; m < n; ++m) sum += dxdy[f + nd * (i + n * (m + n * k))];
        EXPECT_NEAR(sum, 0.0, 1e-12);
      }
  (void)d;
}

TEST(MlpDescriptor, UnitWeightsMakeBothHalvesEqualAndUnknownTypesStayZero) {
  const Cell c = triclinic_cell();
  const auto d = settings({"Si", "O"}, 4.5);
  mlp::structure s = record(c, d, {1.0, 1.0});
  mlp::gap_model_type m;
  const auto t = table({{1, 0.3, 3.6}, {5, 0.1, 3.0}, {4, 0.02, 4.0}});
  m.ndim = 6;
  testing_support::CoutCapture out;
  mlp::gpr_mb::car2acsf(s, m, t, d);
  EXPECT_NE(out.text().find("Unknown function type"), std::string::npos);
  for (int i = 0; i < s.natoms; ++i) {
    EXPECT_DOUBLE_EQ(s.x(0, i), s.x(3, i));
    EXPECT_DOUBLE_EQ(s.x(2, i), s.x(5, i));
    EXPECT_EQ(s.x(1, i), 0.0);
    EXPECT_EQ(s.x(4, i), 0.0);
    // Without this the equalities above would also hold for a descriptor that is zero throughout.
    EXPECT_GT(s.x(0, i), 0.0);
  }
}
