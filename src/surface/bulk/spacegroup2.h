// The surface mode's space-group operations: the general positions of the 230
// groups (origin choice 1 for the two-origin groups, monoclinic unique axis b
// cell choice 1, rhombohedral groups on rhombohedral axes), centred groups in
// the primitive basis of xtools::con2prim_matrix, and the Hermann-Mauguin
// symbol lookup. Owns the constant tables (built once from the generated
// source in tables/); callers get read-only views.
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "base/geometry.h"

namespace spacegroup2 {

// One operation x' = R x + t; `rot` holds the rows of R one after the other.
struct Operation {
  std::array<double, 9> rot;
  base::Vec3 tr;
  base::Vec3 apply(const base::Vec3& p) const {
    return {rot[0] * p[0] + rot[1] * p[1] + rot[2] * p[2] + tr[0],
            rot[3] * p[0] + rot[4] * p[1] + rot[5] * p[2] + tr[1],
            rot[6] * p[0] + rot[7] * p[1] + rot[8] * p[2] + tr[2]};
  }
};

// Operations of group `spg` (identity first); a number outside 1..230 gives
// group 1. No copy, no allocation after the first call.
std::span<const Operation> link_index_name(int spg);

// Group number of a Hermann-Mauguin symbol (blanks removed, upper-cased), or
// -1 when it matches no accepted form.
int sym_name2index(std::string_view sym);

}  // namespace spacegroup2
