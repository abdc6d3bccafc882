// The point groups of the cluster generators: 31 groups (25 crystallographic
// ones and six with five-fold axes), each the complete list of its operations
// in a fixed order. The order matters: a seed point's images are taken in this
// order and a species that runs short keeps only the first merged images.
//
// Slots are the users' numbers 1..31 (the member's space_group field of a
// cluster); pgdata[slot - 1] is the group. Matrices act on column vectors,
// p' = A p. Entries are the rounded cosines and sines held in single precision,
// so the lists are closed and orthogonal only to a few 1e-4; images that should
// coincide are joined by the cluster merging, never compared exactly.
#pragma once
#include <span>
#include <string_view>

#include "base/geometry.h"

namespace pointgroup {

inline constexpr int kGroups = 31;

struct pgdata_type {
  std::string_view pgname;
  int nop = 0;
  std::span<const base::Mat3> oper;  // nop matrices, identity first
};

// The group of slot (1..31).
const pgdata_type& group(int slot);
// The slot whose name equals name (case-sensitive, trailing blanks ignored); 0 when none does.
int find_slot(std::string_view name);
// Image of p under operation k (0-based) of the group of slot.
base::Vec3 image(int slot, int k, const base::Vec3& p);

}  // namespace pointgroup
