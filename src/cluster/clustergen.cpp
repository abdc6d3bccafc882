/*
 * Builds a random cluster orbit by orbit: a seed point in the chosen shape is copied by every
 * operation of a point group, close copies are merged, and the survivors are stored for one
 * species if they keep their distances. The full path runs in random_cluster, from the shape
 * choice through generate_shape and buildcluster to the velocities. The steps share the one
 * workspace of gen_ws, so two generator calls must not overlap. Positions stay Cartesian until the
 * cluster is complete.
 */
#include "cluster/clustergen.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/basemath.h"
#include "base/files.h"
#include "base/scratch.h"
#include "base/random.h"
#include "base/signals.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "cluster/pointgroup.h"
#include "input/inputmodule.h"

using base::Vec3;
using base::operator+;
using base::operator-;
using base::operator*;

namespace cluster {
namespace {

using base::kPi;
// Decimal constants are the single-precision values, used in double arithmetic.
constexpr double kVolumeFactor = static_cast<double>(0.2387f);
constexpr double kThird = static_cast<double>(0.33333f);
constexpr double kOrbitFactor = static_cast<double>(0.65f);
constexpr double kMargin = static_cast<double>(0.1f);
constexpr double kCageArea = static_cast<double>(1.2f) * kPi;
constexpr double kPlaneArea = static_cast<double>(1.3f) * kPi;
constexpr double kCosHalfPi = 6.123233995736766e-17;
// Attempts to add an orbit before the partial cluster is discarded.
constexpr int kAttempts = 100000;
// Seed points drawn for one orbit: when none of them keeps its distances the
// sphere is as good as full and the partial cluster is discarded.
constexpr int kSeedDraws = 1000;
// Fresh starts of one call before the generator reports that it cannot build
// the cluster.
constexpr int kPasses = 3;

struct ShapeRule {
  double seed_factor;
  const char* title;
};

ShapeRule rule_of(Shape s) {
  switch (s) {
    case Shape::cage: return {kOrbitFactor, "init_cluster_sphi"};
    case Shape::plane: return {0.75, "init_cluster_sphi"};
    default: return {static_cast<double>(0.7f), "Struct0DNormal"};
  }
}

// Reused by every call; grows to the largest cluster and group seen.
struct GenWorkspace {
  // Only the first iatom[s] entries of placed[s] belong to the current cluster; whatever lies
  // behind them is left from earlier passes or calls.
  std::vector<std::vector<Vec3>> placed;  // per species, Cartesian
  std::vector<int> iatom;
  std::vector<Vec3> images;
  // In merge_images, tobem is 1 until an image joins a group, and member is 1 only while its group
  // is being gathered and averaged.
  std::vector<char> tobem, member;
  std::vector<int> queue;
};
GenWorkspace& gen_ws() {
  static GenWorkspace w;
  return w;
}

double dist2(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// True when p keeps factor * atomdis(s, t) from every placed atom of every species t.
bool keeps_distance(const Vec3& p, int s, int nsp, const base::Array2<double>& atomdis, double factor) {
  const GenWorkspace& w = gen_ws();
  for (int t = 0; t < nsp; ++t) {
    const double lim = factor * atomdis(s, t);
    const double lim2 = lim * lim;
    for (int a = 0; a < w.iatom[t]; ++a)
      if (dist2(p, w.placed[t][a]) < lim2) return false;
  }
  return true;
}

// Angles and radius are drawn uniformly, so seeds lie denser towards the poles, and in disc and
// sphere towards the centre. Each random number has its own initializer, which fixes the order in
// which they are consumed.
Vec3 draw_seed(Shape shape, double r) {
  if (shape == Shape::cage) {
    const double u1 = base::random_uniform(), u2 = base::random_uniform();
    const double th = kPi * u1, ph = (u2 + u2) * kPi;
    return {r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)};
  }
  if (shape == Shape::plane) {
    const double u1 = base::random_uniform(), u2 = base::random_uniform();
    const double ph = (u1 + u1) * kPi, rho = r * u2;
    return {rho * std::cos(ph), rho * std::sin(ph), rho * kCosHalfPi};
  }
  const double u1 = base::random_uniform(), u2 = base::random_uniform(), u3 = base::random_uniform();
  const double th = kPi * u1, ph = 2.0 * kPi * u2, rr = r * u3;
  return {rr * std::sin(th) * std::cos(ph), rr * std::sin(th) * std::sin(ph), rr * std::cos(th)};
}

// The sphere's radius comes from the volume alone, about 2.88 for a volume of 100. Shell and disc
// are sized by the atoms instead: four atoms with a minimum distance of 2 have h = 1, which gives
// sqrt(1.2) = 1.10 for the shell and sqrt(5.2) = 2.28 for the disc.
double shape_radius(Shape shape, int nsp, const int* ele_num, double volume, const base::Array2<double>& atomdis) {
  if (shape == Shape::normal) return std::pow(kVolumeFactor * volume, kThird);
  const double c = shape == Shape::cage ? kCageArea : kPlaneArea;
  double area = 0.0;
  for (int s = 0; s < nsp; ++s) {
    const double h = 0.5 * atomdis(s, s);
    area += ele_num[s] * c * h * h;
  }
  return shape == Shape::cage ? std::sqrt(area * 0.25 / kPi) : std::sqrt(area / kPi);
}

// Only the filled sphere looks at spepoint: a blank name draws from 2 upwards, so slot 1 has to be
// asked for by name, and an unknown name yields 0, which generate_shape must catch before it uses
// the table.
int draw_slot(Shape shape, std::string_view spepoint) {
  if (shape == Shape::cage) return base::rscale(1, pointgroup::kGroups);
  if (shape == Shape::plane) {
    for (;;) {
      const int s = base::rscale(1, pointgroup::kGroups);
      if (s <= 7 || (s >= 14 && s <= 18)) return s;
    }
  }
  if (spepoint.find_first_not_of(' ') == std::string_view::npos) return base::rscale(2, pointgroup::kGroups);
  return pointgroup::find_slot(spepoint);
}

std::string xyz_line(const char* label, const Vec3& p) {
  return std::string(label) + textio::free_real(p[0]) + textio::free_real(p[1]) + textio::free_real(p[2]) + "\n";
}

// Takes Cartesian positions from the workspace for a.xyz and fractions from posout for CONTCAR, so
// it has to run after both are complete and before another call reuses the workspace.
void write_debug_files(const char* title, int nsp, const int* ele_num, int natom, const base::Mat3& lattice,
                       const std::vector<Vec3>& posout) {
  const GenWorkspace& w = gen_ws();
  {
    std::ostringstream out;
    out << textio::free_int(natom) << "\n " << title << "\n";
    for (int s = 0; s < nsp; ++s)
      for (int a = 0; a < ele_num[s]; ++a) {
        const Vec3& p = w.placed[s][a];
        out << "Si  " << textio::fmt_f_fit(p[0], 15, 8) << ' ' << textio::fmt_f_fit(p[1], 15, 8) << ' '
            << textio::fmt_f_fit(p[2], 15, 8) << '\n';
      }
    base::write_scratch("a.xyz", out.str());
  }
  std::ostringstream out;
  out << " Si\n 1.0\n";
  for (int i = 0; i < 3; ++i)
    out << textio::free_real(lattice[i][0]) << textio::free_real(lattice[i][1]) << textio::free_real(lattice[i][2])
        << '\n';
  for (int s = 0; s < nsp; ++s) out << textio::free_int(ele_num[s]);
  out << "\n Direct\n";
  for (int n = 0; n < natom; ++n)
    out << textio::free_real(posout[n][0]) << textio::free_real(posout[n][1]) << textio::free_real(posout[n][2])
        << '\n';
  base::write_scratch("CONTCAR", out.str());
}

}  // namespace

// Collects each group by a breadth-first search, so two images can share an atom without being
// close themselves. With d_ss = 2 the limit is 1.3: images on a line at 0, 1.2, 2.4 and 9 form a
// chain of three with centroid 1.2 and a single at 9, and the result is 2.
int merge_images(std::span<Vec3> images, double d_ss) {
  GenWorkspace& w = gen_ws();
  const int n = static_cast<int>(images.size());
  const double d2 = (kOrbitFactor * d_ss) * (kOrbitFactor * d_ss);
  w.tobem.assign(n, 1);
  w.member.assign(n, 0);
  w.queue.resize(n);
  int nnew = 0;
  for (int i = 0; i < n; ++i) {
    if (!w.tobem[i]) continue;
    w.tobem[i] = 0;
    // The group grows along chains of close images not yet merged.
    int head = 0, tail = 0;
    w.queue[tail++] = i;
    w.member[i] = 1;
    while (head < tail) {
      const int a = w.queue[head++];
      for (int b = 0; b < n; ++b)
        if (w.tobem[b] && dist2(images[a], images[b]) < d2) {
          w.tobem[b] = 0;
          w.member[b] = 1;
          w.queue[tail++] = b;
        }
    }
    // Centroid summed in index order; only images at i or later can be members.
    Vec3 sum{};
    int count = 0;
    for (int a = i; a < n; ++a)
      if (w.member[a]) {
        sum = sum + images[a];
        w.member[a] = 0;
        ++count;
      }
    // Since nnew never exceeds i, this overwrites only images that already belong to a finished
    // group, and later searches still read the original points.
    images[nnew++] = (1.0 / count) * sum;
  }
  return nnew;
}

void mergeatom(int n, int& nnew, int s, std::vector<Vec3>& pos_add, const base::Array2<double>& atomdis) {
  n = std::clamp(n, 0, static_cast<int>(pos_add.size()));
  nnew = merge_images(std::span<Vec3>(pos_add.data(), static_cast<size_t>(n)), atomdis(s, s));
  for (int k = nnew; k < n; ++k) pos_add[k] = Vec3{};
  std::string out = textio::free_int(nnew) + "\n mergeatom\n";
  for (int m = 0; m < nnew; ++m) out += xyz_line(" Si", pos_add[m]);
  base::write_scratch("a.xyz", out);
}

// Makes up to kPasses fresh starts, each adding orbits until every species has its count. The
// argument natom must equal the sum of ele_num, because posout is sized by one and filled by the
// other. After a failure lattice and posout are unchanged, but slot has been written.
bool generate_shape(Shape shape, int nsp, const int* ele_num, int natom, int& slot, double volume,
                    const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                    std::vector<Vec3>& posout, GenInfo* info) {
  GenWorkspace& w = gen_ws();
  const ShapeRule rule = rule_of(shape);
  slot = draw_slot(shape, spepoint);
  // An unknown name is refused when the input is read; a caller that passes one
  // anyway gets a failed generation rather than an undefined group.
  if (slot < 1 || slot > pointgroup::kGroups) return false;
  const pointgroup::pgdata_type& g = pointgroup::group(slot);
  const double radius = shape_radius(shape, nsp, ele_num, volume, atomdis);
  if (info) *info = GenInfo{false, radius};
  // The negated comparison also rejects a NaN radius. Without atoms the species draw below would
  // never find one with room.
  if (!(radius >= 0.0) || !std::isfinite(radius) || natom <= 0) return false;
  if (static_cast<int>(w.placed.size()) < nsp) w.placed.resize(nsp);
  for (int s = 0; s < nsp; ++s)
    if (static_cast<int>(w.placed[s].size()) < ele_num[s]) w.placed[s].resize(ele_num[s]);
  w.iatom.assign(nsp, 0);
  w.images.resize(g.nop);
  bool done = false, cut_short = false;
  for (int pass = 0; pass < kPasses && !done; ++pass) {
    // Resetting the counts is enough to discard a partial cluster, as positions beyond them are
    // not read.
    std::fill(w.iatom.begin(), w.iatom.end(), 0);
    cut_short = false;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
      base::stop_if_signalled();
      int s = 0;
      // Ends because an unfinished cluster has at least one species below its count; full species
      // are simply drawn again.
      do s = base::rscale(1, nsp) - 1;
      while (w.iatom[s] >= ele_num[s]);
      Vec3 p{};
      bool seeded = false;
      for (int d = 0; d < kSeedDraws && !seeded; ++d) {
        p = draw_seed(shape, radius);
        seeded = keeps_distance(p, s, nsp, atomdis, rule.seed_factor);
      }
      if (!seeded) break;  // no room left: start this pass's cluster afresh
      for (int k = 0; k < g.nop; ++k) w.images[k] = pointgroup::image(slot, k, p);
      // Images that fall together, such as those of a seed near an axis or mirror plane, become
      // one atom here, so an orbit may have fewer atoms than the group has operations.
      const int nnew = merge_images(std::span<Vec3>(w.images.data(), static_cast<size_t>(g.nop)), atomdis(s, s));
      if (nnew < 1) continue;
      bool clear = true;
      // A good seed does not vouch for its images: merging moves them to centroids, and an orbit
      // cut short earlier leaves placed atoms without their symmetric partners.
      for (int m = 0; m < nnew && clear; ++m) clear = keeps_distance(w.images[m], s, nsp, atomdis, kOrbitFactor);
      // Merging puts an atom at the centroid of a chain of close images, which
      // may bring it within the limit of another merged atom of the orbit.
      const double lim = kOrbitFactor * atomdis(s, s);
      for (int a = 0; a < nnew && clear; ++a)
        for (int b = a + 1; b < nnew && clear; ++b) clear = dist2(w.images[a], w.images[b]) >= lim * lim;
      if (!clear) continue;
      int added = 0;
      // With 3 of 5 atoms placed and an orbit of 4, two images are stored, the species is full,
      // and added = 2 stays below nnew = 4, which marks the cluster as cut short.
      while (added < nnew) {
        w.placed[s][w.iatom[s]++] = w.images[added++];
        done = true;
        for (int t = 0; t < nsp && done; ++t) done = w.iatom[t] >= ele_num[t];
        if (done || w.iatom[s] == ele_num[s]) break;
      }
      // The species took only the first atoms of this orbit: the finished
      // cluster lacks part of the group's symmetry.
      if (added < nnew) cut_short = true;
    }
  }
  if (!done) return false;

