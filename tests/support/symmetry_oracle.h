// Independent oracle for the symmetry of a generated crystal: spglib must find
// every operation of the requested space group (so its group is that group or a
// supergroup) at the given tolerance.
#pragma once
#include <spglib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/basemath.h"
#include "base/geometry.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/unit2prim.h"

namespace testing_support {

// Empty when spglib finds every operation of `group` in the primitive crystal
// (lat rows, fractional positions, species numbers types); otherwise what is
// missing. Makes `group` the current group.
inline std::string symmetry_fault(int group, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                                  const std::vector<int>& types, double symprec = 1e-3) {
  const int natom = static_cast<int>(types.size());
  if (static_cast<int>(pos.size()) < natom) return "fewer positions than atoms";
  double lattice[3][3];  // spglib takes the lattice vectors as columns
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = lat[j][i];
  std::vector<double> posbuf(3 * static_cast<size_t>(natom));
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j < 3; ++j) posbuf[3 * i + j] = pos[i][j];
  auto* position = reinterpret_cast<double(*)[3]>(posbuf.data());
  char symbol[11] = {};
  const int found = spg_get_international(symbol, lattice, position, types.data(), natom, symprec);
  if (found <= 0) return "spglib finds no space group";
  const int max_ops = 192 * natom;
  std::vector<int> rot(9 * static_cast<size_t>(max_ops));
  std::vector<double> tra(3 * static_cast<size_t>(max_ops));
  const int nops = spg_get_symmetry(reinterpret_cast<int(*)[3][3]>(rot.data()),
                                    reinterpret_cast<double(*)[3]>(tra.data()), max_ops, lattice, position,
                                    types.data(), natom, symprec);
  if (nops <= 0) return "spglib finds no operation";
  spgmodule::get_spg_info(group);
  base::Mat3 l, t;
  centring_tables(spgmodule::spgdata.centring, l, t);
  const base::Mat3 tinv = base::transpose(l);
  for (size_t k = 0; k < spgmodule::spgdata.pgop.size(); ++k) {
    // The operation in the primitive basis.
    const base::Mat3 w = base::transpose(spgmodule::spgdata.pgop[k]);
    const base::Mat3 wp = base::matmul(base::matmul(t, w), tinv);
    int r[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        r[3 * i + j] = static_cast<int>(std::lround(wp[i][j]));
        if (std::fabs(wp[i][j] - r[3 * i + j]) > 1e-9) return "operation not integral in the primitive basis";
      }
    base::Vec3 tp{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) tp[i] += t[i][j] * spgmodule::spgdata.tgop[k][j];
    bool match = false;
    for (int o = 0; o < nops && !match; ++o) {
      if (!std::equal(r, r + 9, rot.begin() + 9 * o)) continue;
      bool same = true;
      for (int i = 0; i < 3; ++i) {
        double d = tp[i] - tra[3 * o + i];
        d -= std::round(d);
        same = same && std::fabs(d) < 2e-3;
      }
      match = same;
    }
    if (!match)
      return "operation " + std::to_string(k + 1) + " of group " + std::to_string(group) +
             " missing; spglib found " + std::to_string(found) + " (" + symbol + ")";
  }
  return {};
}

}  // namespace testing_support
