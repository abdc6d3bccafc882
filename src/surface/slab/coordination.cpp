// Coordination-driven slab generator: surface atoms, substrate counts,
// coordination checks and the sphere placement of added atoms.
#include "surface/slab/coordination.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/fatal.h"
#include "base/random.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {
using base::operator-;

namespace {

// Lower edge of the clash window in cal_sub_num. Surface atoms are copies of substrate atoms, so
// each one meets itself at distance zero; without this floor every surface atom would clash with
// itself. Its in-plane images lie farther out and are still tested.
constexpr double kSelfDistance = 0.0010000000474974513;  // single-precision 0.001
// One int names either kind of centre: 17 is surface atom 17, 1000003 is slab atom 3. The tests
// use >=, since slab atom 0 is the mark itself. Surface indices must stay below the mark.
constexpr int kSlabMark = 1000000;                          // centres above it are slab atoms

// Ids are positions in `names`, which only grows, so an id handed out earlier stays valid. Symbols
// are compared exactly after trimming, so spelling and case must agree between the input lines and
// the atom lists.
int intern(std::vector<std::string>& names, const std::string& symbol) {
  const std::string t = textio::trim(symbol);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == t) return static_cast<int>(i);
  names.push_back(t);
  return static_cast<int>(names.size()) - 1;
}

[[noreturn]] void missing_line(const std::string& centre, const std::string& neighbour) {
  base::fatal_framed(base::frame_centred("ERROR: @COORDINATE_NUMBER has no line " + centre + " " + neighbour),
                     "The coordination-driven generator needs a line with centre " + centre + " and neighbour " +
                         neighbour + " in @COORDINATE_NUMBER.");
}

// Partner P (element pe, counts row `prow` of `pcounts`) against the trial
// atom idx (element te): the clash and window tests of one pair over the
// in-plane images. `limit_of` gives the limit of a line.
template <class Limit>
bool pair_ok(const coor_table& tbl, const Vec3& f, int pe, int te, base::Array2<int>& pcounts, int prow,
             base::Array2<int>& interf, int idx, const Limit& limit_of) {
  // Lines are directional: kp is the column for the partner's count, kt the column for the trial
  // atom's count. Both must be 0 or more here, which make_coor_table enforces for the pairs that
  // meet.
  const int kp = tbl.line_pt(pe, te), kt = tbl.line_tp(pe, te);
  const double lo = tbl.r_min(pe, te), hi = tbl.r_max(pe, te);
  // The clash test comes before the limit test, so a line that allows no neighbours still keeps
  // its minimum distance.
  if (tbl.img.too_close(f, lo, false)) return false;
  // With a zero limit on the partner's line the pair is only tested for a clash, and neither count
  // is raised.
  if (limit_of(kp) == 0) return true;
  // Counts images, not atoms: in a small cell one partner can fall in the window twice and add 2
  // to both counts.
  const int c = tbl.img.count_between(f, lo, hi, false);
  if (c == 0) return true;
  // Counts are raised before they are compared, so a rejected pair leaves them raised. When the
  // partner is a slab atom both references are the same array, which works because the rows
  // differ.
  pcounts(prow, kp) += c;
  interf(idx, kt) += c;
  // Reaching the limit is allowed. With limit 4 and a count of 3, one more image passes at 4,
  // while two give 5 and reject the trial.
  return pcounts(prow, kp) <= limit_of(kp) && interf(idx, kt) <= limit_of(kt);
}

}  // namespace

