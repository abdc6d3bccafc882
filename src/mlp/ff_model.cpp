/*
 * Loads the fitted model from its parameter file and supplies pieces for evaluating it: species
 * runs, the kernel between descriptor sets and reciprocal vectors. fgap_init fills an ff_model,
 * whose two sizes fix how many values are read after them; the other functions keep no state and
 * work on their arguments alone.
 */
#include "mlp/ff_model.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "base/files.h"

namespace mlp::ff {

void fgap_init(ff_model& model, const std::string& path) {
  if (!base::input_exists(path)) base::fatal("gap_parameters file does not exist!");
  std::istringstream in = base::open_input(path);
  textio::RecordSource src(in);
  auto bad = [&](const std::string& why) {
    base::fatal("ERROR: model file '" + path + "' " + why + " (line " + std::to_string(src.records_read()) + ")");
  };
  try {
    std::string line;
    auto skip = [&](int n) {
      for (int i = 0; i < n; ++i)
        if (!src.next_record(line)) bad("ends early");
    };
    int nspec = 0, nsf = 0;
    textio::ListRead{src}(nspec);
    if (nspec < 0) bad("has a negative species count");
    skip(nspec);
    textio::ListRead{src}(nsf);
    if (nsf < 0) bad("has a negative symmetry-function count");
    skip(nsf);
    int ns = 0, nd = 0;
    textio::ListRead{src}(ns, nd);
    // Checked before the sizes reach assign, where a negative int would turn into a huge unsigned
    // length.
    if (ns < 0 || nd < 0) bad("has negative model sizes");
    model.nsparsex = ns;
    model.des_len = nd;
    model.mm.resize(ns, nd);
    model.theta.assign(nd, 0.0);
    model.coeff.assign(ns, 0.0);
    skip(3);
    auto read_row = [&](auto&& at, int n) {
      // An empty row takes no record from the file.
      if (n == 0) return;
      textio::ListRead r(src);
      for (int k = 0; k < n; ++k)
        if (!r.read(at(k))) bad("has a missing value");
    };
    read_row([&](int k) -> double& { return model.theta[k]; }, nd);
    for (int i = 0; i < ns; ++i) read_row([&](int k) -> double& { return model.mm(i, k); }, nd);
    read_row([&](int k) -> double& { return model.coeff[k]; }, ns);
  } catch (const textio::ReadError&) {
    bad("is short or holds text where a number belongs");
  }
}

species_table set_elements(const std::vector<int>& nat) {
  species_table t;
  const auto& table = gap_constants::atsym();
  for (size_t i = 0; i < nat.size(); ++i) {
    if (nat[i] < 1 || nat[i] > static_cast<int>(table.size()))
      base::fatal("ERROR: atomic number " + std::to_string(nat[i]) + " is outside the element table");
    // Testing i == 0 first keeps nat[i - 1] in range and guarantees an entry for back(). Numbers
    // 29, 29, 8, 29 give three runs with counts 2, 1, 1.
    if (i == 0 || nat[i] != nat[i - 1]) {
      t.gap_species.push_back(table[nat[i] - 1]);
      t.gap_natoms.push_back(0);
    }
    ++t.gap_natoms.back();
  }
  return t;
}

void get_cov(int nx, int ny, const Mat& xx, const Mat& yy, const std::vector<double>& theta, Mat& cov) {
  const int d = xx.cols;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      double s = 0.0;
      for (int k = 0; k < d; ++k) {
        // A difference of one length scale in a single component gives s = 1 and a covariance of
        // exp(-0.5), about 0.61; equal descriptors give 1.
        const double t = (xx(i, k) - yy(j, k)) / theta[k];
        s += t * t;
      }
      cov(i, j) = std::exp(-0.5 * s);
    }
}

base::Mat3 recipvector(const base::Mat3& lat) {
  // Columns of lat are c1, c2, c3; result columns c2 x c3, c3 x c1, c1 x c2.
  auto col = [&](int j) { return base::Vec3{lat[0][j], lat[1][j], lat[2][j]}; };
  auto cross = [](const base::Vec3& a, const base::Vec3& b) {
    return base::Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const base::Vec3 c1 = col(0), c2 = col(1), c3 = col(2);
  // Set as columns of out, these form the cofactor matrix of lat, whose rows are equally the cross
  // products of the rows of lat. Row n of the result therefore belongs to the lattice vector in
  // row n.
  const base::Vec3 r[3] = {cross(c2, c3), cross(c3, c1), cross(c1, c2)};
  // The absolute value keeps the divisor positive, so a left-handed cell gives vectors of reversed
  // sign. For a cube of edge 2 each cross product has length 4 and v = 8, hence 4 / 8 *
  // 6.283185308 = 3.141592654.
  const double v = std::fabs(c1[0] * r[0][0] + c1[1] * r[0][1] + c1[2] * r[0][2]);
  base::Mat3 out{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) out[i][j] = r[j][i] / v * 6.283185308;
  return out;
}

}  // namespace mlp::ff
