// Evaluation of a fitted many-body GAP model as a force field on one periodic
// structure: the neighbour table (every image within the 6 A cut-off), the
// weighted atom-centred symmetry-function descriptors with their position and
// strain derivatives, the kernel against the sparse set, and from them the
// energy, the forces and the stress.
//
// The element weights and the symmetry-function table are read from the model
// file on every call (the model file must stay readable during a relaxation);
// the sparse set, length scales and coefficients come from the `ff_model`
// loaded once by `fgap_init`. Owns `ff_result` and `ff_descriptors` (0-based,
// flat arrays with the first index fastest).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mlp/ff_model.h"

namespace mlp::ff {

// Result of one evaluation.
struct ff_result {
  double energy = 0.0;                 // eV, sum of the atomic energies
  std::vector<base::Vec3> force;       // eV/A, one per atom
  // GPa: -(dE/d strain) / V, components (1,1), (1,2), (1,3), (2,2), (2,3), (3,3).
  std::array<double, 6> stress{};
  double variance = 0.0;               // mean per-atom variance (1.0 per atom: see fgap_calc)
};

// Descriptor of a structure in the force field's own frame:
//   xx(d, i)            descriptor component d of atom i, d < des_len
//   dxdy(d, i, m, c)    derivative of xx(d, i) by coordinate c of atom m
//   strs(a, c, d, i)    strain derivative of xx(d, i)
// Row f < nsf holds the plain sum of table entry f, row f + nsf the same terms
// times the neighbours' element weights.
struct ff_descriptors {
  int nat = 0, des_len = 0;
  std::vector<double> xx, dxdy, strs;
  size_t x_at(int d, int i) const { return d + static_cast<size_t>(des_len) * i; }
  size_t dxdy_at(int d, int i, int m, int c) const {
    return d + static_cast<size_t>(des_len) * (i + static_cast<size_t>(nat) * (m + static_cast<size_t>(nat) * c));
  }
  size_t strs_at(int a, int c, int d, int i) const {
    return a + 3 * (c + 3 * (d + static_cast<size_t>(des_len) * i));
  }
};

// Neighbour table, weights and descriptors of the structure (`species` holds
// atomic numbers, `pos` Cartesian A, `lat` rows = lattice vectors) from the
// species and function blocks of the model file `path`. With `lgrad` false
// dxdy and strs come back zero. A missing model file writes
// "gap_parameters file does not exist!" framed and stops (status 1); a short file, or
// an atom whose element has no species line in it, is a framed error naming
// the file or the element. The table grows to any number of neighbours.
void fcar2wacsf(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                int des_len, double rcut, bool lgrad, ff_descriptors& out,
                const std::string& path = "gap_parameters");

// Energy, forces and stress of the structure on the loaded model. The model
// file `path` is read again for the element weights and the function table
// (see fcar2wacsf for its errors). `out` is resized to the atom count. The
// variance is the mean of 1 - k.Q.k over the atoms with Q = 0 (no variance
// matrix is fitted), i.e. 1.0 for any structure with atoms and 0.0 without.
// Two atoms at one position, or a cell of zero, non-finite or vanishing
// thickness, give NaN energy, forces, stress and variance: such a point has no
// energy and a caller must not accept it.
void fgap_calc(const ff_model& model, const std::vector<int>& species, const base::Mat3& lat,
               const std::vector<base::Vec3>& pos, ff_result& out,
               const std::string& path = "gap_parameters");

}  // namespace mlp::ff
