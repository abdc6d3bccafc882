// The first generation of a surface search on a small case: two C atoms on a
// 2x1 C(001) slab (rectangular cell 2.52 x 5.04 A, seven layers, the lowest
// four fixed). The plane-group generator's draws are checked against their
// rules (group weights of the rectangular range, the Wyckoff set each group
// gives two atoms, heights uniform in the layer above the substrate), and the
// members the population generator accepts are read back from their CIF files
// by ASE: inside the layer, no pair closer than 0.7 (r_i + r_j), and the
// in-plane pattern of a plane-group member holds a mirror or glide (spglib),
// which a plainly random member almost never does.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/elementconst.h"
#include "base/random.h"
#include "driver_support.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "surface/driver/surface_search.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/symmetry_surface.h"
#include "surface/toolkit/xtools.h"

using testing_support::sh_quote;

namespace {

using testing_support::TempDir;

constexpr double kA = 2.5222498884924152;  // diamond a = 3.567 A over sqrt(2)
constexpr double kLayer = 0.89175;         // a / 4
constexpr double kC = 6 * kLayer + 16.0;   // seven layers and 8 A of vacuum on each side
const double kTop = (8.0 + 6 * kLayer) / kC;

// Seven (001) layers of diamond carbon in the 1 x 2 cell; the in-plane pattern
// repeats every four layers, so that the two atoms above the top layer pair
// along the long axis.
type_subs::subs_type carbon_001() {
  static const double pattern[4][2][2] = {
      {{0.5, 0.25}, {0.5, 0.75}}, {{0.0, 0.25}, {0.0, 0.75}}, {{0.0, 0.0}, {0.0, 0.5}}, {{0.5, 0.0}, {0.5, 0.5}}};
  type_subs::subs_type sub;
  sub.subs_lat = {{{kA, 0, 0}, {0, 2 * kA, 0}, {0, 0, kC}}};
  for (int k = 0; k < 7; ++k)
    for (const auto& p : pattern[k % 4]) {
      sub.subele.push_back("C");
      sub.subpos.push_back({p[0], p[1], (8.0 + k * kLayer) / kC});
      sub.relaxed.push_back(k >= 4);
    }
  return sub;
}

type_input::input two_carbons(int scheme, int pop) {
  type_input::input inp;
  inp.pop_size = pop;
  inp.surf_ele = {"C"};
  inp.surf_cnt = {2};
  inp.surf_schid = {0, 0};
  inp.rand_scheme = scheme;
  inp.surface_thickness = 3.0;
  return inp;
}

double wrap(double v) { return v - std::floor(v); }
bool same(double u, double v) {
  const double d = wrap(u - v + 0.5) - 0.5;
  return std::fabs(d) < 1e-9;
}

// Which of the rectangular groups' two-atom patterns (x, y fractional) the
// pair is: the Wyckoff set that the orbit-count rules give two atoms of one
// species in each group. 0 when none.
int pattern_of(int g, const base::Vec3& p, const base::Vec3& q) {
  const auto is = [](double u, double v) { return same(u, v); };
  const auto pair = [&](double x1, double y1, double x2, double y2) {
    return (is(p[0], x1) && is(p[1], y1) && is(q[0], x2) && is(q[1], y2)) ||
           (is(p[0], x2) && is(p[1], y2) && is(q[0], x1) && is(q[1], y1));
  };
  switch (g) {
    case 3:  // pm, general position: (x, y), (-x, y)
      return is(q[0], -p[0]) && is(q[1], p[1]) ? 1 : 0;
    case 4:  // pg, general position: (x, y), (-x, y + 1/2)
      return is(q[0], -p[0]) && is(q[1], p[1] + 0.5) ? 1 : 0;
    case 5:  // cm, 2a: (0, y), (1/2, y + 1/2)
      return is(p[0] + q[0], 0.5) && (is(p[0], 0) || is(p[0], 0.5)) && is(q[1], p[1] + 0.5) ? 1 : 0;
    case 6:  // p2mm, the first two-fold line 2h: (1/2, y), (1/2, -y)
      return is(p[0], 0.5) && is(q[0], 0.5) && is(q[1], -p[1]) ? 1 : 0;
    case 7:  // p2mg, 2c: (1/4, y), (3/4, -y)
      return is(p[0] + q[0], 1.0) && (is(p[0], 0.25) || is(p[0], 0.75)) && is(q[1], -p[1]) ? 1 : 0;
    case 8:  // p2gg: 2b (1/2, 0), (0, 1/2) first, else 2a (0, 0), (1/2, 1/2)
      return pair(0.5, 0, 0, 0.5) ? 1 : pair(0, 0, 0.5, 0.5) ? 2 : 0;
    case 9:  // c2mm: 2b (0, 1/2), (1/2, 0) first, else 2a (0, 0), (1/2, 1/2)
      return pair(0, 0.5, 0.5, 0) ? 1 : pair(0, 0, 0.5, 0.5) ? 2 : 0;
    default:
      return 0;
  }
}

// |observed - expected| within four standard deviations of a binomial count.
void expect_share(int got, int n, double p, const std::string& what) {
  const double mean = n * p, sd = std::sqrt(n * p * (1 - p));
  EXPECT_LT(std::fabs(got - mean), 4 * sd) << what << ": " << got << " of " << n << ", expected " << mean;
}

}  // namespace

