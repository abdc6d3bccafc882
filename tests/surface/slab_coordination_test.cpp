// Coordination-driven slab generator: the checks and the substrate counts
// against an independent Python version on ASE minimum-image distances, exact
// window boundaries and images, the band of surface atoms, missing lines as a
// framed error, a whole placement checked by ASE, and bounded failure.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "support/tempdir.h"
#include "surface/slab/coordination.h"
#include "xtools_support.h"

namespace {

using base::Vec3;
using type_input::coor_num;
using type_surface::surface;

// Lines of the random cases: different windows for (Si, O) and (O, Si), a
// line with no count, and two lines for (O, O).
std::vector<coor_num> random_lines() {
  // The position of a line here is its column in the count tables. The two O-O lines make the
  // choice of line visible: the oracle takes the first match for substrate counts but the last for
  // a trial atom. Si-Si has limit 0, so it adds no counts yet still enforces its r_min of 2.0.
  return {{"Si", "O", 2, 1, 1.3, 2.0},  {"O", "Si", 1, 1, 1.4, 2.1}, {"Si", "Si", 0, 0, 2.0, 3.0},
          {"O", "O", 2, 0, 2.0, 3.0},   {"O", "O", 1, 0, 2.2, 2.8}};
}

type_input::input slab_input(const std::vector<coor_num>& lines, std::vector<int> cnt) {
  type_input::input inp;
  inp.surf_ele = {"Si", "O"};
  // Species order matters: cnt follows it, and the tests list slab atoms in the same blocks.
  // Counts of 3 and 4 put Si at indices 0 to 2 and O at 3 to 6.
  inp.surf_cnt = std::move(cnt);
  inp.coor_input = lines;
  return inp;
}

Vec3 rnd(double zlo, double zhi) {
  return {base::random_uniform(), base::random_uniform(), zlo + (zhi - zlo) * base::random_uniform()};
}

void write_cell(std::ostream& out, const base::Mat3& L) {
  // Writes the three lattice vectors one after another on one line, which the oracle reshapes to a
  // 3 x 3 cell with vectors as rows.
  for (int r = 0; r < 3; ++r) out << L[0][r] << ' ' << L[1][r] << ' ' << L[2][r] << ' ';
  out << '\n';
}

// Recomputes both checks with plain loops. Substrate counts are limited by the first number of a
// line alone, a trial atom by the sum of both. The trial meets surface atoms first, then placed
// ones, and stops at the first clash or exceeded limit. Its window comes from the last line
// matching the pair in either direction, so Si-O uses 1.4 to 2.1 whichever of the two is the
// trial.
const char* kOracle = R"(
import numpy as np
from ase import Atoms
lines = [l.split() for l in open('lines')]
C = [(l[0], l[1], int(l[2]), int(l[3]), float(l[4]), float(l[5])) for l in lines]
def dist(cell, p, q):
    a = Atoms('H2', cell=np.array(cell).reshape(3, 3), scaled_positions=[p, q], pbc=(True, True, False))
    return a.get_distance(0, 1, mic=True)
out = []
for case in open('cases').read().split('#')[1:]:
    v = case.split('\n')
    kind = v[0].strip()
    cell = list(map(float, v[1].split()))
    if kind == 'sub':
        ns, nsub = map(int, v[2].split())
        S = [(w[0], list(map(float, w[1:4]))) for w in (v[3 + i].split() for i in range(ns))]
        B = [(w[0], list(map(float, w[1:4]))) for w in (v[3 + ns + i].split() for i in range(nsub))]
        cnt = [[0] * len(C) for _ in S]; ok = True
        for i, (e, p) in enumerate(S):
            for f, q in B:
                k = next(k for k, l in enumerate(C) if l[0] == e and l[1] == f)
                d = dist(cell, p, q); rmin, rmax = C[k][4], C[k][5]
                if 0.0010000000474974513 < d < rmin: ok = False; break
                if C[k][2] != 0 and rmin < d < rmax:
                    cnt[i][k] += 1
                    if cnt[i][k] > C[k][2]: ok = False; break
            if not ok: break
        out.append('%d %s' % (ok, ' '.join(str(c) for r in cnt for c in r)))
        continue
    ns, npl = map(int, v[2].split())
    te, tp = v[3].split()[0], list(map(float, v[3].split()[1:4]))
    S = [(w[0], list(map(float, w[1:4])), list(map(int, w[4:]))) for w in (v[4 + i].split() for i in range(ns))]
    P = [(w[0], list(map(float, w[1:4])), list(map(int, w[4:]))) for w in (v[4 + ns + i].split() for i in range(npl))]
    tc = list(map(int, v[4 + ns + npl].split()))
    ok = True
    for pe, pp, pc in S + P:
        ci = ci2 = w = None
        for k, l in enumerate(C):
            if l[0] == pe and l[1] == te: ci = k; w = k
            if l[0] == te and l[1] == pe: ci2 = k; w = k
        rmin, rmax = C[w][4], C[w][5]
        lim = lambda k: C[k][2] + C[k][3]
        d = dist(cell, tp, pp)
        if d < rmin: ok = False; break
        if lim(ci) != 0 and rmin < d < rmax:
            pc[ci] += 1; tc[ci2] += 1
            if pc[ci] > lim(ci) or tc[ci2] > lim(ci2): ok = False; break
    counts = [c for _, _, pc in S + P for c in pc] + tc
    out.append('%d %s' % (ok, ' '.join(map(str, counts))))
open('oracle.out', 'w').write('\n'.join(out) + '\n')
print(len(out))
)";