  Vec3 lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  Vec3 hi{-lo[0], -lo[1], -lo[2]};
  for (int s = 0; s < nsp; ++s)
    for (int a = 0; a < ele_num[s]; ++a)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], w.placed[s][a][c]);
        hi[c] = std::max(hi[c], w.placed[s][a][c]);
      }
  lattice = base::Mat3{};
  // The margin keeps every edge positive, even for a flat cluster or a single atom, so the
  // division below is defined. An extent of 1.9 gives an edge of 2.0 and puts the outermost atom
  // at 0.95.
  for (int c = 0; c < 3; ++c) lattice[c][c] = hi[c] - lo[c] + kMargin;
  posout.resize(natom);
  for (int s = 0, n = 0; s < nsp; ++s)
    for (int a = 0; a < ele_num[s]; ++a, ++n)
      for (int c = 0; c < 3; ++c) posout[n][c] = (w.placed[s][a][c] - lo[c]) / lattice[c][c];
  if (info) info->cut_short = cut_short;
  write_debug_files(rule.title, nsp, ele_num, natom, lattice, posout);
  return true;
}

}  // namespace cluster

namespace cluster {

bool struct0dnormal(int nsp, const int* ele_num, int natom, int& slot, double volume,
                    const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                    std::vector<Vec3>& posout, GenInfo* info) {
  return generate_shape(Shape::normal, nsp, ele_num, natom, slot, volume, atomdis, spepoint, lattice, posout, info);
}

bool struct0dcage(int nsp, const int* ele_num, int natom, int& slot, double volume,
                  const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                  std::vector<Vec3>& posout, GenInfo* info) {
  return generate_shape(Shape::cage, nsp, ele_num, natom, slot, volume, atomdis, spepoint, lattice, posout, info);
}

bool struct0dplane(int nsp, const int* ele_num, int natom, int& slot, double volume,
                   const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                   std::vector<Vec3>& posout, GenInfo* info) {
  return generate_shape(Shape::plane, nsp, ele_num, natom, slot, volume, atomdis, spepoint, lattice, posout, info);
}

// With Biascage 0.2 and Biasplane 0.3, a draw of 0.1 gives a cage, 0.4 a plane and 0.7 the filled
// sphere, which gets whatever share the other two leave over.
Shape choose_shape() {
  const auto& p = inputmodule::t_input_paras;
  const std::string bias = textio::trim_right(p.bias);
  if (bias == "plane") return Shape::plane;
  if (bias == "cage") return Shape::cage;
  const double u = base::random_uniform();
  if (u < p.biascage) return Shape::cage;
  if (u < p.biascage + p.biasplane) return Shape::plane;
  return Shape::normal;
}

void random_velocities(int nsp, const int* ele_num, const base::Array2<double>& atomdis, std::vector<Vec3>& v) {
  constexpr double k07 = static_cast<double>(0.7f), k035 = static_cast<double>(0.35f);
  int natom = 0;
  for (int s = 0; s < nsp; ++s) natom += ele_num[s];
  // The array only grows, so entries past natom keep their old values.
  v.resize(std::max<size_t>(v.size(), static_cast<size_t>(natom)));
  for (int s = 0, n = 0; s < nsp; ++s)
    for (int a = 0; a < ele_num[s]; ++a, ++n)
      for (int c = 0; c < 3; ++c) v[n][c] = (k07 * base::random_uniform() - k035) * atomdis(s, s);
}

// When the generator fails, the function returns before re-boxing, so lattice, pos and v stay as
// they were.
bool random_cluster(int nsp, const int* ele_num, int natom, int& slot, base::Mat3& lattice, std::vector<Vec3>& pos,
                    std::vector<Vec3>& v) {
  const auto& p = inputmodule::t_input_paras;
  // Always the Volume key: the member's boxed volume holds the vacuum as well.
  if (!generate_shape(choose_shape(), nsp, ele_num, natom, slot, p.volume, p.distance_atoms, p.point_group, lattice,
                      pos))
    return false;
  buildcluster(p.vacancy, natom, lattice, pos);
  random_velocities(nsp, ele_num, p.distance_atoms, v);
  return true;
}

}  // namespace cluster
