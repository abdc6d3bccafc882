// The many-body GAP model: its record, the set-up of a fit, the atom-centred
// symmetry-function descriptor with position and strain derivatives, sparse
// selection, training covariance and coefficient solve, the model file
// gap_parameters, and the prediction of one structure.
// The model record owns the sparse set, length scales, noise weights,
// covariances and coefficients; structures own their descriptors.
#pragma once
#include <string>
#include <vector>

#include "mlp/mlpdata.h"
#include "mlp/structure.h"

namespace mlp {

struct gap_model_type {
  int nsparse = 0, ndim = 0, nobs_model = 0, sparse_method = 0;
  double delta = 0, sparse_cut = 0, atom_sigma = 0;
  double sigma_e = 0, sigma_f = 0, sigma_s = 0;
  std::vector<double> lamda, lamdaobe;
  Mat cmm;
  Mat cmo;      // nsparse x nobs_model
  Mat sparsex;  // nsparse x ndim, one environment per row
  std::vector<double> coeff;
  std::vector<double> theta;
};

namespace gpr_mb {

// The most selection passes the sparse scan makes before giving up.
inline constexpr int kMaxSparsePasses = 200;

// Set-up of a fit: neural.in, settings block, descriptors of every structure
// (parallel), sparse set and inverse-noise weights.
void gap_ini_mb(gap_model_type& model, std::vector<structure>& at, acsf_type& table,
                const mlp_data_type& data, const std::string& neural_in = "neural.in");
// Descriptors of one structure (allocates and fills xx, dxdy, strs).
void car2acsf(structure& s, const gap_model_type& model, const acsf_type& table,
              const mlp_data_type& data);
// Sparse environments, length scales and their covariance.
void gap_sparse(gap_model_type& model, const std::vector<structure>& at, const mlp_data_type& data);
// Covariance of one sparse descriptor with the observations of one structure
// (3N + 7 values: energy, forces atom by atom, six stresses).
void new_cov(double delta, const double* x, const std::vector<double>& theta, const structure& s,
             std::vector<double>& covf);
void gap_cmo_mb(gap_model_type& model, const std::vector<structure>& at, const mlp_data_type& data);
// Coefficients of the sparse environments. False when the regularised
// covariance could not be inverted or a coefficient is not finite: such a
// model predicts nonsense and must not be written.
bool gap_coeff_mb(gap_model_type& model, const mlp_data_type& data);
void gap_write_paras_mb(const gap_model_type& model, const acsf_type& table,
                        const mlp_data_type& data, const std::string& path = "gap_parameters");
void gap_read_paras_mb(gap_model_type& model, acsf_type& table, mlp_data_type& data,
                       const std::string& path = "gap_parameters");
// Energy, forces and stress (x volume) of one structure.
void gap_predict_mb(const gap_model_type& model, structure& s, const acsf_type& table,
                    const mlp_data_type& data, bool lacsf);

}  // namespace gpr_mb

// Entry of fit/test mode: the whole of MLP_IMODE 2 in the working directory.
void run_fit_and_test();

}  // namespace mlp
