/*
 * Provides the squared-exponential kernels, the linear solve for the sparse weights and the vector
 * of observations that a fit has to reproduce. gpr() takes a covariance of the sparse set and a
 * cross covariance already scaled by matmuldiag_t, and its right-hand side must carry the same
 * weights. The many-body vector runs structure by structure as energy, forces, then stresses if
 * they are used, and the columns of the cross covariance must follow that order. State left
 * between calls is limited to the two sizes that gpr() records.
 */
#include "mlp/gpr_base.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "base/textio.h"
#include "mlp/mlpmath.h"

namespace mlp::gpr_base {

int n_globalsparsex = 0, n_globaly = 0;

bool gpr(const Mat& cmm, const Mat& cmo, const std::vector<double>& lamdaobe,
         std::vector<double>& alpha) {
  n_globalsparsex = std::max(0, cmo.rows);
  n_globaly = std::max(0, cmo.cols);
  const int n = n_globalsparsex, m = n_globaly;
  Mat tmm(n, n), qmm(n, n), invqmm(n, n);
  // The transpose is formed explicitly because both factors go into matmul_real as 'N'; tmm then
  // holds cmo cmo^T, n by n however many observations there are.
  Mat cmot(m, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) cmot(j, i) = cmo(i, j);
  math::matmul_real(cmo, cmot, 'N', 'N', tmm);
  for (size_t k = 0; k < qmm.v.size(); ++k) qmm.v[k] = tmm.v[k] + cmm.v[k];
  tmm = Mat();
  double s = std::numeric_limits<double>::lowest();
  for (double v : qmm.v) s = std::max(s, v);
  // Dividing by the largest entry before inverting is undone afterwards, since (q / s)^-1 = s
  // q^-1: for the single entry 4 the scaled inverse is 1, and times 1 / s it is 0.25.
  for (double& v : qmm.v) v /= s;
  const bool inverted = math::my_inverse(n, qmm, invqmm);
  qmm = Mat();
  const double rs = 1.0 / s;
  for (double& v : invqmm.v) v *= rs;
  Mat tobe(m, 1), t(n, 1), talpha(n, 1);
  for (int i = 0; i < m; ++i) tobe(i, 0) = lamdaobe[i];
  math::matmul_real(cmo, tobe, 'N', 'N', t);
  math::matmul_real(invqmm, t, 'N', 'N', talpha);
  // alpha is filled even after a failed inversion, so the returned flag has to be checked before
  // it is used.
  alpha.assign(n, 0.0);
  for (int i = 0; i < n; ++i) alpha[i] = talpha(i, 0);
  return inverted;
}

double covariance_mb(double delta, const double* x, const double* y, int ystride,
                     const double* theta, int d) {
  double sum = 0.0;
  for (int c = 0; c < d; ++c) {
    // Component c of y is read at c times ystride, so a stride of 1 means a contiguous vector;
    // theta must have no zero entry.
    const double t = (x[c] - y[static_cast<size_t>(c) * ystride]) / theta[c];
    sum += t * t;
  }
  return delta * delta * std::exp(-0.5 * sum);
}

void get_cov(double delta, const Mat& xx, const Mat& yy, const std::vector<double>& theta, Mat& cov) {
  const int nx = xx.rows, ny = yy.rows, d = xx.cols;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      // cov is written by index without being resized, so the caller must have made it at least
      // xx.rows by yy.rows.
      double t = 0.0;
      for (int c = 0; c < d; ++c) {
        const double u = (xx(i, c) - yy(j, c)) / theta[c];
        t += u * u;
      }
      cov(i, j) = std::exp(-0.5 * t) * delta;
    }
}

void gap_set_theta(const Mat& x, int n, std::vector<double>& theta) {
  std::fill(theta.begin(), theta.end(), 0.0);
  const double rn = static_cast<double>(n);
  for (int c = 0; c < x.cols && c < static_cast<int>(theta.size()); ++c) {
    double sq = 0.0, s = 0.0;
    for (int i = 0; i < n; ++i) sq += x(i, c) * x(i, c);
    for (int i = 0; i < n; ++i) s += x(i, c);
    const double mean = s / rn;
    // The added 1 keeps a constant column from giving a zero length scale. For the values 1 and 3
    // the mean square is 5 and the mean 2, so theta is 6 - 4 = 2.
    theta[c] = (sq / rn + 1.0) - mean * mean;
  }
}

