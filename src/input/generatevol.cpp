/*
 * Estimates a formula unit's volume by summing one sphere per atom, enlarged by a packing factor.
 * The mode decides whether the radius comes from the table or from the species' own minimum
 * distance.
 */
#include "input/generatevol.h"

#include <array>

namespace inputmodule {
namespace {

// Radii by atomic number 1..98 (index 0 unused), kept as the single-precision
// numbers the volumes were tuned with; 0 marks "not listed" (radius 2.5).
constexpr std::array<float, 99> kRadius = {
    0.0f,
    1.0f,   1.78f,  1.5f,   1.112f, 0.97f,  0.77f,  0.53f,  0.6f,   0.68f,  1.6f,    // 1-10
    1.88f,  1.595f, 1.43f,  1.172f, 1.08f,  1.06f,  1.07f,  1.91f,  2.36f,  1.96f,   // 11-20
    1.51f,  1.46f,  1.36f,  1.25f,  1.3f,   1.24f,  1.25f,  1.243f, 1.275f, 1.379f,  // 21-30
    1.22f,  1.92f,  1.25f,  1.16f,  1.19f,  2.0f,   2.43f,  2.14f,  1.81f,  1.58f,   // 31-40
    1.43f,  1.36f,  0.0f,   1.322f, 1.342f, 1.371f, 1.441f, 1.486f, 1.62f,  1.4f,    // 41-50
    1.439f, 1.44f,  1.36f,  2.2f,   2.62f,  2.17f,  1.86f,  1.81f,  1.82f,  1.81f,   // 51-60
    0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   1.86f,  0.0f,   0.0f,    // 61-70
    1.6f,   1.58f,  1.47f,  1.37f,  1.367f, 1.335f, 1.354f, 1.384f, 1.439f, 1.5f,    // 71-80
    1.71f,  1.746f, 1.55f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   1.79f,   // 81-90
    0.0f,   1.48f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,                    // 91-98
};

constexpr double kFourPi = 12.566370614359172;
// Widened from single precision, so the factor is slightly above 1.2; writing 1.2 directly would
// shift every volume a little.
constexpr double kPacking = static_cast<double>(1.2f);

}  // namespace

double generatevol_radius(int atomic_number) {
  // The range test must come before the table lookup, which does no checking of its own.
  if (atomic_number < 1 || atomic_number > 98) return 2.5;
  const float r = kRadius[static_cast<size_t>(atomic_number)];
  // Atomic number 43 has a 0 entry and so gets 2.5.
  return r == 0.0f ? 2.5 : static_cast<double>(r);
}

void inputmodule_generatevol(int nsp, const std::vector<int>& element_index,
                             const std::vector<int>& number_elements,
                             const base::Array2<double>& distance_atoms, int mode, double& volume) {
  // Cleared before the early return, so the caller's old value never survives.
  volume = 0.0;
  if (nsp < 1 || (mode != 1 && mode != 2)) return;
  for (int i = 0; i < nsp; ++i) {
    // Only the source the mode selects is read; it and number_elements need at least nsp entries.
    const double r =
        mode == 1 ? generatevol_radius(element_index[i]) : 0.5 * distance_atoms(i, i);
    // Two atoms of radius 1 add 2 * 1.2 * 4.18879, about 10.05.
    volume += (static_cast<double>(number_elements[i]) * kPacking) * (kFourPi * r * r * r / 3.0);
  }
}

}  // namespace inputmodule
