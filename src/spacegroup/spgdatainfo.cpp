/*
 * Expands the compact source tables into one full record per space group, multiplying the centring
 * translations out into the operation list. The work is done once, on the first call of spacdata,
 * and later calls return the same constant table.
 */
#include "spacegroup/spgdatainfo.h"

#include "spacegroup/tables/spacdata_source.h"

namespace spgdatainfo {

namespace {

// Centring vectors in twelfths, in table order.
struct Centring {
  int n;
  int v[3][3];
};

// (0,0,0) is left out, so n is the number of extra copies of the operation list; a letter without
// a case, such as P, adds none.
Centring centring_vectors(char c) {
  switch (c) {
    case 'A': return {1, {{0, 6, 6}}};
    case 'C':
    case 'M': return {1, {{6, 6, 0}}};
    case 'I': return {1, {{6, 6, 6}}};
    case 'F': return {3, {{0, 6, 6}, {6, 0, 6}, {6, 6, 0}}};
    default: return {0, {}};
  }
}

std::array<spacdata_type, 230> build() {
  std::array<spacdata_type, 230> table{};
  for (int g = 0; g < 230; ++g) {
    const source::GroupSource& src = source::kGroups[g];
    spacdata_type& r = table[g];
    r.nwyc = src.nwyc;
    r.nlattice_points = src.nlattice_points;
    r.centring = src.centring;
    for (int w = 0; w < src.nwyc; ++w) {
      const source::WyckoffSource& ws = source::kWyckoff[src.wyc_offset + w];
      r.multi[w] = ws.multi;
      r.ocflag[w] = ws.ocflag;
      r.coor[w] = {ws.coor[0], ws.coor[1], ws.coor[2]};
    }
    const Centring cen = centring_vectors(src.centring);
    const int nops = src.nops * (cen.n + 1);
    r.symematrix.resize(nops);
    r.tranmatrix.resize(nops);
    for (int c = 0; c <= cen.n; ++c) {
      for (int k = 0; k < src.nops; ++k) {
        const source::OpSource& op = source::kOps[src.op_offset + k];
        const int out = c * src.nops + k;
        // The source keeps W by rows, so reading w[j * 3 + i] into [i][j] gives the transposed
        // form that the record promises.
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) r.symematrix[out][i][j] = op.w[j * 3 + i];
        for (int j = 0; j < 3; ++j) {
          const int shift = c == 0 ? 0 : cen.v[c - 1][j];
          // The sum is wrapped in whole twelfths before the division: 9 + 6 = 15 becomes 3, stored
          // as 0.25.
          r.tranmatrix[out][j] = twelfths_value((op.t[j] + shift) % 12);
        }
      }
    }
  }
  return table;
}

}  // namespace

double twelfths_value(int t12) {
  // Exact in double precision (thirds and sixths included), so that generated
  // crystals keep their group at tight symmetry tolerances.
  return t12 / 12.0;
}

const std::array<spacdata_type, 230>& spacdata() {
  static const std::array<spacdata_type, 230> table = build();
  return table;
}

}  // namespace spgdatainfo
