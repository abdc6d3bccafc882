#include "fingerprint/bondcharmatrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/signals.h"
#include "base/basemath.h"

namespace bondcharmatrix {

using base::operator+;
using base::operator-;
using base::operator*;
namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kLmax = 10;

// sqrt((2l+1)/(4 pi) (l-m)!/(l+m)!) for 0 <= m <= l <= 10.
struct NormTable {
  std::array<std::array<double, kLmax + 1>, kLmax + 1> n{};
  NormTable() {
    for (int l = 0; l <= kLmax; ++l)
      for (int m = 0; m <= l; ++m) {
        double ratio = 1.0;  // (l-m)!/(l+m)!
        for (int k = l - m + 1; k <= l + m; ++k) ratio /= k;
        n[l][m] = std::sqrt((2.0 * l + 1.0) / (4.0 * kPi) * ratio);
      }
  }
};
const NormTable& norms() {
  static const NormTable t;
  return t;
}

// Associated Legendre functions without the Condon-Shortley phase,
// p[l][m] = P_l^m(x) for 0 <= m <= l <= 10, from x = cos(theta), s = sin(theta) >= 0.
using LegTable = std::array<std::array<double, kLmax + 1>, kLmax + 1>;
void legendre(double x, double s, LegTable& p) {
  double pmm = 1.0;
  for (int m = 0; m <= kLmax; ++m) {
    if (m > 0) pmm *= (2.0 * m - 1.0) * s;
    p[m][m] = pmm;
    if (m + 1 <= kLmax) p[m + 1][m] = x * (2.0 * m + 1.0) * pmm;
    for (int l = m + 2; l <= kLmax; ++l)
      p[l][m] = ((2.0 * l - 1.0) * x * p[l - 1][m] - (l + m - 1.0) * p[l - 2][m]) / (l - m);
  }
}

// Even degrees with m >= 0: 36 (l, m) entries, index base of degree l is kBase[l/2].
constexpr int kEvenLm = 36;
constexpr std::array<int, 6> kBase = {0, 1, 4, 9, 16, 25};

// Scratch reused between calls, so the hot path does not allocate.
struct Workspace {
  std::vector<base::Vec3> cart;                 // Cartesian positions
  std::vector<base::Vec3> shifts;               // lattice translations
  std::vector<std::complex<float>> sums;        // (pair, even lm)
  std::vector<int> counter;                     // bonds per pair
  std::vector<int> species_of;                  // species of each atom
};
Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

// Adds the even-degree, m >= 0 harmonics of one bond vector to acc.
inline void add_bond(double x, double y, double z, std::complex<float>* acc) {
  double r, theta, phi;
  bondcharmatrix_car2sphe(x, y, z, r, theta, phi);
  const double ct = std::cos(theta), st = std::sin(theta);
  LegTable p;
  legendre(ct, st, p);
  const auto& nt = norms().n;
  // e^{i m phi} for m = 0..10
  std::array<std::complex<double>, kLmax + 1> e;
  const std::complex<double> e1(std::cos(phi), std::sin(phi));
  e[0] = 1.0;
  for (int m = 1; m <= kLmax; ++m) e[m] = e[m - 1] * e1;
  for (int l = 0; l <= kLmax; l += 2) {
    std::complex<float>* a = acc + kBase[l / 2];
    for (int m = 0; m <= l; ++m) {
      const double sign = (m & 1) ? -1.0 : 1.0;
      const std::complex<double> yv = sign * nt[l][m] * p[l][m] * e[m];
      a[m] += std::complex<float>(static_cast<float>(yv.real()), static_cast<float>(yv.imag()));
    }
  }
}

}  // namespace

void bondcharmatrix_car2sphe(double x, double y, double z, double& r, double& theta, double& phi) {
  base::car2sphe_rule(x, y, z, kAxisTol, kPi, r, theta, phi);
}

std::complex<double> spherical_harmonic(int l, int m, double theta, double phi) {
  if (l < 0 || l > kLmax || std::abs(m) > l) return {0.0, 0.0};
  const int am = std::abs(m);
  LegTable p;
  legendre(std::cos(theta), std::sin(theta), p);
  const double sign = (am & 1) ? -1.0 : 1.0;
  std::complex<double> v = sign * norms().n[l][am] * p[l][am] *
                           std::complex<double>(std::cos(am * phi), std::sin(am * phi));
  if (m < 0) v = sign * std::conj(v);
  return v;
}

void bondcharmatrix_sphericalharmonic(int l, int m, double theta, double phi, std::complex<float>& y) {
  if (l < 0 || l > kLmax || std::abs(m) > l) return;
  const std::complex<double> v = spherical_harmonic(l, m, theta, phi);
  y = std::complex<float>(static_cast<float>(v.real()), static_cast<float>(v.imag()));
}

