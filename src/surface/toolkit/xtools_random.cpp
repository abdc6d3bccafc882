// Random fillers, integer draws, permutation searches and sorting of the
// surface toolkit, all drawing from the run's one generator.
#include <cmath>
#include <iostream>
#include <string>
#include <utility>

#include "base/basemath.h"
#include "base/random.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
using base::operator+;
using base::operator-;
using base::operator*;

// Fisher-Yates: every permutation of lo..hi equally likely, n draws.
void random_serial(int lo, int hi, std::vector<int>& serial) {
  // Widening to long long keeps the count exact for any int pair. An empty range such as lo = 1,
  // hi = 0 gives n = 0 and leaves serial as it was.
  const long long n = static_cast<long long>(hi) - lo + 1;
  if (n <= 0) return;
  // The vector only grows. When it is longer than n, the entries past n keep their old values.
  if (static_cast<long long>(serial.size()) < n) serial.resize(static_cast<size_t>(n));
  for (long long i = 0; i < n; ++i) serial[static_cast<size_t>(i)] = static_cast<int>(lo + i);
  for (long long i = 0; i < n; ++i) {
    const double r = base::random_uniform();
    // The pick comes from i..n-1, so places already settled are not touched again: n = 5, i = 2, r
    // = 0.7 gives k = 2 + 2 = 4.
    long long k = i + static_cast<long long>(r * static_cast<double>(n - i));
    // A draw of 1, or a product rounded up to n - i, would otherwise index one past the range.
    if (k >= n) k = n - 1;
    std::swap(serial[static_cast<size_t>(i)], serial[static_cast<size_t>(k)]);
  }
}

void rand_num1(std::vector<double>& a, double lo, double hi) {
  // All raw draws are made before any scaling, one per element in storage order, so a seed fixes
  // which element gets which number. With lo = 2 and hi = 5 a raw 0.5 ends as 3.5.
  for (double& x : a) x = base::random_uniform();
  const double span = hi - lo;
  for (double& x : a) x = lo + span * x;
}

void rand_num_1d(std::vector<double>& a, double lo, double hi) { rand_num1(a, lo, hi); }

void rand_num(std::vector<std::vector<double>>& a, double lo, double hi) {
  for (auto& col : a)
    for (double& x : col) x = base::random_uniform();
  const double span = hi - lo;
  for (auto& col : a)
    for (double& x : col) x = lo + span * x;
}

void rand_num3(std::vector<std::vector<std::vector<double>>>& a, double lo, double hi) {
  for (auto& plane : a)
    for (auto& col : plane)
      for (double& x : col) x = base::random_uniform();
  const double span = hi - lo;
  for (auto& plane : a)
    for (auto& col : plane)
      for (double& x : col) x = lo + span * x;
}

// Three numbers are drawn per point though only the third component is scaled; the first two stay
// as raw uniform values. Drawing fewer would shift every later draw of the run.
void rand_num_z(std::vector<Vec3>& a, double lo, double hi) {
  for (auto& p : a)
    for (double& x : p) x = base::random_uniform();
  const double span = hi - lo;
  for (auto& p : a) p[2] = lo + span * p[2];
}

void rand3d_with_range(std::vector<std::vector<double>>& a, const std::vector<double>& low,
                       const std::vector<double>& up) {
  for (auto& col : a)
    for (double& x : col) x = base::random_uniform();
  // Each component has its own range. Components beyond the shorter of low and up keep their raw
  // draw.
  for (auto& col : a)
    for (size_t i = 0; i < col.size() && i < low.size() && i < up.size(); ++i)
      col[i] = low[i] + (up[i] - low[i]) * col[i];
}

double rand_real(double lo, double hi) { return lo + (hi - lo) * base::random_uniform(); }

void xpause(std::istream& in, std::ostream& out) {
  out << "Press CR to continue." << std::endl;
  std::string line;
  std::getline(in, line);  // a closed input ends the pause instead of looping
}

void xpause() { xpause(std::cin, std::cout); }

double pso_weight(int iter, int maxiter) {
  return base::inertia_weight(static_cast<double>(iter), static_cast<double>(maxiter));
}

// Both ends are included: lo = 1, hi = 6 and a draw of 0.5 give floor(1 + 3) = 4. The subtraction
// is done in double, so a wide range cannot overflow int.
int random_int(int lo, int hi) {
  const double v = std::floor(lo + (static_cast<double>(hi) - lo + 1.0) * base::random_uniform());
  return v > hi ? hi : static_cast<int>(v);
}

namespace {
// Unlike random_int, hi is excluded: lo = 0, hi = 3 yields 0, 1 or 2. With hi == lo the result is
// lo, which is why the clamp applies only when hi > lo.
int draw_below(int lo, int hi) {
  const double v = std::floor(lo + (static_cast<double>(hi) - lo) * base::random_uniform());
  return (hi > lo && v >= hi) ? hi - 1 : static_cast<int>(v);
}
}  // namespace

void random_array_int(std::vector<std::vector<int>>& a, int lo, int hi) {
  for (auto& col : a)
    for (int& x : col) x = draw_below(lo, hi);
}

void random_1darray_int(std::vector<int>& a, int lo, int hi) {
  for (int& x : a) x = draw_below(lo, hi);
}

void rand_logi_array(std::vector<bool>& a, double p) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = false;
  // The comparison is strict, so p = 0 gives false even on a draw of exactly 0.
  for (size_t i = 0; i < a.size(); ++i) a[i] = p > base::random_uniform();
}

