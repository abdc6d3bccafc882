/*
 * Exercises the global store that decides whether a new structure repeats an earlier one. An add
 * call compares its fingerprint with those already kept, reports the verdict through its flag, and
 * appends the fingerprint only when it is new, so nsimilar counts distinct structures. The store
 * outlives a single test, which is why it is emptied around each one and between independent
 * cases.
 */
#include "fingerprint/fingerprints.h"

#include <gtest/gtest.h>

#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/bondcrt.h"
#include "fp_structures.h"
#include "input/inputmodule.h"

namespace {

class FingerprintStore : public ::testing::Test {
 protected:
  void SetUp() override {
    inputmodule::t_input_paras.number_of_species = 2;
    fingerprints::init_store();
  }
  void TearDown() override { fingerprints::init_store(); }
  // The 11 x 2 x 2 entries make 44 values per matrix. Matrices with different base values differ
  // by the same amount in every entry, 0.2 between neighbours in the order test.
  static base::Array3<double> matrix(double base_value) {
    base::Array3<double> m(11, 2, 2);
    for (size_t q = 0; q < m.data.size(); ++q) m.data[q] = base_value + 0.01 * (q % 5);
    return m;
  }
};

}  // namespace

TEST_F(FingerprintStore, StartsEmptyWithoutStorage) {
  EXPECT_EQ(fingerprints::nsimilar, 0);
  // Capacity rather than size is checked: an empty store must not hold memory before the first
  // add.
  EXPECT_EQ(fingerprints::sf1.capacity(), 0u);
  EXPECT_EQ(fingerprints::sf4.capacity(), 0u);
}

TEST_F(FingerprintStore, MatricesStoredInCallOrderAndRepeatsRejected) {
  bool similar = true;
  const auto a = matrix(0.1), b = matrix(0.3), c = matrix(0.5);
  fingerprints::addstructf1(a, similar);
  EXPECT_FALSE(similar);
  fingerprints::addstructf1(b, similar);
  EXPECT_FALSE(similar);
  fingerprints::addstructf1(c, similar);
  EXPECT_FALSE(similar);
  fingerprints::addstructf1(b, similar);
  EXPECT_TRUE(similar);
  EXPECT_EQ(fingerprints::nsimilar, 3);
  ASSERT_EQ(fingerprints::sf1.size(), 3u * 44u);
  // Offset 88 is 2 * 44, the start of the third matrix.
  EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), fingerprints::sf1.begin() + 88));
  // Odd degrees do not enter the distance.
  auto odd = a;
  odd(5, 1, 0) += 0.7;
  fingerprints::addstructf1(odd, similar);
  EXPECT_TRUE(similar);
  EXPECT_EQ(fingerprints::nsimilar, 3);
}

TEST_F(FingerprintStore, MatrixThresholdIsStrict) {
  // One even entry shifted by d: the distance is d in single precision.
  struct Case { double d; bool similar; };
  // The limit lies between 0.0099 and 0.0100001, so the first two cases close in on it from both
  // sides.
  for (Case cs : {Case{0.0099, true}, Case{0.0100001, false}, Case{0.02, false}}) {
    fingerprints::init_store();
    bool similar;
    const auto a = matrix(0.2);
    fingerprints::addstructf1(a, similar);
    auto b = a;
    // Degree 4 is even, so the shift enters the distance.
    b(4, 0, 1) += cs.d;
    fingerprints::addstructf1(b, similar);
    EXPECT_EQ(similar, cs.similar) << cs.d;
    EXPECT_EQ(fingerprints::nsimilar, cs.similar ? 1 : 2) << cs.d;
  }
}

TEST_F(FingerprintStore, TwoNearStoredButApartAreBothRejected) {
  bool similar;
  const auto a = matrix(0.2);
  fingerprints::addstructf1(a, similar);
  auto up = a, down = a;
  up(2, 0, 0) += 0.008;
  down(2, 0, 0) -= 0.008;  // 0.016 from `up`
  // A rejected matrix is not stored, so `down` is measured against `a` alone, 0.008 away.
  fingerprints::addstructf1(up, similar);
  EXPECT_TRUE(similar);
  fingerprints::addstructf1(down, similar);
  EXPECT_TRUE(similar);
  EXPECT_EQ(fingerprints::nsimilar, 1);
}

// The store's CFR test must give the verdict of the reference distance.
TEST_F(FingerprintStore, CfrVerdictMatchesReferenceDistance) {
  base::seed_random(21);
  const auto ref = fptest::rattled_rocksalt(4.2, 1, 0.0);
  std::vector<double> f0, f;
  bondcrt::storecfr(ref.lat, ref.pos, ref.atomid(), f0);
  int seen_similar = 0, seen_new = 0;
  for (double amp : {0.002, 0.01, 0.02, 0.03, 0.04, 0.05, 0.07, 0.1, 0.15}) {
    // Emptying the store makes f0 the only entry, so the verdict on f depends on a single distance
    // that calstrdis can reproduce.
    fingerprints::init_store();
    bool similar;
    fingerprints::addstructf4(f0, similar);
    EXPECT_FALSE(similar);
    const auto c = fptest::rattled_rocksalt(4.2, 1, amp);
    bondcrt::storecfr(c.lat, c.pos, c.atomid(), f);
    // Equal tags keep the distance from being forced to 1.
    const double d = bondcrt::calstrdis(f0, f, 1, 1, 2);
    fingerprints::addstructf4(f, similar);
    EXPECT_EQ(similar, d < 0.075) << "amp " << amp << " distance " << d;
    (similar ? seen_similar : seen_new)++;
  }
  // Both verdicts must occur, or the comparison above would have tried only one side of the limit.
  EXPECT_GT(seen_similar, 0);
  EXPECT_GT(seen_new, 0);
}

TEST_F(FingerprintStore, CfrPolymorphsKeptAndRepeatFound) {
  std::vector<double> rs, cs;
  const auto a = fptest::rocksalt_primitive(2.1), b = fptest::cscl(2.4);
  bondcrt::storecfr(a.lat, a.pos, a.atomid(), rs);
  bondcrt::storecfr(b.lat, b.pos, b.atomid(), cs);
  bool similar;
  fingerprints::addstructf4(rs, similar);
  // This overwrites the flag of the first add; the check below is about the second crystal.
  fingerprints::addstructf4(cs, similar);
  EXPECT_FALSE(similar);
  const auto big = fptest::supercell(a, 2, 2, 2);  // the same crystal again
  std::vector<double> rs8;
  bondcrt::storecfr(big.lat, big.pos, big.atomid(), rs8);
  fingerprints::addstructf4(rs8, similar);
  EXPECT_TRUE(similar);
  EXPECT_EQ(fingerprints::nsimilar, 2);
  // Two species make three pair sections of 400 points, so each structure takes 1200 values.
  EXPECT_EQ(fingerprints::sf4.size(), 2u * 1200u);
}
