#include "fingerprint/fingerprints.h"

#include <cmath>

#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/bondcrt.h"
#include "input/inputmodule.h"

namespace fingerprints {

std::vector<double> sf1;
std::vector<double> sf4;
int nsimilar = 0;

namespace {

// Per stored entry, what the CFR distance needs of it besides its curves:
// the pair weights (section areas over the total) and, per section, the sum
// of squared deviations from its mean. Computed once when the entry is stored,
// so a comparison against the store is one pass over the curves.
struct Cfr4Cache {
  std::vector<double> weight;  // (entry, pair)
  std::vector<double> sxx;     // (entry, pair)
};
Cfr4Cache cache4;

// Even-degree values of stored matrices, contiguous per entry, for the scan.
std::vector<double> sf1_even;

// Scratch of the new fingerprint (reused).
struct NewCfr {
  std::vector<double> centred;  // y - mean(y), per section
  std::vector<double> weight, syy;
};
NewCfr newcfr;
std::vector<double> new_even;

void section_stats(const double* sec, double& sum, double& mean, double& s2) {
  sum = 0.0;
  for (int m = 0; m < bondcrt::kGridPoints; ++m) sum += sec[m];
  mean = sum / bondcrt::kGridPoints;
  s2 = 0.0;
  for (int m = 0; m < bondcrt::kGridPoints; ++m) {
    const double d = sec[m] - mean;
    s2 += d * d;
  }
}

// Area weights of all pairs of one fingerprint (uniform when it is all zero).
void pair_weights(const double* cfr, int nsp, double* w, double* s2) {
  const int np = bondcrt::npair(nsp);
  double total = 0.0;
  for (int k = 0; k < np; ++k) {
    double sum, mean;
    section_stats(cfr + static_cast<size_t>(k) * bondcrt::kGridPoints, sum, mean, s2[k]);
    w[k] = sum;
    total += sum;
  }
  if (std::fabs(total) < 1e-20) {
    for (int k = 0; k < np; ++k) w[k] = 2.0 / (nsp * (nsp + 1.0));
  } else {
    for (int k = 0; k < np; ++k) w[k] /= total;
  }
}

}  // namespace

void init_store() {
  std::vector<double>().swap(sf1);
  std::vector<double>().swap(sf4);
  std::vector<double>().swap(sf1_even);
  std::vector<double>().swap(cache4.weight);
  std::vector<double>().swap(cache4.sxx);
  nsimilar = 0;
}

void addstructf1(const base::Array3<double>& simf1, bool& similar) {
  similar = false;
  const int nsp = inputmodule::t_input_paras.number_of_species;
  const size_t full = static_cast<size_t>(bondcharmatrix::kDegrees) * nsp * nsp;
  const size_t ne = static_cast<size_t>(6) * nsp * nsp;
  // Even degrees in the order of the distance: species i, species j, degree.
  new_even.resize(ne);
  {
    size_t q = 0;
    for (int i = 0; i < nsp; ++i)
      for (int j = 0; j < nsp; ++j)
        for (int l = 0; l < bondcharmatrix::kDegrees; l += 2) new_even[q++] = simf1(l, i, j);
  }
  for (int k = 0; k < nsimilar; ++k) {
    const double* e = sf1_even.data() + static_cast<size_t>(k) * ne;
    float sum = 0.0f;
    for (size_t q = 0; q < ne; ++q) {
      const double d = e[q] - new_even[q];
      sum = static_cast<float>(sum + d * d);
    }
    const double dist = static_cast<double>(std::sqrt(sum));
    if (dist < kBcmThreshold) {
      similar = true;
      return;
    }
  }
  sf1.insert(sf1.end(), simf1.data.begin(), simf1.data.begin() + static_cast<std::ptrdiff_t>(full));
  sf1_even.insert(sf1_even.end(), new_even.begin(), new_even.end());
  ++nsimilar;
}

void addstructf4(std::span<const double> cfr, bool& similar) {
  similar = false;
  const int nsp = inputmodule::t_input_paras.number_of_species;
  const int np = bondcrt::npair(nsp);
  const int len = static_cast<int>(static_cast<float>(nsp * (nsp + 1)) * 200.0f);
  constexpr int g = bondcrt::kGridPoints;

  NewCfr& y = newcfr;
  y.centred.resize(static_cast<size_t>(len));
  y.weight.resize(static_cast<size_t>(np));
  y.syy.resize(static_cast<size_t>(np));
  pair_weights(cfr.data(), nsp, y.weight.data(), y.syy.data());
  for (int k = 0; k < np; ++k) {
    const double* sec = cfr.data() + static_cast<size_t>(k) * g;
    double sum = 0.0;
    for (int m = 0; m < g; ++m) sum += sec[m];
    const double mean = sum / g;
    double* c = y.centred.data() + static_cast<size_t>(k) * g;
    for (int m = 0; m < g; ++m) c[m] = sec[m] - mean;
  }

  for (int e = 0; e < nsimilar; ++e) {
    const double* x = sf4.data() + static_cast<size_t>(e) * len;
    const double* wx = cache4.weight.data() + static_cast<size_t>(e) * np;
    const double* sxx = cache4.sxx.data() + static_cast<size_t>(e) * np;
    double acc = 0.0;
    for (int k = 0; k < np; ++k) {
      const double w = (y.weight[k] + wx[k]) * 0.5;
      double r;
      if (sxx[k] + y.syy[k] == 0.0) {
        r = 1.0;
      } else if (sxx[k] == 0.0 || y.syy[k] == 0.0) {
        r = 0.0;
      } else {
        // sum (x - mean x)(y - mean y) = sum x (y - mean y), since the centred y sums to zero.
        const double* xs = x + static_cast<size_t>(k) * g;
        const double* yc = y.centred.data() + static_cast<size_t>(k) * g;
        double sxy = 0.0;
        for (int m = 0; m < g; ++m) sxy += xs[m] * yc[m];
        r = sxy / std::sqrt(sxx[k] * y.syy[k]);
      }
      acc += w * r;
    }
    if (1.0 - acc < bondcrt::kSimilarThreshold) {
      similar = true;
      return;
    }
  }
  sf4.insert(sf4.end(), cfr.begin(), cfr.begin() + len);
  cache4.weight.insert(cache4.weight.end(), y.weight.begin(), y.weight.end());
  cache4.sxx.insert(cache4.sxx.end(), y.syy.begin(), y.syy.end());
  ++nsimilar;
}

}  // namespace fingerprints
