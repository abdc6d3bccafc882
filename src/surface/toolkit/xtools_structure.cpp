// Bond graph, periodic distance check and breadth-first search; bond-orientation
// similarity descriptors; hydrogen passivation of a slab's bottom layer.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/elementconst.h"
#include "base/textio.h"
#include "fingerprint/bondcharmatrix.h"
#include "spacegroup/image_checker.h"
using base::operator-;
#include "surface/toolkit/type_queue.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
using base::operator+;
using base::operator-;
using base::operator*;
// The slab's in-plane neighbour kernel over a cell held as columns: images
// along a and b only (any that can come within reach, not a fixed 3 x 3 set,
// so skewed cells lose none), none along c.
spgmodule::ImageChecker in_plane_checker(const Mat3& lat_cols) {
  // The checker takes cell vectors as rows, hence the transpose of the column matrix.
  return spgmodule::ImageChecker(base::transpose(lat_cols), true);
}

void adjacent_matrix(const Mat3& lat, const std::vector<std::string>& ele_all, const std::vector<Vec3>& pos_all,
                     std::vector<std::vector<double>>& matrix, double f) {
  const size_t n = ele_all.size();
  if (n < 2) std::cout << "(Warn) In adjacent_matrix: the dimension size is smaller than 2." << std::endl;
  matrix.assign(n, std::vector<double>(n, 0.0));
  std::vector<double> r(n);
  for (size_t k = 0; k < n; ++k) r[k] = element_radius(ele_all[k]);
  const spgmodule::ImageChecker img = in_plane_checker(lat);
  // An entry is 1.0 when any in-plane image of the pair lies within the scaled radius sum: radii
  // 0.7 and 0.6 with f = 1.2 give a limit of 1.56. The diagonal stays 0, so bonds of an atom to
  // its own images are not recorded.
  for (size_t j = 0; j < n; ++j)
    for (size_t k = 0; k < n; ++k)
      if (k != j && img.too_close(pos_all[j] - pos_all[k], (r[k] + r[j]) * f, false)) matrix[j][k] = 1.0;
}

void cal_bond(const Mat3& latmat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
              std::vector<int>& bond) {
  const size_t n = ele.size();
  if (bond.size() < n) bond.resize(n);
  // The whole vector is cleared, including entries beyond n when the caller passed a longer one.
  std::fill(bond.begin(), bond.end(), 0);
  std::vector<double> r(n);
  for (size_t k = 0; k < n; ++k) r[k] = element_radius(ele[k]);
  const spgmodule::ImageChecker img = in_plane_checker(latmat);
  // Images are counted one by one, so a neighbour reached through two images adds 2, where
  // adjacent_matrix would record a single 1.0.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (j != i) bond[i] += img.count_within(pos[i] - pos[j], (r[j] + r[i]) * 1.2, false);
}

// ---- similarity -----------------------------------------------------------------

std::complex<double> spherical(int l, int m, double theta, double phi) {
  return bondcharmatrix::spherical_harmonic(l, m, theta, phi);
}

