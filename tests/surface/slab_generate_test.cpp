// Slab record allocation, the plain random generator, velocity draws, the twin
// copy (symmetry checked by spglib) and the swarm move of slab candidates.
#include <gtest/gtest.h>

#include <sstream>

#include "base/elementconst.h"
#include "base/random.h"
#include "support/tempdir.h"
#include "surface/slab/type_surface.h"
#include "xtools_support.h"

namespace {

using base::Mat3;
using base::Vec3;
using type_surface::Box;
using type_surface::surface;

// Gives every random-placement and move test the same start: a 10 x 10 x 20 A cell, n atoms
// alternating Si, O from Si on, all at the origin and all in region 0. Velocities, bond counts and
// flags stay unset, so a test that needs them must fill or allocate them itself.
surface slab_on_layer(int n) {
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 20});
  for (int i = 0; i < n; ++i) s.ele.push_back(i % 2 ? "O" : "Si");
  s.pos.assign(static_cast<size_t>(n), Vec3{});
  s.sch_id.assign(static_cast<size_t>(n), 0);
  s.sch_lim_typ = {Box{{{0.0, 1.0}, {0.0, 1.0}, {0.45, 0.6}}}};
  for (int i = 0; i < 4; ++i) {
    s.sub_ele.push_back("Si");
    // i % 2 picks x and i / 2 picks y, so i = 3 lands at (0.75, 0.75, 0.4): a square grid of atoms
    // 5 A apart, whose common height is the layer top that later z bounds are measured from.
    s.sub_pos.push_back({0.25 + 0.5 * (i % 2), 0.25 + 0.5 * (i / 2), 0.4});
  }
  return s;
}

TEST(SlabRecord, AllocationAndRelease) {
  surface s = slab_on_layer(3);
  s.pos_twn = {{0.1, 0.2, 0.3}};
  type_surface::purealloc_surface(s, 0, 5);
  EXPECT_TRUE(s.ele.empty());
  EXPECT_TRUE(s.pos.empty());
  EXPECT_EQ(s.bond_num.size(), 5u);
  EXPECT_EQ(s.relaxed.size(), 5u);
  EXPECT_EQ(s.posindex.size(), 5u);
  EXPECT_EQ(s.sch_id.size(), 3u);  // regions are not the allocation's business
  EXPECT_EQ(s.sch_lim_typ.size(), 1u);
  // The negative substrate count must act as zero: posindex then has 4 + 0 entries, not 4 - 2.
  type_surface::purealloc_surface(s, 4, -2);
  EXPECT_EQ(s.vel.size(), 4u);
  EXPECT_EQ(s.posindex.size(), 4u);
  // Filled again so that the release below is judged on a twin array known to hold one entry.
  s.pos_twn = {{0.1, 0.2, 0.3}};
  type_surface::dealloc_surface(s);
  type_surface::dealloc_surface(s);  // twice is harmless
  EXPECT_TRUE(s.vel.empty());
  EXPECT_EQ(s.pos_twn.size(), 1u);  // the twin copy survives a release
  // The fixed seed makes the draws repeatable; 50 atoms give enough samples for the lower limits
  // checked further down.
  base::seed_random(5);
  type_surface::purealloc_surface(s, 50, 0);
  type_surface::random_velo_surface(s);
  for (const Vec3& v : s.vel)
    for (double c : v) EXPECT_TRUE(c >= 0.0 && c < 1.0);
  // Scaled draw: component k in [-max_vel / l_k, max_vel / l_k).
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 6, 0}, {0, 0, 24});
  type_surface::random_vel_surface(s, 1.2);
  // Largest magnitude seen per axis. With max_vel 1.2 the limits are 1.2 / 10 = 0.12, 1.2 / 6 =
  // 0.2 and 1.2 / 24 = 0.05. The three different cell lengths expose a draw that divides by the
  // wrong one.
  double top[3] = {0, 0, 0};
  for (const Vec3& v : s.vel)
    for (int k = 0; k < 3; ++k) top[k] = std::max(top[k], std::fabs(v[static_cast<size_t>(k)]));
  EXPECT_LE(top[0], 0.12);
  // Half the limit must be passed, which shows that the draw fills its range; for 50 even draws to
  // all stay below half has a chance of 2^-50.
  EXPECT_GT(top[0], 0.06);
  EXPECT_LE(top[1], 0.2);
  EXPECT_GT(top[1], 0.1);
  EXPECT_LE(top[2], 0.05);
}

