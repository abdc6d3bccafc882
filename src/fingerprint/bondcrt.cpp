/*
 * Turns a periodic structure into smoothed distance curves and compares two sets of such curves.
 * storecfr calls calcbond, which counts distances into a histogram held in the thread-local
 * scratch, then weights each occupied bin and spreads it as a Gaussian over the mtr grid. bondinf
 * and dr2 mean something only after calcbond has run, and the next call on the same thread
 * overwrites the histogram. calstrdis needs only two finished fingerprints and borrows just the
 * weight vectors of the scratch. The vector helpers at the end tell calcbond how many neighbouring
 * cells to search.
 */
#include "fingerprint/bondcrt.h"

#include <algorithm>
#include <cmath>

#include "base/signals.h"

namespace bondcrt {

using base::operator+;
using base::operator-;
using base::operator*;

int etypenub = 0;
int atomnub = 0;
double dr2 = 0.0;

namespace {

// Histogram scratch, kept between calls so that fingerprinting allocates only
// when a structure needs more room than any before it.
struct Scratch {
  std::vector<int> ibondinf;      // (npair, nbin)
  std::vector<double> bondinf;    // (npair, nbin)
  std::vector<double> minbd;      // (npair)
  std::vector<base::Vec3> atomps; // Cartesian positions
  std::vector<base::Vec3> shifts; // lattice translations
  std::vector<double> w1, w2;     // pair weights of calstrdis
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Beyond this distance from its centre a smearing Gaussian is exactly 0.0 in
// double precision (exp(-60 * 3.6^2) underflows), so skipping it changes nothing.
constexpr double kGaussWindow = 3.6;

}  // namespace

// The single-precision dr puts rcut / dr just under 1500, so adding 2.0 and truncating gives 1501.
// With bin 0 included, dr2 then becomes 9 / 1500 = 0.006.
int nbin() { return static_cast<int>(rcut / dr + 2.0); }

const std::vector<double>& mtr() {
  static const std::vector<double> grid = [] {
    std::vector<double> g(kGridPoints);
    const double deltar = (rcut + outr) / 399.0;
    for (int m = 0; m < kGridPoints; ++m) g[m] = m * deltar;
    return g;
  }();
  return grid;
}

// The pointer leads into the calling thread's scratch; a later calcbond may reallocate the vector
// and leave it dangling.
const double* bondinf(int k) { return scratch().bondinf.data() + static_cast<size_t>(k) * nbin(); }

void calcbond(const base::Mat3& lat, std::span<const base::Vec3> pos, std::span<const int> atomid) {
  Scratch& s = scratch();
  const int nsp = static_cast<int>(atomid.size()) - 1;
  const int n = atomid[nsp] - atomid[0];
  etypenub = nsp;
  atomnub = n;
  const int nb = nbin();
  dr2 = rcut / (nb - 1);
  const int np = npair(nsp);
  s.ibondinf.assign(static_cast<size_t>(np) * nb, 0);
  s.bondinf.assign(static_cast<size_t>(np) * nb, 0.0);
  if (n <= 0 || nsp <= 0) return;

  // Positions are taken modulo the cell: the image range below is complete only
  // for fractional coordinates in [0, 1).
  s.atomps.resize(static_cast<size_t>(n));
  // Indices are taken relative to atomid[0], so a species table that does not start at 0 works
  // too. Wrapping maps -0.25 to 0.75.
  for (int a = 0; a < n; ++a) {
    base::Vec3 f = pos[atomid[0] + a];
    for (double& u : f) u -= std::floor(u);
    s.atomps[a] = base::frac_to_cart_rows(f, lat);
  }

  const base::Mat3 rec = recipvector(lat);
  std::array<int, 3> nmax{};
  for (int k = 0; k < 3; ++k) {
    // A reciprocal vector has length 2pi over the spacing of its lattice planes, so h is rcut /
    // spacing rounded up. A spacing of 4 angstrom gives ceil(2.25) = 3 cells each way, which
    // suffices because two wrapped coordinates differ by less than 1.
    const double h = std::ceil((vectorlength(rec[k]) * rcut / pi) * 0.5);
    // A cell of zero volume makes h infinite or NaN; casting that to int would be undefined, so
    // such an axis gets no images.
    nmax[k] = std::isfinite(h) ? static_cast<int>(std::min(h, 50.0)) : 0;
  }
  s.shifts.clear();
  for (int i1 = -nmax[0]; i1 <= nmax[0]; ++i1)
    for (int i2 = -nmax[1]; i2 <= nmax[1]; ++i2)
      for (int i3 = -nmax[2]; i3 <= nmax[2]; ++i3)
        s.shifts.push_back(base::frac_to_cart_rows({double(i1), double(i2), double(i3)}, lat));

  const double inv = 1.0 / dr2;
  const double rc2 = rcut * rcut;
  auto add = [&](int k, double d, int count) {
    if (d <= rcut) {
      // Rounds to the nearest bin, so bin l stands for the distance l * dr2: 2.35 / 0.006 = 391.67
      // lands in bin 392. A distance of exactly rcut falls in the last bin, 1500.
      const int l = static_cast<int>(d * inv + 0.5);
      if (l < nb) s.ibondinf[static_cast<size_t>(k) * nb + l] += count;
    }
  };
  for (int i = 0; i < nsp; ++i) {
    const int kii = pair_index(i, i, nsp);
    const int ai0 = atomid[i] - atomid[0], ai1 = atomid[i + 1] - atomid[0];
    const int elenub = ai1 - ai0;
    for (const base::Vec3& t : s.shifts) {
      const bool zero = (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0);
      // An atom and its own image are |t| apart for every atom of the species, so one call covers
      // them all. Both t and -t are in the list, hence a count of 1 per atom here against 2 for
      // distinct atoms.
      if (!zero && elenub > 0) add(kii, vectorlength(t), elenub);
      for (int a = ai0; a < ai1; ++a) {
        if ((a & 63) == 0) base::stop_if_signalled();
        const base::Vec3 ra = s.atomps[a] + t;
        for (int b = a + 1; b < ai1; ++b) {
          const double x = s.atomps[b][0] - ra[0], y = s.atomps[b][1] - ra[1], z = s.atomps[b][2] - ra[2];
          const double d2 = x * x + y * y + z * z;
          // The squared test spares far pairs the square root. Its slight slack keeps rounding
          // from dropping a pair at the cut-off; add makes the exact decision.
          if (d2 <= rc2 * (1.0 + 1e-12)) add(kii, std::sqrt(d2), 2);
        }
      }
    }
    for (int j = i + 1; j < nsp; ++j) {
      const int kij = pair_index(i, j, nsp);
      const int aj0 = atomid[j] - atomid[0], aj1 = atomid[j + 1] - atomid[0];
      for (const base::Vec3& t : s.shifts)
        for (int a = ai0; a < ai1; ++a) {
          if ((a & 63) == 0) base::stop_if_signalled();
          const base::Vec3 ra = s.atomps[a] + t;
          for (int b = aj0; b < aj1; ++b) {
            const double x = s.atomps[b][0] - ra[0], y = s.atomps[b][1] - ra[1], z = s.atomps[b][2] - ra[2];
            const double d2 = x * x + y * y + z * z;
            if (d2 <= rc2 * (1.0 + 1e-12)) add(kij, std::sqrt(d2), 2);
          }
        }
    }
  }
  // Halving undoes the double counting. One atom in a cubic cell of edge 3 has six nearest images,
  // each adding 1 to bin 500, and 6 / 2 leaves 3 unordered pairs per atom.
  const double norm = 1.0 / (2.0 * n);
  for (size_t q = 0; q < s.bondinf.size(); ++q) s.bondinf[q] = s.ibondinf[q] * norm;
}

// Equals 1 at the first occupied distance and falls to exp(-2.2), about 0.11, at twice that
// distance.
double funcwr2(double r, double rmin) { return std::exp(-kWfa * (r / rmin - kWfb)); }

// Stays 1 up to 8.5 angstrom, then decays without a jump to exp(-3), about 0.05, at 9. This
// softens the step that a pair crossing the cut-off would cause.
double funcwr3(double r) {
  if (r < rcut - inr) return 1.0;
  return std::exp(3.0 * (r - rcut + inr) / (-inr));
}

void storecfr(const base::Mat3& lat, std::span<const base::Vec3> pos, std::span<const int> atomid,
              std::vector<double>& cfr) {
  const std::vector<double>& grid = mtr();
  const int nsp = static_cast<int>(atomid.size()) - 1;
  const int np = npair(nsp);
  const size_t len = static_cast<size_t>(np) * kGridPoints;
  if (cfr.size() < len) cfr.resize(len);
  std::fill(cfr.begin(), cfr.begin() + static_cast<std::ptrdiff_t>(len), 0.0);
  if (nsp <= 0) return;
  calcbond(lat, pos, atomid);

  Scratch& s = scratch();
  const int nb = nbin();
  // The value 1000 marks a pair without distances: it maps to a bin far beyond nb, so the loop
  // below skips the section and leaves it zero.
  s.minbd.assign(static_cast<size_t>(np), 1000.0);
  for (int k = 0; k < np; ++k) {
    const double* b = s.bondinf.data() + static_cast<size_t>(k) * nb;
    // The search starts at bin 1, so coinciding atoms in bin 0 never set the minimum, by which
    // funcwr2 divides.
    for (int l = 1; l < nb; ++l)
      if (b[l] > 1e-10) {
        s.minbd[k] = l * dr2;
        break;
      }
  }

  // Gives each Gaussian unit area, so a bin contributes its weighted count whatever the smearing
  // width.
  const double pref = std::sqrt(kGaussA / pi);
  const double deltar = (rcut + outr) / 399.0;
  for (int k = 0; k < np; ++k) {
    const double* b = s.bondinf.data() + static_cast<size_t>(k) * nb;
    double* out = cfr.data() + static_cast<size_t>(k) * kGridPoints;
    const long l0 = std::lround(s.minbd[k] / dr2);
    if (l0 >= nb) continue;
    for (int l = static_cast<int>(l0); l < nb; ++l) {
      const double sv = b[l];
      // A filled bin holds at least 1 / (2n), so in practice this drops only empty ones.
      if (sv < 1e-10) continue;
      const double r = l * dr2;
      const double wr = (ifr == 1) ? funcwr2(r, s.minbd[k]) : funcwr3(r);
      const double c = pref * (wr * sv);
      // Grid indices within kGaussWindow of r, clipped to the grid: for r = 3 the range runs from
      // 0 to ceil(6.6 * 39.9) = 264.
      const int m0 = std::max(0, static_cast<int>(std::floor((r - kGaussWindow) / deltar)));
      const int m1 = std::min(kGridPoints - 1, static_cast<int>(std::ceil((r + kGaussWindow) / deltar)));
      for (int m = m0; m <= m1; ++m) {
        const double d = grid[m] - r;
        out[m] += c * std::exp(-kGaussA * d * d);
      }
    }
  }
}

double scc(const double* xi, const double* yi, int n) {
  double sx = 0.0, sy = 0.0;
  for (int i = 0; i < n; ++i) {
    sx += xi[i];
    sy += yi[i];
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = xi[i] - mx, dy = yi[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Constant series have no spread to divide by, so both cases are settled before the division.
  // Two empty sections thus count as a perfect match.
  if (sxx + syy == 0.0) return 1.0;
  if (sxx == 0.0 || syy == 0.0) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

double calstrdis(std::span<const double> cfr1, std::span<const double> cfr2, int tag1, int tag2,
                 int nsp) {
  if (tag1 != tag2 && tag1 != 0 && tag1 != 999 && tag2 != 0 && tag2 != 999) return 1.0;
  Scratch& s = scratch();
  const size_t nn = static_cast<size_t>(nsp) * nsp;
  auto weights = [&](std::span<const double> cfr, std::vector<double>& w) {
    w.assign(nn, 0.0);
    double total = 0.0;
    for (int i = 0; i < nsp; ++i)
      for (int j = i; j < nsp; ++j) {
        const double* sec = cfr.data() + static_cast<size_t>(pair_index(i, j, nsp)) * kGridPoints;
        double sum = 0.0;
        for (int m = 0; m < kGridPoints; ++m) sum += sec[m];
        w[static_cast<size_t>(i) * nsp + j] = sum;
        total += sum;
      }
    if (std::fabs(total) < 1e-20) {
      // For two species this is 1/3 for each of the three pairs, so the weights still add up to 1.
      std::fill(w.begin(), w.end(), 2.0 / (nsp * (nsp + 1.0)));
    } else {
      for (double& v : w) v /= total;
    }
  };
  weights(cfr1, s.w1);
  weights(cfr2, s.w2);
  double acc = 0.0;
  for (int i = 0; i < nsp; ++i)
    for (int j = i; j < nsp; ++j) {
      const size_t q = static_cast<size_t>(i) * nsp + j;
      // Each weight set sums to 1 and so does their average; identical fingerprints therefore give
      // a distance of 0, up to rounding. The correlation ignores scale, so differences in section
      // size enter only through these weights.
      const double w = (s.w2[q] + s.w1[q]) * 0.5;
      const size_t off = static_cast<size_t>(pair_index(i, j, nsp)) * kGridPoints;
      acc += w * scc(cfr1.data() + off, cfr2.data() + off, kGridPoints);
    }
  return 1.0 - acc;
}

double vectorlength(const base::Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

base::Vec3 crossp(const base::Vec3& a, const base::Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

namespace {
base::Vec3 column(const base::Mat3& m, int k) { return {m[0][k], m[1][k], m[2][k]}; }
}  // namespace

double volume(const base::Mat3& lat) {
  const base::Vec3 c1 = column(lat, 0), c2 = column(lat, 1), c3 = column(lat, 2);
  const base::Vec3 x = crossp(c2, c3);
  return std::fabs(c1[0] * x[0] + c1[1] * x[1] + c1[2] * x[2]);
}

base::Mat3 recipvector(const base::Mat3& lat) {
  const base::Vec3 c1 = column(lat, 0), c2 = column(lat, 1), c3 = column(lat, 2);
  const std::array<base::Vec3, 3> cols = {crossp(c2, c3), crossp(c3, c1), crossp(c1, c2)};
  // A zero volume yields infinities or NaN here, which calcbond catches when it sizes the image
  // range.
  const double f = 2.0 * pi / volume(lat);
  base::Mat3 r{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) r[i][k] = cols[k][i] * f;
  return r;
}

}  // namespace bondcrt
