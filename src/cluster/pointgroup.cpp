/*
 * Turns the static tables of names and matrices into one lookup table, built once at program
 * start, through which groups are found by slot or name and applied to points.
 */
#include "cluster/pointgroup.h"

#include <array>
#include <iterator>

namespace pointgroup {
namespace {

struct GroupHead {
  const char* name;
  int nop;
  int offset;
};

#include "cluster/tables/pointgroup_table.inc"

static_assert(std::size(kGroupHeads) == kGroups);

std::array<pgdata_type, 31> make_table() {
  std::array<pgdata_type, 31> t{};
  // Each span points into kOperations, offset to the group's first matrix, so the table owns no
  // matrices.
  for (size_t s = 0; s < t.size(); ++s)
    t[s] = {kGroupHeads[s].name, kGroupHeads[s].nop,
            std::span<const base::Mat3>(kOperations + kGroupHeads[s].offset, static_cast<size_t>(kGroupHeads[s].nop))};
  return t;
}

const std::array<pgdata_type, 31> kTable = make_table();

}  // namespace
}  // namespace pointgroup

namespace pointgroup {

// The slot is not checked here: callers must pass 1 to 31, since the 0 that find_slot may return
// lies outside the table.
const pgdata_type& group(int slot) { return kTable[static_cast<size_t>(slot - 1)]; }

int find_slot(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (int s = 1; s <= kGroups; ++s)
    if (kTable[static_cast<size_t>(s - 1)].pgname == name) return s;
  return 0;
}

base::Vec3 image(int slot, int k, const base::Vec3& p) {
  const base::Mat3& a = group(slot).oper[static_cast<size_t>(k)];
  return {a[0][0] * p[0] + a[0][1] * p[1] + a[0][2] * p[2], a[1][0] * p[0] + a[1][1] * p[1] + a[1][2] * p[2],
          a[2][0] * p[0] + a[2][1] * p[1] + a[2][2] * p[2]};
}

}  // namespace pointgroup