// Fills order[l][s1][s2] for l = 0..10, with species numbered as count_species returns them. Only
// s1 <= s2 is gathered; the entries below the diagonal remain zero.
void cal_similar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                 Descriptor& order) {
  std::vector<std::string> spe;
  std::vector<int> cnt;
  count_species(ele, spe, cnt);
  const size_t nsp = spe.size();
  order.assign(11, std::vector<std::vector<double>>(nsp, std::vector<double>(nsp, 0.0)));
  std::vector<int> sp(ele.size());
  for (size_t a = 0; a < ele.size(); ++a) {
    const std::string t = textio::trim(ele[a]);
    for (size_t s = 0; s < nsp; ++s)
      if (textio::trim(spe[s]) == t) sp[a] = static_cast<int>(s);
  }
  // The bonds are found once; every (l, m) sums over the same list.
  struct Bond {
    size_t s1, s2;
    double theta, phi;
  };
  std::vector<Bond> bonds;
  std::vector<std::vector<int>> bond_count(nsp, std::vector<int>(nsp, 0));
  for (size_t s1 = 0; s1 < nsp; ++s1)
    for (size_t i = 0; i < ele.size(); ++i) {
      if (static_cast<size_t>(sp[i]) != s1) continue;
      // Starting at s1 lists each bond between unlike species once, while a bond between like
      // species appears from both of its ends.
      for (size_t s2 = s1; s2 < nsp; ++s2)
        for (size_t j = 0; j < ele.size(); ++j) {
          if (static_cast<size_t>(sp[j]) != s2) continue;
          // Images along all three cell vectors are visited here, unlike the in-plane kernel used
          // for bond counting.
          for (int t1 = -1; t1 <= 1; ++t1)
            for (int t2 = -1; t2 <= 1; ++t2)
              for (int t3 = -1; t3 <= 1; ++t3) {
                // Only the atom itself is skipped; its translated copies count as neighbours.
                if (j == i && t1 == 0 && t2 == 0 && t3 == 0) continue;
                const Vec3 q{pos[j][0] + t1, pos[j][1] + t2, pos[j][2] + t3};
                // The negated comparison also rejects a distance that is not a number.
                if (!(dist(pos[i], q, lat) < 3.0)) continue;
                Vec3 v{};
                dire2car(q - pos[i], lat, v);
                double r, theta, phi;
                car2spher(v[0], v[1], v[2], r, theta, phi);
                bonds.push_back({s1, s2, theta, phi});
                ++bond_count[s1][s2];
              }
        }
    }
  // Running sums are held in single precision: each addition is done in double and then rounded to
  // float, so the order of the bond list can affect the last digits.
  std::vector<std::vector<std::complex<float>>> mo(nsp, std::vector<std::complex<float>>(nsp));
  for (int l = 0; l <= 10; ++l) {
    std::vector<std::vector<double>> sumy(nsp, std::vector<double>(nsp, 0.0));
    for (int m = -l; m <= l; ++m) {
      for (auto& row : mo) std::fill(row.begin(), row.end(), std::complex<float>(0.0f, 0.0f));
      for (const Bond& b : bonds) {
        const std::complex<double> y = spherical(l, m, b.theta, b.phi);
        const std::complex<double> sum = std::complex<double>(mo[b.s1][b.s2]) + y;
        mo[b.s1][b.s2] = std::complex<float>(static_cast<float>(sum.real()), static_cast<float>(sum.imag()));
      }
      for (size_t a = 0; a < nsp; ++a)
        for (size_t b = 0; b < nsp; ++b) {
          // The sum becomes a mean over bonds. Pairs without bonds skip the division by zero and
          // stay at 0.
          if (bond_count[a][b] > 0) mo[a][b] /= static_cast<float>(bond_count[a][b]);
          const float mag = static_cast<float>(std::abs(std::complex<double>(mo[a][b])));
          sumy[a][b] += static_cast<double>(mag * mag);
        }
    }
    // The factor is 4 pi / (2l + 1). Summing squared magnitudes over m removes the dependence on
    // how the structure is oriented.
    for (size_t a = 0; a < nsp; ++a)
      for (size_t b = 0; b < nsp; ++b) order[static_cast<size_t>(l)][a][b] = std::sqrt(12.566370614359172 * sumy[a][b] / (2.0 * l + 1.0));
  }
}

// Plain Euclidean distance over all entries. Here b must have at least the shape of a, and the
// species indices must mean the same elements in both for the number to be meaningful.
double similar_distance(const Descriptor& a, const Descriptor& b) {
  double s = 0.0;
  for (size_t l = 0; l < a.size(); ++l)
    for (size_t i = 0; i < a[l].size(); ++i)
      for (size_t j = 0; j < a[l][i].size(); ++j) s += (a[l][i][j] - b[l][i][j]) * (a[l][i][j] - b[l][i][j]);
  return std::sqrt(s);
}

// ---- passivation ------------------------------------------------------------------

int get_lowest_atom_cnt(const std::vector<Vec3>& pos) {
  if (pos.empty()) return 0;
  double zmin = pos[0][2];
  for (const Vec3& p : pos) zmin = std::min(zmin, p[2]);
  return static_cast<int>(std::count_if(pos.begin(), pos.end(), [zmin](const Vec3& p) { return std::abs(p[2] - zmin) < 0.001; }));
}

// Puts one hydrogen straight below each bottom atom. Positions are fractions of the cell, so the
// distance d is divided by the c length: d = 1.5 and c = 20 lower z by 0.075. The new atoms get
// all three flags false.
void add_h(const Mat3& lat, std::vector<std::string>& ele, std::vector<Vec3>& pos, std::vector<Flags3>& sel, double d) {
  const size_t n = ele.size();
  if (n == 0) return;
  std::array<double, 6> par{};
  Mat3 m = lat;
  lat2mat(par, m, 2);
  const double c = par[2];
  double zmin = pos[0][2];
  for (size_t i = 0; i < n; ++i) zmin = std::min(zmin, pos[i][2]);
  // Symbols are brought to exactly eight characters, the width of the hydrogen entry appended
  // below.
  for (auto& e : ele) e.resize(std::max<size_t>(e.size(), 8), ' '), e.resize(8);
  // The bound n was taken before anything was appended, so new hydrogens are not visited
  // themselves.
  for (size_t i = 0; i < n; ++i)
    if (std::abs(pos[i][2] - zmin) < 0.001) {
      ele.push_back("H       ");
      pos.push_back({pos[i][0], pos[i][1], zmin - d / c});
      sel.push_back({false, false, false});
    }
  double z2 = pos[0][2];
  for (const Vec3& p : pos) z2 = std::min(z2, p[2]);
  // The whole slab moves up together, which keeps relative positions: a lowest z of -0.02 shifts
  // every atom by 0.021 and ends at 0.001.
  if (z2 < 0.001)
    for (Vec3& p : pos) p[2] += 0.001 - z2;
}

