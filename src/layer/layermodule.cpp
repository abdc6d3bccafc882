/*
 * Builds random stacks of atomic layers, either with the symmetry of a drawn plane group or
 * without any. Both generators fill scratch.tau_2d layer by layer with in-plane points, give each
 * point one of its layer's two sheet heights and gather the result by species. The symmetric path
 * splits each layer's counts over Wyckoff entries, places the orbits in a conventional cell and
 * then converts the stack to the primitive cell. Distances are tested within one layer only.
 * Scratch buffers and occupation preferences outlive a call, so earlier calls influence later
 * occupations.
 */
#include "layer/layermodule.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"

using base::Mat3;
using base::Vec3;
using planegroup::group;

namespace layermodule {

std::array<int, 17> dspglist{};
// The table is constant-initialised, so it is whole before this copy is made.
std::array<std::array<double, lspgdatainfo::kMaxPlaneWyckoff>, 17> lm_ocp = [] {
  std::array<std::array<double, lspgdatainfo::kMaxPlaneWyckoff>, 17> start{};
  for (int g = 0; g < 17; ++g) start[g] = lspgdatainfo::dspacdata[g].ocp;
  return start;
}();

namespace {

constexpr double kOcpReset = 0.10000000149011612;  // single-precision 0.1
// Applied to a preference each time the repeat branch of lm_ocmat takes the entry: starting from
// 1.0, two such visits leave 0.7225.
constexpr float kOcpDecay = 0.85f;
// Bound on the sum of the three fractional offsets between two atoms, so it is a fraction of the
// cell and not a length.
constexpr double kMergeTol = 1.0e-6;

spgmodule::ImageChecker in_plane(const Mat3& lat) { return spgmodule::ImageChecker(lat, true); }

// Scratch of the generators, reused between calls.
struct Scratch {
  std::vector<std::vector<Vec2>> ltau;
  std::vector<std::vector<std::vector<Vec3>>> tau_2d;  // [layer][species] -> points
  std::vector<Vec3> tau;
  std::vector<PlacedPoint> placed;
  base::Array2<int> omat;
};
// One unlocked instance serves both generators, so they must not run in two threads at once. ltau,
// placed and omat describe the layer in hand, tau_2d the whole stack.
Scratch scratch;

}  // namespace

int lm_genspgnum() { return base::rscale(1, 17); }

bool lm_gen2dlat(int spg, double area, int nlayers, double layer_gap, double vacuum_gap, Mat3& lat) {
  return planegroup::plane_cell(spg, area, (nlayers - 1) * layer_gap + vacuum_gap, lat);
}

void lm_spglist(int n, const int* counts) {
  dspglist.fill(-1);
  for (int g = 1; g <= 17; ++g) {
    const auto& r = group(g);
    // The last entry is taken as the one of smallest multiplicity. If that is 2 in a group with
    // one lattice point, a count of 3 is large enough, but 3 % 2 = 1 sets the group to 0.
    const int m = r.multi[r.nwyc - 1];
    int smallest = INT32_MAX;
    for (int s = 0; s < n; ++s) smallest = std::min(smallest, counts[s] * r.nlattice_points);
    if (n > 0 && smallest < m) dspglist[g - 1] = 0;
    for (int s = 0; s < n; ++s)
      if (counts[s] % m != 0) dspglist[g - 1] = 0;
  }
}

bool lm_ocmat(int spg, int nsp, const int* counts, base::Array2<int>& omat) {
  const auto& r = group(spg);
  auto& ocp = lm_ocp[spg - 1];
  omat.resize(lspgdatainfo::kMaxPlaneWyckoff, nsp, 0);
  std::fill(omat.data.begin(), omat.data.end(), 0);
  std::array<int, lspgdatainfo::kMaxPlaneWyckoff> occheck{}, added{};
  double sum = 0.0;
  for (int k = 0; k < r.nwyc; ++k) sum += ocp[k];
  // Preferences only fall in the loops below, so once nearly used up they all return to 1.0. The
  // test runs once per call, before the first species, and not between passes.
  if (sum < kOcpReset)
    for (int k = 0; k < r.nwyc; ++k) ocp[k] = 1.0;
  for (int s = 0; s < nsp; ++s) {
    const int ele_num = counts[s] * r.nlattice_points;
    // A species absent from this layer keeps its column of zeros.
    if (ele_num == 0) continue;
    // The entries run from large to small multiplicity, so this is the largest orbit that fits. If
    // not even the smallest fits, no pass could succeed.
    int start = -1;
    for (int k = 0; k < r.nwyc && start < 0; ++k)
      if (r.multi[k] <= ele_num) start = k;
    if (start < 0) return false;
    bool complete = false;
    for (int pass = 0; pass < kOcmatPasses && !complete; ++pass) {
      int remaining = ele_num;
      added.fill(0);
      for (int k = start; k < r.nwyc && !complete; ++k) {
        // Drawn for each entry visited, even where ocflag alone decides the branch; skipping the
        // draw would shift the random sequence for everything after it.
        const double u = base::random_uniform();
        if (r.ocflag[k] != 1 || u <= ocp[k]) {
          // This branch gives at most one orbit. occheck is shared by all species of the layer, so
          // an entry whose ocflag is not 1 is never occupied twice, which would put two atoms on
          // the same points.
          if (occheck[k] == 0 && r.multi[k] <= remaining) {
            omat(k, s) = 1;
            occheck[k] = 1;
            added[k] += 1;
            remaining -= r.multi[k];
            ocp[k] = 0.0;
          }
        } else {
          // The repeat branch takes as many orbits as fit: 7 remaining points at multiplicity 2
          // give q = 3 and leave 1. When none fits, q is 0, remaining is unchanged and the
          // preference still decays.
          const int q = static_cast<int>(static_cast<float>(remaining) / static_cast<float>(r.multi[k]));
          omat(k, s) = q;
          occheck[k] += q;
          added[k] += q;
          remaining %= r.multi[k];
          ocp[k] = static_cast<double>(kOcpDecay) * ocp[k];
        }
        complete = remaining == 0;
      }
      // A failed pass gives back only what this species took, so the entries held by earlier
      // species stay blocked. The lowered preferences are not restored, which makes the next pass
      // choose differently.
      if (!complete)
        for (int k = 0; k < r.nwyc; ++k) {
          omat(k, s) = 0;
          occheck[k] -= added[k];
        }
    }
    if (!complete) return false;
  }
  return true;
}

void lm_getcoords(int spg, int k, int& n, Orbit& pts) {
  double u1 = 0.0, u2 = 0.0;
  planegroup::uniform_parameters(u1, u2);
  planegroup::orbit(spg, k, u1, u2, n, pts);
}

void lm_reduce_pos(const Orbit& pts_in, int n_in, int& n_out, Orbit& pts_out) {
  planegroup::reduce_points(pts_in, n_in, planegroup::kSameFraction, n_out, pts_out);
}

bool lm_distcoords(const Mat3& lat, const Vec2* a, int count_a, const Vec2* b, int count_b, double d_min) {
  const auto img = in_plane(lat);
  // Identity is decided by address and length, so a copy of a list is treated as other atoms. For
  // the same list j starts at i: each pair is tested once and i == j tests a point against its own
  // images.
  const bool same = a == b && count_a == count_b;
  for (int i = 0; i < count_a; ++i)
    for (int j = same ? i : 0; j < count_b; ++j)
      if (planegroup::too_close_in_plane(img, a[i], b[j], d_min, same && i == j)) return false;
  return true;
}

// The new points are not tested against each other or against their own images; the caller has to
// do that.
bool lm_distcheck(const base::Array2<double>& dist, const Mat3& lat, int nplaced, const PlacedPoint* placed, int s,
                  const Vec2* pts, int n) {
  const auto img = in_plane(lat);
  for (int a = 0; a < nplaced; ++a)
    for (int q = 0; q < n; ++q)
      if (planegroup::too_close_in_plane(img, placed[a].p, pts[q], dist(placed[a].type, s), false)) return false;
  return true;
}

bool lm_distcheck_atom(const base::Array2<double>& dist, const Mat3& lat, int nplaced, const PlacedPoint* placed,
                       int s, const Vec2& p) {
  return lm_distcheck(dist, lat, nplaced, placed, s, &p, 1);
}

bool lm_set2dwyckoff(int spg, int nsp, const base::Array2<double>& dist, const base::Array2<int>& omat,
                     const Mat3& lat, std::vector<std::vector<Vec2>>& ltau) {
  const auto& r = group(spg);
  const auto img = in_plane(lat);
  ltau.resize(nsp);
  for (auto& l : ltau) l.clear();
  auto& placed = scratch.placed;
  // Emptied for each layer, so atoms of different layers never restrict each other.
  placed.clear();
  // 11 draws per orbit in a primitive group, 21 in a centred one.
  const int tries = 10 * r.nlattice_points + 1;
  for (int s = 0; s < nsp; ++s)
    for (int k = 0; k < r.nwyc; ++k)
      for (int o = 0; o < omat(k, s); ++o) {
        // place_orbit appends only complete orbits, so the points from this index on are exactly
        // the new one. After a failure ltau is incomplete, and the next call clears it.
        const size_t before = placed.size();
        if (!planegroup::place_orbit(spg, k, s, img, dist, tries, true, planegroup::uniform_parameters, placed))
          return false;
        for (size_t q = before; q < placed.size(); ++q) ltau[s].push_back(placed[q].p);
      }
  return true;
}

void lm_u2p_lat(const Mat3& L, const Mat3& lat, Mat3& plat) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) plat[i][j] = L[i][0] * lat[0][j] + L[i][1] * lat[1][j] + L[i][2] * lat[2][j];
}

