#include "property/hardness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/array.h"
#include "base/basemath.h"
#include "input/hardinfomodule.h"
#include "input/inputmodule.h"

namespace hardnessmodule {

namespace {

// Single-precision constants of the model, used widened to double.
constexpr double kGraphTol = static_cast<double>(1.0e-8f);
constexpr double kCutoffStep = static_cast<double>(0.05f);
constexpr double kCutoffCeiling = 10.0;
constexpr double kBondMin = static_cast<double>(0.001f);
constexpr double kKindTol = static_cast<double>(0.001f);
constexpr double kExpFactor = static_cast<double>(-2.8f);
constexpr double kNoConnection = static_cast<double>(0.001f);
constexpr double kLowCoordination = static_cast<double>(1.0e-4f);
constexpr int kLowCoordinationLimit = 3;

// One bond kind of one atom: bonds of equal length to partners of equal kind.
struct BondKind {
  int val_i = 0, val_j = 0;
  int atom_i = 0, atom_j = 0;
  int bond_count = 0;
  double rad_i = 0.0, rad_j = 0.0;
  double bond_length = 0.0;
};

}  // namespace

namespace {

// Shortest distance between atoms i and j over the 27 cell shifts of -1, 0, 1.
double nearest_image(const std::vector<base::Vec3>& pos, const base::Mat3& lat, int i, int j) {
  double best = HUGE_VAL;
  for (int t1 = -1; t1 <= 1; ++t1)
    for (int t2 = -1; t2 <= 1; ++t2)
      for (int t3 = -1; t3 <= 1; ++t3) {
        const base::Vec3 d = {pos[j][0] + t1 - pos[i][0], pos[j][1] + t2 - pos[i][1],
                              pos[j][2] + t3 - pos[i][2]};
        const base::Vec3 r = base::mul_vm(d, lat);
        best = std::min(best, std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
      }
  return best;
}

// Connected pieces of the graph that joins i and j (i != j) when their nearest
// image lies within cutoff. An atom is never joined to its own images; several
// images within reach still make one edge.
//
// The zero eigenvalues of the graph Laplacian are one per connected piece: the
// Laplacian is block-diagonal over the pieces, and a connected piece of m atoms
// has exactly one zero eigenvalue with the next at least 4/m^2 (algebraic
// connectivity), far above any rounding threshold. Counting the pieces gives
// the number a dense diagonalisation would, without its O(n^4) Jacobi cost.
template <class Dist>
int pieces(int natom, double cutoff, Dist dist) {
  std::vector<char> seen(static_cast<size_t>(natom), 0);
  std::vector<int> queue;
  queue.reserve(static_cast<size_t>(natom));
  int count = 0;
  for (int start = 0; start < natom; ++start) {
    if (seen[static_cast<size_t>(start)]) continue;
    ++count;
    seen[static_cast<size_t>(start)] = 1;
    queue.assign(1, start);
    for (size_t q = 0; q < queue.size(); ++q)
      for (int k = 0; k < natom; ++k)
        if (!seen[static_cast<size_t>(k)] && dist(queue[q], k) - cutoff < kGraphTol) {
          seen[static_cast<size_t>(k)] = 1;
          queue.push_back(k);
        }
  }
  return count;
}

// Pair tables above this many entries are not kept (a cell of 500 atoms).
constexpr long long kMaxPairTable = 16LL * 1000 * 1000;

}  // namespace

int hlaplacianmatrix(const std::vector<base::Vec3>& pos, int natom, const base::Mat3& lat_matrix,
                     double cutoff) {
  if (natom <= 0) return 0;
  return pieces(natom, cutoff,
                [&](int i, int j) { return nearest_image(pos, lat_matrix, i, j); });
}

HardnessConstants run_constants() {
  HardnessConstants c;
  c.rcut = hardinfomodule::rcut;
  const int nsp = inputmodule::t_input_paras.number_of_species;
  for (int s = 0; s < nsp && s < static_cast<int>(hardinfomodule::rcutele.size()); ++s) {
    c.radius.push_back(hardinfomodule::rcutele[static_cast<size_t>(s)]);
    c.valence.push_back(hardinfomodule::numvalence[static_cast<size_t>(s)]);
  }
  return c;
}

double hardness_of(const struct_type& s, const HardnessConstants& c) {
  const int m = static_cast<int>(s.type_num.size());
  std::vector<int> species_of;  // species index of every atom
  for (int k = 0; k < m; ++k)
    for (int a = 0; a < s.type_num[static_cast<size_t>(k)]; ++a) species_of.push_back(k);
  const int n = static_cast<int>(species_of.size());
  const base::Mat3& L = s.lat_matrix;
  // The table holds anion valences as negative numbers; the model wants their size.
  auto valence = [&](int sp) { return std::abs(c.valence[static_cast<size_t>(sp)]); };
  auto radius = [&](int sp) { return c.radius[static_cast<size_t>(sp)]; };

  // The 2x2x2 supercell: every image the graph test needs of the cell is then
  // within one supercell shift.
  const std::array<double, 6> p = base::cal_vect(L);
  std::array<double, 6> par = {2.0 * p[0], 2.0 * p[1], 2.0 * p[2], p[3] / 180.0 * base::kPiSingle,
                               p[4] / 180.0 * base::kPiSingle, p[5] / 180.0 * base::kPiSingle};
  base::Mat3 L1{};
  base::lat2matrix(par, L1, 1);
  std::vector<base::Vec3> pos1;
  pos1.reserve(static_cast<size_t>(8 * n));
  for (int j = 0; j < n; ++j)
    for (int t1 = 0; t1 <= 1; ++t1)
      for (int t2 = 0; t2 <= 1; ++t2)
        for (int t3 = 0; t3 <= 1; ++t3) {
          const base::Vec3& x = s.pos[static_cast<size_t>(j)];
          pos1.push_back({(x[0] + t1) * 0.5, (x[1] + t2) * 0.5, (x[2] + t3) * 0.5});
        }

  // The cut-off search asks the same graph question at rising cut-offs: the
  // supercell's pair distances are taken once.
  const int n8 = 8 * n;
  std::vector<double> pair;
  if (static_cast<long long>(n8) * n8 <= kMaxPairTable) {
    pair.resize(static_cast<size_t>(n8) * static_cast<size_t>(n8));
    for (int i = 0; i < n8; ++i)
      for (int j = 0; j < n8; ++j)
        pair[static_cast<size_t>(i) * static_cast<size_t>(n8) + static_cast<size_t>(j)] =
            i == j ? 0.0 : nearest_image(pos1, L1, i, j);
  }
  auto components = [&](double cut) {
    if (pair.empty()) return hlaplacianmatrix(pos1, n8, L1, cut);
    return pieces(n8, cut, [&](int i, int j) {
      return pair[static_cast<size_t>(i) * static_cast<size_t>(n8) + static_cast<size_t>(j)];
    });
  };
  double cutoff = c.rcut;
  bool connected = true;
  while (true) {
    const int nzero = components(cutoff);
    if (cutoff > kCutoffCeiling) {
      connected = false;
      break;
    }
    if (nzero >= 2) {
      cutoff += kCutoffStep;
      continue;
    }
    break;
  }

  std::vector<int> coor(static_cast<size_t>(n), 0);
  std::vector<std::vector<BondKind>> kinds(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int t1 = -1; t1 <= 1; ++t1)
      for (int t2 = -1; t2 <= 1; ++t2)
        for (int t3 = -1; t3 <= 1; ++t3)
          for (int j = 0; j < n; ++j) {
            const base::Vec3& xi = s.pos[static_cast<size_t>(i)];
            const base::Vec3& xj = s.pos[static_cast<size_t>(j)];
            const base::Vec3 r =
                base::mul_vm({xj[0] + t1 - xi[0], xj[1] + t2 - xi[1], xj[2] + t3 - xi[2]}, L);
            const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            if (!(d > kBondMin && d < cutoff)) continue;
            ++coor[static_cast<size_t>(i)];
            const int sj = species_of[static_cast<size_t>(j)];
            const int zj = valence(sj);
            const double rj = radius(sj);
            // A bond within tolerance of several kinds is counted in each.
            bool matched = false;
            for (BondKind& k : kinds[static_cast<size_t>(i)])
              if (std::abs(d - k.bond_length) < kKindTol && std::abs(rj - k.rad_j) < kKindTol &&
                  zj == k.val_j) {
                ++k.bond_count;
                matched = true;
              }
            if (!matched) {
              const int si = species_of[static_cast<size_t>(i)];
              kinds[static_cast<size_t>(i)].push_back(
                  BondKind{valence(si), zj, i, j, 1, radius(si), rj, d});
            }
          }

  double x = 1.0;
  bool coordinated = true;
  long long bonds = 0;
  for (int i = 0; i < n; ++i)
    for (const BondKind& k : kinds[static_cast<size_t>(i)]) {
      bonds += k.bond_count;
      const int ca = coor[static_cast<size_t>(k.atom_i)];
      const int cb = coor[static_cast<size_t>(k.atom_j)];
      if (ca <= kLowCoordinationLimit || cb <= kLowCoordinationLimit) {
        coordinated = false;
        continue;
      }
      const double strength =
          std::sqrt((static_cast<double>(k.val_i * k.val_j) / k.rad_i) / k.rad_j);
      const double q = strength / (static_cast<double>(ca * cb) * k.bond_length);
      x *= std::pow(q, k.bond_count);
    }

  // A mirrored cell is the same crystal: its volume counts by size.
  const double volume = std::abs(base::det(L));
  double prod = 1.0, sum = 0.0;
  for (int sp = 0; sp < m; ++sp) {
    prod = (prod * valence(sp)) / radius(sp);
    sum += valence(sp) / radius(sp);
  }
  const float mf = static_cast<float>(m);
  const double e = static_cast<double>(1.0f / mf);
  const double g = static_cast<double>(mf) * std::pow(prod, e) / sum;

  double h;
  if (!connected || bonds == 0) {
    // Without any counted bond the mean bond strength has no meaning.
    h = kNoConnection;
  } else {
    const double expo = static_cast<double>(2.0f / static_cast<float>(bonds));
    h = (static_cast<double>(bonds) * 0.5) * std::pow(std::sqrt(x), expo) * (1450.0 / volume) *
        std::exp((1.0 - g * g) * kExpFactor);
    if (!std::isfinite(h)) h = kNoConnection;
  }
  if (!coordinated) h = kLowCoordination;
  return h;
}

}  // namespace hardnessmodule

void hardness(int i) {
  auto& member = structmodule::t_pstruct[static_cast<size_t>(i - 1)];
  member.hardness_value = -hardnessmodule::hardness_of(member, hardnessmodule::run_constants());
}