TEST(SlabCoordination, ChecksAndSubstrateCountsMatchAnIndependentVersion) {
  testing_support::TempDir tmp;
  base::seed_random(97);
  const auto lines = random_lines();
  {
    // The block closes this file before the oracle runs. Default precision is enough for limits
    // such as 1.3.
    std::ofstream l("lines");
    for (const auto& c : lines)
      l << c.center_ele << ' ' << c.neighbor_ele << ' ' << c.sub_coor << ' ' << c.interf_coor << ' ' << c.r_min << ' '
        << c.r_max << '\n';
  }
  std::ofstream cases("cases");
  // Full precision keeps distances near a window edge on the same side in Python.
  cases.precision(17);
  std::vector<std::string> expected;  // C++ results in the oracle's layout
  const base::Mat3 cells[] = {surface_testing::cols({7, 0, 0}, {0, 7.5, 0}, {0, 0, 16}),
                              surface_testing::cols({7, 0, 0}, {-3.5, 6.0621778264910704, 0}, {0, 0, 16})};
  const char* el[] = {"Si", "O"};
  // Cell and kind both follow from c: remainders 0 and 1 modulo 4 are trial checks, 2 and 3
  // substrate counts. Each kind gets 80 cases, half of them in each cell.
  for (int c = 0; c < 160; ++c) {
    const base::Mat3& L = cells[c % 2];
    const int ncoor = static_cast<int>(lines.size());
    surface s;
    s.lat_matrix = L;
    type_input::input inp = slab_input(lines, {3, 4});
    // Surface atoms near z = 0.3, slab atoms above.
    std::vector<Vec3> spos;
    std::vector<std::string> sele;
    for (int i = 0; i < 5; ++i) {
      spos.push_back(rnd(0.28, 0.32));
      sele.push_back(el[base::randomscale(0, 1)]);
    }
    if (c % 4 >= 2) {  // substrate counts
      for (int j = 0; j < 8; ++j) {
        s.sub_pos.push_back(rnd(0.2, 0.32));
        s.sub_ele.push_back(el[base::randomscale(0, 1)]);
      }
      // The copies put surface atoms at distance zero from their own substrate entries. Such a
      // pair must be skipped and not taken for a clash, which the oracle does with its lower bound
      // of about 0.001.
      for (int i = 0; i < 3; ++i) {  // the surface atoms are substrate atoms
        spos[static_cast<size_t>(i)] = s.sub_pos[static_cast<size_t>(i)];
        sele[static_cast<size_t>(i)] = s.sub_ele[static_cast<size_t>(i)];
      }
      s.ele = {"Si", "Si", "Si", "O", "O", "O", "O"};
      // The table is built from the species lists, so it has to come after the copied atoms have
      // received their substrate species.
      const auto tbl = type_surface::make_coor_table(s, inp, sele);
      // One row per surface atom and one column per coordination line, all starting from zero.
      base::Array2<int> counts(5, ncoor, 0);
      bool ok = false;
      type_surface::cal_sub_num(s, inp, tbl, counts, spos, ok);
      cases << "#sub\n";
      write_cell(cases, L);
      cases << 5 << ' ' << s.sub_pos.size() << '\n';
      for (int i = 0; i < 5; ++i)
        cases << sele[static_cast<size_t>(i)] << ' ' << spos[static_cast<size_t>(i)][0] << ' ' << spos[static_cast<size_t>(i)][1]
              << ' ' << spos[static_cast<size_t>(i)][2] << '\n';
      for (size_t j = 0; j < s.sub_pos.size(); ++j)
        cases << s.sub_ele[j] << ' ' << s.sub_pos[j][0] << ' ' << s.sub_pos[j][1] << ' ' << s.sub_pos[j][2] << '\n';
      // The layout is the acceptance flag, then the counts row by row, matching the oracle's
      // output so that whole lines can be compared as text.
      std::ostringstream r;
      r << ok;
      for (int i = 0; i < 5; ++i)
        for (int k = 0; k < ncoor; ++k) r << ' ' << counts(i, k);
      expected.push_back(r.str());
      continue;
    }
    s.ele = {"Si", "Si", "Si", "O", "O", "O", "O"};
    s.pos.assign(7, Vec3{});
    // In the 16 A cell the height gap to the surface atoms runs from 0.02 * 16 = 0.32 A to 0.18 *
    // 16 = 2.88 A, so pairs can fall below, inside and above the windows.
    for (Vec3& p : s.pos) p = rnd(0.34, 0.46);
    // Numbers of Si and O already placed. The upper bounds 2 and 3 are one less than the species
    // totals, so a free slot for the trial atom remains.
    std::vector<int> count_i = {base::randomscale(0, 2), base::randomscale(0, 3)};
    const int sp = base::randomscale(0, 1);
    // The trial takes the first free slot of its species block. With O chosen and two O placed,
    // that is 3 + 2 = 5, next to the placed atoms 3 and 4.
    const int idx = (sp == 0 ? 0 : 3) + count_i[static_cast<size_t>(sp)];
    base::Array2<int> sub(5, ncoor, 0), interf(7, ncoor, 0);
    // Random starting counts bring atoms near their limits. An O that starts with one Si neighbour
    // and may have two is rejected at the second new one.
    for (int& v : sub.data) v = base::randomscale(0, 1);
    for (int& v : interf.data) v = base::randomscale(0, 1);
    cases << "#check\n";
    write_cell(cases, L);
    // Lists placed Si before placed O. The case file and the result string both use this order, so
    // their counts line up.
    std::vector<int> placed;
    for (int a = 0; a < count_i[0]; ++a) placed.push_back(a);
    for (int a = 3; a < 3 + count_i[1]; ++a) placed.push_back(a);
    cases << 5 << ' ' << placed.size() << '\n';
    cases << s.ele[static_cast<size_t>(idx)] << ' ' << s.pos[static_cast<size_t>(idx)][0] << ' '
          << s.pos[static_cast<size_t>(idx)][1] << ' ' << s.pos[static_cast<size_t>(idx)][2] << '\n';
    for (int i = 0; i < 5; ++i) {
      cases << sele[static_cast<size_t>(i)] << ' ' << spos[static_cast<size_t>(i)][0] << ' ' << spos[static_cast<size_t>(i)][1]
            << ' ' << spos[static_cast<size_t>(i)][2];
      for (int k = 0; k < ncoor; ++k) cases << ' ' << sub(i, k);
      cases << '\n';
    }
    for (int a : placed) {
      const Vec3& p = s.pos[static_cast<size_t>(a)];
      cases << s.ele[static_cast<size_t>(a)] << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
      for (int k = 0; k < ncoor; ++k) cases << ' ' << interf(a, k);
      cases << '\n';
    }
    for (int k = 0; k < ncoor; ++k) cases << interf(idx, k) << ' ';
    cases << '\n';
    const auto tbl = type_surface::make_coor_table(s, inp, sele);
    bool ok = false;
    // This call updates sub and interf in place, so the starting counts had to be written to the
    // case file before it.
    type_surface::check_coor2(s, inp, tbl, count_i, idx, ok, sub, interf, spos);
    std::ostringstream r;
    r << ok;
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < ncoor; ++k) r << ' ' << sub(i, k);
    for (int a : placed)
      for (int k = 0; k < ncoor; ++k) r << ' ' << interf(a, k);
    // The trial atom's own counts come last, as in the oracle, which appends them after the
    // surface and placed atoms.
    for (int k = 0; k < ncoor; ++k) r << ' ' << interf(idx, k);
    expected.push_back(r.str());
  }
  // Flushes the remaining cases to disk before Python reads them.
  cases.close();
  const auto res = surface_testing::python(kOracle);
  ASSERT_EQ(res.status, 0) << res.out;
  // The results are read from a file; standard output carries only the number of cases and any
  // error text.
  std::ifstream in("oracle.out");
  std::string line;
  int accepted = 0, rejected = 0;
  for (size_t c = 0; c < expected.size(); ++c) {
    ASSERT_TRUE(std::getline(in, line));
    const bool ok = expected[c][0] == '1';
    ok ? ++accepted : ++rejected;
    // A rejected trial leaves counts that depend on where the loop stopped, so two rejections
    // agree on the flag alone. If either side accepts, the whole lines must match, which also
    // catches a disagreement in the flag.
    if (ok || line[0] == '1')
      EXPECT_EQ(expected[c], line) << "case " << c;  // counts are compared after an acceptance
    else
      EXPECT_EQ(line[0], '0') << "case " << c;
  }
  // Guards against a random set in which nearly all cases end the same way and the comparison
  // tests little.
  EXPECT_GT(accepted, 20);
  EXPECT_GT(rejected, 20);
}

