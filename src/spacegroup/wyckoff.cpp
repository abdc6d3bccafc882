#include "spacegroup/wyckoff.h"

#include "spacegroup/image_checker.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "spacegroup/spgmodule.h"

using base::Mat3;
using base::Vec3;
using base::operator-;
using spgmodule::ImageChecker;

namespace {

constexpr double kCodeTol = 0.009999999776482582;   // single-precision 0.01
constexpr double kWrapTop = 0.9998999834060669;     // single-precision 0.9999
constexpr double kSameTol = 0.0005000000237487257;  // single-precision 0.0005

// v - floor(v) without a library call (floor is not inlined on baseline x86-64).
inline double wrap(double v) {
  double t = static_cast<double>(static_cast<long long>(v));
  if (t > v) t -= 1.0;
  return v - t;
}

double decode(double c, int place, double x, double y, double z) {
  double v;
  if (std::fabs(c) < 1.0) {
    v = c;
  } else if (std::fabs(c - 10.0) < kCodeTol) {
    v = x;
  } else if (std::fabs(c - 10.0) < 1.0) {
    v = x + (c - 10.0);
  } else if (std::fabs(c + 10.0) < kCodeTol) {
    v = -x;
  } else if (std::fabs(c + 10.0) < 1.0) {
    v = (c + 10.0) - x;
  } else if (std::fabs(c - 15.0) < kCodeTol) {
    v = 2.0 * x;
  } else if (place == 2 && std::fabs(c - 20.0) < kCodeTol) {
    v = y;
  } else if (place == 2 && std::fabs(c - 20.0) < 1.0) {
    v = y + (c - 20.0);
  } else if (place == 2 && std::fabs(c + 20.0) < kCodeTol) {
    v = -y;
  } else if (place == 2 && std::fabs(c + 20.0) < 1.0) {
    v = (c + 20.0) - y;
  } else {
    v = place == 0 ? x : (place == 1 ? y : z);
  }
  return wrap(v);
}

inline Vec3 compare_copy(const Vec3& p) {
  Vec3 q;
  for (int i = 0; i < 3; ++i) {
    q[i] = wrap(p[i]);
    if (q[i] > kWrapTop) q[i] = 0.0;
  }
  return q;
}

bool check_cry(const ImageChecker& img, const Vec3* set1, int count1, const Vec3* set2, int count2,
               double dmin) {
  if (set1 == set2 && count1 == count2) {
    // Within one set the image distances of (i, j) and (j, i) are the same.
    for (int i = 0; i < count1; ++i)
      for (int j = i; j < count1; ++j)
        if (img.too_close(set1[i] - set1[j], dmin, i == j)) return false;
    return true;
  }
  for (int i = 0; i < count1; ++i)
    for (int j = 0; j < count2; ++j)
      if (img.too_close(set1[i] - set2[j], dmin, false)) return false;
  return true;
}

bool check_tau(const base::Array2<double>& dist, const ImageChecker& img, int nplaced, const PlacedAtom* list,
               int s, const Vec3* points, int n) {
  for (int a = 0; a < nplaced; ++a) {
    const double dmin = dist(list[a].species, s);
    for (int k = 0; k < n; ++k)
      if (img.too_close(list[a].pos - points[k], dmin, false)) return false;
  }
  return true;
}

}  // namespace

bool genocmatrix(int nsp, const int* counts, base::Array2<int>& matrix) {
  const auto& g = spgmodule::spgdata;
  if (matrix.n1 != spgdatainfo::kMaxWyckoff || matrix.n2 != nsp)
    matrix.resize(spgdatainfo::kMaxWyckoff, nsp, 0);
  else
    std::fill(matrix.data.begin(), matrix.data.end(), 0);
  const int smallest = g.multi[g.nwyc - 1];
  for (int j = 0; j < nsp; ++j) {
    int rem = counts[j] * g.nlattice_points;
    while (rem > 0) {
      if (rem < smallest) return false;
      int w;
      do {
        w = base::randomscale(1, g.nwyc) - 1;
      } while (g.multi[w] > rem);
      matrix(w, j) += 1;
      rem -= g.multi[w];
    }
  }
  for (int w = 0; w < g.nwyc; ++w) {
    if (g.ocflag[w] != 0) continue;
    int total = 0;
    for (int j = 0; j < nsp; ++j) total += matrix(w, j);
    if (total > 1) return false;
  }
  return true;
}

namespace {

Vec3 decode_point(const Vec3& c, double x, double y, double z) {
  return {decode(c[0], 0, x, y, z), decode(c[1], 1, x, y, z), decode(c[2], 2, x, y, z)};
}

void images(const std::vector<Mat3>& rot, const std::vector<Vec3>& tr, int nops, const Vec3& p, int& m,
            OrbitBuffer& raw) {
  m = nops;
  for (int k = 0; k < m; ++k) {
    const Mat3& r = rot[k];
    for (int j = 0; j < 3; ++j) {
      const double q = r[0][j] * p[0] + r[1][j] * p[1] + r[2][j] * p[2];
      raw[k][j] = wrap(wrap(q) + tr[k][j]);
    }
  }
}

}  // namespace

