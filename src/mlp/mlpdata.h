// Settings and tables of the machine-learning potential (GAP) facility:
// the key record read from input.dat, the symmetry-function table of neural.in,
// the fixed element table with its built-in weights, and the readers of
// input.dat, neural.in and the structure sets config/test.
//
// Conventions: containers are 0-based (species k of nameofatoms is entry k-1);
// element symbols are 2-character texts, blank-padded on the right and compared
// exactly. Dense matrices (`Mat`) are column-major, leading dimension = rows, as
// LAPACK and BLAS take them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mlp {

// Column-major dense matrix, 0-based.
struct Mat {
  int rows = 0, cols = 0;
  std::vector<double> v;
  Mat() = default;
  Mat(int r, int c) { resize(r, c); }
  void resize(int r, int c) {
    rows = r > 0 ? r : 0;
    cols = c > 0 ? c : 0;
    v.assign(static_cast<size_t>(rows) * cols, 0.0);
  }
  double& operator()(int i, int j) { return v[i + static_cast<size_t>(j) * rows]; }
  double operator()(int i, int j) const { return v[i + static_cast<size_t>(j) * rows]; }
  double* data() { return v.data(); }
  const double* data() const { return v.data(); }
};

// The facility's keys and the counts and observations of the training set.
struct mlp_data_type {
  int nsparse_2b = 100;
  double delta_2b = 2.35, theta_2b = 1.0;
  double sigma_e_2b = 1.0, sigma_f_2b = 1.0, sigma_s_2b = 1.0;
  bool ltrain_2b = false;
  int nsparse_mb = 300;
  double sparsecut = 1.0, sigma_atom = 1.6;
  int isparse = 2;
  double sigmae = 0.01, sigmaf = 0.1, sigmas = 1.0;
  double delta_mb = 1.0;
  bool ltrain_mb = true, lstress = true;
  int numberofspecies = 1, npairs = 0;
  double sigma_jitter = 0.0;
  double rcut = 6.0, rmin = 0.5, d_width = 1.0;
  std::vector<std::string> elements;      // 2-character symbols
  std::vector<double> elements_weight;    // given, or the built-in weight in use
  bool weights_given = false;
  std::vector<int> elements_count;
  int ncross = 3;
  std::vector<int> interaction_mat;       // numberofspecies^2, row-major
  int nstruct = 0, nforce_obs = 0, nstress_obs = 0, natoms_total = 0, nobs = 0;
  std::vector<double> obe, ob;
  // Switches of the run (keys ltrain / ltest).
  bool ltrain = true, ltest = true;
};

struct sf_type {
  int ftype = 0;
  double param1 = 0.0, param2 = 0.0;
};

struct acsf_type {
  int nsf = 0;
  double acsf_header = 0.0;
  std::vector<sf_type> sf;
};

namespace gap_constants {
inline constexpr int kNumSymbols = 107;
// The 107 symbols, 2 characters each, in atomic-number order (then Ha, D, X).
const std::vector<std::string>& atsym();
// Pads or cuts a symbol to its 2-character form.
std::string sym2(std::string_view s);
// 1..107, or 0 for a symbol outside the table.
int get_atom_number(std::string_view symbol);
// Adds 1 to elements_count(k) for every element equal to the symbol.
void get_elements_count(mlp_data_type& data, std::string_view symbol);
// The given weight of the symbol (last equal entry wins); weight unchanged when none.
void get_read_weights(const mlp_data_type& data, std::string_view symbol, double& weight);
// The built-in weight; weight unchanged (and false returned) for a symbol outside the table.
bool get_default_weights(std::string_view symbol, double& weight);
}  // namespace gap_constants

namespace io {
// Lower-cases A-Z in the first `length` characters.
std::string u2l(std::string_view text, int length);
// Reads the keys from `path` (input.dat) into data; refuses inconsistent input
// with a framed error naming the key.
void read_input(mlp_data_type& data, const std::string& path = "input.dat");
void read_acsf(const std::string& path, acsf_type& table);
// The first value of a structure set (the number of structures).
int read_count(const std::string& path);
}  // namespace io

}  // namespace mlp