// One surface atom of silicon at the centre of a 10 x 10 x 20 cell and a trial
// oxygen at a chosen fractional offset; binary-exact windows make the
// boundaries exact.
struct Edge {
  const char* what;
  Vec3 partner;
  Vec3 trial;
  // Goes into column 0, the Si-O line, whose limit is 2. A start of 2 therefore leaves no room for
  // another oxygen.
  int si_o_count;  // the surface atom's count before
  bool ok;
  int after;  // its count after an acceptance
};

TEST(SlabCoordination, ExactWindowsLimitsAndImages) {
  const std::vector<coor_num> lines = {{"Si", "O", 2, 0, 1.25, 2.5}, {"O", "Si", 3, 0, 1.25, 2.5}, {"O", "O", 0, 0, 1.0, 2.0},
                                       {"Si", "Si", 0, 0, 1.0, 2.0}};
  const Vec3 mid{0.5, 0.5, 0.5};
  // Along a, 0.125 is 1.25 A, exactly r_min, and 0.1875 is 1.875 A, inside the window. The image
  // across a lies at (1.0625 - 0.875) * 10 = 1.875 A, the one across b at 0.9375 A. Across c the
  // pair is 19.375 A apart; a periodic c would bring it to 0.625 A and cause a clash.
  const Edge cases[] = {
      {"exactly at r_min: no clash, no count", mid, {0.625, 0.5, 0.5}, 0, true, 0},
      {"exactly at r_max: no count", mid, {0.75, 0.5, 0.5}, 0, true, 0},
      {"inside the window", mid, {0.6875, 0.5, 0.5}, 0, true, 1},
      {"closer than r_min", mid, {0.5625, 0.5, 0.5}, 0, false, 0},
      {"on the partner itself", mid, {0.5, 0.5, 0.5}, 0, false, 0},
      {"from its limit to one above", mid, {0.6875, 0.5, 0.5}, 2, false, 0},
      {"image across a", {0.0625, 0.5, 0.5}, {0.875, 0.5, 0.5}, 0, true, 1},
      {"image across b: a clash", {0.5, 0.9375, 0.5}, {0.5, 0.03125, 0.5}, 0, false, 0},
      {"across c: no image", mid, {0.5, 0.5, 0.5 + 0.96875}, 0, true, 0},
  };
  for (const Edge& e : cases) {
    surface s;
    s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
    s.ele = {"O"};
    s.pos = {e.trial};
    const type_input::input inp = slab_input(lines, {0, 1});
    const std::vector<Vec3> spos = {e.partner};
    const auto tbl = type_surface::make_coor_table(s, inp, {"Si"});
    base::Array2<int> sub(1, 4, 0), interf(1, 4, 0);
    sub(0, 0) = e.si_o_count;
    bool ok = false;
    // Nothing is placed yet and the trial is slab atom 0, so the silicon surface atom is its only
    // partner.
    type_surface::check_coor2(s, inp, tbl, {0, 0}, 0, ok, sub, interf, spos);
    EXPECT_EQ(ok, e.ok) << e.what;
    // Counts have no defined expectation after a rejection, so they are compared for accepted
    // trials only.
    if (!e.ok) continue;
    EXPECT_EQ(sub(0, 0), e.after) << e.what;
    // A new bond counts at both ends: in column 0 for the silicon and in column 1, the O-Si line,
    // for the oxygen.
    EXPECT_EQ(interf(0, 1), e.after) << e.what;
  }
  // A line with no allowance (limit 0) counts nothing but still keeps r_min.
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  s.ele = {"O", "O"};
  // The oxygens are 0.15625 * 10 = 1.5625 A apart, inside the O-O window of 1.0 to 2.0, so only
  // the zero limit keeps this pair from being counted.
  s.pos = {{0.5, 0.5, 0.5}, {0.65625, 0.5, 0.5}};
  const type_input::input inp = slab_input(lines, {0, 2});
  const auto tbl = type_surface::make_coor_table(s, inp, {});
  base::Array2<int> sub(0, 4, 0), interf(2, 4, 0);
  bool ok = false;
  // One O is already placed and atom 1 is the trial. With no surface atoms, the placed oxygen is
  // its only partner.
  type_surface::check_coor2(s, inp, tbl, {0, 1}, 1, ok, sub, interf, {});
  EXPECT_TRUE(ok);
  EXPECT_EQ(interf(0, 2) + interf(1, 2), 0);
  s.pos[1] = {0.5625, 0.5, 0.5};  // 0.625 A < r_min 1.0
  type_surface::check_coor2(s, inp, tbl, {0, 1}, 1, ok, sub, interf, {});
  EXPECT_FALSE(ok);
}

