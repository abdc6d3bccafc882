// Pseudo-Voigt broadening of a stick pattern on a uniform 2-theta grid. The
// Gaussian width follows the Caglioti law in U, V, W and the Lorentzian width
// X tan(theta) + Y / cos(theta), both taken at the angle of the grid point.
#include <cmath>

#include "property/xrd.h"

#include "base/basemath.h"

namespace xrdmodule {

namespace {
using base::kPi;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kLn2 = static_cast<double>(0.6931471824645996f);

// The profile over n grid points from x0. Lines of zero intensity add exactly
// nothing, so they are skipped (the fit profiles one line among many).
void profile(const std::vector<Peak>& peaks, double x0, int n, double step, const ProfileParams& p,
             Profile& out) {
  out.n = n > 0 ? n : 0;
  out.complete = false;
  out.x.assign(static_cast<size_t>(out.n), 0.0);
  out.y.assign(static_cast<size_t>(out.n), 0.0);
  if (n < 1) return;
  std::vector<double>& g = out.y;
  thread_local std::vector<double> lor;
  lor.assign(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    const double xi = static_cast<double>(i) * step + x0;
    out.x[static_cast<size_t>(i)] = xi;
    const double theta = xi * kHalfPi / 180.0;
    const double t = std::tan(theta);
    const double h2 = (p.u * t + p.v) * t + p.w;
    if (h2 <= 0.0) return;
    const double sigma = std::sqrt(h2 * 0.125 / kLn2);
    const double gamma = t * p.x + p.y / std::cos(theta);
    if (gamma < 0.0) return;
    double gs = 0.0, ls = 0.0;
    for (const Peak& pk : peaks) {
      if (pk.intensity == 0.0) continue;
      const double d = xi - pk.two_theta;
      gs += pk.intensity / (sigma * kSqrtTwoPi) * std::exp(-0.5 * (d / sigma) * (d / sigma));
      // A zero Lorentzian width is a line of no breadth: it adds nothing.
      if (gamma > 0.0) ls += pk.intensity * 2.0 / kPi * gamma / (4.0 * d * d + gamma * gamma);
    }
    g[static_cast<size_t>(i)] = gs;
    lor[static_cast<size_t>(i)] = ls;
  }
  const double nf = static_cast<double>(static_cast<float>(n));
  for (int i = 0; i < n; ++i)
    out.y[static_cast<size_t>(i)] =
        (g[static_cast<size_t>(i)] / nf) * p.eta + lor[static_cast<size_t>(i)] * (1.0 - p.eta) / nf;
  out.complete = true;
}
}  // namespace

void xrdbroad(const std::vector<Peak>& peaks, double step, const ProfileParams& p,
              double theta_lo, double theta_hi, Profile& out) {
  const double x0 = (2.0 * theta_lo - step) - step;
  const int n = static_cast<int>(std::floor((((2.0 * theta_hi - x0) + step) + step) / step));
  profile(peaks, x0, n, step, p, out);
}

void broad_mnth(const std::vector<Peak>& peaks, double step, const ProfileParams& p, Profile& out) {
  if (peaks.empty()) {
    out = Profile{};
    return;
  }
  const double x0 = (peaks.front().two_theta - step) - step;
  const int n = static_cast<int>(std::floor((((step - x0) + step) + peaks.back().two_theta) / step));
  profile(peaks, x0, n, step, p, out);
}

}  // namespace xrdmodule