// Interns every element first, then sizes the pair matrices, fills them from the lines and finally
// tests that the needed pairs are covered. The per-atom ids follow the order of the lists passed
// in, so a table belongs to exactly that surface_ele and that s.
coor_table make_coor_table(const surface& s, const type_input::input& inp, const std::vector<std::string>& surface_ele) {
  coor_table t;
  const size_t ncoor = inp.coor_input.size();
  for (const auto& line : inp.coor_input) {
    t.center.push_back(intern(t.names, line.center_ele));
    t.neighbor.push_back(intern(t.names, line.neighbor_ele));
    t.target.push_back(line.sub_coor);
    t.limit.push_back(line.sub_coor + line.interf_coor);
  }
  for (const auto& e : surface_ele) t.surface_id.push_back(intern(t.names, e));
  for (const auto& e : s.sub_ele) t.sub_id.push_back(intern(t.names, e));
  for (const auto& e : s.ele) t.slab_id.push_back(intern(t.names, e));
  for (const auto& e : inp.surf_ele) t.species_id.push_back(intern(t.names, e));
  // Taken only after the last intern call; an element added later would index outside the
  // matrices.
  const int ne = static_cast<int>(t.names.size());
  t.sub_line.resize(ne, ne, -1);
  t.line_pt.resize(ne, ne, -1);
  t.line_tp.resize(ne, ne, -1);
  t.r_min.resize(ne, ne, 0.0);
  t.r_max.resize(ne, ne, 0.0);
  for (size_t k = 0; k < ncoor; ++k) {
    const int c = t.center[k], n = t.neighbor[k];
    const auto& line = inp.coor_input[k];
    if (t.sub_line(c, n) < 0) t.sub_line(c, n) = static_cast<int>(k);
    // Partner c, trial n: the partner's line; partner n, trial c: the trial's line.
    // Either match makes this line's window the pair's window.
    t.line_pt(c, n) = static_cast<int>(k);
    // The indices are swapped because the table is read as (partner, trial): for a line O to Si
    // the trial is O and the partner Si, so the entry is (Si, O).
    t.line_tp(n, c) = static_cast<int>(k);
    // The window is written for both orders, so a line A to B followed by a line B to A leaves the
    // second window in force for both directions.
    t.r_min(c, n) = t.r_min(n, c) = line.r_min;
    t.r_max(c, n) = t.r_max(n, c) = line.r_max;
  }
  // Stays -1 when the line's neighbour is not among the slab species; random_sphere_coor then
  // cannot add an atom through that line.
  t.add_species.assign(ncoor, -1);
  for (size_t k = 0; k < ncoor; ++k)
    for (size_t sp = 0; sp < t.species_id.size() && t.add_species[k] < 0; ++sp)
      if (t.species_id[sp] == t.neighbor[k]) t.add_species[k] = static_cast<int>(sp);
  // Every pair that meets needs its lines.
  std::vector<char> is_surface(static_cast<size_t>(ne), 0), is_sub(static_cast<size_t>(ne), 0),
      is_slab(static_cast<size_t>(ne), 0);
  for (int e : t.surface_id) is_surface[static_cast<size_t>(e)] = 1;
  for (int e : t.sub_id) is_sub[static_cast<size_t>(e)] = 1;
  // Species with a count of zero are never placed, so they need no lines.
  for (size_t sp = 0; sp < t.species_id.size(); ++sp)
    if (sp < inp.surf_cnt.size() && inp.surf_cnt[sp] > 0) is_slab[static_cast<size_t>(t.species_id[sp])] = 1;
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) {
      const size_t ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
      if (is_surface[ua] && is_sub[ub] && t.sub_line(a, b) < 0) missing_line(t.names[ua], t.names[ub]);
      // Slab species can meet each other as well as surface atoms, hence both kinds as partner a,
      // but the trial atom b is always a slab species.
      if ((is_surface[ua] || is_slab[ua]) && is_slab[ub]) {
        if (t.line_pt(a, b) < 0) missing_line(t.names[ua], t.names[ub]);
        if (t.line_tp(a, b) < 0) missing_line(t.names[ub], t.names[ua]);
      }
    }
  t.img = xtools::in_plane_checker(s.lat_matrix);
  return t;
}

