#include "cluster/clupso.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

#include "base/basemath.h"
#include "base/files.h"
#include "base/scratch.h"
#include "base/random.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "cluster/clusterlbest.h"
#include "cluster/clustergen.h"
#include "population/localbest.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

using base::Vec3;
using base::operator+;
using base::operator-;
using base::operator*;

namespace cluster {
namespace {

using base::kPi;
// Decimal constants are the single-precision values, used in double arithmetic.
constexpr double k0001 = static_cast<double>(0.001f);
constexpr double k08 = static_cast<double>(0.8f);
constexpr double k04 = static_cast<double>(0.4f);
constexpr double k06 = static_cast<double>(0.6f);
constexpr double k02 = static_cast<double>(0.2f);
constexpr double k0005 = static_cast<double>(0.005f);
constexpr double k07 = static_cast<double>(0.7f);
constexpr double k01 = static_cast<double>(0.1f);
constexpr double k001 = static_cast<double>(0.01f);
constexpr double k099 = static_cast<double>(0.99f);
// Plane positions tried by one mirror move, and tests of one atom's repair.
constexpr int kPlaneSteps = 10001;
constexpr int kShiftTries = 2000;
constexpr int kRepairTries = 10000;
// Mirror attempts that found no plane before the plain move is taken.
constexpr int kMoveChoices = 1000;

struct Workspace {
  std::vector<double> sorted;
  std::vector<Vec3> frac;
  std::vector<Vec3> opt, pbe, lbest, old, vnew, tnew;
  std::vector<double> radius;
  std::vector<int> species;  // species of every atom in running order
  std::vector<int> first;    // running index of each species' first atom
  std::vector<int> counted;  // mirror list length per species
};
Workspace& ws() {
  static Workspace w;
  return w;
}

bool usable(double e) { return std::isfinite(e) && e < failure_value; }

// Centred Cartesian configuration of a cluster record.
bool gather(const std::vector<Vec3>& pos, const base::Mat3& lat, int natom, std::vector<Vec3>& out) {
  Workspace& w = ws();
  if (static_cast<int>(pos.size()) < natom) return false;
  w.frac.assign(pos.begin(), pos.begin() + natom);
  unwrap_cluster(w.frac, natom);
  out.resize(natom);
  Vec3 centre{};
  for (int t = 0; t < natom; ++t)
    for (int c = 0; c < 3; ++c) {
      out[t][c] = (w.frac[t][c] - 0.5) * lat[c][c];
      centre[c] += out[t][c];
    }
  const double n = static_cast<double>(static_cast<float>(natom));
  for (int c = 0; c < 3; ++c) centre[c] /= n;
  for (auto& x : out) x = x - centre;
  for (const auto& x : out)
    for (double y : x)
      if (!std::isfinite(y)) return false;
  return true;
}

void write_xyz(const char* name, const char* title, const std::vector<Vec3>& x, int natom) {
  std::string out = textio::free_int(natom) + "\n " + title + '\n';
  for (int t = 0; t < natom; ++t)
    out += " Si" + textio::free_real(x[t][0]) + textio::free_real(x[t][1]) + textio::free_real(x[t][2]) + '\n';
  base::write_scratch(name, out);
}

// Nearest local best by the even-degree fingerprint entries; slot 0 unless one
// comes closer than 1.0, the lower slot on a tie.
int nearest_lbest(const base::Array3<double>& f, int nsp, int kept) {
  double best = 1.0;
  int k = 0;
  for (int m = 0; m < kept; ++m) {
    const double d = lbest_distance(f, psomodule::pso_struct(0, m).simf1, nsp);
    if (d < best) {
      best = d;
      k = m;
    }
  }
  return k;
}

void shell_place(Vec3& x, double dss, double r) {
  const double u1 = base::random_uniform(), u2 = base::random_uniform(), u3 = base::random_uniform();
  base::sph2car((k04 * u1 - k02) * dss + r, u2 * kPi, (u3 + u3) * kPi, x[0], x[1], x[2]);
}

// Mirror move: a plane with natom/2 relaxed atoms strictly above it; those
// atoms and their images, species by species, fill the new cluster and the
// rest go onto the shell of radius r. False when no plane split the atoms.
bool mirror_move(int nsp, const std::vector<int>& ele_num, int natom, const base::Array2<double>& dist, double r) {
  Workspace& w = ws();
  double nx = 0.0, ny = 0.0;
  do {
    nx = 2.0 * base::random_uniform() - 1.0;
    ny = 2.0 * base::random_uniform() - 1.0;
  } while (nx * nx + ny * ny > 1.0);
  const double nz = std::sqrt(1.0 - nx * nx - ny * ny);
  const int target = natom / 2;
  double d = 0.0;
  auto above = [&](const Vec3& p) { return nx * p[0] + ny * p[1] + nz * (p[2] - d) > 0.0; };
  bool found = false;
  for (int m = 1; m <= kPlaneSteps; ++m) {
    int count = 0;
    for (int t = 0; t < natom; ++t) count += above(w.opt[t]) ? 1 : 0;
    if (count == target) {
      found = true;
      break;
    }
    d += count > target ? k0005 : -k0005;
  }
  if (!found) return false;
  const Vec3 n{nx, ny, nz};
  w.counted.assign(nsp, 0);
  // Each species' list alternates an upper atom and its image; entries beyond
  // the species' count are dropped, so the list is written straight into place.
  for (int s = 0; s < nsp; ++s)
    for (int a = 0; a < ele_num[s]; ++a) {
      const Vec3& p = w.opt[w.first[s] + a];
      if (!above(p)) continue;
      const Vec3 img = p - (2.0 * (base::dot(n, p) - nz * d)) * n;
      for (const Vec3& q : {p, img}) {
        if (w.counted[s] < ele_num[s]) w.tnew[w.first[s] + w.counted[s]] = q;
        ++w.counted[s];
      }
    }
  for (int s = 0; s < nsp; ++s)
    for (int a = std::min(w.counted[s], ele_num[s]); a < ele_num[s]; ++a)
      shell_place(w.tnew[w.first[s] + a], dist(s, s), r);
  return true;
}

}  // namespace

void unwrap_cluster(std::vector<Vec3>& frac, int natom) {
  std::vector<double>& v = ws().sorted;
  for (int c = 0; c < 3; ++c) {
    v.resize(natom);
    for (int t = 0; t < natom; ++t) v[t] = frac[t][c];
    std::sort(v.begin(), v.end());
    if (natom < 2 || !(v.front() >= 0.0) || !(v.back() < 1.0)) continue;
    double widest = 1.0 - v.back() + v.front();  // the gap across the faces
    double cut = 2.0;
    for (int t = 0; t + 1 < natom; ++t)
      if (v[t + 1] - v[t] > widest) {
        widest = v[t + 1] - v[t];
        cut = v[t + 1];
      }
    for (int t = 0; t < natom; ++t)
      if (frac[t][c] >= cut) frac[t][c] -= 1.0;
  }
}

}  // namespace cluster