void bondcharmatrix_calbcm(int flag, int nsp, int natom, std::span<const int> ele_num,
                           const base::Mat3& lat, std::span<const base::Vec3> pos,
                           base::Array3<double>& sim_func) {
  if (nsp < 0) nsp = 0;
  if (sim_func.n1 != kDegrees || sim_func.n2 != nsp || sim_func.n3 != nsp)
    sim_func.resize(kDegrees, nsp, nsp);
  std::fill(sim_func.data.begin(), sim_func.data.end(), 0.0);
  if (nsp == 0 || natom <= 0) return;

  Workspace& w = workspace();
  const size_t npair = static_cast<size_t>(nsp) * nsp;
  w.sums.assign(npair * kEvenLm, std::complex<float>(0.0f, 0.0f));
  w.counter.assign(npair, 0);
  w.species_of.resize(static_cast<size_t>(natom));
  {
    int a = 0;
    for (int s = 0; s < nsp && a < natom; ++s)
      for (int k = 0; k < ele_num[s] && a < natom; ++k) w.species_of[a++] = s;
    for (; a < natom; ++a) w.species_of[a] = nsp - 1;
  }

  // Translations: for a periodic cell every lattice vector sum that can bring a
  // neighbour inside the bond window (pair differences are wrapped into
  // [-0.5, 0.5] first), not a fixed number of cells.
  w.shifts.clear();
  const bool periodic = (flag != 2);
  // Distances between the lattice planes of each family (periodic cells).
  std::array<double, 3> spacing{};
  if (periodic) {
    const base::Vec3 a1 = lat[0], a2 = lat[1], a3 = lat[2];
    const double vol = std::fabs(base::dot(a1, base::cross(a2, a3)));
    if (!(vol > 1e-10) || !std::isfinite(vol)) return;
    spacing = {vol / base::length(base::cross(a2, a3)), vol / base::length(base::cross(a3, a1)),
               vol / base::length(base::cross(a1, a2))};
    std::array<int, 3> nmax{};
    for (int k = 0; k < 3; ++k) {
      const double h = kBondMax / spacing[k] + 0.5;
      nmax[k] = static_cast<int>(std::min(std::ceil(h), 20.0));
    }
    for (int ix = -nmax[0]; ix <= nmax[0]; ++ix)
      for (int iy = -nmax[1]; iy <= nmax[1]; ++iy)
        for (int iz = -nmax[2]; iz <= nmax[2]; ++iz)
          w.shifts.push_back(base::frac_to_cart_rows({double(ix), double(iy), double(iz)}, lat));
  } else {
    w.shifts.push_back({0.0, 0.0, 0.0});
  }

  const double rmax2 = kBondMax * kBondMax * (1.0 + 1e-9);
  const double rmin2 = kBondMin * kBondMin * (1.0 - 1e-9);
  for (int c = 0; c < natom; ++c) {
    base::stop_if_signalled();
    const int si = w.species_of[c];
    for (int b = 0; b < natom; ++b) {
      const int sj = w.species_of[b];
      base::Vec3 df = pos[c] - pos[b];
      if (periodic) {
        for (double& d : df) d -= std::nearbyint(d);
        // Every image of the pair lies at least spacing_k |df_k| apart (the
        // wrapped |df_k| is at most 1/2): a pair that far apart along one
        // family of planes has no bond, and its images need no look. In a
        // large cell that is nearly every pair.
        if (std::max({spacing[0] * std::fabs(df[0]), spacing[1] * std::fabs(df[1]),
                      spacing[2] * std::fabs(df[2])}) > kBondMax * (1.0 + 1e-6))
          continue;
      }
      const base::Vec3 d0 = base::frac_to_cart_rows(df, lat);
      const size_t pair = static_cast<size_t>(si) * nsp + sj;
      std::complex<float>* acc = w.sums.data() + pair * kEvenLm;
      for (const base::Vec3& t : w.shifts) {
        const double x = d0[0] - t[0], y = d0[1] - t[1], z = d0[2] - t[2];
        const double r2 = x * x + y * y + z * z;
        if (r2 >= rmax2 || r2 <= rmin2) continue;
        const double r = std::sqrt(r2);
        if (!(r > kBondMin && r < kBondMax)) continue;
        add_bond(x, y, z, acc);
        ++w.counter[pair];
      }
    }
  }

  for (int i = 0; i < nsp; ++i)
    for (int j = 0; j < nsp; ++j) {
      const size_t pair = static_cast<size_t>(i) * nsp + j;
      const int nb = w.counter[pair];
      if (nb == 0) continue;
      const float fn = static_cast<float>(nb);
      const std::complex<float>* acc = w.sums.data() + pair * kEvenLm;
      for (int l = 0; l <= kLmax; l += 2) {
        double pl = 0.0;
        for (int m = -l; m <= l; ++m) {
          const std::complex<float> s = acc[kBase[l / 2] + std::abs(m)];
          const float re = s.real() / fn, im = s.imag() / fn;
          const float mod = static_cast<float>(std::sqrt(double(re) * re + double(im) * im));
          pl += static_cast<double>(mod * mod);
        }
        sim_func(l, i, j) = std::sqrt(pl * kFourPi / (2.0 * l + 1.0));
      }
    }
}

}  // namespace bondcharmatrix

double bondcharmatrix_caldis(int nsp, const base::Array3<double>& sim_func1,
                             const base::Array3<double>& sim_func2) {
  float sum = 0.0f;
  for (int i = 0; i < nsp; ++i)
    for (int j = 0; j < nsp; ++j)
      for (int l = 0; l < bondcharmatrix::kDegrees; l += 2) {
        const double d = sim_func1(l, i, j) - sim_func2(l, i, j);
        sum = static_cast<float>(sum + d * d);
      }
  return static_cast<double>(std::sqrt(sum));
}
