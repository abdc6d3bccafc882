// Kinematic powder pattern of one cell: every reflection in the angular window,
// neutral-atom form factors and the Lorentz-polarisation factor.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/basemath.h"
#include "base/files.h"
#include "base/scratch.h"
#include "base/signals.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "property/xrd.h"

namespace xrdmodule {

namespace {
using base::kPi;
constexpr double kTwoPi = 6.283185307179586;
// Reflections closer than this (radian of theta) form one peak.
constexpr double kMergeTol = static_cast<double>(1.0e-4f);
constexpr double kMaxTriples = 2147483648.0;
// Units of work (index triples looked at, atom terms summed, peaks compared)
// between two stop checks: some milliseconds.
constexpr long long kCheckEvery = 1 << 20;

struct Reflection {
  int h, k, l;
  double d;
};
}  // namespace

double scattfactor(int z, double s) {
  const auto& c = co[static_cast<size_t>(z - 1)];
  const double s2 = s * s;
  return static_cast<double>(c[0]) * std::exp(-static_cast<double>(c[1]) * s2) +
         static_cast<double>(c[8]) +
         static_cast<double>(c[2]) * std::exp(-static_cast<double>(c[3]) * s2) +
         static_cast<double>(c[4]) * std::exp(-static_cast<double>(c[5]) * s2) +
         static_cast<double>(c[6]) * std::exp(-static_cast<double>(c[7]) * s2);
}

std::vector<Peak> stick_pattern(const struct_type& s, const std::vector<int>& element_index,
                                double wave_length, double theta_lo, double theta_hi) {
  const std::array<double, 6> par = base::cal_vect(s.lat_matrix);
  const double vol = base::cal_volume(s.lat_matrix);
  const double a = par[0], b = par[1], c = par[2];
  // cal_vect turns radians into degrees with the single-precision pi; undoing
  // it with the same constant gives the cell's angles back exactly (a right
  // angle stays right, so cubic peaks sit where Bragg's law puts them).
  const double al = par[3] * base::kPiSingle / 180.0, be = par[4] * base::kPiSingle / 180.0,
               ga = par[5] * base::kPiSingle / 180.0;
  const double d_max = (wave_length / 2.0) / std::sin(theta_lo * kPi / 180.0);
  const double d_min = (wave_length / 2.0) / std::sin(theta_hi * kPi / 180.0);
  const double as = b * c * std::sin(al) / vol, bs = c * a * std::sin(be) / vol,
               cs = a * b * std::sin(ga) / vol;
  const double cas = (std::cos(be) * std::cos(ga) - std::cos(al)) / (std::sin(be) * std::sin(ga));
  const double cbs = (std::cos(al) * std::cos(ga) - std::cos(be)) / (std::sin(al) * std::sin(ga));
  const double cgs = (std::cos(al) * std::cos(be) - std::cos(ga)) / (std::sin(al) * std::sin(be));
  // Box bounds as 64-bit counts: a large cell at a short spacing has more
  // index triples than a 32-bit count holds. A cell without a finite volume,
  // or one so large that its box exceeds 2^31 triples (a relaxation that blew
  // the cell up), has no pattern worth the time: it gets an empty one.
  const double box_edge[3] = {a / d_min, b / d_min, c / d_min};
  if (!(vol > 0.0) || !std::isfinite(as + bs + cs + cas + cbs + cgs)) return {};
  double triples = 1.0;
  for (double e : box_edge) {
    if (!std::isfinite(e)) return {};
    triples *= 2.0 * std::trunc(e) + 1.0;
  }
  if (triples > kMaxTriples) return {};
  const long long hmax = static_cast<long long>(box_edge[0]);
  const long long kmax = static_cast<long long>(box_edge[1]);
  const long long lmax = static_cast<long long>(box_edge[2]);

  // Large cells take minutes here (the box grows with the cell, each
  // reflection costs a term per atom): the stop check (and the line that says
  // the scoring goes on) is made after about kCheckEvery units of work.
  long long work = 0;
  const auto check_now = [&work](long long done) {
    work += done;
    if (work < kCheckEvery) return;
    work = 0;
    base::stop_if_signalled();
  };
  std::vector<Reflection> refl;
  for (long long h = -hmax; h <= hmax; ++h)
    for (long long k = -kmax; k <= kmax; ++k) {
      check_now(2 * lmax + 1);
      for (long long l = -lmax; l <= lmax; ++l) {
        const double hd = static_cast<double>(h), kd = static_cast<double>(k),
                     ld = static_cast<double>(l);
        const double q = hd * hd * as * as + kd * kd * bs * bs + ld * ld * cs * cs +
                         2.0 * hd * kd * as * bs * cgs + 2.0 * hd * ld * as * cs * cbs +
                         2.0 * kd * ld * bs * cs * cas;
        // The origin (and only it) has q = 0: no diffraction angle.
        if (!(q > 0.0)) continue;
        const double d = 1.0 / std::sqrt(q);
        if (d >= d_min && d <= d_max)
          refl.push_back({static_cast<int>(h), static_cast<int>(k), static_cast<int>(l), d});
      }
    }

  const int nsp = static_cast<int>(s.type_num.size());
  std::vector<Peak> fin;  // theta (radian) and summed intensity while merging
  std::vector<double> fj(static_cast<size_t>(nsp));
  const long long natom = s.atomid.empty() ? 0 : s.atomid[static_cast<size_t>(nsp)];
  for (const Reflection& r : refl) {
    check_now(natom + static_cast<long long>(fin.size()) + 1);
    const double sv = 0.5 / r.d;
    for (int j = 0; j < nsp; ++j) fj[static_cast<size_t>(j)] = scattfactor(element_index[static_cast<size_t>(j)], sv);
    const double theta = std::asin(std::min(1.0, wave_length / (2.0 * r.d)));
    double re = 0.0, im = 0.0;
    for (int j = 0; j < nsp; ++j)
      for (int at = s.atomid[static_cast<size_t>(j)]; at < s.atomid[static_cast<size_t>(j + 1)]; ++at) {
        const base::Vec3& x = s.pos[static_cast<size_t>(at)];
        const double phi = kTwoPi * (r.h * x[0] + r.k * x[1] + r.l * x[2]);
        re += fj[static_cast<size_t>(j)] * std::cos(phi);
        im += fj[static_cast<size_t>(j)] * std::sin(phi);
      }
    const double c2 = std::cos(2.0 * theta);
    const double st = std::sin(theta);
    const double inten = (re * re + im * im) * (1.0 + c2 * c2) / (st * st * std::cos(theta));
    bool merged = false;
    for (Peak& p : fin)
      if (std::abs(p.two_theta - theta) < kMergeTol) {
        p.intensity += inten;
        merged = true;
        break;
      }
    if (!merged) fin.push_back({theta, inten});
  }
  std::stable_sort(fin.begin(), fin.end(),
                   [](const Peak& x, const Peak& y) { return x.two_theta < y.two_theta; });
  double imax = -HUGE_VAL;
  for (Peak& p : fin) {
    p.two_theta = 2.0 * (p.two_theta * 180.0 / kPi);
    imax = std::max(imax, p.intensity);
  }
  // A pattern without any scattering stays all zero rather than divided by zero.
  if (imax > 0.0)
    for (Peak& p : fin) p.intensity *= 100.0 / imax;
  return fin;
}

void xrd(int i) {
  const auto& p = inputmodule::t_input_paras;
  const auto pattern = stick_pattern(structmodule::t_pstruct[static_cast<size_t>(i - 1)],
                                     p.element_index, p.wave_length, p.range_of_2theta[0],
                                     p.range_of_2theta[1]);
  std::string out;
  for (const Peak& pk : pattern) out += textio::free_real(pk.two_theta) + textio::free_real(pk.intensity) + '\n';
  base::write_scratch("inin", out);
}

}  // namespace xrdmodule