TEST(SlabCoordination, EarlierFormWritesItsProgressLines) {
  const std::vector<coor_num> lines = {{"Si", "O", 2, 0, 1.25, 2.5}, {"O", "Si", 3, 0, 1.25, 2.5}, {"O", "O", 0, 0, 1.0, 2.0}};
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  s.ele = {"O"};
  // Puts the oxygen 1.875 A from the silicon, inside the window, so the check runs through to its
  // last progress line.
  s.pos = {{0.6875, 0.5, 0.5}};
  const type_input::input inp = slab_input(lines, {0, 1});
  const auto tbl = type_surface::make_coor_table(s, inp, {"Si"});
  base::Array2<int> sub(1, 3, 0), interf(1, 3, 0);
  std::ostringstream out;
  bool ok = false;
  type_surface::check_coor(s, inp, tbl, 0, ok, sub, interf, {{0.5, 0.5, 0.5}}, out);
  EXPECT_TRUE(ok);
  EXPECT_EQ(sub(0, 0), 1);
  const std::string text = out.str();
  // A reverse search limited to position 0 succeeds only if the text begins with this string.
  EXPECT_EQ(text.rfind(" OK1\n radius1", 0), 0u) << text;
  EXPECT_NE(text.find("1.25"), std::string::npos) << text;
  EXPECT_NE(text.find(" OK2\n OK3\n"), std::string::npos) << text;
  // Empties the stream so that the search below sees only what the second call writes.
  out.str("");
  // At distance zero the trial is closer than r_min, so the check must fail before it reaches the
  // second progress line.
  s.pos = {{0.5, 0.5, 0.5}};
  type_surface::check_coor(s, inp, tbl, 0, ok, sub, interf, {{0.5, 0.5, 0.5}}, out);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.str().find("OK2"), std::string::npos);
}