void init_random_seed() { base::seed_random_from_clock(); }

// Selection sort, ascending. Afterwards ind[k] is the zero-based place the k-th value had before:
// {3, 1, 2} becomes {1, 2, 3} with ind = {1, 2, 0}.
void sort_real(std::vector<double>& arr, std::vector<int>& ind) {
  const size_t n = arr.size();
  ind.resize(n);
  for (size_t k = 0; k < n; ++k) ind[k] = static_cast<int>(k);
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t m = i;
    for (size_t j = i + 1; j < n; ++j)
      if (arr[m] > arr[j]) m = j;
    if (m != i) {
      std::swap(arr[i], arr[m]);
      std::swap(ind[i], ind[m]);
    }
  }
}

// Steps seq in place to the next larger order: {0, 2, 1} swaps 0 with 1 and reverses the tail to
// give {1, 0, 2}. When no larger order exists, last turns true and seq is unchanged, so callers
// evaluate an order before stepping.
void lex_permutation(std::vector<int>& seq, bool& last) {
  last = false;
  const int n = static_cast<int>(seq.size());
  if (n < 2) {  // a single order is already the last one
    last = true;
    return;
  }
  int i = n - 2;
  // Looks for the rightmost place where the sequence rises. Using >= passes over equal neighbours,
  // so repeated values do not produce the same order twice.
  while (seq[i] >= seq[i + 1]) {
    if (--i < 0) {
      last = true;
      return;
    }
  }
  // This scan needs no bound, because seq[i + 1] is known to be larger than seq[i].
  int j = n - 1;
  while (seq[j] <= seq[i]) --j;
  std::swap(seq[i], seq[j]);
  // The tail is still descending after the swap, so reversing it gives its smallest order.
  for (int a = i + 1, b = n - 1; a < b; ++a, --b) std::swap(seq[a], seq[b]);
}

void set_neworder(std::vector<std::vector<double>>& pos, const std::vector<int>& idx) {
  // Row i receives old row idx[i]; without the copy, rows already overwritten would be read again.
  // Entries of idx must be valid rows of pos.
  const auto copy = pos;
  for (size_t i = 0; i < pos.size() && i < idx.size(); ++i) pos[i] = copy[static_cast<size_t>(idx[i])];
}

namespace {
double array_distance(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  double s = 0.0;
  for (size_t j = 0; j < a.size(); ++j)
    for (size_t i = 0; i < a[j].size(); ++i) s += (a[j][i] - b[j][i]) * (a[j][i] - b[j][i]);
  return std::sqrt(s);
}
}  // namespace

// Exhaustive search over all n! orders, 40320 for 8 atoms. On return pos2 is rearranged to lie
// closest to pos1, and idx tells which old row went to each place.
void permutation_atom_index(const std::vector<std::vector<double>>& pos1,
                            std::vector<std::vector<double>>& pos2, std::vector<int>& idx) {
  const size_t n = pos1.size();
  std::vector<int> sequ(n);
  for (size_t k = 0; k < n; ++k) sequ[k] = static_cast<int>(k);
  idx = sequ;
  double best = array_distance(pos1, pos2);
  bool last = false;
  while (!last) {
    // Each order in sequ refers to the original pos2, so every trial starts from a fresh copy
    // rather than the previous trial.
    auto trial = pos2;
    set_neworder(trial, sequ);
    const double d = array_distance(pos1, trial);
    if (d < best) {
      best = d;
      idx = sequ;
    }
    lex_permutation(sequ, last);
  }
  set_neworder(pos2, idx);
}

// The tour is closed by a leg from the last point back to the first, so two points count their
// separation twice.
double rout_length(const std::vector<Vec3>& pos, const std::vector<int>& idx) {
  const size_t n = idx.size();
  if (n < 2) return 0.0;
  double s = 0.0;
  for (size_t k = 1; k < n; ++k) s += distance(pos[static_cast<size_t>(idx[k - 1])], pos[static_cast<size_t>(idx[k])]);
  return s + distance(pos[static_cast<size_t>(idx[n - 1])], pos[static_cast<size_t>(idx[0])]);
}

// Only the length of idx matters on entry; its contents are replaced. All orders are tried from
// the ascending one, and on equal lengths the first found stays.
void rearr_pos(const std::vector<Vec3>& pos, std::vector<int>& idx) {
  const size_t n = idx.size();
  std::vector<int> t(n);
  for (size_t k = 0; k < n; ++k) t[k] = static_cast<int>(k);
  idx = t;
  double best = 2147483647.0;
  bool last = false;
  while (!last) {
    const double len = rout_length(pos, t);
    if (len < best) {
      best = len;
      idx = t;
    }
    lex_permutation(t, last);
  }
}

void index_finder(int nspecies, const std::vector<int>& spe_cnt, std::ostream& out) {
  for (int i = 0; i < nspecies && i < static_cast<int>(spe_cnt.size()); ++i) {
    const int c = spe_cnt[static_cast<size_t>(i)];
    // A species with a single atom has nothing to permute.
    if (c == 1) continue;
    if (c < 9) {
      out << " Permutation\n";
    } else {
      out << " Globalopt\n";
      globalopt_atom_index();
    }
  }
}

void globalopt_atom_index() {}

}  // namespace xtools
