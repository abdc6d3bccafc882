// The built-in table of the 230 space groups (read-only, part of the program).
//
// Settings: monoclinic unique axis b cell choice 1; origin choice 2 for the groups
// with two origins; the rhombohedral groups on rhombohedral axes (so primitive).
// Wyckoff entries run from the general position (index 0) down to letter a
// (index nwyc - 1). Operations: the general position of the (0,0,0)+ set, then
// the same list for each further centring vector.
#pragma once
#include <array>
#include <vector>

#include "base/geometry.h"
#include "input/input_checks.h"

namespace spgdatainfo {

inline constexpr int kMaxWyckoff = 27;
static_assert(kMaxWyckoff == inputmodule::kRecordWyckoffSlots, "the input-time memory estimate");
inline constexpr int kMaxOperations = 192;

struct spacdata_type {
  int nwyc = 0;
  int nlattice_points = 0;
  std::array<int, kMaxWyckoff> multi{};
  // 1: the position may carry several orbits; 0: at most one over all species.
  std::array<int, kMaxWyckoff> ocflag{};
  std::array<double, kMaxWyckoff> oc_probability{};  // all 0.0, not read
  // Rotation of operation k stored transposed: symematrix[k][i][j] = W(j, i), so
  // the image of p is p'(j) = sum_i symematrix[k][i][j] p(i) + tranmatrix[k][j].
  // One entry per operation (multi[0] of them).
  std::vector<base::Mat3> symematrix;
  std::vector<base::Vec3> tranmatrix;
  // First coordinate triple of each position, coded: |v| < 1 fixed value,
  // 10 + o: x + o, -10 + o: -x + o, 15: 2x, 20 + o: y + o, -20 + o: -y + o, 30: z.
  std::array<base::Vec3, kMaxWyckoff> coor{};
  char centring = 'P';
};

// Record n - 1 holds space group n (1..230).
const std::array<spacdata_type, 230>& spacdata();

// The table's value of a translation given in twelfths, exact in double precision.
double twelfths_value(int t12);

}  // namespace spgdatainfo