Vec3 wyckoff_point(int w, double x, double y, double z) {
  return decode_point(spgmodule::spgdata.coor[w], x, y, z);
}

void orbit_images(const Vec3& p, int& m, OrbitBuffer& raw) {
  const auto& g = spgmodule::spgdata;
  images(g.pgop, g.tgop, static_cast<int>(g.pgop.size()), p, m, raw);
}

Vec3 wyckoff_point(const spgdatainfo::spacdata_type& g, int w, double x, double y, double z) {
  return decode_point(g.coor[w], x, y, z);
}

void orbit_images(const spgdatainfo::spacdata_type& g, const Vec3& p, int& m, OrbitBuffer& raw) {
  images(g.symematrix, g.tranmatrix, g.multi[0], p, m, raw);
}

void reduce_symmetry_pos(const OrbitBuffer& raw, int m, int& n, OrbitBuffer& points) {
  std::array<Vec3, spgdatainfo::kMaxOperations> kept_cmp;
  n = 0;
  for (int i = 0; i < m; ++i) {
    const Vec3 q = compare_copy(raw[i]);
    bool repeat = false;
    for (int k = 0; k < n; ++k) {
      const double dx = std::fabs(q[0] - kept_cmp[k][0]);
      if (dx >= kSameTol) continue;
      if (dx + std::fabs(q[1] - kept_cmp[k][1]) + std::fabs(q[2] - kept_cmp[k][2]) < kSameTol) {
        repeat = true;
        break;
      }
    }
    if (!repeat) {
      kept_cmp[n] = q;
      points[n] = raw[i];
      ++n;
    }
  }
  for (int i = n; i < spgdatainfo::kMaxOperations; ++i) points[i] = {0.0, 0.0, 0.0};
}

void getcoords(int w, int& n, OrbitBuffer& points) {
  const double x = base::random_uniform();
  const double y = base::random_uniform();
  const double z = base::random_uniform();
  OrbitBuffer raw;
  int m = 0;
  orbit_images(wyckoff_point(w, x, y, z), m, raw);
  reduce_symmetry_pos(raw, m, n, points);
}

bool dist_check_cry(const Mat3& lat, const Vec3* set1, int count1, const Vec3* set2, int count2,
                    double dmin) {
  return check_cry(ImageChecker(lat), set1, count1, set2, count2, dmin);
}

bool dist_check_tau(const base::Array2<double>& dist, const Mat3& lat, int nplaced,
                    const PlacedAtom* list, int s, const Vec3* points, int n) {
  if (nplaced <= 0) return true;
  return check_tau(dist, ImageChecker(lat), nplaced, list, s, points, n);
}

bool setwyckoff(int nsp, const int* counts, int natom, const Mat3& lat,
                const base::Array2<double>& dist, int& nconv, base::Array2<int>& matrix,
                std::vector<Vec3>& positions) {
  const auto& g = spgmodule::spgdata;
  nconv = g.nlattice_points * natom;
  const size_t capacity = static_cast<size_t>(4) * natom;
  if (positions.size() < capacity) positions.resize(capacity);
  bool drawn = false;
  for (int d = 0; d < 500 && !drawn; ++d) drawn = genocmatrix(nsp, counts, matrix);
  if (!drawn) return false;

  static thread_local std::vector<PlacedAtom> placed;
  if (placed.size() < capacity) placed.resize(capacity);
  const ImageChecker img(lat);
  OrbitBuffer orbit;
  const int limit = 2000 * g.nlattice_points;
  int nplaced = 0;
  for (int s = 0; s < nsp; ++s) {
    for (int w = 0; w < g.nwyc; ++w) {
      // A position without free parameters gives the same orbit at every draw:
      // once it fails, all further draws fail too, so the placement ends at once.
      const base::Vec3& code = g.coor[w];
      const bool fixed_site = std::fabs(code[0]) < 1.0 && std::fabs(code[1]) < 1.0 && std::fabs(code[2]) < 1.0;
      for (int o = 0; o < matrix(w, s); ++o) {
        int failed = 0;
        for (;;) {
          int n = 0;
          getcoords(w, n, orbit);
          const bool self_ok = n == g.multi[w] && check_cry(img, orbit.data(), n, orbit.data(), n, dist(s, s));
          if (!self_ok) {
            if (failed > limit || fixed_site) return false;
            ++failed;
            continue;
          }
          if (nplaced > 0 && !check_tau(dist, img, nplaced, placed.data(), s, orbit.data(), n)) {
            ++failed;
            if (failed > limit || fixed_site) return false;
            continue;
          }
          if (nplaced + n > static_cast<int>(capacity)) return false;
          for (int k = 0; k < n; ++k) {
            placed[nplaced] = {s, orbit[k]};
            positions[nplaced] = orbit[k];
            ++nplaced;
          }
          break;
        }
      }
    }
  }
  return nplaced == nconv;
}