void matmuldiag_t(Mat& a, const std::vector<double>& w) {
  // The loop ends at the shorter of w and the columns; surplus columns stay unscaled.
  for (size_t j = 0; j < w.size() && static_cast<int>(j) < a.cols; ++j)
    for (int i = 0; i < a.rows; ++i) a(i, static_cast<int>(j)) *= w[j];
}

void matmuldiag(const std::vector<double>& w, Mat& a) {
  for (size_t i = 0; i < w.size() && static_cast<int>(i) < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) a(static_cast<int>(i), j) *= w[i];
}

double my_cov(const std::vector<double>& x) {
  const double n = static_cast<double>(x.size());
  double sq = 0.0, s = 0.0;
  for (double v : x) sq += v * v;
  for (double v : x) s += v;
  return (sq / n + 1.0) - (s / n) * (s / n);
}

double covariance_2b(double delta, double r1, double r2, double theta, const mlp_data_type& data) {
  const double u = (r1 - r2) / theta;
  return delta * delta * std::exp(-0.5 * u * u) * math::fcut_ij(r1, data) * math::fcut_ij(r2, data);
}

double dcovdx_2b(double delta, double r1, double r2, double theta, const mlp_data_type& data) {
  const double u = (r1 - r2) / theta;
  // Product rule in r1: the slope of the exponential times the cutoff, plus the exponential times
  // the cutoff's slope. The factor for r2 is constant.
  return math::fcut_ij(r2, data) * delta * delta * std::exp(-0.5 * u * u) *
         (-(r1 - r2) / (theta * theta) * math::fcut_ij(r1, data) + math::dfcut_ij(r1, data));
}

namespace {

// natoms times this value is taken off the total energy in both two-body vectors, so energies
// fitted to obe are relative to it.
constexpr double kEnergyPerAtom2b = -90.04052734375;

void fill_mb(const std::vector<structure>& at, mlp_data_type& data, bool residual) {
  // k runs on through all structures: one with 2 atoms takes 13 entries with stresses and 7
  // without. ob must already be large enough.
  size_t k = 0;
  for (const structure& s : at) {
    data.ob[k++] = s.energy - (residual ? s.energy_cal_2b : 0.0);
    for (int a = 0; a < s.natoms; ++a)
      for (int c = 0; c < 3; ++c)
        data.ob[k++] = s.force_ref[a][c] - (residual ? s.force_cal_2b[a][c] : 0.0);
    if (data.lstress)
      for (int c = 0; c < 6; ++c) data.ob[k++] = s.stress_ref[c] - (residual ? s.stress_cal_2b[c] : 0.0);
  }
}

}  // namespace

void set_gpr_ob(const std::vector<structure>& at, mlp_data_type& data) {
  // A vector is filled here only when exactly one of the two training flags is set.
  if (data.ltrain_mb && !data.ltrain_2b) {
    fill_mb(at, data, false);
  } else if (!data.ltrain_mb && data.ltrain_2b) {
    for (size_t s = 0; s < at.size(); ++s) data.obe[s] = at[s].energy - at[s].natoms * kEnergyPerAtom2b;
  }
  std::cout << " Number of structures/energy/stress:" << textio::free_int(data.nstruct)
            << textio::free_int(data.nstruct) << textio::free_int(data.nstress_obs) << '\n'
            << " Number of atoms/forces:" << textio::free_int(data.natoms_total)
            << textio::free_int(data.nforce_obs) << '\n'
            << " Number of Observable variables:" << textio::free_int(data.nobs) << '\n';
}

void set_gpr_ob_mb(const std::vector<structure>& at, mlp_data_type& data) {
  // Old contents need no clearing when the size fits, because fill_mb assigns the entries rather
  // than adding to them.
  if (static_cast<int>(data.ob.size()) != data.nobs) data.ob.assign(data.nobs, 0.0);
  fill_mb(at, data, true);
}

void set_gpr_ob_2b(const std::vector<structure>& at, mlp_data_type& data) {
  data.nstruct = static_cast<int>(at.size());
  if (data.obe.size() != at.size()) data.obe.assign(at.size(), 0.0);
  for (size_t s = 0; s < at.size(); ++s)
    data.obe[s] = (at[s].energy - at[s].energy_cal_mb) - at[s].natoms * kEnergyPerAtom2b;
}

}  // namespace mlp::gpr_base