TEST(SlabRandom, PlacesClearAtomsInsideTheirRegionsOrFailsWithinItsBound) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(17);
  surface s = slab_on_layer(8);
  // The assertion stops the test here because the loop below would otherwise judge positions of a
  // placement that gave up.
  ASSERT_TRUE(type_surface::totalrandom_surface2(s));
  for (size_t h = 0; h < s.pos.size(); ++h) {
    EXPECT_GE(s.pos[h][2], 0.45);
    EXPECT_LT(s.pos[h][2], 0.6);
    if (h == 0) continue;  // the first atom is taken without a test
    bool ok;
    // The verdict comes back through the last argument, which has no value before the call.
    type_surface::discheck_surf(s, static_cast<int>(h), ok);
    EXPECT_TRUE(ok) << "atom " << h;
  }
  // A region with equal bounds gives exactly the bound.
  surface flat = slab_on_layer(1);
  // Drawing as low + r * (high - low) with zero width returns low whatever r is, so the comparison
  // below can be exact.
  flat.sch_lim_typ[0][2] = {0.5, 0.5};
  ASSERT_TRUE(type_surface::totalrandom_surface2(flat));
  EXPECT_EQ(flat.pos[0][2], 0.5);
  // A region that cannot hold the second atom: failure, not an endless redraw.
  surface tight = slab_on_layer(3);
  // The box measures 0.1 x 0.1 x 0.2 A, so two atoms in it are at most about 0.245 A apart and no
  // redraw can separate them.
  tight.sch_lim_typ[0] = Box{{{0.5, 0.51}, {0.5, 0.51}, {0.5, 0.51}}};
  EXPECT_FALSE(type_surface::totalrandom_surface2(tight));
  // A slab atom whose region does not exist.
  surface lost = slab_on_layer(2);
  // Just region 0 has a box, so index 3 points past the end of sch_lim_typ; the placement must
  // refuse it rather than read there.
  lost.sch_id[1] = 3;
  EXPECT_FALSE(type_surface::totalrandom_surface2(lost));
  // No slab atoms: nothing to do.
  surface none = slab_on_layer(0);
  EXPECT_TRUE(type_surface::totalrandom_surface2(none));
}

TEST(SlabTwin, TwinCopyIsInversionOrMirrorImageBySpglib) {
  testing_support::TempDir tmp;
  base::seed_random(29);
  std::ostringstream cells;
  // 17 significant digits carry a double through text unchanged, so rounding in the file cannot
  // blur the symmetry.
  cells.precision(17);
  for (int mode : {1, 2}) {
    surface s;
    s.lat_matrix = surface_testing::cols({7, 0, 0}, {-3.5, 6.062177826, 0}, {0, 0, 24});
    s.ele = {"Si", "O", "O", "Ti"};
    // The x of 0.0 in the last atom is the edge case for wrapping: its inverted image falls on a
    // cell boundary and must come back as 0, not 1.
    s.pos = {{0.1, 0.2, 0.62}, {0.45, 0.3, 0.66}, {0.7, 0.8, 0.6}, {0.0, 0.55, 0.7}};
    s.pos_twn.assign(4, Vec3{});
    // Substrate symmetric under the operation about its mid-height 0.5.
    s.sub_ele = {"Si", "Si"};
    // Inversion takes (0.2, 0.3, 0.45) to (0.8, 0.7, 0.55), while the mirror changes z alone to
    // 0.55. Without a matching substrate the whole cell would lack the operation even if the twin
    // were right.
    s.sub_pos = mode == 1 ? std::vector<Vec3>{{0.2, 0.3, 0.45}, {0.8, 0.7, 0.55}}
                          : std::vector<Vec3>{{0.2, 0.3, 0.45}, {0.2, 0.3, 0.55}};
    type_input::input inp;
    inp.twin_surface = mode;
    type_surface::build_twin_surf(s, inp);
    for (const Vec3& p : s.pos_twn)
      for (double v : p) EXPECT_TRUE(v >= 0.0 && v < 1.0);
    cells << mode << '\n';
    // The lattice vectors are the columns of lat_matrix, so the index order is swapped here to
    // write one vector per line, as the script expects.
    for (int r = 0; r < 3; ++r) cells << s.lat_matrix[0][r] << ' ' << s.lat_matrix[1][r] << ' ' << s.lat_matrix[2][r] << '\n';
    auto put = [&](const std::string& e, const Vec3& p) { cells << e << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << '\n'; };
    // Slab, twin and substrate give 4 + 4 + 2 = 10 atom lines, the number the script reads per
    // mode; a change in atom counts must be made in both places.
    for (size_t i = 0; i < 4; ++i) put(s.ele[i], s.pos[i]);
    for (size_t i = 0; i < 4; ++i) put(s.ele[i], s.pos_twn[i]);
    for (size_t i = 0; i < 2; ++i) put(s.sub_ele[i], s.sub_pos[i]);
  }
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream("cells") << cells.str();
  // The search is for the rotation part alone, in fractional axes: -1 on the whole diagonal for
  // mode 1, on z for mode 2. The translation is not compared, so the position of the centre or
  // mirror plane is left open.
  const auto res = surface_testing::python(R"(
import numpy as np, spglib
from ase.data import atomic_numbers
t = open('cells').read().split('\n'); k = 0
while k < len(t) and t[k].strip():
    mode = int(t[k]); k += 1
    cell = np.array([list(map(float, t[k + r].split())) for r in range(3)]); k += 3
    rows = [t[k + i].split() for i in range(10)]; k += 10
    num = [atomic_numbers[r[0]] for r in rows]; pos = [list(map(float, r[1:])) for r in rows]
    sym = spglib.get_symmetry((cell, pos, num), symprec=1e-4)
    want = -np.eye(3) if mode == 1 else np.diag([1, 1, -1])
    print(mode, any((r == want).all() for r in sym['rotations']))
)");
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out, "1 True\n2 True\n");
}

