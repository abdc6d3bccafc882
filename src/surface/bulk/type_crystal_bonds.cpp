// Bond statistics of a bulk crystal record (neighbour counts, distances, angles).
#include <algorithm>
#include <cmath>

#include "surface/bulk/type_crystal.h"
#include "surface/toolkit/xtools.h"

namespace type_crystal {

using base::operator+;
using base::operator-;
namespace {

struct Neighbours {
  std::vector<int> count;           // per atom
  std::vector<double> distances;    // every bond from both ends
  std::vector<double> angles;       // per atom, pairs of its neighbour vectors
};

// Counts neighbours by trying each atom j in the 27 cells from -1 to 1 along each axis, so the
// cutoff has to be short against the cell. The distance must be strictly below it.
Neighbours neighbours(const crystal& c, double cutoff, bool with_angles) {
  Neighbours nb;
  const size_t n = c.ele.size();
  std::vector<Vec3> vec;  // grows with the atom's neighbours
  for (size_t i = 0; i < n; ++i) {
    int ci = 0;
    vec.clear();
    for (size_t j = 0; j < n; ++j)
      for (int t1 = -1; t1 <= 1; ++t1)
        for (int t2 = -1; t2 <= 1; ++t2)
          for (int t3 = -1; t3 <= 1; ++t3) {
            // Only the atom itself is left out; its own periodic images count as neighbours.
            if (i == j && t1 == 0 && t2 == 0 && t3 == 0) continue;
            const Vec3 q = c.pos[j] + Vec3{double(t1), double(t2), double(t3)};
            const double d = xtools::dist(c.pos[i], q, c.lat);
            if (d < cutoff) {
              ++ci;
              nb.distances.push_back(d);
              if (with_angles) vec.push_back(q - c.pos[i]);
            }
          }
    nb.count.push_back(ci);
    // Starting l at k + 1 takes each pair once: an atom with 4 neighbours adds 6 angles, one with
    // fewer than 2 adds none.
    for (size_t k = 0; k < vec.size(); ++k)
      for (size_t l = k + 1; l < vec.size(); ++l) {
        const double x = base::dot(vec[k], vec[l]) / (base::length(vec[k]) * base::length(vec[l]));
        // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN. The
        // angle is in radians.
        nb.angles.push_back(std::acos(std::clamp(x, -1.0, 1.0)));
      }
  }
  return nb;
}

// sqrt(mean of squares - square of mean), never the root of a rounding negative.
double spread(double sum, double sum2, double m) {
  // Divides by m, not m - 1, and needs m above 0, which the callers ensure. Values 3, 3, 4, 4 give
  // sum 14 and sum2 50: 12.5 - 12.25 = 0.25, so 0.5.
  return std::sqrt(std::max(0.0, sum2 / m - (sum / m) * (sum / m)));
}

}  // namespace

void bonddev_crystal(const crystal& c, double& cn_sd, double& len_sd, double& len_mean) {
  // This cutoff is wider than the 1.848 of the other three functions, so their counts and lengths
  // are not comparable with these.
  const Neighbours nb = neighbours(c, 2.4, false);
  cn_sd = len_sd = len_mean = 0.0;
  if (!nb.count.empty()) {
    double s = 0, s2 = 0;
    for (int k : nb.count) {
      s += k;
      s2 += double(k) * k;
    }
    cn_sd = spread(s, s2, double(nb.count.size()));
  }
  if (!nb.distances.empty()) {
    double s = 0, s2 = 0;
    for (double d : nb.distances) {
      s += d;
      s2 += d * d;
    }
    // Meeting a bond from both ends doubles the sum and the number alike, so mean and spread are
    // unaffected.
    len_mean = s / double(nb.distances.size());
    len_sd = spread(s, s2, double(nb.distances.size()));
  }
}

// Root mean square distance from the targets, not from the mean: counts 3 and 5 with target 4 give
// cn_dev 1.
void bondtar_crystal(const crystal& c, double& cn_dev, double cn_target, double& len_dev, double len_target) {
  const Neighbours nb = neighbours(c, 1.848, false);
  cn_dev = len_dev = 0.0;
  double s = 0;
  for (int k : nb.count) s += (k - cn_target) * (k - cn_target);
  if (!nb.count.empty()) cn_dev = std::sqrt(s / double(nb.count.size()));
  s = 0;
  for (double d : nb.distances) s += (d - len_target) * (d - len_target);
  // Without bonds len_dev stays 0, as for a perfect match; the missing bonds show in cn_dev.
  if (!nb.distances.empty()) len_dev = std::sqrt(s / double(nb.distances.size()));
}

void bondangledev_crystal(const crystal& c, double& angle_sd) {
  const Neighbours nb = neighbours(c, 1.848, true);
  angle_sd = 0.0;
  if (nb.angles.empty()) return;
  double s = 0, s2 = 0;
  for (double a : nb.angles) {
    s += a;
    s2 += a * a;
  }
  angle_sd = spread(s, s2, double(nb.angles.size()));
}

// The target must be in radians, like the angles from acos.
void bondangle_crystal(const crystal& c, double& angle_dev, double angle_target) {
  const Neighbours nb = neighbours(c, 1.848, true);
  angle_dev = 0.0;
  if (nb.angles.empty()) return;
  double s = 0;
  for (double a : nb.angles) s += (a - angle_target) * (a - angle_target);
  angle_dev = std::sqrt(s / double(nb.angles.size()));
}

}  // namespace type_crystal