void choose_surface_atom(const surface& s, double margin, std::vector<Vec3>& surface_pos,
                         std::vector<std::string>& surface_ele) {
  surface_pos.clear();
  surface_ele.clear();
  // Turns the margin into a fraction of the cell: with lat_matrix[2][2] = 30, a margin of 3
  // becomes 0.1.
  const double dz = margin / s.lat_matrix[2][2];
  double top = -std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::max();
  for (const Box& b : s.sch_lim_typ)
    for (int k = 0; k < 2; ++k) {
      // Both ends of each box enter both extremes, so the order of the two ends does not matter.
      // Boxes 0.4 to 0.5 and 0.45 to 0.6 with dz 0.1 give a band from 0.3 to 0.7.
      top = std::max(top, b[2][static_cast<size_t>(k)]);
      bottom = std::min(bottom, b[2][static_cast<size_t>(k)]);
    }
  if (s.sch_lim_typ.empty()) return;
  const double upper = top + dz, lower = bottom - dz;
  for (size_t j = 0; j < s.sub_pos.size() && j < s.sub_ele.size(); ++j) {
    // The coordinate is compared as stored, without wrapping: an atom at 0.98 does not count as
    // close to a band that starts at 0.
    const double z = s.sub_pos[j][2];
    if (lower < z && z < upper) {
      surface_pos.push_back(s.sub_pos[j]);
      surface_ele.push_back(s.sub_ele[j]);
    }
  }
}

// Tests every surface atom against the whole substrate, not only against the other surface atoms.
// The table must come from the same surface atoms, because surface_id is indexed by i and the line
// k is used without a check.
void cal_sub_num(const surface& s, const type_input::input& inp, const coor_table& tbl,
                 base::Array2<int>& sub_coor_list, const std::vector<Vec3>& surface_pos, bool& ok) {
  ok = true;
  for (size_t i = 0; i < surface_pos.size(); ++i)
    for (size_t j = 0; j < s.sub_pos.size(); ++j) {
      const int k = tbl.sub_line(tbl.surface_id[i], tbl.sub_id[j]);
      const auto& line = inp.coor_input[static_cast<size_t>(k)];
      const Vec3 f = surface_pos[i] - s.sub_pos[j];
      // Uses the line's own r_min rather than the table's, since the table keeps the window of the
      // last matching line and this count follows the first.
      if (tbl.img.count_between(f, kSelfDistance, line.r_min, false) > 0) {
        ok = false;
        return;
      }
      // A target of zero leaves only the clash test above; no neighbour is counted.
      if (line.sub_coor == 0) continue;
      int& c = sub_coor_list(static_cast<int>(i), k);
      c += tbl.img.count_between(f, line.r_min, line.r_max, false);
      // Compared with sub_coor alone. With sub_coor 2 and interf_coor 1 a third substrate
      // neighbour stops the count here, although check_coor2 would accept 3. The raised value
      // stays in the list.
      if (c > line.sub_coor) {
        ok = false;
        return;
      }
    }
}

void check_coor2(const surface& s, const type_input::input& inp, const coor_table& tbl, const std::vector<int>& count_i,
                 int idx, bool& ok, base::Array2<int>& sub_coor_list, base::Array2<int>& interf_coor_list,
                 const std::vector<Vec3>& surface_pos) {
  // The trial position is read from the record, so the caller must store it in pos[idx] before the
  // call.
  const Vec3& p = s.pos[static_cast<size_t>(idx)];
  const int te = tbl.slab_id[static_cast<size_t>(idx)];
  const auto limit = [&tbl](int k) { return tbl.limit[static_cast<size_t>(k)]; };
  // Stays false through every early return; only a pass over all partners sets it.
  ok = false;
  // Counts of the trial atom build up over the partners in its row of interf_coor_list, so a late
  // partner can fail it even if each pair alone would pass.
  for (size_t i = 0; i < surface_pos.size(); ++i)
    if (!pair_ok(tbl, p - surface_pos[i], tbl.surface_id[i], te, sub_coor_list, static_cast<int>(i), interf_coor_list,
                 idx, limit))
      return;
  // Atoms lie in species blocks of surf_cnt slots, of which only the first count_i hold placed
  // atoms. With surf_cnt {4, 2} and count_i {1, 2} the partners are atoms 0, 4 and 5; unfilled
  // slots must be skipped because their positions mean nothing yet.
  int block = 0;
  for (size_t sp = 0; sp < inp.surf_cnt.size(); ++sp) {
    const int placed = sp < count_i.size() ? count_i[sp] : 0;
    for (int a = block; a < block + placed; ++a)
      if (!pair_ok(tbl, p - s.pos[static_cast<size_t>(a)], tbl.slab_id[static_cast<size_t>(a)], te, interf_coor_list,
                   a, interf_coor_list, idx, limit))
        return;
    block += inp.surf_cnt[sp];
  }
  ok = true;
}