TEST(SlabCoordination, MissingPairIsAFramedErrorNamingIt) {
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  // A single substrate atom is enough to require a Si-Si line: the stop is about the pair of
  // species, not about two atoms being close.
  s.sub_ele = {"Si"};
  s.sub_pos = {{0.5, 0.5, 0.3}};
  s.ele = {"O"};
  s.pos = {{0, 0, 0}};
  s.sch_lim_typ = {type_surface::Box{{{0, 1}, {0, 1}, {0.35, 0.45}}}};
  s.sch_id = {0};
  // Lines for Si-O both ways but none for the substrate pair Si-Si, nor O-O.
  type_input::input inp = slab_input({{"Si", "O", 1, 0, 1.5, 1.9}, {"O", "Si", 1, 0, 1.5, 1.9}}, {0, 1});
  try {
    bool ok = false;
    type_surface::coordinate_interface(s, inp, ok);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& st) {
    EXPECT_EQ(st.status(), 1);
    EXPECT_NE(st.text().find("@COORDINATE_NUMBER"), std::string::npos) << st.text();
    EXPECT_NE(st.text().find("Si Si"), std::string::npos) << st.text();
  }
  // With this pair supplied, the same call must get past it and stop at the next missing one, O-O.
  inp.coor_input.push_back({"Si", "Si", 0, 0, 2.0, 2.4});
  try {
    bool ok = false;
    type_surface::coordinate_interface(s, inp, ok);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& st) {
    EXPECT_NE(st.text().find("O O"), std::string::npos) << st.text();
  }
}

