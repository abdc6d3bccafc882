// The automatic substrate builder end to end and step by step: slabs cut from
// bulk crystals compared with ASE's surface builder, pymatgen's plane spacings
// and spglib's lattice translations; hydrogen caps by ASE's neighbour view; the
// surface supercell against ase.build.make_supercell; keys, echo and the errors
// of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/substrate/surfgen_subroutine.h"
#include "surface/substrate/type_subs.h"
#include "surface/substrate/type_substrate.h"
#include "surface/substrate/type_surfgin.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"
#include "xtools_support.h"

namespace {

namespace fs = std::filesystem;
using type_substrate::substrate;

const std::string kFixtures = VELTRIS_SOURCE_DIR "/tests/fixtures/surface/bulk/";

std::string stop_text(const std::function<void()>& f, int* status = nullptr) {
  try {
    f();
  } catch (const base::ProgramStop& stop) {
    if (status) *status = stop.status();
    return stop.text();
  }
  return "<no stop>";
}

std::string captured(const std::function<void()>& f) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  try {
    f();
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return out.str();
}

const char* kSiKeys =
    "SPACE_GROUP = 227\nLATTICE_PARAMETERS = 5.431 5.431 5.431 90 90 90\n"
    "@IRREDUCIBLE_ATOMS\nSi 0 0 0\n@END\n";

std::string cif_keys(const std::string& file) { return "USE_CIF_FILE = T\nCIF_FILE_PATH = " + kFixtures + file + "\n"; }

// Runs the driver in a directory of its own; returns what it printed.
std::string build_in(const fs::path& dir, const std::string& input) {
  fs::create_directories(dir);
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  std::ofstream("input.dat") << input;
  std::string out;
  try {
    out = captured([&] { surfgen::surfgen_subroutine("Automatic", fs::current_path().string()); });
  } catch (...) {
    fs::current_path(back);
    throw;
  }
  fs::current_path(back);
  return out;
}

struct SlabCase {
  std::string name, input, bulk_py;  // bulk_py: the conventional bulk as ASE builds or reads it
  std::array<int, 3> hkl;            // conventional three-index form
};

TEST(SubstrateBuilder, SlabsAgreeWithAseSurfacesAndPlaneSpacings) {
  testing_support::TempDir dir;
  const std::string common =
      "@MATRIX_NOTATION\n1 0\n0 1\n@END\nSLAB_NUM_LAYERS = 6\nNUM_RELAXED_LAYERS = 2\nSLAB_TOLERANCE = 0.05\n"
      "SLAB_TOTAL_THICK = 40\n";
  const std::string si_py = "bulk('Si', 'diamond', a=5.431, cubic=True)";
  auto read = [](const std::string& f) { return "ase.io.read('" + kFixtures + f + "')"; };
  const std::vector<SlabCase> cases = {
      {"si001", std::string(kSiKeys) + "MILLER_INDEX = 0 0 1\n", si_py, {0, 0, 1}},
      {"si110", std::string(kSiKeys) + "MILLER_INDEX = 1 1 0\n", si_py, {1, 1, 0}},
      {"si111", std::string(kSiKeys) + "MILLER_INDEX = 1 1 1\n", si_py, {1, 1, 1}},
      {"nacl001", cif_keys("nacl.cif") + "MILLER_INDEX = 0 0 1\n", read("nacl.cif"), {0, 0, 1}},
      {"rutile110", cif_keys("rutile.cif") + "MILLER_INDEX = 1 1 0\n", read("rutile.cif"), {1, 1, 0}},
      {"mg10m10", cif_keys("mg_hcp.cif") + "MILLER_INDEX = 1 0 -1 0\n", read("mg_hcp.cif"), {1, 0, 0}},
      {"corundum001", cif_keys("corundum_hex.cif") + "MILLER_INDEX = 0 0 1\n", read("corundum_hex.cif"),
       {0, 0, 1}},
  };
  std::string py =
      "import numpy as np, ase.io, spglib, gemmi\nfrom ase.build import surface, bulk\n"
      "from pymatgen.core import Lattice\nfrom fractions import Fraction\n"
      "def layers(z, sym, area, tol=0.05):\n"
      "    groups = []\n"
      "    for i in np.argsort(-z, kind='stable'):\n"
      "        if groups and groups[-1][0] - z[i] <= tol:\n"
      "            groups[-1][1][sym[i]] = groups[-1][1].get(sym[i], 0) + 1; groups[-1][2].append(i)\n"
      "        else:\n"
      "            groups.append([z[i], {sym[i]: 1}, [i]])\n"
      "    out = []\n"
      "    for k, g in enumerate(groups):\n"
      "        gap = groups[k][0] - groups[k + 1][0] if k + 1 < len(groups) else None\n"
      "        out.append(({e: c / area for e, c in g[1].items()}, gap, g[2]))\n"
      "    return out\n"
      "def same(a, b): return a.keys() == b.keys() and all(abs(a[e] - b[e]) < 1e-5 for e in a)\n"
      "def contains(big, small):\n"
      "    for s in range(len(big) - len(small) + 1):\n"
      "        if all(same(d, big[s + i][0]) and (g is None or (big[s + i][1] is not None and abs(g - big[s + i][1]) < 2e-3))\n"
      "               for i, (d, g, _) in enumerate(small)): return True\n"
      "    return False\n"
      "def area_of(cell): return np.linalg.norm(np.cross(cell[0], cell[1]))\n"
      "bad = []\n"
      "def check(name, conv, hkl):\n"
      "    d = 'cases/' + name + '/'\n"
      "    slab = ase.io.read(d + 'Automatic', format='cif')\n"
      "    area = area_of(slab.cell[:])\n"
      // the lattice translations of the bulk give the true plane spacing of (hkl)
      "    ds = spglib.get_symmetry((conv.cell[:], conv.get_scaled_positions(), conv.numbers), symprec=1e-3)\n"
      "    trans = [t for R, t in zip(ds['rotations'], ds['translations']) if (R == np.eye(3, dtype=int)).all()]\n"
      "    ms = sorted({Fraction(p, q) for p in range(1, 13) for q in range(1, 13)})\n"
      "    m = next(m for m in ms if all((m * h).denominator == 1 for h in hkl) and\n"
      "             all(abs(x - round(x)) < 1e-6 for x in [float(sum(m * h * ti for h, ti in zip(hkl, t))) for t in trans]))\n"
      "    dtrue = Lattice(conv.cell[:]).d_hkl(hkl) / float(m)\n"
      "    want = conv.get_volume() / len(trans) / dtrue\n"
      "    if abs(area - want) > 1e-4 * want: bad.append('%s area %g want %g' % (name, area, want))\n"
      "    ours = layers(slab.positions[:, 2], slab.get_chemical_symbols(), area)\n"
      "    if len(ours) != 6: bad.append('%s has %d layers' % (name, len(ours)))\n"
      "    ref = surface(conv, hkl, 8, vacuum=8)\n"
      "    theirs = layers(ref.positions[:, 2], ref.get_chemical_symbols(), area_of(ref.cell[:]))\n"
      "    rev = layers(-ref.positions[:, 2], ref.get_chemical_symbols(), area_of(ref.cell[:]))\n"
      "    if not (contains(theirs, ours) or contains(rev, ours)):\n"
      "        bad.append('%s layers %s not in ASE %s' % (name, [(l[0], l[1]) for l in ours], [(l[0], l[1]) for l in theirs]))\n"
      "    flags = [w[-1] == 'T' for w in (l.split() for l in open(d + 'Automatic')) if len(w) == 5 and w[-1] in 'TF']\n"
      "    top = set(ours[0][2]) | set(ours[1][2])\n"
      "    if flags != [i in top for i in range(len(slab))]: bad.append('%s flags %s' % (name, flags))\n"
      "    s2 = slab.copy(); s2.pbc = [True, True, False]\n"
      "    dmin = min(s2.get_distance(i, j, mic=True) for i in range(len(s2)) for j in range(i))\n"
      "    c2 = conv.repeat(2); bmin = min(c2.get_distance(0, j, mic=True) for j in range(1, len(c2)))\n"
      "    if dmin < bmin - 1e-3: bad.append('%s atoms %g apart, bulk %g' % (name, dmin, bmin))\n"
      "    g = gemmi.read_small_structure(d + 'Automatic')\n"
      "    if len(g.sites) != len(slab) or abs(g.cell.a - slab.cell.lengths()[0]) > 1e-5: bad.append(name + ' gemmi')\n";
  for (const auto& c : cases) {
    build_in(dir.path() / "cases" / c.name, c.input + common);
    // The driver's file reads back as a substrate with the top two layers free.
    type_subs::subs_type sub;
    bool ok = false;
    type_subs::read_subs(sub, (dir.path() / "cases" / c.name / "Automatic").string(), ok);
    ASSERT_TRUE(ok) << c.name;
    EXPECT_GT(std::count(sub.relaxed.begin(), sub.relaxed.end(), true), 0) << c.name;
    EXPECT_LT(std::count(sub.relaxed.begin(), sub.relaxed.end(), true), static_cast<long>(sub.relaxed.size()))
        << c.name;
    py += "check('" + c.name + "', " + c.bulk_py + ", (" + std::to_string(c.hkl[0]) + ", " +
          std::to_string(c.hkl[1]) + ", " + std::to_string(c.hkl[2]) + "))\n";
  }
  py += "print('\\n'.join(bad) if bad else 'ALL OK')\n";
  const auto run = surface_testing::python(py);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("ALL OK"), std::string::npos) << run.out;
}