void check_coor(const surface& s, const type_input::input& inp, const coor_table& tbl, int idx, bool& ok,
                base::Array2<int>& sub_coor_list, base::Array2<int>& interf_coor_list,
                const std::vector<Vec3>& surface_pos, std::ostream& out) {
  const Vec3& p = s.pos[static_cast<size_t>(idx)];
  const int te = tbl.slab_id[static_cast<size_t>(idx)];
  // The allowance interf_coor is left out, so this test is stricter than check_coor2 wherever the
  // allowance is positive.
  const auto limit = [&inp](int k) { return inp.coor_input[static_cast<size_t>(k)].sub_coor; };
  ok = false;
  out << " OK1\n";
  for (size_t i = 0; i < surface_pos.size(); ++i) {
    const int pe = tbl.surface_id[i];
    // Written before the test, so after a rejection by a surface atom the last line shows the
    // window that was being tested.
    out << " radius1" << textio::free_real(tbl.r_min(pe, te)) << textio::free_real(tbl.r_max(pe, te)) << '\n';
    if (!pair_ok(tbl, p - surface_pos[i], pe, te, sub_coor_list, static_cast<int>(i), interf_coor_list, idx, limit))
      return;
  }
  out << " OK2\n";
  // Expects every slot before idx to hold a placed atom, whatever its species.
  for (int a = 0; a < idx; ++a)
    if (!pair_ok(tbl, p - s.pos[static_cast<size_t>(a)], tbl.slab_id[static_cast<size_t>(a)], te, interf_coor_list, a,
                 interf_coor_list, idx, limit))
      return;
  ok = true;
  out << " OK3\n";
}