TEST(SlabCoordination, SurfaceAtomsAreTheBandAroundTheRegions) {
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  // The regions overlap and together cover heights 0.40 to 0.60. The band must follow the lowest
  // and highest limits of both, not those of one region.
  s.sch_lim_typ = {type_surface::Box{{{0, 1}, {0, 1}, {0.40, 0.50}}}, type_surface::Box{{{0, 1}, {0, 1}, {0.45, 0.60}}}};
  // The 3 A margin as a fraction of the 20 A cell height is 0.15, so the band runs from 0.25 to
  // 0.75.
  const double dz = 3.0 / 20.0;
  // 1200 atoms inside the band (more than the old fixed 1000), then the
  // exact band edges and atoms outside.
  for (int j = 0; j < 1200; ++j) {
    // A 40 by 30 grid in the plane, with heights between 0.3 and 0.3006, well inside the band.
    s.sub_pos.push_back({(j % 40) / 40.0, (j / 40) / 30.0, 0.3 + 0.0001 * (j % 7)});
    s.sub_ele.push_back("Si");
  }
  // This atom and the next lie on the band edges. The expected 1200 leaves them out, so the edges
  // do not belong to the band.
  s.sub_pos.push_back({0.5, 0.5, 0.60 + dz});
  s.sub_pos.push_back({0.5, 0.5, 0.40 - dz});
  s.sub_pos.push_back({0.5, 0.5, 0.2});
  s.sub_ele.insert(s.sub_ele.end(), {"O", "O", "O"});
  std::vector<Vec3> pos;
  std::vector<std::string> ele;
  type_surface::choose_surface_atom(s, 3.0, pos, ele);
  EXPECT_EQ(pos.size(), 1200u);
  EXPECT_EQ(ele.size(), 1200u);
  // Without regions there is no band. The vectors still hold the 1200 atoms of the first call, so
  // an empty result also shows that old contents are cleared.
  s.sch_lim_typ.clear();
  type_surface::choose_surface_atom(s, 3.0, pos, ele);
  EXPECT_TRUE(pos.empty());
}

// A square silicon layer (2.5 A) with four oxygens to add on top.
surface silicon_layer() {
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      s.sub_pos.push_back({0.25 * i, 0.25 * j, 0.3});
      s.sub_ele.push_back("Si");
    }
  s.ele.assign(4, "O");
  s.pos.assign(4, Vec3{});
  // The region lies 0.03 * 20 = 0.6 A to 0.12 * 20 = 2.4 A above the layer, so points 1.7 A from a
  // silicon exist inside it.
  s.sch_lim_typ = {type_surface::Box{{{0, 1}, {0, 1}, {0.33, 0.42}}}};
  s.sch_id.assign(4, 0);
  return s;
}

std::vector<coor_num> layer_lines() {
  // The Si-Si window ends at 2.4 A, below the 2.5 A spacing, so the layer neither clashes nor
  // counts neighbours within itself. A silicon accepts one oxygen, and an oxygen may have 1 + 1 =
  // 2 silicon neighbours.
  return {{"Si", "Si", 0, 0, 2.0, 2.4}, {"Si", "O", 1, 0, 1.5, 1.9}, {"O", "Si", 1, 1, 1.5, 1.9}, {"O", "O", 0, 0, 2.2, 2.6}};
}

