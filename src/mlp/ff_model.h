// The fitted many-body GAP model as the relaxation evaluates it: sizes, length
// scales, sparse descriptors and their weights loaded from `gap_parameters`,
// the unit-amplitude squared-exponential kernel between descriptor sets, the
// species runs of a structure, and the cell helpers of the evaluator's
// descriptor frame (reciprocal vectors with the frame's own 2 pi constant).
//
// Owns `ff_model` (0-based; mm is nsparsex x des_len, column-major).
#pragma once
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mlp/mlpdata.h"

namespace mlp::ff {

struct ff_model {
  int nsparsex = 0;
  int des_len = 0;
  std::vector<double> theta;
  Mat mm;                         // row i: descriptor of sparse point i
  std::vector<double> coeff;
};

// Species runs of a structure: one entry per run of equal consecutive atomic
// numbers (an element that returns after another starts a new run).
struct species_table {
  std::vector<std::string> gap_species;  // 2-character symbols
  std::vector<int> gap_natoms;
};

// Loads `path`. A missing file: "gap_parameters file does not exist!" framed,
// and stops with status 1; a short or malformed file is a framed error naming
// the file and line. A second load with other sizes resizes the model.
void fgap_init(ff_model& model, const std::string& path = "gap_parameters");
// Runs of `nat` (atomic numbers 1..107; others are a framed error).
species_table set_elements(const std::vector<int>& nat);

// cov(i, j) = exp(-0.5 sum_k ((xx(i,k) - yy(j,k)) / theta(k))^2), k < xx.cols.
// cov must be sized nx x ny by the caller; nothing is allocated.
void get_cov(int nx, int ny, const Mat& xx, const Mat& yy, const std::vector<double>& theta, Mat& cov);

// Reciprocal vectors (rows) scaled by the frame's 2 pi constant 6.283185308,
// divided by the absolute volume.
base::Mat3 recipvector(const base::Mat3& lat);

}  // namespace mlp::ff