void structclupso(int step, int i, int natom, int& spg, base::Mat3& lattice, double /*volume*/,
                  std::vector<Vec3>& pos, std::vector<Vec3>& v, bool& ok) {
  using cluster::ws;
  const auto& p = inputmodule::t_input_paras;
  const base::Array2<double>& dist = p.distance_atoms;
  spg = 0;
  ok = false;
  struct_type& g = structmodule::t_gstruct[i];
  const struct_type& o = structmodule::t_pstruct[i];
  const struct_type& b = structmodule::t_sstruct[i];
  const int nsp = g.num_species;
  const std::vector<int>& ele_num = g.type_num;
  const int kept = psomodule::pso_num.empty() ? 0 : psomodule::pso_num[0];
  // A member without a usable relaxed cluster, without a best copy (a run
  // resumed before any was kept) or with an empty list cannot be moved.
  if (natom <= 0 || !cluster::usable(o.energy) || !cluster::best_copy_filled(i) || kept < 1) return;
  int k = 0;
  if (g.gen_code == gen_cluster_pso_local) k = cluster::nearest_lbest(o.simf1, nsp, kept);
  const pso_struct_type& lb = psomodule::pso_struct(0, k);
  if (lb.natom != natom) return;

  cluster::Workspace& w = ws();
  w.species.resize(natom);
  w.first.assign(nsp + 1, 0);
  for (int s = 0; s < nsp; ++s) {
    w.first[s + 1] = w.first[s] + ele_num[s];
    for (int a = w.first[s]; a < w.first[s + 1] && a < natom; ++a) w.species[a] = s;
  }
  if (w.first[nsp] != natom) return;
  if (!cluster::gather(lb.pos, lb.lat_matrix, natom, w.lbest) || !cluster::gather(o.pos, o.lat_matrix, natom, w.opt) ||
      !cluster::gather(g.pos, g.lat_matrix, natom, w.old) || !cluster::gather(b.pos, b.lat_matrix, natom, w.pbe))
    return;
  cluster::write_xyz("a.xyz", "test", w.pbe, natom);
  double r = 0.0;
  for (int t = 0; t < natom; ++t) {
    double rr = 0.0, th = 0.0, ph = 0.0;
    base::car2sphe(w.opt[t][0], w.opt[t][1], w.opt[t][2], rr, th, ph);
    if (rr > r) r = rr;
  }
  v.resize(std::max<size_t>(v.size(), static_cast<size_t>(natom)));
  for (int t = 0; t < natom; ++t) v[t] = t < static_cast<int>(g.v.size()) ? g.v[t] : Vec3{};
  const float wf = 0.9f - (0.29999995f * static_cast<float>(step)) / static_cast<float>(p.max_step);
  const double inertia = static_cast<double>(wf);
  // A species whose minimum distance is zero keeps its velocity in angstrom.
  auto scale = [&](int t) {
    const double d = dist(w.species[t], w.species[t]);
    return d > 0.0 ? d : 1.0;
  };

  w.vnew.resize(natom);
  const double rnd = base::random_uniform();
  for (int t = 0; t < natom; ++t)
    for (int c = 0; c < 3; ++c) {
      const double delta = w.pbe[t][c] - w.opt[t][c], delta_max = w.lbest[t][c] - w.opt[t][c];
      w.vnew[t][c] = (inertia * v[t][c] + ((delta + delta_max) * rnd) * 2.0) / scale(t);
    }
  if (std::fabs(o.energy - psomodule::pso_struct(0, 0).energy) < cluster::k0001)
    for (int t = 0; t < natom; ++t)
      for (int c = 0; c < 3; ++c) w.vnew[t][c] = cluster::k08 * base::random_uniform() - cluster::k04;
  for (int c = 0; c < 3; ++c) {
    double vmax = 0.0;
    for (int t = 0; t < natom; ++t) vmax = std::max(vmax, std::fabs(w.vnew[t][c]));
    const double f = vmax > 0.0 ? std::min(cluster::k06 / vmax, 1.0) : 1.0;
    for (int t = 0; t < natom; ++t) w.vnew[t][c] = w.vnew[t][c] * f * scale(t);
  }

  w.tnew.resize(natom);
  bool mirrored = false;
  for (int choice = 0; choice < cluster::kMoveChoices && !mirrored; ++choice) {
    if (!(base::random_uniform() < cluster::k02)) break;
    mirrored = cluster::mirror_move(nsp, ele_num, natom, dist, r);
  }
  if (!mirrored)
    for (int t = 0; t < natom; ++t) w.tnew[t] = w.opt[t] + w.vnew[t];
  cluster::write_xyz("gpso1.xyz", "gpso1.xyz", w.tnew, natom);

  bool clear = true;
  for (int t = 0; t < natom; ++t) {
    const int s = w.species[t];
    for (int tries = 1;; ++tries) {
      bool bad = false;
      for (int u = 0; u < natom && !bad; ++u) {
        if (u == t) continue;
        const double lim = cluster::k07 * dist(s, w.species[u]);
        bad = base::length(w.tnew[t] - w.tnew[u]) < lim;
      }
      if (!bad) break;
      if (tries >= cluster::kRepairTries) {
        std::cout << " gpso_cluster\n";
        clear = false;
        break;
      }
      if (tries < cluster::kShiftTries) {
        for (int c = 0; c < 3; ++c) w.tnew[t][c] += (cluster::k04 * base::random_uniform() - cluster::k02) * dist(s, s);
      } else {
        cluster::shell_place(w.tnew[t], dist(s, s), r);
      }
    }
  }
  cluster::write_xyz("gpso2.xyz", "gpso2.xyz", w.tnew, natom);

  Vec3 lo = w.tnew[0], hi = w.tnew[0];
  for (int t = 0; t < natom; ++t)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], w.tnew[t][c]);
      hi[c] = std::max(hi[c], w.tnew[t][c]);
    }
  // The box is 0.1 wider than the repaired cluster, or wider still so that the
  // cluster, shifted whole to start at 0.01, ends by 0.99: the clamp to those
  // faces then moves no atom, and the distances the repair kept stand.
  lattice = base::Mat3{};
  for (int c = 0; c < 3; ++c) lattice[c][c] = std::max((hi[c] + cluster::k01) - lo[c], (hi[c] - lo[c]) / 0.979);
  pos.resize(std::max<size_t>(pos.size(), static_cast<size_t>(natom)));
  bool finite = true;
  for (int t = 0; t < natom; ++t) {
    for (int c = 0; c < 3; ++c) {
      double f = (w.tnew[t][c] - lo[c]) / lattice[c][c] + cluster::k001;
      if (f < cluster::k001) f = cluster::k001;
      if (f > cluster::k099) f = cluster::k099;
      pos[t][c] = f;
    }
    if (std::isnan(pos[t][0]) || std::isnan(pos[t][1]) || std::isnan(pos[t][2]) ||
        !std::isfinite(w.vnew[t][0] + w.vnew[t][1] + w.vnew[t][2])) {
      std::cout << " NaN\n";
      finite = false;
    }
  }
  std::cout.flush();
  // A cluster with close contacts or non-numbers is not handed on: the caller
  // builds a random one in its place.
  if (!clear || !finite) return;
  for (int t = 0; t < natom; ++t) v[t] = w.vnew[t];
  g.pos.assign(pos.begin(), pos.begin() + natom);
  g.v.assign(v.begin(), v.begin() + natom);
  g.lat_matrix = lattice;
  ok = true;
}

bool cluster::evolve_cluster(int step, int i, int& code, int natom, int& sgid, base::Mat3& lattice,
                             std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type& g = structmodule::t_gstruct[i];
  if (code == gen_cluster_random)
    return random_cluster(g.num_species, g.type_num.data(), natom, sgid, lattice, pos, v);
  bool ok = false;
  structclupso(step, i, natom, sgid, lattice, g.cell_volume, pos, v, ok);
  if (!ok) {
    code = gen_cluster_random;
    return false;
  }
  buildcluster(p.vacancy, natom, lattice, pos);
  return true;
}