TEST(SlabMove, VelocityClampAndBoxReflection) {
  struct Clamp {
    double v, want;
  };
  for (const Clamp& c : {Clamp{0.1, 0.1}, Clamp{0.1000001, 0.1}, Clamp{-0.1000001, -0.1}, Clamp{-0.05, -0.05}})
    EXPECT_EQ(type_surface::clamp_velocity(c.v, 0.1), c.want) << c.v;
  struct Reflect {
    double q, v, want_q, want_v;
  };
  const Reflect table[] = {
      {1.05, 0.1, 0.99, 0.0},   // over the top: a tenth of vmax inside, velocity zeroed
      {-0.02, -0.1, 0.01, 0.0},  // below the bottom
      {1.0, 0.1, 1.0, 0.1},      // on the bound stays
      {0.5, 0.05, 0.5, 0.05},
  };
  for (const Reflect& r : table) {
    // Copies are needed because the call changes both position and velocity in place, while the
    // table is constant.
    double q = r.q, v = r.v;
    type_surface::reflect_in_box(q, v, 0.0, 1.0, 0.1);
    EXPECT_DOUBLE_EQ(q, r.want_q) << r.q;
    EXPECT_EQ(v, r.want_v) << r.q;
  }
}

TEST(SlabMove, MoveKeepsTheSurfaceBoxAndReportsTries) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(31);
  // z_top 0.40, c = 20, forbidden 1 A, thickness 3 A: z stays in [0.45, 0.60].
  surface cur = slab_on_layer(3);
  cur.pos = {{0.1, 0.1, 0.5}, {0.6, 0.2, 0.55}, {0.3, 0.7, 0.58}};
  cur.pos_ini = cur.pos;
  cur.vel = {{0.5, 0.0, 0.5}, {0.0, 0.0, -0.5}, {0.0, 0.2, 0.0}};
  // With both bests equal to the current record the attraction terms are zero, which removes the
  // random factors from the result and lets exact values be predicted.
  surface pbest = cur, gbest = cur, out = cur;
  type_input::input inp;
  inp.forbi_thickness = 1.0;
  // The move's upper bound adds both lengths, 0.40 + (1 + 3) / 20 = 0.60, whereas the box that
  // init_surface stores for a SURFACE run leaves the forbidden part out and ends at 0.55.
  inp.surface_thickness = 3.0;
  inp.max_iteration = 10;
  bool ok = false;
  testing::internal::CaptureStdout();
  type_surface::pso_move(out, cur, pbest, gbest, inp, 0, ok);
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("PSO move tries: 1\n"), std::string::npos) << text;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(out.pos[i][2], 0.45 - 1e-12);
    EXPECT_LE(out.pos[i][2], 0.60 + 1e-12);
    // The limit is 1.2 A over the cell length: 0.12 along the 10 A axes and half of that, 0.06,
    // along the 20 A axis.
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(out.vel[i][static_cast<size_t>(k)]), 0.12 / (k == 2 ? 2 : 1) + 1e-12);
  }
  // Identical personal and global best: velocity is w v (clamped), w = 0.9 at generation 0.
  EXPECT_NEAR(out.vel[2][1], 0.12, 1e-12);       // 0.9 * 0.2 clamped to 1.2 / 10
  // The step uses the clamped velocity; the unclamped 0.18 would have given 0.88 instead of 0.82.
  EXPECT_NEAR(out.pos[2][1], 0.7 + 0.12, 1e-12);
  // A box that cannot hold the slab: the move runs out of tries and says so.
  surface crowded = slab_on_layer(2);
  crowded.lat_matrix = surface_testing::cols({1.5, 0, 0}, {0, 1.5, 0}, {0, 0, 20});
  crowded.pos = {{0.1, 0.1, 0.5}, {0.6, 0.2, 0.55}};
  crowded.pos_ini = crowded.pos;
  crowded.vel.assign(2, Vec3{});
  // Without a substrate, the only contacts left are those among the slab atoms and their images.
  crowded.sub_ele.clear();
  crowded.sub_pos.clear();
  surface out2 = crowded;
  inp.surface_thickness = 0.0;
  testing::internal::CaptureStdout();
  // 1.5 A cells: every atom meets its own image, so no try can pass.
  type_surface::pso_move(out2, crowded, crowded, crowded, inp, 0, ok);
  const std::string text2 = testing::internal::GetCapturedStdout();
  // ok still holds true from the first move, so false here proves that the failing call sets it.
  EXPECT_FALSE(ok);
  // The printed count is one above two million; whoever changes the try limit in pso_move must
  // change this text too.
  EXPECT_NE(text2.find("PSO move tries: 2000001\n"), std::string::npos) << text2.substr(0, 200);
}

}  // namespace