TEST(SubstrateBuilder, HydrogenCapsSitOnTheCutBondsOfSi001) {
  testing_support::TempDir dir;
  const std::string out = build_in(dir.path() / "h", std::string(kSiKeys) +
                                                         "MILLER_INDEX = 0 0 1\n@MATRIX_NOTATION\n1 0\n0 1\n@END\n"
                                                         "SLAB_NUM_LAYERS = 4\nNUM_RELAXED_LAYERS = 2\n"
                                                         "SLAB_TOLERANCE = 0.3\nCAP_BONDS_WITH_H = T\n");
  EXPECT_NE(out.find("Number of passivation H atoms: 2\n"), std::string::npos) << out;
  const double d_h = static_cast<double>(0.8f) * (elementconst::ele_radii[0] + elementconst::ele_radii[13]);
  type_subs::subs_type sub;
  bool ok = false;
  type_subs::read_subs(sub, (dir.path() / "h" / "Automatic").string(), ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(sub.subele.size(), 6u);
  const auto run = surface_testing::python(
      "import numpy as np, ase.io\nfrom ase.neighborlist import neighbor_list\n"
      "s = ase.io.read('h/Automatic', format='cif'); s.pbc = [True, True, False]\n"
      "dh = " + std::to_string(d_h) + "\n"
      "sym = s.get_chemical_symbols(); z = s.positions[:, 2]\n"
      "si = [i for i in range(len(s)) if sym[i] == 'Si']; h = [i for i in range(len(s)) if sym[i] == 'H']\n"
      "low = min(z[i] for i in si)\n"
      "bad = []\n"
      "I, J, D, V = neighbor_list('ijdD', s, dh + 0.05)\n"
      "for i in si:\n"
      "    caps = [k for k in range(len(I)) if I[k] == i and sym[J[k]] == 'H']\n"
      "    want = 2 if abs(z[i] - low) < 0.1 else 0\n"
      "    if len(caps) != want: bad.append('Si %d has %d H' % (i, len(caps)))\n"
      "    for k in caps:\n"
      "        if abs(D[k] - dh) > 1e-4: bad.append('H at %g' % D[k])\n"
      "        ang = np.degrees(np.arccos(-V[k][2] / D[k]))\n"
      "        if abs(ang - 54.7356) > 0.01: bad.append('H bond %g deg from the normal' % ang)\n"
      "flags = [w[-1] for w in (l.split() for l in open('h/Automatic')) if len(w) == 5 and w[-1] in 'TF']\n"
      "if [flags[i] for i in h] != ['F'] * len(h): bad.append('H flags %s' % flags)\n"
      "print('\\n'.join(bad) if bad else 'ALL OK')\n");
  EXPECT_NE(run.out.find("ALL OK"), std::string::npos) << run.out;
}

TEST(SubstrateBuilder, SupercellAgreesWithAseMakeSupercell) {
  testing_support::TempDir dir;
  substrate slab;
  xtools::lat2mat(std::array<double, 6>{4.0, 5.0, 20.0, M_PI / 2, M_PI / 2, 70.0 * M_PI / 180}, slab.lattice, 1);
  slab.ele = {"Si", "O", "O"};
  slab.sub_pos = {{0.1, 0.2, 0.3}, {0.6, 0.7, 0.4}, {0.95, 0.05, 0.5}};
  const std::vector<std::array<int, 4>> mats = {{1, 0, 0, 1}, {2, 0, 0, 2}, {1, 1, -1, 1}, {2, 1, 0, 1}, {3, -1, 1, 2}};
  std::ofstream out("cells");
  out.precision(12);
  for (const auto& m : mats) {
    type_surfgin::surfgin set;
    set.matrix_notation = {{{m[0], m[1]}, {m[2], m[3]}}};
    substrate s = slab;
    bool ok = false;
    type_substrate::reconstruct_base(set, s, ok);
    ASSERT_TRUE(ok);
    const int det = m[0] * m[3] - m[1] * m[2];
    EXPECT_EQ(s.ele.size(), 3u * static_cast<size_t>(det));
    out << m[0] << ' ' << m[1] << ' ' << m[2] << ' ' << m[3] << ' ' << s.ele.size();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out << ' ' << s.lattice[static_cast<size_t>(j)][static_cast<size_t>(i)];
    for (size_t k = 0; k < s.ele.size(); ++k)
      out << ' ' << textio::trim(s.ele[k]) << ' ' << s.sub_pos[k][0] << ' ' << s.sub_pos[k][1] << ' ' << s.sub_pos[k][2];
    out << '\n';
  }
  out.close();
  const auto run = surface_testing::python(
      "import numpy as np\nfrom ase import Atoms\nfrom ase.build import make_supercell\n"
      "base = Atoms('SiO2', scaled_positions=[[0.1,0.2,0.3],[0.6,0.7,0.4],[0.95,0.05,0.5]],\n"
      "             cell=[4, 5, 20, 90, 90, 70], pbc=True)\n"
      "bad = []\n"
      "for line in open('cells'):\n"
      "    w = line.split(); m = [int(x) for x in w[:4]]; n = int(w[4])\n"
      "    cell = np.array([float(x) for x in w[5:14]]).reshape(3, 3)\n"
      "    ours = [(w[14 + 4 * k], np.array([float(x) for x in w[15 + 4 * k:18 + 4 * k]])) for k in range(n)]\n"
      "    sc = make_supercell(base, [[m[0], m[1], 0], [m[2], m[3], 0], [0, 0, 1]])\n"
      "    if len(sc) != n: bad.append('%s: %d atoms, ASE %d' % (m, n, len(sc)))\n"
      "    if np.abs(np.array(sc.cell.cellpar()) - np.array(Atoms(cell=cell).cell.cellpar())).max() > 1e-6:\n"
      "        bad.append('%s: cell %s, ASE %s' % (m, Atoms(cell=cell).cell.cellpar(), sc.cell.cellpar()))\n"
      "    for e, f in zip(sc.get_chemical_symbols(), sc.get_scaled_positions()):\n"
      "        hit = [1 for s, p in ours if s == e and np.abs((p - f) - np.round(p - f)).max() < 1e-6]\n"
      "        if len(hit) != 1: bad.append('%s: %s at %s matched %d times' % (m, e, f, len(hit)))\n"
      "print('\\n'.join(bad) if bad else 'ALL OK')\n");
  EXPECT_NE(run.out.find("ALL OK"), std::string::npos) << run.out;
  // Parallel rows and the all-zero default enclose no area: the slab stays as it was.
  for (const std::array<int, 4> m : {std::array<int, 4>{1, 1, 2, 2}, std::array<int, 4>{0, 0, 0, 0}}) {
    type_surfgin::surfgin set;
    set.matrix_notation = {{{m[0], m[1]}, {m[2], m[3]}}};
    substrate s = slab;
    bool ok = true;
    type_substrate::reconstruct_base(set, s, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.sub_pos, slab.sub_pos);
    EXPECT_EQ(s.lattice, slab.lattice);
  }
  // No candidate cap: 4 x 6251 atoms are made.
  substrate big = slab;
  big.ele.assign(6251, "Si");
  big.sub_pos.assign(6251, base::Vec3{0.25, 0.25, 0.5});
  type_surfgin::surfgin set;
  set.matrix_notation = {{{2, 0}, {0, 2}}};
  bool ok = false;
  type_substrate::reconstruct_base(set, big, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(big.ele.size(), 4u * 6251u);
}

}  // namespace
