/*
 * Checks the cell volume guessed from a composition, which is 1.2 times the summed sphere volumes
 * of its atoms, with radii from a built-in table in mode 1 and from the species' own distances in
 * mode 2.
 */
#include "input/generatevol.h"

#include <gtest/gtest.h>

#include <cmath>

using inputmodule::inputmodule_generatevol;

namespace {
double guess(const std::vector<int>& z, const std::vector<int>& n, int mode,
             const base::Array2<double>& d = {}) {
  // No volume is negative, so a result of 0.0 shows that the call itself set v.
  double v = -1;
  inputmodule_generatevol(static_cast<int>(z.size()), z, n, d, mode, v);
  return v;
}
constexpr double k43pi = 4.0 / 3.0 * 3.141592653589793;
}  // namespace

TEST(VolumeGuess, BuiltInRadii) {
  // SiO2 with the single-precision 1.2, 1.172 and 0.6.
  const double si = 1.172f, o = 0.6f, p = 1.2f;
  EXPECT_NEAR(guess({14, 8}, {1, 2}, 1), p * k43pi * (si * si * si + 2 * o * o * o), 1e-12);
  EXPECT_NE(si, 1.172);  // the widened single differs from the decimal
  EXPECT_NEAR(guess({14, 8}, {1, 2}, 1), 10.2634, 1e-4);
  // Unlisted numbers (Tc, lanthanides, actinides) and numbers past 98 use 2.5.
  const double big = p * k43pi * 2.5 * 2.5 * 2.5;
  for (int z : {43, 61, 67, 69, 70, 84, 89, 91, 93, 98, 99, 110, 115, 0})
    EXPECT_NEAR(guess({z}, {1}, 1), big, 1e-12) << z;
  EXPECT_EQ(inputmodule::generatevol_radius(2), static_cast<double>(1.78f));
  EXPECT_EQ(inputmodule::generatevol_radius(2), 1.7799999713897705);
  EXPECT_EQ(inputmodule::generatevol_radius(92), static_cast<double>(1.48f));
  EXPECT_EQ(inputmodule::generatevol_radius(68), static_cast<double>(1.86f));
  EXPECT_EQ(inputmodule::generatevol_radius(1), 1.0);
}

TEST(VolumeGuess, SelfDistancesAndDegenerateInput) {
  // The off-diagonal 9.0 would show up in the sum if a distance between unlike species were used.
  base::Array2<double> d(2, 2, 9.0);
  d(0, 0) = 2.0;
  d(1, 1) = 3.0;
  EXPECT_NEAR(guess({26}, {4}, 2, d), 4 * static_cast<double>(1.2f) * k43pi, 1e-12);
  // Each radius is half the diagonal entry: 2.0 gives 1.0 for the first species, 3.0 gives 1.5 for
  // the second.
  EXPECT_NEAR(guess({26, 8}, {1, 3}, 2, d),
              static_cast<double>(1.2f) * k43pi * (1.0 + 3 * 1.5 * 1.5 * 1.5), 1e-12);
  EXPECT_EQ(guess({}, {}, 1), 0.0);
  // Modes other than 1 and 2 yield zero even for a valid composition.
  EXPECT_EQ(guess({14}, {1}, 3), 0.0);
  EXPECT_EQ(guess({14}, {1}, 0), 0.0);
}
