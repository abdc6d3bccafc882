// Structure records of the GAP facility: one per structure of config or test,
// holding the cell, atoms, reference values, the periodic neighbour lists, the
// descriptors with their derivatives, and the model's predictions. Also the
// structure-set reader, the neighbour-list builder and the error report with
// predicted.dat.
//
// Indices are 0-based. Stresses are held as stress x volume in eV, components
// XX XY XZ YY YZ ZZ. Descriptor arrays are flat, first index fastest:
// xx(f, i), dxdy(f, i, m, d), strs(a, d, f, i).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mlp/mlpdata.h"

namespace mlp {

struct Neighbor {
  double x = 0, y = 0, z = 0;  // Cartesian position of the periodic image
  double d = 0;                // distance from the centre atom
  int atom = 0;                // atom (0-based) of which it is an image
};

struct atoms {
  std::string symbol;
  base::Vec3 xyz{};
  // One list per species, in the builder's fixed order; grows on demand.
  std::vector<std::vector<Neighbor>> neighbor;
  int count(int k) const { return static_cast<int>(neighbor[k].size()); }
};

struct structure {
  int natoms = 0, nspecies = 0;
  std::vector<atoms> atom;
  std::vector<std::string> symbols;
  std::vector<int> index;  // species (0-based) of each atom
  std::vector<double> mlp_weights;
  std::vector<std::array<int, 2>> pos_index;  // runs of equal symbols, 1-based atom numbers
  base::Mat3 lat{}, recip_lat{};
  std::vector<base::Vec3> pos, force_ref, force_cal, force_cal_mb, force_cal_2b;
  double volume = 0;
  std::array<double, 6> stress_ref{}, stress_cal{}, stress_cal_mb{}, stress_cal_2b{};
  double energy = 0, energy_cal = 0, energy_cal_mb = 0, energy_cal_2b = 0;
  std::vector<double> atomic_energy;
  // Descriptors: ndim components per atom.
  int ndim = 0;
  std::vector<double> xx, dxdy, strs;
  Mat kk, ckm, dedg;

  double& x(int f, int i) { return xx[f + static_cast<size_t>(ndim) * i]; }
  double x(int f, int i) const { return xx[f + static_cast<size_t>(ndim) * i]; }
  size_t dxdy_at(int f, int i, int m, int d) const {
    return f + static_cast<size_t>(ndim) * (i + static_cast<size_t>(natoms) * (m + static_cast<size_t>(natoms) * d));
  }
  size_t strs_at(int a, int d, int f, int i) const {
    return a + 3 * (d + 3 * (f + static_cast<size_t>(ndim) * i));
  }
};

namespace structs {
// Sizes the per-atom arrays from natoms and nspecies.
void ini_structure(structure& s);
// Clears the predictions and counts the observations of the training set.
void ini_at_calc(std::vector<structure>& at, mlp_data_type& data);
// Species numbers, runs of symbols, reciprocal vectors and neighbour lists.
// `where` names the file and structure for messages.
void build_neighbor(structure& s, const mlp_data_type& data, const std::string& where);
// Compares predictions with references (mode 1: two-body, 2: many-body, else
// the sum), prints the three errors and writes predicted.dat. Returns the
// three errors (eV/atom, eV/A, GPa).
std::array<double, 3> get_rmse(std::vector<structure>& at, int mode);
}  // namespace structs

namespace io {
// Reads every structure of `path` (after its count line) into `at`, already
// sized to the count, and builds the neighbour lists.
void read_structure(const std::string& path, std::vector<structure>& at, mlp_data_type& data);
}  // namespace io

}  // namespace mlp