TEST(SlabFirstGeneration, PlaneGroupDrawsOnARectangularSlabFollowTheirRules) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(2024);
  const type_subs::subs_type sub = carbon_001();
  const type_input::input inp = two_carbons(1, 1);
  constexpr int kDraws = 6000;
  std::map<int, int> groups;
  std::map<int, std::array<int, 3>> patterns;  // per group: none, first set, second set
  std::array<int, 3> thirds{};
  const double lo = kTop, hi = kTop + 3.0 / kC;
  type_surface::surface s;
  for (int i = 0; i < kDraws; ++i) {
    type_surface::init_surface(s, sub, inp, {"C", "C"});
    int spg = 0;
    bool ok = false;
    type_surface::symmetry_surface2(s, inp, inp.surf_ele, inp.surf_cnt, spg, ok);
    ASSERT_TRUE(ok);
    ++groups[spg];
    ++patterns[spg][static_cast<size_t>(pattern_of(spg, s.pos[0], s.pos[1]))];
    for (const auto& p : s.pos) {
      ASSERT_GE(p[2], lo);
      ASSERT_LT(p[2], hi);
      ++thirds[static_cast<size_t>(std::min(2.0, std::floor(3 * (p[2] - lo) / (hi - lo))))];
    }
  }
  // The rectangular range 3..9, its end numbers half as likely.
  for (const auto& [g, n] : groups) EXPECT_TRUE(g >= 3 && g <= 9) << g;
  for (int g = 3; g <= 9; ++g) {
    expect_share(groups[g], kDraws, (g == 3 || g == 9) ? 1.0 / 12 : 1.0 / 6, "group " + std::to_string(g));
    // every draw of the group is its two-atom Wyckoff set
    EXPECT_EQ(patterns[g][0], 0) << "group " << g;
  }
  // Two fixed positions of multiplicity 2: the first is taken at a draw with
  // 1/2, the second only after the first was not, so 2/3 and 1/3.
  for (int g : {8, 9}) expect_share(patterns[g][1], groups[g], 2.0 / 3, "first fixed set of group " + std::to_string(g));
  // Heights uniform over the layer, one draw per atom.
  for (int k = 0; k < 3; ++k) expect_share(thirds[static_cast<size_t>(k)], 2 * kDraws, 1.0 / 3, "height third");
}

// The members the population generator accepts, read back by ASE from the
// CIF files it writes: every one inside the layer and clear of every atom by
// 0.7 (r_i + r_j) across the in-plane periodic images; the plane-group
// members' in-plane pattern holds a mirror or glide parallel to a cell axis
// (spglib), which plainly random members almost never hold.
TEST(SlabFirstGeneration, AcceptedMembersAreClearAndKeepTheirSymmetry) {
  elementconst::init_eleconst("COVALENT");
  const double radius = xtools::element_radius("C");
  ASSERT_GT(radius, 0.5);
  struct Case {
    int scheme;
    int pop;
    double least_mirrored, most_mirrored;
  };
  for (const Case& c : {Case{1, 300, 1.0, 1.0}, Case{4, 300, 0.0, 0.05}}) {
    TempDir dir;
    base::seed_random(77 + static_cast<unsigned>(c.scheme));
    type_subs::subs_type sub = carbon_001();
    type_input::input inp = two_carbons(c.scheme, c.pop);
    std::unique_ptr<type_popu::popu_type> head;
    type_popu::popu_type* tail = nullptr;
    type_popu::add_1st_list(head, tail, inp);
    type_popu::init_popu(*tail, sub);
    driver_testing::captured([&] { type_popu::random_popu(*tail, sub, sub, sub, inp); });
    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np, ase.io, spglib\n"
           << "top, thick, dmin, pop = " << kTop * kC << ", 3.0, " << 0.7 * 2 * radius << ", " << c.pop << "\n"
           << R"(bad, mirrored = [], 0
for i in range(1, pop + 1):
    a = ase.io.read('%d.cif' % i)
    a.pbc = (True, True, False)
    z = a.positions[:2, 2]
    if z.min() < top - 1e-4 or z.max() > top + thick + 1e-4:
        bad.append('%d height %s' % (i, z))
    d = a.get_all_distances(mic=True)[:2]
    d[0, 0] = d[1, 1] = 1e9
    if d.min() < dmin - 1e-4:
        bad.append('%d distance %.4f' % (i, d.min()))
    cell = np.diag([a.cell[0, 0], a.cell[1, 1], 10.0])
    frac = [[p[0], p[1], 0.5] for p in a.get_scaled_positions()[:2]]
    sym = spglib.get_symmetry((cell, frac, [6, 6]), symprec=1e-4)
    axes = [R for R in sym['rotations'] if R[2][2] == 1 and abs(R[0][0]) == 1 and abs(R[1][1]) == 1
            and R[0][1] == 0 and R[1][0] == 0 and R[0][0] * R[1][1] == -1]
    mirrored += bool(axes)
print(mirrored / pop, len(bad))
for b in bad[:5]: print(b)
)";
    dir.write("oracle.py", script.str());
    const auto r = testing_support::run_command("cd " + sh_quote(dir.path()) +
                                                " && PATH=/usr/bin:/bin:\"$PATH\" /usr/bin/python3 oracle.py 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream out(r.out);
    double share = -1;
    int bad = -1;
    out >> share >> bad;
    EXPECT_EQ(bad, 0) << "scheme " << c.scheme << "\n" << r.out;
    EXPECT_GE(share, c.least_mirrored) << "scheme " << c.scheme << "\n" << r.out;
    EXPECT_LE(share, c.most_mirrored) << "scheme " << c.scheme << "\n" << r.out;
  }
}
