// The judge of a relaxed structure's atoms (relax::closest_overlap) against
// brute-force periodic distances: the closest pair closer than half the
// '@DistanceOfIon' distance of its species, periodic images counted (all,
// in plane, or none), in skewed cells whose shortest images lie beyond the
// 27 neighbouring cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "base/energycheck.h"
#include "input/inputmodule.h"
#include "relax/overlap.h"
#include "support/periodic.h"

namespace {

using relax::Images;

struct Pair {
  int first, second;
  double distance;
};

// Farther than the largest half-distance of the table below: a pair this
// far apart overlaps under no entry, so the oracle looks no farther.
constexpr double kReach = 1.5;

// Shortest distance of atoms a and b with images along the first two
// vectors only (layers), or without images (a cluster); with images, exact up
// to kReach.
double brute_force(const base::Mat3& lat, const base::Vec3& a, const base::Vec3& b, bool same, Images images) {
  if (images == Images::periodic) {
    // b moved by whole cells to within half a cell of a: the same images,
    // and the box of images around it then holds every one within kReach.
    base::Vec3 near = b;
    for (int k = 0; k < 3; ++k) near[k] += std::round(a[k] - b[k]);
    return testing_support::min_image_distance(lat, a, near, same, kReach);
  }
  if (images == Images::none) return same ? 1e300 : base::length(base::frac_to_cart_rows(base::operator-(a, b), lat));
  double best = 1e300;
  for (int x = -12; x <= 12; ++x)
    for (int y = -12; y <= 12; ++y) {
      if (same && x == 0 && y == 0) continue;
      const base::Vec3 f{a[0] - b[0] + x, a[1] - b[1] + y, a[2] - b[2]};
      best = std::min(best, base::length(base::frac_to_cart_rows(f, lat)));
    }
  return best;
}

// The oracle: every pair i <= j, the smaller of the table's two entries for
// the pair.
std::optional<Pair> oracle(const base::Mat3& lat, const std::vector<base::Vec3>& pos, const std::vector<int>& counts,
                           const base::Array2<double>& dist, Images images) {
  std::vector<int> species;
  for (size_t s = 0; s < counts.size(); ++s) species.insert(species.end(), counts[s], static_cast<int>(s));
  std::optional<Pair> best;
  for (size_t i = 0; i < pos.size(); ++i)
    for (size_t j = i; j < pos.size(); ++j) {
      const double d = brute_force(lat, pos[i], pos[j], i == j, images);
      const double half = 0.5 * std::min(dist(species[i], species[j]), dist(species[j], species[i]));
      if (d < half && (!best || d < best->distance)) best = Pair{static_cast<int>(i), static_cast<int>(j), d};
    }
  return best;
}

base::Array2<double> table() {
  base::Array2<double> dist(2, 2);
  dist(0, 0) = 2.2;
  dist(0, 1) = 40.0;  // the table need not be symmetric: the smaller entry judges
  dist(1, 0) = 1.8;
  dist(1, 1) = 2.6;
  return dist;
}

// Random structures in skewed cells of many densities: the kernel finds what
// brute force finds, the same pair at the same distance, or nothing.
TEST(ClosestOverlap, AgreesWithBruteForceInSkewedCellsWithEveryKindOfImages) {
  // b - 2a is a short vector outside the 27 neighbouring cells.
  const base::Mat3 skewed = {{{3.0, 0.0, 0.0}, {5.6, 0.9, 0.0}, {1.3, 2.0, 2.5}}};
  const base::Mat3 layer = {{{4.1, 0.0, 0.0}, {-3.7, 1.6, 0.0}, {0.4, 0.2, 1.2}}};
  const auto dist = table();
  const std::vector<int> counts = {3, 2};
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  int found = 0, clear = 0;
  for (const Images images : {Images::periodic, Images::in_plane, Images::none}) {
    for (int trial = 0; trial < 300; ++trial) {
      const double scale = 0.6 + 0.01 * (trial % 150);
      base::Mat3 lat = images == Images::in_plane ? layer : skewed;
      for (auto& row : lat)
        for (double& x : row) x *= scale;
      std::vector<base::Vec3> pos(5);
      for (auto& p : pos) p = {u(rng), u(rng), u(rng)};
      const auto want = oracle(lat, pos, counts, dist, images);
      const auto got = relax::closest_overlap(lat, pos, counts, dist, images);
      SCOPED_TRACE(::testing::Message() << "images " << static_cast<int>(images) << ", trial " << trial);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        ++clear;
        continue;
      }
      ++found;
      EXPECT_EQ(got->first, want->first);
      EXPECT_EQ(got->second, want->second);
      EXPECT_NEAR(got->distance, want->distance, 1e-9);
      const int si = got->first < 3 ? 0 : 1, sj = got->second < 3 ? 0 : 1;
      EXPECT_EQ(got->first_species, si);
      EXPECT_EQ(got->second_species, sj);
      EXPECT_EQ(got->least, std::min(dist(si, sj), dist(sj, si)));
    }
  }
  // Both outcomes occur often enough to mean something.
  EXPECT_GT(found, 150);
  EXPECT_GT(clear, 150);
}

