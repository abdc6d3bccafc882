// Gaussian-process core of the GAP facility: the squared-exponential kernel
// on descriptor vectors, covariance of two descriptor sets, length scales from
// a set, column/row scaling by inverse noise, the sparse solve, the unused
// two-body kernel, and the observation vector of a training set.
// Keeps no state besides the sizes of the last solve.
#pragma once
#include <vector>

#include "mlp/mlpdata.h"
#include "mlp/structure.h"

namespace mlp::gpr_base {

// Sizes of the last solve (sparse environments, observations).
extern int n_globalsparsex, n_globaly;

// alpha = (cmm + cmo cmo^T)^-1 cmo lamdaobe, with cmo already scaled by the inverse noise.
// Returns false when the inverse failed its check (alpha is then not usable).
bool gpr(const Mat& cmm, const Mat& cmo, const std::vector<double>& lamdaobe,
         std::vector<double>& alpha);
// delta^2 exp(-0.5 sum ((x_c - y_c)/theta_c)^2) over the d entries; y may be strided.
double covariance_mb(double delta, const double* x, const double* y, int ystride,
                     const double* theta, int d);
// cov(i, j) = delta exp(-0.5 sum_c ((xx(i,c) - yy(j,c))/theta_c)^2); one descriptor per row.
void get_cov(double delta, const Mat& xx, const Mat& yy, const std::vector<double>& theta, Mat& cov);
// theta_c = population variance of column c of x plus 1.
void gap_set_theta(const Mat& x, int n, std::vector<double>& theta);
// a <- a diag(w) over the first w.size() columns.
void matmuldiag_t(Mat& a, const std::vector<double>& w);
// a <- diag(w) a over the first w.size() rows.
void matmuldiag(const std::vector<double>& w, Mat& a);
// (sum x^2 / n + 1) - (sum x / n)^2.
double my_cov(const std::vector<double>& x);
double covariance_2b(double delta, double r1, double r2, double theta, const mlp_data_type& data);
double dcovdx_2b(double delta, double r1, double r2, double theta, const mlp_data_type& data);

// Observation vectors of the training set (energy, forces atom by atom, stresses).
void set_gpr_ob(const std::vector<structure>& at, mlp_data_type& data);
// Residuals left by the two-body model (many-body vector) and by the many-body model.
void set_gpr_ob_mb(const std::vector<structure>& at, mlp_data_type& data);
void set_gpr_ob_2b(const std::vector<structure>& at, mlp_data_type& data);

}  // namespace mlp::gpr_base
