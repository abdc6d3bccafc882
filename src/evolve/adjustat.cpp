#include "evolve/adjustat.h"

#include <cmath>
#include <vector>

#include "base/signals.h"
#include "base/random.h"

using base::Mat3;
using base::Vec3;
using base::operator*;

namespace adjustat {

namespace {

constexpr double kStretch = 1.00001;
constexpr double kThird = 0.3333333432674408;  // single-precision 1/3
// A candidate whose image box would be larger than this is not worth repairing.
constexpr long long kMaxTranslations = 200000;

// Scratch kept between calls so that repeated moves allocate nothing.
std::vector<int> bondtp;
std::vector<Vec3> cart;
std::vector<std::array<int, 3>> shifts;
std::vector<Vec3> trans;

double triple(const Mat3& c) { return base::dot(c[0], base::cross(c[1], c[2])); }

// The inverse of the row-lattice matrix (f = r * inv), valid for either
// handedness; false for a cell without finite non-zero volume.
bool inverse(const Mat3& c, Mat3& inv) {
  const double d = triple(c);
  if (!std::isfinite(d) || d == 0.0) return false;
  const Vec3 b0 = base::cross(c[1], c[2]);
  const Vec3 b1 = base::cross(c[2], c[0]);
  const Vec3 b2 = base::cross(c[0], c[1]);
  for (int j = 0; j < 3; ++j) {
    inv[j][0] = b0[j] / d;
    inv[j][1] = b1[j] / d;
    inv[j][2] = b2[j] / d;
  }
  return true;
}

// Translations needed along vector k to see every pair closer than dmax: the
// distance dmax over the spacing of the lattice planes spanned by the others.
std::array<int, 3> image_counts(const Mat3& c, double dmax) {
  const double v = std::fabs(triple(c));
  std::array<int, 3> n{};
  for (int k = 0; k < 3; ++k) {
    const double area = base::length(base::cross(c[(k + 1) % 3], c[(k + 2) % 3]));
    const double x = std::ceil(area / v * dmax);
    n[k] = x > 1.0e6 ? 1000000 : static_cast<int>(x);
  }
  return n;
}

Vec3 translation(const Mat3& c, int na, int nb, int nc) {
  return {na * c[0][0] + nb * c[1][0] + nc * c[2][0], na * c[0][1] + nb * c[1][1] + nc * c[2][1],
          na * c[0][2] + nb * c[1][2] + nc * c[2][2]};
}

inline Vec3 to_cart(const Vec3& f, const Mat3& c) { return base::frac_to_cart_rows(f, c); }

inline Vec3 to_frac(const Vec3& r, const Mat3& inv) {
  Vec3 f;
  for (int k = 0; k < 3; ++k) {
    const double x = r[0] * inv[0][k] + r[1] * inv[1][k] + r[2] * inv[2][k];
    double w = x - std::floor(x);
    if (w >= 1.0) w = 0.0;  // a tiny negative x rounds up to 1
    f[k] = w;
  }
  return f;
}

void scale_cell(Mat3& c, double s) {
  for (auto& row : c)
    for (double& x : row) x *= s;
}

// A unit vector in a random direction, for two atoms at the same point.
Vec3 random_direction() {
  for (int t = 0; t < 100; ++t) {
    const Vec3 u{2.0 * base::random_uniform() - 1.0, 2.0 * base::random_uniform() - 1.0,
                 2.0 * base::random_uniform() - 1.0};
    const double l = base::length(u);
    if (l > 1.0e-3 && l <= 1.0) return (1.0 / l) * u;
  }
  return {1.0, 0.0, 0.0};
}

// The push-apart of both variants; keep_others: a lengthened short vector
// leaves the other vectors as they are (layers) instead of shortening the
// longest one (crystals).
void push_apart(Mat3& cellv, std::span<Vec3> atompos, std::span<const int> atomid,
                const base::Array2<double>& atomdis, bool keep_others, bool& lgc);

}  // namespace

void adjust_atoms(Mat3& cellv, std::span<Vec3> atompos, std::span<const int> atomid,
                  const base::Array2<double>& atomdis, bool& lgc) {
  push_apart(cellv, atompos, atomid, atomdis, false, lgc);
}

void adjust_atoms_2d(Mat3& cellv, std::span<Vec3> atompos, std::span<const int> atomid,
                     const base::Array2<double>& atomdis, bool& lgc) {
  push_apart(cellv, atompos, atomid, atomdis, true, lgc);
}

namespace {

void push_apart(Mat3& cellv, std::span<Vec3> atompos, std::span<const int> atomid,
                const base::Array2<double>& atomdis, bool keep_others, bool& lgc) {
  lgc = false;
  const int nsp = static_cast<int>(atomid.size()) - 1;
  if (nsp < 0) return;
  const int natom = std::min<int>(atomid[nsp], static_cast<int>(atompos.size()));
  {
    const double v = triple(cellv);
    if (!std::isfinite(v) || v == 0.0) return;
    for (int a = 0; a < natom; ++a)
      for (double x : atompos[a])
        if (!std::isfinite(x)) return;
  }

  bondtp.resize(natom);
  for (int a = 0; a < natom; ++a) {
    int s = 0;
    while (s < nsp - 1 && a >= atomid[s + 1]) ++s;
    bondtp[a] = s;
  }
  double dmax = 0.0, dself = 0.0;
  for (int s = 0; s < nsp; ++s)
    for (int t = 0; t < nsp; ++t) {
      const double d = atomdis(s, t);
      if (d > dmax) dmax = d;
      if (s == t && d > dself) dself = d;
    }

  // Lengthen every cell vector shorter than the largest minimum distance,
  // shortening the longest one so that the volume barely changes.
  for (int k = 0; k < 3 && dmax > 0.0; ++k) {
    const double len[3] = {base::length(cellv[0]), base::length(cellv[1]), base::length(cellv[2])};
    int m = 0;
    for (int q = 1; q < 3; ++q)
      if (len[q] > len[m]) m = q;
    if (dmax > len[k]) {
      if (!keep_others)
        for (double& x : cellv[m]) x = x * len[k] / dmax;
      for (double& x : cellv[k]) x = x / len[k] * (dmax * kStretch);
    }
  }

  // No lattice translation may be shorter than the largest same-species distance.
  if (dself > 0.0) {
    const auto n = image_counts(cellv, dself);
    if (static_cast<long long>(2 * n[0] + 1) * (2 * n[1] + 1) * (2 * n[2] + 1) > kMaxTranslations) return;
    for (int na = -n[0]; na <= n[0]; ++na)
      for (int nb = -n[1]; nb <= n[1]; ++nb)
        for (int nc = -n[2]; nc <= n[2]; ++nc) {
          if (na == 0 && nb == 0 && nc == 0) continue;
          const double t = base::length(translation(cellv, na, nb, nc));
          if (dself > t) scale_cell(cellv, dself / t * kStretch);
        }
  }

  const auto n = image_counts(cellv, dmax);
  const long long ntrans = static_cast<long long>(2 * n[0] + 1) * (2 * n[1] + 1) * (2 * n[2] + 1);
  if (ntrans > kMaxTranslations) return;
  shifts.clear();
  for (int na = -n[0]; na <= n[0]; ++na)
    for (int nb = -n[1]; nb <= n[1]; ++nb)
      for (int nc = -n[2]; nc <= n[2]; ++nc) shifts.push_back({na, nb, nc});
  trans.resize(shifts.size());
  cart.resize(natom);
  const double v0 = std::fabs(triple(cellv));
  Mat3 inv{};

  for (int iv = 0; iv <= kVolumeLevels; ++iv) {
    const double c = static_cast<double>(1.0f + 0.05f * static_cast<float>(iv));
    scale_cell(cellv, std::pow(v0 / std::fabs(triple(cellv)) * c, kThird));
    if (!inverse(cellv, inv)) return;
    for (size_t q = 0; q < shifts.size(); ++q)
      trans[q] = translation(cellv, shifts[q][0], shifts[q][1], shifts[q][2]);

    for (int sweep = 0; sweep < kSweepsPerLevel; ++sweep) {
      for (int a = 0; a < natom; ++a) cart[a] = to_cart(atompos[a], cellv);
      bool clean = true;
      for (int j = 0; j < natom; ++j) {
        // Each row costs natom x images distance tests: a stop is seen within one row.
        base::stop_if_signalled();
        for (const Vec3& tr : trans) {
          for (int i = 0; i < natom; ++i) {
            if (i == j) continue;
            const double dmin = atomdis(bondtp[i], bondtp[j]);
            const Vec3 t{cart[j][0] - cart[i][0] - tr[0], cart[j][1] - cart[i][1] - tr[1],
                         cart[j][2] - cart[i][2] - tr[2]};
            const double d2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
            if (d2 >= dmin * dmin * 1.0000001) continue;
            const double d = std::sqrt(d2);
            if (!(dmin > d)) continue;
            clean = false;
            Vec3 delta;
            if (d < 1.0e-12) {
              delta = (dmin * kStretch * 0.5) * random_direction();
            } else {
              delta = ((dmin * kStretch / d - 1.0) * 0.5) * t;
            }
            for (int k = 0; k < 3; ++k) {
              cart[j][k] += delta[k];
              cart[i][k] -= delta[k];
            }
          }
        }
      }
      for (int a = 0; a < natom; ++a) atompos[a] = to_frac(cart[a], inv);
      if (clean) {
        lgc = true;
        return;
      }
    }
  }
}

}  // namespace

}  // namespace adjustat