namespace {

TEST(SlabCif, TwinAfterSlabBeforeSubstrateReadBackByAse) {
  testing_support::TempDir tmp;
  surface s;
  s.lat_matrix = surface_testing::cols({7, 0, 0}, {-3.5, 6.062177826, 0}, {0, 0, 24});
  s.ele = {"Si", "O"};
  s.pos = {{0.1, 0.2, 0.62}, {0.45, 0.3, 0.66}};
  // These are the slab positions inverted, 1 - 0.62 = 0.38 for instance, so each z value in the
  // output tells which group an atom came from.
  s.pos_twn = {{0.9, 0.8, 0.38}, {0.55, 0.7, 0.34}};
  s.twin_surface = 1;
  s.sub_ele = {"Ti"};
  s.sub_pos = {{0.5, 0.5, 0.5}};
  // Three flags serve five written atoms: two for the slab and one for the substrate, with none
  // stored for the twin.
  s.relaxed = {true, false, false};
  type_surface::cif_surface(s, "sel.cif");
  // The leading blanks must be dropped from the name, since the script opens 'plain.cif'; the
  // final 1 leaves out the selective column.
  type_surface::cif_surface(s, "  plain.cif", 1);
  // pos_twn stays filled, so this shows that the flag, not the array, decides whether twin atoms
  // are written.
  s.twin_surface = 0;
  type_surface::cif_surface(s, "notwin.cif", 1);
  const auto res = surface_testing::python(R"(
from ase.io import read
for f in ['sel.cif', 'plain.cif', 'notwin.cif']:
    a = read(f)
    print(f, a.get_chemical_symbols(), ' '.join('%.4f' % v for v in a.get_scaled_positions(wrap=False)[:, 2]))
print('F' in open('sel.cif').read().split('_selective')[1], '_selective' in open('plain.cif').read())
)");
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out,
            "sel.cif ['Si', 'O', 'Si', 'O', 'Ti'] 0.6200 0.6600 0.3800 0.3400 0.5000\n"
            "plain.cif ['Si', 'O', 'Si', 'O', 'Ti'] 0.6200 0.6600 0.3800 0.3400 0.5000\n"
            "notwin.cif ['Si', 'O', 'Ti'] 0.6200 0.6600 0.5000\n"
            "True False\n");
  // The selective column: slab and twin atoms take the slab flags, the substrate its own.
  std::ifstream in("sel.cif");
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string flags;
  std::istringstream lines(text.substr(text.find("_selective")));
  for (std::string l; std::getline(lines, l);) {
    std::istringstream w(l);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    // Header lines are skipped by requiring at least five words with T or F at the end.
    if (f.size() >= 5 && (f.back() == "T" || f.back() == "F")) flags += f.back();
  }
  // T F for the slab, T F again for the twin, then F from relaxed[2] for the substrate.
  EXPECT_EQ(flags, "TFTFF");
}

}  // namespace