// The collapsed Si2 cell: each atom 0.53 Å from its own image along c, the
// two atoms 2.1 Å apart. In plane the short vector spans the vacuum and
// counts for nothing; without a table (every distance 0) nothing is judged.
TEST(ClosestOverlap, AnAtomNextToItsOwnImageIsNamedAndTheNoticeSaysSo) {
  const base::Mat3 lat = {{{3.0, 0.0, 0.0}, {0.0, 3.0, 0.0}, {0.0, 0.0, 0.53}}};
  const std::vector<base::Vec3> pos = {{0.0, 0.0, 0.0}, {0.5, 0.5, 0.0}};
  base::Array2<double> dist(1, 1, 2.0);
  const auto o = relax::closest_overlap(lat, pos, {2}, dist, Images::periodic);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->first, 0);
  EXPECT_EQ(o->second, 0);
  EXPECT_NEAR(o->distance, 0.53, 1e-12);
  EXPECT_FALSE(relax::closest_overlap(lat, pos, {2}, dist, Images::in_plane));
  EXPECT_FALSE(relax::closest_overlap(lat, pos, {2}, dist, Images::none));
  EXPECT_FALSE(relax::closest_overlap(lat, pos, {2}, base::Array2<double>(1, 1, 0.0), Images::periodic));
  // Counts that do not place every atom judge nothing.
  EXPECT_FALSE(relax::closest_overlap(lat, pos, {3}, dist, Images::periodic));
  EXPECT_FALSE(relax::closest_overlap(lat, pos, {}, dist, Images::periodic));

  auto& p = inputmodule::t_input_paras;
  const auto saved = p.element_name;
  p.element_name = {"Si"};
  EXPECT_EQ(relax::overlap_text(*o, "CONTCAR", Images::periodic),
            "atom 1 (Si) of the relaxed structure in CONTCAR is 0.530 Å from its own periodic image, closer than "
            "half the 2 Å '@DistanceOfIon' allows for Si-Si");
  const relax::Overlap pair{0, 1, 0, 0, 0.5, 2.35};
  EXPECT_EQ(relax::overlap_text(pair, "CONTCAR", Images::periodic),
            "atoms 1 (Si) and 2 (Si) of the relaxed structure in CONTCAR are 0.500 Å apart (periodic images "
            "counted), closer than half the 2.35 Å '@DistanceOfIon' allows for Si-Si");
  p.element_name = saved;
}

// An asymmetric table judges a pair by its smaller entry whichever species
// comes first: Si-O 2.0 in one row and 1.0 in the other lets a Si-O pair
// stand at 0.80 Å (half of 1.0 is 0.5) in both orders of the species, and
// fails one at 0.40 Å in both, named with the 1.0 Å entry.
TEST(ClosestOverlap, AnAsymmetricTableJudgesAPairByItsSmallerEntryInEitherRowOrder) {
  const base::Mat3 lat = {{{6.0, 0.0, 0.0}, {0.0, 6.0, 0.0}, {0.0, 0.0, 6.0}}};
  struct Case {
    bool si_first;
    double apart;
    bool overlaps;
  };
  for (const Case c : {Case{true, 0.80, false}, Case{false, 0.80, false}, Case{true, 0.40, true},
                       Case{false, 0.40, true}}) {
    SCOPED_TRACE(::testing::Message() << (c.si_first ? "Si first" : "O first") << ", " << c.apart << " Å");
    // Row Si holds 2.0 for Si-O, row O 1.0 for O-Si; like pairs 2.2 and 2.4.
    const int si = c.si_first ? 0 : 1, o = 1 - si;
    base::Array2<double> dist(2, 2);
    dist(si, si) = 2.2;
    dist(o, o) = 2.4;
    dist(si, o) = 2.0;
    dist(o, si) = 1.0;
    const std::vector<base::Vec3> pos = {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5 + c.apart / 6.0}};
    const auto got = relax::closest_overlap(lat, pos, {1, 1}, dist, Images::periodic);
    ASSERT_EQ(got.has_value(), c.overlaps);
    if (!got) continue;
    EXPECT_NEAR(got->distance, c.apart, 1e-12);
    EXPECT_EQ(got->least, 1.0);
  }
}

// A cell the structure bounds admit but whose planes stand billions of times
// closer than the distances judged (a collapsed layer, a needle): the judge
// gives the exact distance, as quickly as in any cell. Flat and needle cells
// hold each atom one short lattice vector from its own image; in the skewed
// flat cell the short vector is c - a, which puts atoms 1 and 3 half of it
// apart.
TEST(ClosestOverlap, FlatAndNeedleCellsGiveTheExactDistance) {
  struct Case {
    base::Mat3 lat;
    int first, second;
    double distance;
  };
  const Case cases[] = {
      {{{{2e4, 0.0, 0.0}, {0.0, 2e4, 0.0}, {0.0, 0.0, 1e-10}}}, 0, 0, 1e-10},
      {{{{2e4, 0.0, 0.0}, {0.0, 2e4, 0.0}, {0.0, 0.0, 1e-9}}}, 0, 0, 1e-9},
      {{{{2e4, 0.0, 0.0}, {0.0, 2e4, 0.0}, {2e4, 0.0, 1e-10}}}, 0, 2, 5e-11},
      {{{{9e4, 0.0, 0.0}, {0.0, 3e-4, 0.0}, {0.0, 0.0, 3.5e-4}}}, 0, 0, 3e-4},
  };
  const std::vector<base::Vec3> pos = {{0.0, 0.0, 0.0}, {0.25, 0.5, 0.0}, {0.5, 0.0, 0.5}, {0.75, 0.5, 0.25}};
  const base::Array2<double> dist(1, 1, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "expected " << c.distance);
    ASSERT_FALSE(base::structure_fault(c.lat, pos, 4));
    const auto o = relax::closest_overlap(c.lat, pos, {4}, dist, Images::periodic);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->first, c.first);
    EXPECT_EQ(o->second, c.second);
    EXPECT_NEAR(o->distance, c.distance, 1e-6 * c.distance);
  }
}

}  // namespace
