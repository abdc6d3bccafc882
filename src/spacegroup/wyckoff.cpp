#include "spacegroup/wyckoff.h"

#include "spacegroup/image_checker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/basemath.h"
#include "base/random.h"
#include "base/signals.h"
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
[[gnu::always_inline]] inline double wrap(double v) {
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

// A Wyckoff entry (0-based) whose multiplicity fits rem and that is still free
// (a position without free parameters holds one orbit in all), drawn with the
// weights of randomscale(1, nwyc) (the first and the last entry at half weight)
// from the entries that qualify, with one random number. -1 when none does.
// Multiplicities never increase along the list, so the fitting entries are a
// tail of it.
int pick_position(int nwyc, const int* multi, const unsigned char* taken, int rem) {
  if (nwyc == 1) return taken[0] ? -1 : 0;
  int first = 0;
  while (first < nwyc && multi[first] > rem) ++first;
  const auto weight = [&](int w) { return taken[w] ? 0.0 : ((w == 0 || w == nwyc - 1) ? 0.5 : 1.0); };
  double total = 0.0;
  for (int w = first; w < nwyc; ++w) total += weight(w);
  if (total <= 0.0) return -1;
  double u = base::random_uniform() * total;
  int last = -1;
  for (int w = first; w < nwyc; ++w) {
    if (weight(w) <= 0.0) continue;
    last = w;
    u -= weight(w);
    if (u < 0.0) return w;
  }
  return last;
}

[[gnu::always_inline]] inline Vec3 compare_copy(const Vec3& p) {
  Vec3 q;
  for (int i = 0; i < 3; ++i) {
    q[i] = wrap(p[i]);
    if (q[i] > kWrapTop) q[i] = 0.0;
  }
  return q;
}

bool check_cry(const ImageChecker& img, const Vec3* set1, int count1, const Vec3* set2, int count2,
               double dmin) {
  const ImageChecker::Probe probe = img.probe(dmin);
  if (set1 == set2 && count1 == count2) {
    // Within one set the image distances of (i, j) and (j, i) are the same.
    for (int i = 0; i < count1; ++i)
      for (int j = i; j < count1; ++j)
        if (img.too_close(set1[i] - set1[j], probe, i == j)) return false;
    return true;
  }
  for (int i = 0; i < count1; ++i)
    for (int j = 0; j < count2; ++j)
      if (img.too_close(set1[i] - set2[j], probe, false)) return false;
  return true;
}

// The image of p under the operation (r, t) (r stored transposed), reduced
// into [0, 1).
[[gnu::always_inline]] inline void image_of(const Mat3& rot, const Vec3& tr, const Vec3& p, Vec3& out) {
  const double* r0 = rot[0].data();
  const double* r1 = rot[1].data();
  const double* r2 = rot[2].data();
  for (int j = 0; j < 3; ++j) {
    const double q = r0[j] * p[0] + r1[j] * p[1] + r2[j] * p[2];
    out[j] = wrap(wrap(q) + tr[j]);
  }
}

// The images of p as orbit_images gives them, each compared with the first as
// it is made: false at the first image, other than a repeat of the point,
// closer than dmin to it (raw is then only partly filled). Most draws that
// fail do so here, before the rest of the orbit is made.
bool images_keep_apart(const std::vector<Mat3>& rot, const std::vector<Vec3>& tr, int nops, const Vec3& point,
                       const ImageChecker& img, double dmin, int& m, OrbitBuffer& raw) {
  m = nops;
  if (m <= 0) return true;
  image_of(rot[0], tr[0], point, raw[0]);
  const Vec3 p = compare_copy(raw[0]);
  const ImageChecker::Probe probe = img.probe(dmin);
  for (int k = 1; k < m; ++k) {
    image_of(rot[k], tr[k], point, raw[k]);
    const Vec3 q = compare_copy(raw[k]);
    if (std::fabs(q[0] - p[0]) + std::fabs(q[1] - p[1]) + std::fabs(q[2] - p[2]) < kSameTol) continue;
    if (img.too_close(raw[k] - raw[0], probe, false)) return false;
  }
  return true;
}

// The placed atoms binned by fractional position, so that a new point is
// compared only with atoms that can lie within the largest minimum distance of
// it under some lattice translation. Along an axis whose lattice planes are
// spaced by h, such an atom differs from the point by less than reach / h in
// that coordinate (periodically), so with bins at least that wide it sits in
// the point's bin or a neighbouring one. Axes too short for three such bins are
// searched whole.
class PlacedBins {
 public:
  void reset(const ImageChecker& img, double reach, int capacity) {
    total_ = 1;
    for (int k = 0; k < 3; ++k) {
      nb_[k] = 1;
      if (reach > 0.0 && img.usable) nb_[k] = static_cast<int>(std::clamp(img.spacing[k] / (reach * 1.000001), 1.0, 16.0));
      total_ *= nb_[k];
    }
    if (static_cast<int>(head_.size()) < total_) head_.resize(total_);
    std::fill(head_.begin(), head_.begin() + total_, -1);
    if (static_cast<int>(next_.size()) < capacity) next_.resize(capacity);
  }
  void add(int index, const Vec3& p) {
    const int b = flat(bin(p, 0), bin(p, 1), bin(p, 2));
    next_[index] = head_[b];
    head_[b] = index;
  }
  // Calls near(index) for every placed atom that may be close to p; stops and
  // returns false as soon as near returns false.
  template <class F>
  bool all_clear(const Vec3& p, F&& near) const {
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      if (nb_[k] < 3) {
        lo[k] = 0;
        hi[k] = nb_[k] - 1;
      } else {
        lo[k] = bin(p, k) - 1;
        hi[k] = bin(p, k) + 1;
      }
    }
    for (int a = lo[0]; a <= hi[0]; ++a)
      for (int b = lo[1]; b <= hi[1]; ++b)
        for (int c = lo[2]; c <= hi[2]; ++c)
          for (int i = head_[flat(a, b, c)]; i >= 0; i = next_[i])
            if (!near(i)) return false;
    return true;
  }

 private:
  [[gnu::always_inline]] int bin(const Vec3& p, int k) const {
    const int b = static_cast<int>(p[k] * nb_[k]);
    return b < 0 ? 0 : (b >= nb_[k] ? nb_[k] - 1 : b);
  }
  [[gnu::always_inline]] int flat(int a, int b, int c) const {
    const auto mod = [](int v, int n) { return v < 0 ? v + n : (v >= n ? v - n : v); };
    return (mod(a, nb_[0]) * nb_[1] + mod(b, nb_[1])) * nb_[2] + mod(c, nb_[2]);
  }
  int nb_[3] = {1, 1, 1};
  int total_ = 1;
  std::vector<int> head_, next_;
};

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
  // Positions without free parameters already given an orbit are not offered
  // again: drawing them and refusing the whole matrix afterwards made large
  // compositions in groups with many such positions almost never drawable.
  std::array<unsigned char, spgdatainfo::kMaxWyckoff> taken{};
  for (int j = 0; j < nsp; ++j) {
    int rem = counts[j] * g.nlattice_points;
    while (rem > 0) {
      if (rem < smallest) return false;
      const int w = pick_position(g.nwyc, g.multi.data(), taken.data(), rem);
      if (w < 0) return false;
      matrix(w, j) += 1;
      rem -= g.multi[w];
      if (g.ocflag[w] == 0) taken[w] = 1;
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
  for (int k = 0; k < m; ++k) image_of(rot[k], tr[k], p, raw[k]);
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
  // The kept points' comparison copies, coordinate by coordinate, binned by
  // their first coordinate in bins wider than the tolerance: a point is a
  // repeat only of a kept point in its own bin or a neighbouring one. Short
  // orbits take one bin (a plain scan); the bins pay off on long ones.
  constexpr int kMaxBins = 256;
  static_assert(1.0 / kMaxBins > kSameTol, "a repeat lies in the point's bin or a neighbouring one");
  static_assert(spgdatainfo::kMaxOperations < 32767, "kept points are listed in shorts");
  const int bins = m > 48 ? kMaxBins : 1;
  double kx[spgdatainfo::kMaxOperations], ky[spgdatainfo::kMaxOperations], kz[spgdatainfo::kMaxOperations];
  short head[kMaxBins + 2], next[spgdatainfo::kMaxOperations];
  std::memset(head, 0xff, sizeof(short) * static_cast<size_t>(bins + 2));  // -1: empty
  n = 0;
  for (int i = 0; i < m; ++i) {
    const Vec3 q = compare_copy(raw[i]);
    const double qx = q[0], qy = q[1], qz = q[2];
    // Bins 1..bins (0 and bins + 1 stay empty); anything outside [0, 1), NaN
    // included, goes to an end bin, which keeps neighbours within one bin.
    const double t = qx * bins;
    const int b = 1 + (!(t >= 0.0) ? 0 : (t >= bins - 1 ? bins - 1 : static_cast<int>(t)));
    bool repeat = false;
    for (int nb = b - 1; nb <= b + 1 && !repeat; ++nb)
      for (int k = head[nb]; k >= 0; k = next[k]) {
        const double dx = std::fabs(qx - kx[k]);
        if (dx >= kSameTol) continue;
        if (dx + std::fabs(qy - ky[k]) + std::fabs(qz - kz[k]) < kSameTol) {
          repeat = true;
          break;
        }
      }
    if (!repeat) {
      kx[n] = qx, ky[n] = qy, kz[n] = qz;
      next[n] = head[b];
      head[b] = static_cast<short>(n);
      points[n] = raw[i];
      ++n;
    }
  }
  if (n < spgdatainfo::kMaxOperations)
    std::memset(points.data() + n, 0, sizeof(Vec3) * static_cast<size_t>(spgdatainfo::kMaxOperations - n));
}

void getcoords(int w, int& n, OrbitBuffer& points) {
  const double x = base::random_uniform();
  const double y = base::random_uniform();
  const double z = base::random_uniform();
  orbit_at(w, x, y, z, n, points);
}

void orbit_at(int w, double x, double y, double z, int& n, OrbitBuffer& points) {
  OrbitBuffer raw;
  int m = 0;
  orbit_images(wyckoff_point(w, x, y, z), m, raw);
  reduce_symmetry_pos(raw, m, n, points);
}

Vec3 orbit_first(int w, double x, double y, double z) {
  // The first image is always kept by the de-duplication.
  const auto& g = spgmodule::spgdata;
  Vec3 first{0.0, 0.0, 0.0};
  if (!g.pgop.empty()) image_of(g.pgop[0], g.tgop[0], wyckoff_point(w, x, y, z), first);
  return first;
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

bool dist_check_cry(const ImageChecker& img, const Vec3* set1, int count1, const Vec3* set2, int count2,
                    double dmin) {
  return check_cry(img, set1, count1, set2, count2, dmin);
}

bool dist_check_tau(const base::Array2<double>& dist, const ImageChecker& img, int nplaced,
                    const PlacedAtom* list, int s, const Vec3* points, int n) {
  if (nplaced <= 0) return true;
  return check_tau(dist, img, nplaced, list, s, points, n);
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
  // An atom closer than its species' minimum to its own image one lattice
  // vector away fails every orbit of that species: no draw can help.
  for (int s = 0; s < nsp; ++s)
    if (counts[s] > 0 && img.too_close(Vec3{0.0, 0.0, 0.0}, dist(s, s), true)) return false;
  OrbitBuffer orbit, raw;
  double reach = 0.0;
  for (double d : dist.data) reach = std::max(reach, d);
  static thread_local PlacedBins bins;
  static thread_local std::vector<ImageChecker::Probe> probes;
  if (static_cast<int>(probes.size()) < nsp) probes.resize(nsp);
  bins.reset(img, reach, static_cast<int>(capacity));
  const int limit = 2000 * g.nlattice_points;
  int nplaced = 0;
  for (int s = 0; s < nsp; ++s) {
    // No placed atom is closer to q than the minimum distance of its species
    // and s.
    for (int t = 0; t < nsp; ++t) probes[t] = img.probe(dist(t, s));
    const auto clear_of_placed = [&](const Vec3& q) {
      return bins.all_clear(q, [&](int a) { return !img.too_close(placed[a].pos - q, probes[placed[a].species], false); });
    };
    for (int w = 0; w < g.nwyc; ++w) {
      // A position without free parameters gives the same orbit at every draw:
      // once it fails, all further draws fail too, so the placement ends at once.
      const base::Vec3& code = g.coor[w];
      const bool fixed_site = std::fabs(code[0]) < 1.0 && std::fabs(code[1]) < 1.0 && std::fabs(code[2]) < 1.0;
      for (int o = 0; o < matrix(w, s); ++o) {
        int failed = 0;
        for (;;) {
          // Large cells take many draws: a stop is seen at every one.
          base::stop_if_signalled();
          int n = 0, m = 0;
          const double x = base::random_uniform();
          const double y = base::random_uniform();
          const double z = base::random_uniform();
          const Vec3 point = wyckoff_point(w, x, y, z);
          // Once atoms are placed, most draws fail because the point clashes
          // with one of them (the placed atoms are whole orbits, so a clash
          // anywhere in the new orbit is a clash of the point itself). The
          // point is the first member of its orbit, so it alone is tested
          // first: a clash refuses the draw whatever its own images do. Near
          // the draw limit the tests below run in full, which count a draw
          // that fails both ways as failing its own images.
          if (nplaced > 0 && !fixed_site && failed < limit) {
            Vec3 first;
            image_of(g.pgop[0], g.tgop[0], point, first);
            if (!clear_of_placed(first)) {
              ++failed;
              continue;
            }
          }
          // Otherwise most draws that fail do so because the point is too
          // close to one of its own images; that is seen before the orbit is
          // de-duplicated.
          bool self_ok = images_keep_apart(g.pgop, g.tgop, static_cast<int>(g.pgop.size()), point, img,
                                           dist(s, s), m, raw);
          if (self_ok) {
            reduce_symmetry_pos(raw, m, n, orbit);
            self_ok = n == g.multi[w] && check_cry(img, orbit.data(), n, orbit.data(), n, dist(s, s));
          }
          if (!self_ok) {
            if (failed > limit || fixed_site) return false;
            ++failed;
            continue;
          }
          bool clear = true;
          for (int k = 0; k < n && clear; ++k) clear = clear_of_placed(orbit[k]);
          if (!clear) {
            ++failed;
            if (failed > limit || fixed_site) return false;
            continue;
          }
          if (nplaced + n > static_cast<int>(capacity)) return false;
          for (int k = 0; k < n; ++k) {
            placed[nplaced] = {s, orbit[k]};
            positions[nplaced] = orbit[k];
            bins.add(nplaced, orbit[k]);
            ++nplaced;
          }
          break;
        }
      }
    }
  }
  return nplaced == nconv;
}