void lm_u2p_tau(const Mat3& T, const std::vector<Vec3>& tau, std::vector<Vec3>& ptau) {
  ptau.clear();
  for (const Vec3& x : tau) {
    // For 'M', the centring pair (0.1, 0.2) and (0.6, 0.7) gives (-0.1, 0.3) and (-0.1, 1.3), both
    // wrapped to (0.9, 0.3). They merge only if their z agree too.
    Vec3 p = base::mul_vm(x, T);
    for (double& c : p) c = planegroup::wrap01(c);
    bool repeat = false;
    for (const Vec3& q : ptau) {
      double d = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double e = p[k] - q[k];
        // Offsets are taken to the nearest integer, so 0.9999999 and 0.0 count as neighbours
        // across the cell edge.
        d += std::fabs(e - std::nearbyint(e));
      }
      if (d < kMergeTol) {
        repeat = true;
        break;
      }
    }
    if (!repeat) ptau.push_back(p);
  }
}

void lm_u2p(char centring, Mat3& lat, std::vector<Vec3>& tau, int& nkept) {
  Mat3 L = base::identity3(), T = base::identity3();
  if (centring == 'M') {
    // L halves the in-plane area and T is its inverse, so an atom keeps its Cartesian place while
    // its coordinates change. The two matrices must be changed together.
    L = {{{0.5, -0.5, 0.0}, {0.5, 0.5, 0.0}, {0.0, 0.0, 1.0}}};
    T = {{{1.0, 1.0, 0.0}, {-1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  }
  Mat3 plat{};
  lm_u2p_lat(L, lat, plat);
  // A separate buffer is needed because lm_u2p_tau clears its output before it reads tau.
  static thread_local std::vector<Vec3> ptau;
  lm_u2p_tau(T, tau, ptau);
  nkept = static_cast<int>(ptau.size());
  // tau keeps its old length, so entries from nkept on are stale and the caller must cut there.
  // The first atom of a merged pair survives, which preserves the order by species.
  std::copy(ptau.begin(), ptau.end(), tau.begin());
  lat = plat;
}

Vec2 lm_mulvm(const Vec2& v, const std::array<Vec2, 2>& m) {
  return {v[0] * m[0][0] + v[1] * m[1][0], v[0] * m[0][1] + v[1] * m[1][1]};
}

void sheet_heights(int l, int nlayers, double layer_gap, double vacuum_gap, double delta_z, double& z_up,
                   double& z_down) {
  const double cz = vacuum_gap + (nlayers - 1) * layer_gap;
  // Half the vacuum lies below the first layer and half above the last. With 3 layers, layer_gap
  // 3, vacuum_gap 10 and delta_z 0.4, cz is 16 and layer 1 has h = 8, giving z_up = 0.525 and
  // z_down = 0.475.
  const double h = 0.5 * vacuum_gap + l * layer_gap;
  z_up = (h + delta_z) / cz;
  z_down = (h - delta_z) / cz;
}

namespace {

void fill_uniform(std::vector<Vec3>& work, int natom) {
  work.resize(natom);
  for (Vec3& v : work)
    for (double& x : v) x = base::random_uniform();
}

// Assembles tau_2d (per layer and species) into pos by species, then layer.
void assemble(int nsp, int nlayers, std::vector<Vec3>& out, std::vector<int>& species_counts) {
  out.clear();
  species_counts.assign(nsp, 0);
  for (int s = 0; s < nsp; ++s)
    for (int l = 0; l < nlayers; ++l)
      for (const Vec3& p : scratch.tau_2d[l][s]) {
        out.push_back(p);
        ++species_counts[s];
      }
}

// Guards the division by cz in sheet_heights; a NaN height fails cz > 0.0 as well.
bool valid_stack(int nlayers, double layer_gap, double vacuum_gap) {
  const double cz = vacuum_gap + (nlayers - 1) * layer_gap;
  return nlayers >= 1 && cz > 0.0 && std::isfinite(cz);
}

}  // namespace

bool struct2dsym(int nsp, int natom, int nlayers, const base::Array2<int>& layer_counts, double layer_gap,
                 double vacuum_gap, double delta_z, double area, const base::Array2<double>& dist,
                 std::vector<int>& species_counts, int& spg, Mat3& lat, std::vector<Vec3>& pos,
                 std::vector<Vec3>& work) {
  if (!valid_stack(nlayers, layer_gap, vacuum_gap)) return false;
  std::vector<int> counts(nsp);
  for (int l = 0; l < nlayers; ++l) {
    for (int s = 0; s < nsp; ++s) counts[s] = layer_counts(s, l);
    lm_spglist(nsp, counts.data());
  }
  auto& tau_2d = scratch.tau_2d;
  tau_2d.resize(nlayers);
  for (auto& layer : tau_2d) layer.resize(nsp);
  Mat3 cell{};
  for (int attempt = 0; attempt < kSymAttempts; ++attempt) {
    spg = lm_genspgnum();
    const auto& r = group(spg);
    // area belongs to the primitive cell, so a centred group gets a conventional cell twice as
    // large, which lm_u2p halves again. lm_ocmat doubles the atom counts in the same way.
    if (!lm_gen2dlat(spg, r.nlattice_points * area, nlayers, layer_gap, vacuum_gap, cell)) continue;
    bool all_done = true;
    for (int l = 0; l < nlayers && all_done; ++l) {
      // The buffers still hold points of an earlier attempt or call, and resize does not remove
      // them.
      for (auto& sp : tau_2d[l]) sp.clear();
      for (int s = 0; s < nsp; ++s) counts[s] = layer_counts(s, l);
      double z_up = 0.0, z_down = 0.0;
      sheet_heights(l, nlayers, layer_gap, vacuum_gap, delta_z, z_up, z_down);
      bool done = false;
      // Each try draws a new occupation as well as new positions, while group and cell stay fixed
      // for the attempt.
      for (int t = 0; t < kLayerTries && !done; ++t)
        done = lm_ocmat(spg, nsp, counts.data(), scratch.omat) &&
               lm_set2dwyckoff(spg, nsp, dist, scratch.omat, cell, scratch.ltau);
      if (!done) {
        all_done = false;
        break;
      }
      for (int s = 0; s < nsp; ++s) {
        const auto& pts = scratch.ltau[s];
        std::vector<Vec3>& out = tau_2d[l][s];
        for (size_t i = 0; i < pts.size(); ++i) {
          // A centring copy shares its partner's sheet, so that the two merge
          // in the primitive cell.
          double z = -1.0;
          // Of a pair at (0.1, 0.2) and (0.6, 0.7), the first draws its sheet and the second
          // copies it. The value -1 means no partner yet, so sheet heights must not be negative.
          if (r.nlattice_points == 2)
            for (size_t j = 0; j < i && z < 0.0; ++j)
              if (planegroup::same_fraction(pts[i], {pts[j][0] + 0.5, pts[j][1] + 0.5}, planegroup::kSameFraction))
                z = out[j][2];
          // The height can be chosen after placement because the distance checks were purely
          // in-plane: neither sheet can bring two atoms of the layer closer than they allowed.
          if (z < 0.0) z = base::random_uniform() < 0.5 ? z_up : z_down;
          out.push_back({pts[i][0], pts[i][1], z});
        }
      }
    }
    if (!all_done) continue;
    auto& tau = scratch.tau;
    std::vector<int> conv_counts;
    assemble(nsp, nlayers, tau, conv_counts);
    int nkept = 0;
    Mat3 prim = cell;
    lm_u2p(r.centring, prim, tau, nkept);
    if (nkept != natom) continue;  // never expected; an attempt that lost atoms is not used
    // Outputs other than spg are written only from here on, once the attempt has succeeded. The
    // counts were taken before the merge, so for a centred group they add up to twice natom.
    species_counts = conv_counts;
    fill_uniform(work, natom);
    lat = prim;
    pos.assign(tau.begin(), tau.begin() + natom);
    return true;
  }
  return false;
}

bool struct2drand(int nsp, int natom, int nlayers, const base::Array2<int>& layer_counts, double layer_gap,
                  double vacuum_gap, double delta_z, double area, const base::Array2<double>& dist,
                  std::vector<int>& species_counts, Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& work) {
  if (!valid_stack(nlayers, layer_gap, vacuum_gap)) return false;
  Mat3 cell{};
  if (!lm_gen2dlat(1, area, nlayers, layer_gap, vacuum_gap, cell)) return false;
  const auto img = in_plane(cell);
  auto& tau_2d = scratch.tau_2d;
  tau_2d.resize(nlayers);
  for (auto& layer : tau_2d) layer.assign(nsp, {});
  auto& placed = scratch.placed;
  int rejected = 0;
  for (int l = 0; l < nlayers; ++l) {
    placed.clear();
    for (int s = 0; s < nsp; ++s)
      for (int a = 0; a < layer_counts(s, l); ++a) {
        for (int own = 0;; ++own) {
          const Vec2 p{base::random_uniform(), base::random_uniform()};
          // The point's own images are tested here because lm_distcheck_atom compares it with the
          // placed atoms only.
          const bool ok = !planegroup::too_close_in_plane(img, p, p, dist(s, s), true) &&
                          lm_distcheck_atom(dist, cell, static_cast<int>(placed.size()), placed.data(), s, p);
          if (ok) {
            placed.push_back({s, p});
            tau_2d[l][s].push_back({p[0], p[1], 0.0});
            break;
          }
          // The 101st rejection of one atom or the 1000th of the whole structure ends the call;
          // there is no restart with another cell here.
          if (own + 1 > kAtomRejections || ++rejected >= kStructRejections) return false;
        }
      }
    double z_up = 0.0, z_down = 0.0;
    sheet_heights(l, nlayers, layer_gap, vacuum_gap, delta_z, z_up, z_down);
    // The sheets are drawn once the layer is full, replacing the provisional height 0.0.
    for (int s = 0; s < nsp; ++s)
      for (Vec3& p : tau_2d[l][s]) p[2] = base::random_uniform() < 0.5 ? z_up : z_down;
  }
  std::vector<Vec3> out;
  std::vector<int> counts;
  assemble(nsp, nlayers, out, counts);
  if (static_cast<int>(out.size()) != natom) return false;
  species_counts = counts;
  fill_uniform(work, natom);
  lat = cell;
  pos = out;
  return true;
}

}  // namespace layermodule