void random_sphere_coor(surface& s, const type_input::input& inp, const std::vector<Vec3>& surface_pos,
                        const std::vector<std::string>& surface_ele, const base::Array2<int>& sub_coor_list, bool& ok) {
  ok = false;
  const int n = static_cast<int>(s.pos.size());
  const int nsp = static_cast<int>(inp.surf_cnt.size());
  const int ncoor = static_cast<int>(inp.coor_input.size());
  const int nsurf = static_cast<int>(surface_pos.size());
  int total = 0;
  for (int c : inp.surf_cnt) total += std::max(c, 0);
  // Inconsistent sizes return with ok false before the record is touched; the indexing below
  // relies on these equalities.
  if (total != n || static_cast<int>(s.ele.size()) != n || static_cast<int>(inp.surf_ele.size()) != nsp ||
      static_cast<int>(surface_ele.size()) != nsurf)
    return;
  const coor_table tbl = make_coor_table(s, inp, surface_ele);
  // First slot of each species: surf_cnt {4, 2} gives {0, 4}.
  std::vector<int> block(static_cast<size_t>(nsp), 0);
  for (int sp = 1; sp < nsp; ++sp) block[static_cast<size_t>(sp)] = block[static_cast<size_t>(sp - 1)] + inp.surf_cnt[static_cast<size_t>(sp - 1)];

  // Works on a copy, so a later call can start again from the same substrate counts. A list of the
  // wrong shape is replaced by zeros.
  base::Array2<int> sub = sub_coor_list, interf(n, ncoor, 0);
  if (sub.n1 != nsurf || sub.n2 != ncoor) sub.resize(nsurf, ncoor, 0);
  base::Array2<int> sub_try = sub, interf_try = interf;
  std::vector<int> count_i(static_cast<size_t>(nsp), 0);
  std::vector<int> candidates;
  candidates.reserve(static_cast<size_t>(nsurf + n));
  bool growth = inp.limit_growth;
  const auto complete = [&]() {
    for (int sp = 0; sp < nsp; ++sp)
      if (count_i[static_cast<size_t>(sp)] < inp.surf_cnt[static_cast<size_t>(sp)]) return false;
    return true;
  };
  // Covers a slab without atoms, which succeeds at once.
  if (complete()) {
    ok = true;
    return;
  }
  // Count of centre c for line j: surface atom or slab atom.
  const auto count_of = [&](int c, int j) { return c >= kSlabMark ? interf(c - kSlabMark, j) : sub(c, j); };
  const auto element_of = [&](int c) {
    return c >= kSlabMark ? tbl.slab_id[static_cast<size_t>(c - kSlabMark)] : tbl.surface_id[static_cast<size_t>(c)];
  };
  // Open means below sub_coor, not below the limit. With sub_coor 4 and interf_coor 1 a centre
  // with 4 neighbours no longer asks for atoms, but tolerates a fifth that lands in its window.
  const auto open_line = [&](int c, int j) {
    return tbl.center[static_cast<size_t>(j)] == element_of(c) && count_of(c, j) < tbl.target[static_cast<size_t>(j)];
  };

  for (long cycle = 1; cycle <= static_cast<long>(kCyclesPerAtom) * total + 1; ++cycle) {
    // Candidate centres: surface atoms, then placed slab atoms, with an open line.
    candidates.clear();
    for (int i = 0; i < nsurf; ++i)
      for (int j = 0; j < ncoor; ++j)
        if (open_line(i, j)) {
          candidates.push_back(i);
          break;
        }
    // Surface centres fill the front of the list, so the first ksub entries can be drawn from
    // alone while growth is on.
    const int ksub = static_cast<int>(candidates.size());
    for (int sp = 0; sp < nsp; ++sp)
      for (int a = block[static_cast<size_t>(sp)]; a < block[static_cast<size_t>(sp)] + count_i[static_cast<size_t>(sp)]; ++a)
        for (int j = 0; j < ncoor; ++j)
          if (open_line(kSlabMark + a, j)) {
            candidates.push_back(kSlabMark + a);
            break;
          }
    const int k = static_cast<int>(candidates.size());
    if (k == 0) return;  // nothing left to grow on: no later cycle differs

    // Centre, line and the atom to add; a line whose neighbour is no slab
    // species, or a complete one, sends back to a new centre.
    int centre = -1, line = -1, species = -1;
    for (int draw = 0; draw < kCentreDraws && species < 0; ++draw) {
      // The cap keeps the index valid should the product reach k. With k = 5 a draw of 0.73 gives
      // entry 3.
      int c = candidates[static_cast<size_t>(std::min(k - 1, static_cast<int>(base::random_uniform() * k)))];
      if (growth && ksub > 0)
        c = candidates[static_cast<size_t>(std::min(ksub - 1, static_cast<int>(base::random_uniform() * ksub)))];
      int open = 0;
      for (int j = 0; j < ncoor; ++j) open += open_line(c, j) ? 1 : 0;
      // At least one line is open, because c came from the candidate list and no count changes
      // between draws.
      int pick = std::min(open - 1, static_cast<int>(base::random_uniform() * open));
      int j = 0;
      for (; j < ncoor; ++j)
        if (open_line(c, j) && pick-- == 0) break;
      const int sp = tbl.add_species[static_cast<size_t>(j)];
      if (sp < 0 || count_i[static_cast<size_t>(sp)] >= inp.surf_cnt[static_cast<size_t>(sp)]) continue;
      centre = c;
      line = j;
      species = sp;
    }
    if (species >= 0) {
      const auto& cl = inp.coor_input[static_cast<size_t>(line)];
      // The middle of the window puts the new atom within the centre's own count: r_min 1.8 and
      // r_max 2.2 give 2.0.
      const double radius = 0.5 * (cl.r_min + cl.r_max);
      const Vec3 cpos = centre >= kSlabMark ? s.pos[static_cast<size_t>(centre - kSlabMark)]
                                            : surface_pos[static_cast<size_t>(centre)];
      // Next free slot of the species: with blocks {0, 4} and count_i {1, 0}, species 1 goes to
      // slot 4.
      const int tar = block[static_cast<size_t>(species)] + count_i[static_cast<size_t>(species)];
      const int region = static_cast<size_t>(tar) < s.sch_id.size() ? s.sch_id[static_cast<size_t>(tar)] : -1;
      if (region < 0 || region >= static_cast<int>(s.sch_lim_typ.size())) return;
      bool accepted = false;
      for (int attempt = 0; attempt < kPlacementAttempts && !accepted; ++attempt) {
        // Reset on each attempt, because a rejected check leaves its counts raised.
        sub_try.data = sub.data;  // same extents: no allocation
        interf_try.data = interf.data;
        Vec3 trial{};
        bool found = false;
        random_tar_pos(radius, cpos, trial, s, s.sch_lim_typ[static_cast<size_t>(region)], found);
        if (!found) continue;
        s.pos[static_cast<size_t>(tar)] = trial;
        check_coor2(s, inp, tbl, count_i, tar, accepted, sub_try, interf_try, surface_pos);
      }
      if (accepted) {
        // The accepted trial counts become the current ones; the old data left in the trial arrays
        // is overwritten at the next attempt.
        std::swap(sub.data, sub_try.data);
        std::swap(interf.data, interf_try.data);
        for (int sp = 0; sp < nsp; ++sp)
          if (tbl.species_id[static_cast<size_t>(sp)] == tbl.neighbor[static_cast<size_t>(line)]) ++count_i[static_cast<size_t>(sp)];
      } else {
        // No attempt fitted, so the rejected position is cleared. The count is not raised, and the
        // slot can be tried again around another centre.
        s.pos[static_cast<size_t>(tar)] = Vec3{};
      }
      if (complete()) {
        ok = true;
        return;
      }
    }
    // With limit_growth the first 101 cycles prefer surface centres; from cycle 102 on, placed
    // slab atoms are drawn as well.
    if (inp.limit_growth && cycle > kCyclesPerAtom) growth = false;
  }
}

void coordinate_interface(surface& s, const type_input::input& inp, bool& ok) {
  std::vector<Vec3> surface_pos;
  std::vector<std::string> surface_ele;
  choose_surface_atom(s, 3.0, surface_pos, surface_ele);
  const coor_table tbl = make_coor_table(s, inp, surface_ele);
  base::Array2<int> sub_coor_list(static_cast<int>(surface_pos.size()), static_cast<int>(inp.coor_input.size()), 0);
  // A substrate that already breaks a line only stops its counting; the
  // placement starts from the counts gathered.
  cal_sub_num(s, inp, tbl, sub_coor_list, surface_pos, ok);
  // Drops the verdict of cal_sub_num; the loop below would not start if ok were still true.
  ok = false;
  // Each call begins with no atom placed and the same substrate counts, and overwrites what a
  // failed call left behind. The first success ends the loop.
  for (int call = 0; call < kSphereCalls && !ok; ++call)
    random_sphere_coor(s, inp, surface_pos, surface_ele, sub_coor_list, ok);
}

}  // namespace type_surface