// Valences are taken from the element table; a non-positive valence (an anion or
// a noble gas) counts as its electrons short of eight.
double decomposed_charge(const std::string& a, const std::string& b) {
  double va = elementconst::ele_val[static_cast<size_t>(element_for_lookup(a) - 1)];
  double vb = elementconst::ele_val[static_cast<size_t>(element_for_lookup(b) - 1)];
  if (va < 0.001) va += 8.0;
  if (vb < 0.001) vb += 8.0;
  // The share of a in a two-electron bond: valences 4 and 6 give 0.8, and swapping the arguments
  // gives 1.2, so both shares add up to 2.
  return va / (va + vb) * 2.0;
}

}  // namespace xtools

// ---- periodic distance check ------------------------------------------------------

void dist_check1(const base::Mat3& lat_rows, const std::vector<base::Vec3>& pos1, int count1,
                 const std::vector<base::Vec3>& pos2, int count2, double dmin, int mode, bool& ok) {
  // The answer stays true when either count is zero; the first pair found too close ends the
  // search. The counts must not exceed the sizes of their lists.
  ok = true;
  const spgmodule::ImageChecker checker(lat_rows);
  for (int i = 0; i < count1; ++i)
    for (int k = 0; k < count2; ++k) {
      // Mode 1 is for a list compared with itself, where equal indices mean the same atom.
      if (mode == 1 && i == k) continue;  // an atom and its own images
      const base::Vec3 f = pos1[static_cast<size_t>(i)] - pos2[static_cast<size_t>(k)];
      if (checker.too_close(f, dmin, false)) {
        ok = false;
        return;
      }
    }
}

// ---- queue and breadth-first search ------------------------------------------------

namespace type_queue {

void initqueue(queue_type& q) {
  destroyqueue(q);
}

bool queueempty(const queue_type& q) { return q.front == nullptr; }

void enqueue(queue_type& q, int value) {
  auto node = std::make_unique<queue_node_type>();
  node->val = value;
  // The plain pointer is taken before the move, which leaves node empty. The chain of next
  // pointers owns the nodes; rear only points at the last one.
  queue_node_type* raw = node.get();
  if (!q.front) {
    q.front = std::move(node);
  } else {
    q.rear->next = std::move(node);
  }
  q.rear = raw;
}

void dequeue(queue_type& q, int& value) {
  // On an empty queue value is left as the caller set it.
  if (!q.front) return;
  value = q.front->val;
  q.front = std::move(q.front->next);
  // Without this reset rear would point at the node just released.
  if (!q.front) q.rear = nullptr;
}

// Nodes are released one by one, so a long queue never recurses deeply.
void destroyqueue(queue_type& q) {
  while (q.front) q.front = std::move(q.front->next);
  q.rear = nullptr;
}

void print_queue(const queue_node_type* first, std::ostream& out) {
  for (const queue_node_type* n = first; n; n = n->next.get()) out << textio::free_int(n->val) << '\n';
}

// Marks every node reachable from start. An edge is an entry within 0.001 of -1, the off-diagonal
// form of a graph Laplacian, so entries of +1 do not connect nodes.
void bfs_search(const std::vector<std::vector<double>>& lapmat, std::vector<bool>& visited, int start) {
  const size_t n = lapmat.size();
  visited.assign(std::max(visited.size(), n), false);
  std::fill(visited.begin(), visited.end(), false);
  // A start outside 0..n-1 returns with every flag false.
  if (start < 0 || static_cast<size_t>(start) >= n) return;
  queue_type q;
  enqueue(q, start);
  visited[static_cast<size_t>(start)] = true;
  while (!queueempty(q)) {
    int v = 0;
    dequeue(q, v);
    for (size_t k = 0; k < n; ++k)
      if (std::abs(lapmat[static_cast<size_t>(v)][k] + 1.0) < 0.001 && !visited[k]) {
        // Marking on entry to the queue, not on leaving it, lets each node be queued at most once.
        visited[k] = true;
        enqueue(q, static_cast<int>(k));
      }
  }
}

}  // namespace type_queue