TEST(SlabCoordination, PlacedSlabKeepsEveryLineByAse) {
  testing_support::TempDir tmp;
  std::ofstream out("placed");
  out.precision(17);
  for (int run = 0; run < 6; ++run) {
    base::seed_random(300 + run);
    surface s = silicon_layer();
    type_input::input inp;
    inp.surf_ele = {"O"};
    inp.surf_cnt = {4};
    inp.coor_input = layer_lines();
    // Odd runs turn growth limiting on and even runs leave it off, so both settings must satisfy
    // the same rules.
    inp.limit_growth = run % 2 == 1;
    bool ok = false;
    type_surface::coordinate_interface(s, inp, ok);
    ASSERT_TRUE(ok) << run;
    for (const Vec3& p : s.pos) {
      EXPECT_GE(p[2], 0.33);
      EXPECT_LE(p[2], 0.42);
      // All four oxygens of a run share one line, which the script reshapes into rows of three
      // coordinates.
      out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ';
    }
    out << '\n';
  }
  out.close();
  // Rebuilds the layer and measures distances with ASE. Each oxygen needs one or two silicons in
  // the window, one of them at 1.7 A, the middle of 1.5 to 1.9, and no silicon may have more than
  // one oxygen.
  const auto res = surface_testing::python(R"(
import numpy as np
from ase import Atoms
bad = []
for line in open('placed'):
    v = np.array(list(map(float, line.split()))).reshape(-1, 3)
    si = [[0.25 * i, 0.25 * j, 0.3] for i in range(4) for j in range(4)]
    at = Atoms('Si16O4', cell=[10, 10, 20], scaled_positions=si + list(v), pbc=(True, True, False))
    D = at.get_all_distances(mic=True)
    for o in range(16, 20):
        dsi = D[o, :16]
        if dsi.min() < 1.5: bad.append('O-Si clash %.4f' % dsi.min())
        n = ((dsi > 1.5) & (dsi < 1.9)).sum()
        if n < 1 or n > 2: bad.append('O with %d Si' % n)
        if not np.any(np.abs(dsi - 1.7) < 1e-6): bad.append('no Si at 1.7')
        for p in range(16, 20):
            if p != o and D[o, p] < 2.2: bad.append('O-O clash %.4f' % D[o, p])
    for s in range(16):
        n = ((D[s, 16:] > 1.5) & (D[s, 16:] < 1.9)).sum()
        if n > 1: bad.append('Si with %d O' % n)
print(len(bad)); print(bad[:5])
)");
  ASSERT_EQ(res.status, 0) << res.out;
  // The first printed line is the number of violations. Including the line break in the comparison
  // makes sure the number is exactly zero.
  EXPECT_EQ(res.out.substr(0, 2), "0\n") << res.out;
}

TEST(SlabCoordination, ImpossiblePlacementsFailWithinTheirBounds) {
  base::seed_random(8);
  // The region starts 2 A above the layer: no sphere of radius 1.7 reaches it.
  surface s = silicon_layer();
  // The gap to the layer is (0.40 - 0.30) * 20 = 2 A, more than the 1.7 A at which an oxygen is
  // placed, so every attempt misses the region.
  s.sch_lim_typ = {type_surface::Box{{{0, 1}, {0, 1}, {0.40, 0.44}}}};
  // Nonzero starting positions make the later check for a zero position meaningful.
  for (Vec3& p : s.pos) p = {0.1, 0.2, 0.3};
  type_input::input inp;
  inp.surf_ele = {"O"};
  inp.surf_cnt = {4};
  inp.coor_input = layer_lines();
  // Starts true, so the failure has to be reported by the call itself.
  bool ok = true;
  type_surface::coordinate_interface(s, inp, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.pos[0], (Vec3{0, 0, 0}));  // the target after its failed attempts
  // No centre lacks neighbours (every target 0): nothing to grow on.
  for (auto& l : inp.coor_input) l.sub_coor = 0;
  // A fresh layer brings back the region within reach, so the zero targets are the reason for this
  // failure and not the height.
  s = silicon_layer();
  type_surface::coordinate_interface(s, inp, ok);
  EXPECT_FALSE(ok);
}

}  // namespace
