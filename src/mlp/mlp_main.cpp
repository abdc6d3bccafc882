// Fit/test mode of the GAP facility: keys, training set, fit, model file,
// prediction of the test set and the error report.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/random.h"
#include "base/textio.h"
#include "mlp/gpr_base.h"
#include "mlp/gpr_mb.h"

namespace mlp {

namespace {

std::vector<structure> read_set(const std::string& path, mlp_data_type& data) {
  const int n = io::read_count(path);
  std::vector<structure> at(n > 0 ? n : 0);
  io::read_structure(path, at, data);
  return at;
}

}  // namespace

void run_fit_and_test() {
  std::cout << " \n Fitting GAP potentials\n \n";
  base::seed_random(1);
  mlp_data_type data;
  io::read_input(data);
  // Only the many-body model can be fitted and predicted; the two-body switch
  // would leave the observations unfilled.
  if ((data.ltrain || data.ltest) && !data.ltrain_mb)
    base::fatal("ERROR: key 'ltrain_mb' must be true to fit or test a GAP model");
  if (data.ltrain_mb && data.ltrain_2b)
    base::fatal("ERROR: key 'ltrain_2b' cannot be true together with 'ltrain_mb'");
  const bool model_switch = data.ltrain_mb;
  gap_model_type model;
  acsf_type table;

  if (data.ltrain) {
    std::vector<structure> at = read_set("config", data);
    structs::ini_at_calc(at, data);
    gpr_base::set_gpr_ob(at, data);
    gpr_mb::gap_ini_mb(model, at, table, data);
    gpr_mb::gap_cmo_mb(model, at, data);
    at.clear();
    at.shrink_to_fit();
    if (!gpr_mb::gap_coeff_mb(model, data)) {
      // A model from a failed solve predicts errors of eV per atom; an older
      // gap_parameters left in place would pass for this fit's result.
      std::string moved;
      if (base::input_exists("gap_parameters")) {
        base::move_aside("gap_parameters");
        moved = " (the earlier gap_parameters was moved aside to gap_parameters.old<k>)";
      }
      base::fatal("ERROR: the GAP fit failed: the sparse covariance matrix could not be inverted, so no "
                  "gap_parameters was written" + moved + ". Set sigma_jitter in input.dat (e.g. "
                  "sigma_jitter = 1e-3) to regularise it");
    }
    gpr_mb::gap_write_paras_mb(model, table, data);
  }
  if (data.ltest) {
    std::cout << " *************** BEGIN PREDICTING ***************\n";
    if (!data.ltrain && model_switch) gpr_mb::gap_read_paras_mb(model, table, data);
    std::vector<structure> at = read_set("test", data);
    const auto t0 = std::chrono::steady_clock::now();
    const int n = static_cast<int>(at.size());
    std::vector<std::exception_ptr> errors(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
      try {
        if (model_switch) gpr_mb::gap_predict_mb(model, at[i], table, data, true);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    for (auto& e : errors)
      if (e) std::rethrow_exception(e);
    const long long ticks = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0).count() / 100;
    std::cout << " CPU time used (sec) For GP Predict: "
              << textio::free_real(static_cast<float>(ticks / 10000.0f)) << '\n';
    structs::get_rmse(at, 2);
  }
  std::cout.flush();
  base::stop_program();
}

}  // namespace mlp
