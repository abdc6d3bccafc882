/*
 * Hands out space-group operations as views into one table, widened from compact integers on the
 * first call, and finds a group's number from its symbol. The table is a function-local static, so
 * the views stay valid until the program ends.
 */
#include "surface/bulk/spacegroup2.h"

#include <string>
#include <vector>

#include "spacegroup/spgdatainfo.h"
#include "surface/bulk/tables/spacegroup2_source.h"
#include "surface/toolkit/xtools.h"

namespace spacegroup2 {
namespace {

struct Tables {
  std::vector<Operation> ops;
  std::array<std::span<const Operation>, 231> group;  // [0] unused
};

const Tables& tables() {
  static const Tables t = [] {
    Tables r;
    r.ops.reserve(source::kNumOpEntries);
    for (int k = 0; k < source::kNumOpEntries; ++k) {
      const auto& e = source::kOpEntries[k];
      Operation op{};
      for (int i = 0; i < 9; ++i) op.rot[i] = e.r[i];
      // Thirds and sixths take the same values as the crystal side's table.
      for (int i = 0; i < 3; ++i) op.tr[i] = spgdatainfo::twelfths_value(e.t[i]);
      r.ops.push_back(op);
    }
    // The views are made after the last push_back, since a reallocation would leave them dangling.
    for (const auto& g : source::kGroupOps)
      r.group[g.number] = std::span<const Operation>(r.ops.data() + g.offset, g.nops);
    return r;
  }();
  return t;
}

}  // namespace

std::span<const Operation> link_index_name(int spg) {
  const Tables& t = tables();
  if (spg < 1 || spg > 230) spg = 1;
  return t.group[spg];
}

int sym_name2index(std::string_view sym) {
  std::string s;
  for (char c : sym)
    if (c != ' ') s.push_back(c);
  xtools::ucase(s);
  if (s.empty()) return -1;
  // Slot g holds the symbol of group g + 1.
  for (int g = 0; g < 230; ++g)
    if (s == source::kSymbols[g]) return g + 1;
  // The extra last slot is a second spelling for group 227.
  if (s == source::kSymbols[230]) return 227;
  return -1;
}

}  // namespace spacegroup2
