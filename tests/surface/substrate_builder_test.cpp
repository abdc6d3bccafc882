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
#include "support/quoting.h"

using testing_support::py_quote;

namespace {

namespace fs = std::filesystem;
using type_substrate::substrate;

// Goes both into the input keys and into the Python scripts. It must not depend on the working
// directory, because build_in changes that before the driver opens the file.
const std::string kFixtures = VELTRIS_SOURCE_DIR "/tests/fixtures/surface/bulk/";

// Runs f and returns the text of the ProgramStop it raises; other exceptions pass through. When f
// returns normally the result is "<no stop>" and *status keeps the caller's value, so callers
// start it at 0 and expect 1.
std::string stop_text(const std::function<void()>& f, int* status = nullptr) {
  try {
    f();
  } catch (const base::ProgramStop& stop) {
    if (status) *status = stop.status();
    return stop.text();
  }
  return "<no stop>";
}

// Returns what f writes to std::cout. If f throws, the text is lost with the local stream, so a
// test that needs both the output and the stop must put stop_text inside captured, not around it.
std::string captured(const std::function<void()>& f) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  try {
    f();
  } catch (...) {
    // The old buffer has to be back before the exception leaves: out is destroyed on the way, and
    // std::cout would otherwise keep writing into a dead buffer.
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return out.str();
}

// Silicon as one atom that the space group multiplies. The plane and @MATRIX_NOTATION are left to
// each test. Being a plain char pointer, it has to be wrapped in std::string before anything is
// added with +.
const char* kSiKeys =
    "SPACE_GROUP = 227\nLATTICE_PARAMETERS = 5.431 5.431 5.431 90 90 90\n"
    "@IRREDUCIBLE_ATOMS\nSi 0 0 0\n@END\n";

std::string cif_keys(const std::string& file) { return "USE_CIF_FILE = T\nCIF_FILE_PATH = " + kFixtures + file + "\n"; }

// Runs the driver in a directory of its own; returns what it printed.
std::string build_in(const fs::path& dir, const std::string& input) {
  // The working directory belongs to the whole process, so it is saved first and put back on both
  // ways out; a test that expects a stop would otherwise leave later relative paths pointing here.
  fs::create_directories(dir);
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // driver reads it.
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

// One slab to cut. The name serves as directory, as argument of the script's check() and as label
// in its messages; input holds the keys that differ between cases.
struct SlabCase {
  std::string name, input, bulk_py;  // bulk_py: the conventional bulk as ASE builds or reads it
  std::array<int, 3> hkl;            // conventional three-index form
};

// Builds each slab in cases/<name>, reads it back through read_subs, and collects one check() call
// per case in a single Python script that runs once at the end. The script opens these files by
// relative path, so the working directory must be the one that holds cases.
TEST(SubstrateBuilder, SlabsAgreeWithAseSurfacesAndPlaneSpacings) {
  testing_support::TempDir dir;
  // The script relies on these values: it expects exactly six layers, groups atoms with the same
  // 0.05 tolerance, and takes the top two layers as the free ones. The unit supercell keeps the
  // area at one primitive surface cell.
  const std::string common =
      "@MATRIX_NOTATION\n1 0\n0 1\n@END\nSLAB_NUM_LAYERS = 6\nNUM_RELAXED_LAYERS = 2\nSLAB_TOLERANCE = 0.05\n"
      "SLAB_TOTAL_THICK = 40\n";
  const std::string si_py = "bulk('Si', 'diamond', a=5.431, cubic=True)";
  auto read = [](const std::string& f) { return "ase.io.read(" + py_quote(kFixtures + f) + ")"; };
  // The hexagonal plane is given to the driver with four indices, 1 0 -1 0, and to ASE with three,
  // (1, 0, 0), the third of the four being left out.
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
  // check() finds the smallest multiple m of (hkl) that is whole on all lattice translations,
  // which gives the true plane spacing and from it the area of one surface cell. For Si (001) m is
  // 2: spacing 5.431/2, four translations, so the area is 5.431 squared over 2, about 14.75.
  // Layers are compared as atoms per area, since ASE's cell may be larger, and as a run of
  // neighbouring layers in ASE's slab taken either way up. The free flags, the shortest distance
  // and a second CIF reader follow.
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
    // Only shows that some atoms are free and some are held; the script then checks that the free
    // ones are exactly those of the top two layers.
    EXPECT_GT(std::count(sub.relaxed.begin(), sub.relaxed.end(), true), 0) << c.name;
    EXPECT_LT(std::count(sub.relaxed.begin(), sub.relaxed.end(), true), static_cast<long>(sub.relaxed.size()))
        << c.name;
    // Adds the call as Python source. bulk_py is pasted in as an expression, so it may use only
    // names the script has imported.
    py += "check('" + c.name + "', " + c.bulk_py + ", (" + std::to_string(c.hkl[0]) + ", " +
          std::to_string(c.hkl[1]) + ", " + std::to_string(c.hkl[2]) + "))\n";
  }
  py += "print('\\n'.join(bad) if bad else 'ALL OK')\n";
  const auto run = surface_testing::python(py);
  EXPECT_EQ(run.status, 0) << run.out;
  // The script lists its complaints and still ends normally, so a zero exit status proves no more
  // than that it ran; the text is the real verdict.
  EXPECT_NE(run.out.find("ALL OK"), std::string::npos) << run.out;
}

// Cuts four layers of Si (001) with one atom each. The lowest atom has lost two bonds, so two
// hydrogens must appear, and only there.
TEST(SubstrateBuilder, HydrogenCapsSitOnTheCutBondsOfSi001) {
  testing_support::TempDir dir;
  const std::string out = build_in(dir.path() / "h", std::string(kSiKeys) +
                                                         "MILLER_INDEX = 0 0 1\n@MATRIX_NOTATION\n1 0\n0 1\n@END\n"
                                                         "SLAB_NUM_LAYERS = 4\nNUM_RELAXED_LAYERS = 2\n"
                                                         "SLAB_TOLERANCE = 0.3\nCAP_BONDS_WITH_H = T\n");
  EXPECT_NE(out.find("Number of passivation H atoms: 2\n"), std::string::npos) << out;
  // The expected Si-H length is 0.8 times the sum of the two radii; the table is indexed by atomic
  // number minus one, hence 0 for H and 13 for Si. The factor is a float widened to double, so it
  // carries the rounding of single precision.
  const double d_h = static_cast<double>(0.8f) * (elementconst::ele_radii[0] + elementconst::ele_radii[13]);
  type_subs::subs_type sub;
  bool ok = false;
  type_subs::read_subs(sub, (dir.path() / "h" / "Automatic").string(), ok);
  ASSERT_TRUE(ok);
  // Four silicon atoms and the two caps.
  ASSERT_EQ(sub.subele.size(), 6u);
  // The neighbour search reaches 0.05 beyond the expected length and is not periodic along z, so
  // nothing bonds across the vacuum. Each cap must lie 54.7356 degrees from the downward normal,
  // half the tetrahedral angle, which places it along a cut bond. The caps must also carry the
  // flag F, that is, stay fixed.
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

// Writes every supercell to the file cells, one line per matrix, for a script that compares it
// with make_supercell. Below that come the inputs that must be refused with the slab unchanged.
TEST(SubstrateBuilder, SupercellAgreesWithAseMakeSupercell) {
  testing_support::TempDir dir;
  substrate slab;
  // Mode 1 turns lengths and angles, the angles in radians, into the lattice matrix; mode 2, used
  // further down, goes the other way.
  xtools::lat2mat(std::array<double, 6>{4.0, 5.0, 20.0, M_PI / 2, M_PI / 2, 70.0 * M_PI / 180}, slab.lattice, 1);
  slab.ele = {"Si", "O", "O"};
  // The third atom sits close to two cell faces, so folding back into the new cell is put to use.
  slab.sub_pos = {{0.1, 0.2, 0.3}, {0.6, 0.7, 0.4}, {0.95, 0.05, 0.5}};
  // The determinants are 1, 4, 2, 2 and 7, all positive; the size check below converts the
  // determinant to an unsigned type and needs that.
  const std::vector<std::array<int, 4>> mats = {{1, 0, 0, 1}, {2, 0, 0, 2}, {1, 1, -1, 1}, {2, 1, 0, 1}, {3, -1, 1, 2}};
  std::ofstream out("cells");
  // The script compares to 1e-6, so the default six digits would not be enough.
  out.precision(12);
  for (const auto& m : mats) {
    type_surfgin::surfgin set;
    set.matrix_notation = {{{m[0], m[1]}, {m[2], m[3]}}};
    // reconstruct_base replaces the slab it is given, so each matrix starts from a fresh copy.
    substrate s = slab;
    bool ok = false;
    type_substrate::reconstruct_base(set, s, ok);
    ASSERT_TRUE(ok);
    const int det = m[0] * m[3] - m[1] * m[2];
    // The cell grows by the determinant: {3, -1, 1, 2} has 3*2 + 1*1 = 7 and gives 21 atoms.
    EXPECT_EQ(s.ele.size(), 3u * static_cast<size_t>(det));
    out << m[0] << ' ' << m[1] << ' ' << m[2] << ' ' << m[3] << ' ' << s.ele.size();
    // The lattice vectors are the columns of the matrix, so the indices are swapped to write one
    // vector after another, as the script's reshape into rows expects.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out << ' ' << s.lattice[static_cast<size_t>(j)][static_cast<size_t>(i)];
    for (size_t k = 0; k < s.ele.size(); ++k)
      out << ' ' << textio::trim(s.ele[k]) << ' ' << s.sub_pos[k][0] << ' ' << s.sub_pos[k][1] << ' ' << s.sub_pos[k][2];
    out << '\n';
  }
  // The file must be closed here, or the script could read it before the last lines are flushed.
  out.close();
  // Each line holds four matrix entries, the atom count, nine cell numbers and then four fields
  // per atom. Cells are compared by lengths and angles, so their orientation is free. Positions
  // are compared modulo whole cells, and each ASE atom must match exactly one of ours; with equal
  // counts that rules out both gaps and doubles.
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
    // Starts as true, so the false expected below can only come from the call itself.
    bool ok = true;
    type_substrate::reconstruct_base(set, s, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.sub_pos, slab.sub_pos);
    EXPECT_EQ(s.lattice, slab.lattice);
  }
  // The candidate cap: 16 x 6250 = 100000 candidates are built, 16 x 6251 are
  // refused with the two lines and the slab left as it was; so is a matrix
  // whose corner sums do not fit an int.
  const auto with_atoms = [&slab](size_t n) {
    // Only the number of atoms matters here, so all of them share one position. The count of 4 x
    // 6250 expected below also shows that atoms lying on each other are not merged.
    substrate s = slab;
    s.ele.assign(n, "Si");
    s.sub_pos.assign(n, base::Vec3{0.25, 0.25, 0.5});
    return s;
  };
  type_surfgin::surfgin set;
  set.matrix_notation = {{{2, 0}, {0, 2}}};
  substrate fits = with_atoms(6250);
  bool ok = false;
  // A supercell right at the cap is built without printing anything.
  EXPECT_EQ(captured([&] { type_substrate::reconstruct_base(set, fits, ok); }), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(fits.ele.size(), 4u * 6250u);
  const substrate big0 = with_atoms(6251);
  substrate big = big0;
  ok = true;
  // The printed limits run from -1 to 3 on both axes, four steps each, which gives 4 x 4 = 16
  // candidates per atom and 16 x 6251 = 100016.
  EXPECT_EQ(captured([&] { type_substrate::reconstruct_base(set, big, ok); }),
            " LIMIT          -1          -1           3           3\n"
            " Too large      100016        6251        6251\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(big.sub_pos, big0.sub_pos);
  EXPECT_EQ(big.lattice, big0.lattice);
  // The corner sum on the second axis is 2 x 2147483647, too large for an int. On the first axis
  // the lowest corner is -2147483647, and one less is -2147483648, the value the printed line must
  // start with.
  set.matrix_notation = {{{2147483647, 2147483647}, {-2147483647, 2147483647}}};
  substrate huge = slab;
  ok = true;
  const std::string lines = captured([&] { type_substrate::reconstruct_base(set, huge, ok); });
  EXPECT_FALSE(ok);
  // rfind with position 0 tests for a prefix; the remaining numbers of the line are left open.
  EXPECT_EQ(lines.rfind(" LIMIT -2147483648", 0), 0u) << lines;
  EXPECT_EQ(huge.sub_pos, slab.sub_pos);
}

// One input mixes good, bad and foreign keys to show which are read, which are reported and which
// are passed over in silence; afterwards the settings are echoed to a file and compared as a
// whole.
TEST(SurfaceKeys, ReadsKeysBlocksAndEchoesThem) {
  testing_support::TempDir dir;
  // Key names are read in any case, and MILLERINDEX counts as MILLER_INDEX. SURFACE_THICKNESS and
  // @SURFACE_ATOMS belong to another part of the program and must cause no message, and neither
  // does SLAB_TOLERANCE without an equals sign.
  dir.write("input.dat",
            "# the surface search's keys live here too\n"
            "  slab_depth = 2.5   # comment\n"
            "SLAB_TOTAL_THICK = 30 ! other comment\n"
            "SLAB_NUM_LAYERS = 6.0\n"
            "MILLER_INDEX = 1 2\n"
            "MILLERINDEX = 1 0 -1 0\n"
            "LATTICE_PARAMETERS = 1 2 3 4 5\n"
            "LATTICE_PARAMETERS = 5.4307 5.4307 5.4307 90 90 90\n"
            "SLAB_VACUUM_THICK =\n"
            "SLAB_TOLERANCE\n"
            "bond_type = i\n"
            "USE_CIF_FILE = .true.\n"
            "CIF_FILE_PATH = My File.cif\n"
            "SYSTEM_NAME = Si surface\n"
            "SURFACE_THICKNESS = 3\n"
            "@SURFACE_ATOMS\nSi 4\n@END\n"
            "@matrix_notation\n2 0\n0 2\n@END\n"
            "@IRREDUCIBLE_ATOMS\nSi 0.0 0.25 0.25\nO 0.5 0.25 -0.25\n@End\n"
            "CAP_BONDS_WITH_H = t\n");
  type_surfgin::surfgin s;
  const std::string out = captured([&] { type_surfgin::read_surfgin(s, "input.dat"); });
  const std::string tail = " value, will use its default value, but it might fail.\n";
  // The messages come in the order of the lines at fault. Too few numbers for MILLER_INDEX are
  // reported with the same words as too many, followed by the general notice.
  EXPECT_EQ(out, "Unrecognized SLAB_NUM_LAYERS" + tail + "Too many values for MILLER_INDEX\nUnrecognized MILLER_INDEX" +
                     tail + "Unrecognized LATTICE_PARAMETERS" + tail +
                     "SLAB_VACUUM_THICK =: Not a recognized format, will be ignored.\n");
  EXPECT_EQ(s.slab_depth, 2.5);
  EXPECT_EQ(s.slab_total_thick, 30.0);
  // The value 6 is the default, kept because "6.0" is not read as an integer; it is the message
  // above that shows the line was refused.
  EXPECT_EQ(s.slab_num_layers, 6);
  // Four indices go to miller4 only, so the three-index form keeps its zeros.
  EXPECT_EQ(s.miller_index, (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(s.miller4, (std::array<int, 4>{1, 0, -1, 0}));
  // The single letter i, in lower case, is expanded to the full name.
  EXPECT_EQ(s.bond_type, "IONIC");
  EXPECT_TRUE(s.use_cif_file);
  EXPECT_TRUE(s.cap_bonds_with_h);
  EXPECT_EQ(s.cif_file_path, "My File.cif");
  EXPECT_EQ(s.matrix_notation, (std::array<std::array<int, 2>, 2>{{{2, 0}, {0, 2}}}));
  ASSERT_EQ(s.bulk.ele, (std::vector<std::string>{"Si", "O"}));
  type_surfgin::write_surfgin(s, "wb-surfgin.dat");
  // Settings absent from the input appear with their defaults, such as a vacuum of 20 and four
  // relaxed layers. The coordinates have a fixed width, so a minus sign takes the place of the
  // blank: 0.2500-0.2500. The bond type is not part of the echo.
  EXPECT_EQ(dir.read("wb-surfgin.dat"),
            "SYSTEM_NAME       = Si surface\n"
            "USE_CIF_FILE      = T\n"
            "CIF_FILE_PATH     = My File.cif\n"
            "SPACE_GROUP       = 0\n"
            "LATTICE_PARAMETERS= 5.4307   5.4307   5.4307   90.0000  90.0000  90.0000\n"
            "@IRREDUCIBLE_ATOMS\n"
            "Si      0.0000 0.2500 0.2500\n"
            "O       0.5000 0.2500-0.2500\n"
            "@END\n"
            "MILLER_INDEX      = 1   0  -1   0\n"
            "@MATRIX_NOTATION\n2   0\n0   2\n@END\n"
            "SLAB_VACUUM_THICK = 20.00000000\n"
            "SLAB_DEPTH        = 2.50000000\n"
            "SLAB_TOTAL_THICK  = 30.00000000\n"
            "SLAB_TOLERANCE    = 0.50000000\n"
            "SLAB_NUM_LAYERS   = 6\n"
            "NUM_RELAXED_LAYERS= 4\n"
            "CAP_BONDS_WITH_H  = T\n"
            "PASSIVATION_BOND  = 1.57000000\n");
  type_surfgin::surfgin untouched;
  // A file that does not exist is reported and does not stop the program; the settings keep their
  // defaults.
  EXPECT_EQ(captured([&] { type_surfgin::read_surfgin(untouched, "nothing.dat"); }),
            "input file: nothing.dat do not exist\n");
  EXPECT_EQ(untouched.slab_num_layers, 6);
}

// CRLF line ends, tabs and a byte-order mark read as blanks do, in the blocks
// as in the key lines.
TEST(SurfaceKeys, CrlfLinesTabsAndAByteOrderMarkReadAsBlanks) {
  testing_support::TempDir dir;
  // A hexadecimal escape takes in every hex digit that follows. The S of SLAB_DEPTH ends it here,
  // but a key beginning with A to F would need the literal to be split after the byte-order mark.
  dir.write("input.dat",
            "\xEF\xBB\xBFSLAB_DEPTH\t=\t2.5\r\nMILLERINDEX = 1 0 -1 0\t\r\n@MATRIX_NOTATION\r\n2\t0\r\n0 2 \r\n"
            "@END\r\n@IRREDUCIBLE_ATOMS\r\nSi\t0.0 0.25 0.25\t\r\n@END\r\n");
  type_surfgin::surfgin s;
  // No output means that no line was taken for a malformed one; the values are checked separately,
  // since a skipped line could be silent as well.
  EXPECT_EQ(captured([&] { type_surfgin::read_surfgin(s, "input.dat"); }), "");
  EXPECT_EQ(s.slab_depth, 2.5);
  EXPECT_EQ(s.miller4, (std::array<int, 4>{1, 0, -1, 0}));
  EXPECT_EQ(s.matrix_notation, (std::array<std::array<int, 2>, 2>{{{2, 0}, {0, 2}}}));
  EXPECT_EQ(s.bulk.ele, (std::vector<std::string>{"Si"}));
}

// Comment lines and blank lines in a block are passed over; a line meant as a
// block header but not read as one is named with what is taken instead, and an
// end marker outside a block closes nothing.
TEST(SurfaceKeys, RemarksInBlocksAndHeadersNotReadAsOne) {
  {
    testing_support::TempDir dir;
    // Remarks stand in each place they are allowed: after a header, after a row, and on a line of
    // their own between two rows.
    dir.write("input.dat",
              "@MATRIX_NOTATION   # new a, new b\n2 0 # doubled\n\n! keep b\n0 1\n@END\n"
              "@IRREDUCIBLE_ATOMS ! symbol x y z\nSi 0 0 0\n\nO 0.5 0.5 0.5 ! oxygen\n@END\n");
    type_surfgin::surfgin s;
    EXPECT_EQ(captured([&] { type_surfgin::read_surfgin(s, "input.dat"); }), "");
    EXPECT_EQ(s.matrix_notation, (std::array<std::array<int, 2>, 2>{{{2, 0}, {0, 1}}}));
    EXPECT_EQ(s.bulk.ele, (std::vector<std::string>{"Si", "O"}));
  }
  // The common middle of the note. It starts by closing the quote around the offending header and
  // ends where the consequence is named, so each use adds the line number and header in front and
  // the outcome behind.
  const std::string rule =
      "') is not read as the block '@MATRIX_NOTATION' (a block starts with a line holding '@MATRIX_NOTATION' alone, "
      "in any case, blanks before it allowed, or followed by a remark from '#' or '!', and ends at a line '@END'); ";
  // A blank after the sign, a trailing colon, a missing sign and a name without the underscore
  // each leave the header unread.
  for (const std::string header : {"@ MATRIX_NOTATION", "@matrix_notation:", "MATRIX_NOTATION", "MatrixNotation"}) {
    SCOPED_TRACE(header);
    testing_support::TempDir dir;
    // What follows the bad header must do no harm: its rows and its end marker are passed over,
    // SLAB_NUM_LAYERS is still read, and the foreign block at the end causes no second note.
    dir.write("input.dat", header + "\n2 0\n0 1\n@END\nSLAB_NUM_LAYERS = 8\n@SURFACE_ATOMS\nSi 2\n@END\n");
    type_surfgin::surfgin s;
    const std::string out = captured([&] { type_surfgin::read_surfgin(s, "input.dat"); });
    EXPECT_EQ(out, " NOTE: line 1 of input.dat ('" + header + rule + "'@MATRIX_NOTATION' counts as not given\n");
    // Without a block the matrix stays all zero, which reconstruct_base later refuses as enclosing
    // no area.
    EXPECT_EQ(s.matrix_notation, (std::array<std::array<int, 2>, 2>{}));
    EXPECT_EQ(s.slab_num_layers, 8);
  }
  testing_support::TempDir dir;
  dir.write("input.dat", "@MATRIX_NOTATION :\n2 0\n0 1\n@END\n@MATRIXNOTATION\n1 0\n0 1\n@END\n");
  type_surfgin::surfgin s;
  EXPECT_EQ(captured([&] { type_surfgin::read_surfgin(s, "input.dat"); }),
            " NOTE: line 1 of input.dat ('@MATRIX_NOTATION :" + rule + "the block of line 5 stands\n");
  EXPECT_EQ(s.matrix_notation, (std::array<std::array<int, 2>, 2>{{{1, 0}, {0, 1}}}));
}

// Unlike a bad value in a key line, which is reported and replaced by the default, a broken block
// or an unknown bond type ends the run with status 1 and a text that names the key.
TEST(SurfaceKeys, MalformedBlocksAndUnknownBondTypesStop) {
  // In turn: no end marker, a row with two coordinates, fractions in place of decimals, an end
  // marker in lower case for the matrix block, a matrix entry that is no number, and an unknown
  // bond type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@IRREDUCIBLE_ATOMS\nSi 0 0 0\n", "@IRREDUCIBLE_ATOMS"},
      {"@IRREDUCIBLE_ATOMS\nSi 0 0\n@END\n", "@IRREDUCIBLE_ATOMS"},
      {"@IRREDUCIBLE_ATOMS\nMg 1/3 2/3 1/4\n@END\n", "@IRREDUCIBLE_ATOMS"},
      {"@MATRIX_NOTATION\n1 0\n0 1\n@end\n", "@MATRIX_NOTATION"},
      {"@MATRIX_NOTATION\n1 x\n0 1\n@END\n", "@MATRIX_NOTATION"},
      {"BOND_TYPE = metallic\n", "BOND_TYPE"},
  };
  for (const auto& [text, key] : cases) {
    testing_support::TempDir dir;
    dir.write("input.dat", text);
    type_surfgin::surfgin s;
    int status = 0;
    const std::string msg = stop_text([&] { type_surfgin::read_surfgin(s, "input.dat"); }, &status);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(msg.find(key), std::string::npos) << text << msg;
  }
}

// Each case spoils one setting of an otherwise complete input, so the stop must name that setting.
// A later line overrides an earlier one, which is how a bad SPACE_GROUP or LATTICE_PARAMETERS can
// be appended to the good silicon keys.
TEST(SubstrateBuilder, BadSettingsStopBeforeAnythingIsCut) {
  const std::string matrix = "@MATRIX_NOTATION\n1 0\n0 1\n@END\n";
  const std::string si = std::string(kSiKeys) + matrix;
  // Some cases fail on relations between values. In 0 0 5 0 the third index is not minus the sum
  // of the first two. Sixty layers of Si (001), 5.431/4 apart, need about 80 of thickness and
  // cannot come out of 10. The last case omits the matrix, so its zero default is what fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {si, "MILLER_INDEX"},
      {si + "MILLER_INDEX = 0 0 5 0\n", "MILLER_INDEX"},
      {"SPACE_GROUP = 227\nLATTICE_PARAMETERS = 5.431 5.431 5.431 90 90 90\nMILLER_INDEX = 0 0 1\n" + matrix,
       "@IRREDUCIBLE_ATOMS"},
      {si + "MILLER_INDEX = 0 0 1\nSPACE_GROUP = 231\n", "SPACE_GROUP"},
      {si + "MILLER_INDEX = 0 0 1\nLATTICE_PARAMETERS = 5 5 0 90 90 90\n", "LATTICE_PARAMETERS"},
      {si + "MILLER_INDEX = 0 0 1\nSLAB_TOTAL_THICK = 0\n", "SLAB_TOTAL_THICK"},
      {si + "MILLER_INDEX = 0 0 1\nSLAB_TOLERANCE = -0.1\n", "SLAB_TOLERANCE"},
      {si + "MILLER_INDEX = 0 0 1\nSLAB_VACUUM_THICK = 4\n", "SLAB_VACUUM_THICK"},
      {si + "MILLER_INDEX = 0 0 1\nUSE_CIF_FILE = T\nCIF_FILE_PATH = missing.cif\n", "CIF_FILE_PATH"},
      {si + "MILLER_INDEX = 0 0 1\nSLAB_NUM_LAYERS = 60\nSLAB_TOTAL_THICK = 10\n", "SLAB_TOTAL_THICK"},
      {std::string(kSiKeys) + "MILLER_INDEX = 0 0 1\n", "@MATRIX_NOTATION gives no usable surface supercell"},
  };
  for (const auto& [text, key] : cases) {
    testing_support::TempDir dir;
    int status = 0;
    // A stop inside build_in restores the working directory before stop_text catches it, so one
    // failing case does not disturb the next.
    const std::string msg = stop_text([&] { build_in(dir.path(), text); }, &status);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(msg.find(key), std::string::npos) << text << msg;
    // nothing was written: the settings' echo neither
    for (const char* f : {"Automatic", "wb-surfgin.dat", "bulk-p1.cif", "uv.dat"})
      EXPECT_FALSE(fs::exists(dir.path() / f)) << text << f;
  }
  // The three lines of a supercell that encloses no area, or that would need
  // too many atoms, in order, then the framed error.
  for (const std::string matrix_block : {"", "@MATRIX_NOTATION\n100000 0\n0 100000\n@END\n"}) {
    // The empty block leaves the all-zero matrix, the other asks for a surface cell 10^10 times as
    // large; both must end in the same three lines and the same stop.
    testing_support::TempDir dir;
    std::string text;
    int status = 0;
    dir.write("input.dat", std::string(kSiKeys) + "MILLER_INDEX = 0 0 1\n" + matrix_block);
    // The driver is called directly and stop_text sits inside captured: through build_in the
    // printed lines would be lost when the stop is thrown.
    const std::string out = captured([&] {
      text = stop_text([&] { surfgen::surfgen_subroutine("Automatic", dir.path().string()); }, &status);
    });
    const std::string three =
        " There are serious problems with the reconstructed surface basis vectors,\n"
        " typically, this is caused by two basis vectors aligned in the same direction.\n"
        " Please check @MATRIX_NOTATION control parameter.\n";
    EXPECT_EQ(status, 1);
    // Needed before the subtraction below, which would wrap around for a shorter text and make
    // substr throw.
    ASSERT_GE(out.size(), three.size()) << out;
    EXPECT_EQ(out.substr(out.size() - three.size()), three) << out;
    // The error text must begin with the frame's rule, while the three lines above belong to the
    // printed output and not to the error.
    EXPECT_EQ(text.rfind(std::string(base::kFrameRule), 0), 0u) << text;
    EXPECT_NE(text.find("@MATRIX_NOTATION"), std::string::npos) << text;
    // Only the oversized matrix reaches the count of candidates and prints its limits; the zero
    // matrix is turned away without them.
    if (!matrix_block.empty()) {
      EXPECT_NE(out.find(" LIMIT "), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Automatic"));
  }
}

// The builder writes the substrate file into the working directory and
// removes nothing there: a folder SUBS of it is the user's.
TEST(SubstrateBuilder, WorkDirectoryWithABlankKeepsItsNeighbours) {
  testing_support::TempDir dir;
  // The directory "my" is there to catch a path cut off at its blank: such a mistake would write
  // to or clear "my" instead of "my dir".
  dir.write("my dir/SUBS/old", "x");
  dir.write("my/keep", "x");
  dir.write("input.dat", std::string(kSiKeys) + "MILLER_INDEX = 1 1 1\n@MATRIX_NOTATION\n1 0\n0 1\n@END\n");
  // The file name is given with blanks around it and must be trimmed, while the blank inside the
  // directory name must be kept.
  captured([&] { surfgen::surfgen_subroutine("  SUB.cif ", (dir.path() / "my dir").string()); });
  EXPECT_EQ(dir.read("my dir/SUBS/old"), "x");
  EXPECT_TRUE(fs::exists(dir.path() / "my" / "keep"));
  EXPECT_TRUE(fs::exists(dir.path() / "my dir" / "SUB.cif"));
  // The side files go to the current directory, next to input.dat; only the substrate file goes to
  // the directory that was passed in.
  for (const char* f : {"wb-surfgin.dat", "bulk-p1.cif", "uv.dat"}) EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  EXPECT_EQ(dir.read("wb-surfgin.dat").find("CIF_FILE_PATH     = \n") != std::string::npos, true);
}

// Makes a slab in a 5 x 5 x 20 box from elements and heights in angstrom, dividing the height by
// 20 to get the fraction. The first coordinate grows by 0.1 per atom, so no two atoms coincide
// even at equal height.
substrate column_slab(const std::vector<std::pair<std::string, double>>& atoms) {
  substrate s;
  xtools::lat2mat(std::array<double, 6>{5, 5, 20, M_PI / 2, M_PI / 2, M_PI / 2}, s.lattice, 1);
  for (size_t i = 0; i < atoms.size(); ++i) {
    s.ele.push_back(atoms[i].first);
    s.sub_pos.push_back({0.1 * static_cast<double>(i), 0.0, atoms[i].second / 20.0});
  }
  return s;
}

// Follows one set of heights through sorting and layering, then varies the number of layers. The
// slab called whole is reused, and each multi_substrate call writes its relaxation marks into it
// again.
TEST(SubstrateBuilder, LayersAreCountedFromEachLayersFirstAtom) {
  elementconst::init_eleconst("COVALENT");
  // Ties within 0.001 A go to the lighter element; larger differences to the higher atom.
  substrate tie = column_slab({{"Si", 10.0005}, {"O", 10.0}});
  type_substrate::sort_substrate(tie);
  EXPECT_EQ(tie.ele, (std::vector<std::string>{"O", "Si"}));
  substrate apart = column_slab({{"O", 10.0}, {"Si", 10.002}});
  type_substrate::sort_substrate(apart);
  EXPECT_EQ(apart.ele, (std::vector<std::string>{"Si", "O"}));

  // Sorted, the heights are 10.0, 9.8, 9.4, 9.3, 8.0 and 7.0. With the default tolerance of 0.5
  // they form four layers. Measured from its neighbour 9.8, the atom at 9.4 would still join the
  // first layer; measured from the layer's first atom it does not.
  substrate whole = column_slab({{"Si", 9.3}, {"Si", 10.0}, {"Si", 8.0}, {"Si", 9.8}, {"Si", 9.4}, {"Si", 7.0}});
  type_substrate::sort_substrate(whole);
  type_surfgin::surfgin set;
  set.slab_num_layers = 2;
  set.num_relaxed_layers = 1;
  substrate layered;
  type_substrate::multi_substrate(set, whole, layered);
  ASSERT_EQ(layered.ele.size(), 4u);  // {10.0, 9.8} and {9.4, 9.3}: 9.4 is 0.6 below 10.0
  EXPECT_EQ(whole.num_relaxed_atoms, 2);
  // The marks are set on the uncut slab: 1 for the atoms of the relaxed layers, 2 for all below
  // them, including those that are not copied into the layered slab.
  EXPECT_EQ(whole.subpos_type, (std::vector<int>{1, 1, 2, 2, 2, 2}));
  std::array<double, 6> par{};
  base::Mat3 lat = layered.lattice;
  xtools::lat2mat(par, lat, 2);
  // The new cell is as high as the kept atoms, 10.0 - 9.3 = 0.7, plus the default vacuum of 20.
  EXPECT_NEAR(par[2], 0.7 + 20.0, 1e-9);
  // The lowest kept atom is placed 5 above the bottom of the new cell.
  EXPECT_NEAR(layered.sub_pos[3][2], 5.0 / 20.7, 1e-12);

  set.slab_num_layers = 3;
  // More relaxed layers than layers: the number is cut to three with a warning, so the five atoms
  // of the three layers get mark 1 and the one at 7.0 gets 2.
  set.num_relaxed_layers = 6;
  substrate all;
  const std::string warn = captured([&] { type_substrate::multi_substrate(set, whole, all); });
  EXPECT_EQ(warn, "WARN: one of the relaxed layers is bigger than total layers, will set relax_layer to layer.\n");
  EXPECT_EQ(whole.subpos_type, (std::vector<int>{1, 1, 1, 1, 1, 2}));

  set.slab_num_layers = 4;  // the atom at 7.0 is the last: no atoms below a fourth layer
  int status = 0;
  const std::string msg = stop_text([&] { type_substrate::multi_substrate(set, whole, all); }, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(msg.find("SLAB_NUM_LAYERS"), std::string::npos) << msg;
}

// Checks the two in-plane vectors that find_uv chooses for a plane, together with the angle
// between them, and that uv_text reports the same vectors.
TEST(SubstrateBuilder, InPlaneCellsOfCubicAndHexagonalPlanes) {
  testing_support::TempDir dir;
  struct Case {
    std::array<double, 6> par;
    std::array<int, 3> hkl;
    std::array<int, 3> u, v;
    double gamma_deg;
  };
  const double r = M_PI / 180;
  // Both vectors must lie in the plane. For (1, 1, 0) the products with (0, 0, -1) and (-1, 1, 0)
  // are zero, and u x v is (1, 1, 0) again, so the pair is right-handed about the plane's indices.
  const std::vector<Case> cases = {
      {{4, 4, 4, 90 * r, 90 * r, 90 * r}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 90},
      {{4, 4, 4, 90 * r, 90 * r, 90 * r}, {1, 1, 0}, {0, 0, -1}, {-1, 1, 0}, 90},
      {{3, 3, 5, 90 * r, 90 * r, 120 * r}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 120},
  };
  for (const auto& c : cases) {
    // find_uv takes its input from these shared variables, not from arguments. Every case sets all
    // of them, because the values of the case before are still in place.
    sur_share::cell_a = c.par[0];
    sur_share::cell_b = c.par[1];
    sur_share::cell_c = c.par[2];
    sur_share::cell_alpha = c.par[3];
    sur_share::cell_beta = c.par[4];
    sur_share::cell_gamma = c.par[5];
    sur_share::miller_index = c.hkl;
    // Here captured only keeps the printed text out of the test log.
    captured([] { type_substrate::find_uv(1); });
    EXPECT_EQ(sur_share::u_crystal_base, c.u);
    EXPECT_EQ(sur_share::v_crystal_base, c.v);
    EXPECT_NEAR(sur_share::angle_gamma / r, c.gamma_deg, 1e-9);
    std::istringstream uv(type_substrate::uv_text(1));
    // The extra parentheses around the first iterator are required; without them the line declares
    // a function instead of a vector.
    std::vector<double> vals((std::istream_iterator<double>(uv)), std::istream_iterator<double>());
    ASSERT_EQ(vals.size(), 6u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(vals[static_cast<size_t>(i)], c.u[static_cast<size_t>(i)]);
      EXPECT_EQ(vals[static_cast<size_t>(3 + i)], c.v[static_cast<size_t>(i)]);
    }
  }
  // Indices of all zero name no plane and must stop; the cell left over from the last case is
  // valid, so the indices are the only cause.
  sur_share::miller_index = {0, 0, 0};
  int status = 0;
  const std::string msg = stop_text([] { captured([] { type_substrate::find_uv(1); }); }, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(msg.find("MILLER_INDEX"), std::string::npos) << msg;
}

// Covers the small steps around a cut: the reflection for negative indices, the relaxation flags
// in the written file, the plain CIF file, and the labels of hydrogens with a fractional charge.
TEST(SubstrateBuilder, ReflectionWritersAndHydrogenLabels) {
  // Four-index input with negative components reflects within the occupied range; i is not used.
  const std::vector<std::pair<std::array<int, 4>, base::Vec3>> reflect = {
      {{0, 0, 0, 0}, {0.1, 0.2, 0.3}}, {{1, 1, -2, 1}, {0.1, 0.2, 0.3}}, {{0, 0, 0, -1}, {0.1, 0.2, 0.5}},
      {{-1, 0, 1, 0}, {0.4, 0.2, 0.3}}, {{0, -1, 1, 0}, {0.1, 0.3, 0.3}}};
  for (const auto& [m4, first] : reflect) {
    substrate s;
    // The two atoms span 0.1 to 0.4, 0.2 to 0.3 and 0.3 to 0.5. A negative first index sends the
    // first coordinate to 0.1 + 0.4 - 0.1 = 0.4, and a negative last one sends the third from 0.3
    // to 0.5. The first atom alone is compared.
    s.sub_pos = {{0.1, 0.2, 0.3}, {0.4, 0.3, 0.5}};
    type_surfgin::surfgin set;
    set.miller4 = m4;
    type_substrate::minus_miller(set, s);
    EXPECT_EQ(s.sub_pos[0], first);
  }
  testing_support::TempDir dir;
  substrate s = column_slab({{"Si", 10}, {"O", 9}, {"H", 8}});
  // The first number is the count of relaxed atoms asked for, the second the count of free atoms
  // in the file: ten are asked of a slab of three, and all three come out free.
  for (const auto& [n, want] : std::vector<std::pair<int, int>>{{0, 0}, {2, 2}, {10, 3}}) {
    s.num_relaxed_atoms = n;
    type_substrate::surf_substrate(s, "surf.cif");
    type_subs::subs_type sub;
    bool ok = false;
    type_subs::read_subs(sub, "surf.cif", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::count(sub.relaxed.begin(), sub.relaxed.end(), true), want);
    EXPECT_EQ(sub.subele.size(), 3u);
  }
  type_substrate::cif_substrate(s, "  plain.cif ");
  EXPECT_EQ(dir.read("plain.cif").rfind("data_substrate", 0), 0u);
  // The quarter steps have labels of their own, apart from 0.25, whose label is also the one given
  // to 0.3, a value that fits no step.
  for (const auto& [q, label] : std::vector<std::pair<double, std::string>>{
           {0.25, "H_s"}, {0.5, "H.5"}, {0.75, "H.75"}, {1.0, "H"}, {1.25, "H1.25"}, {1.5, "H1.5"}, {0.3, "H_s"}}) {
    EXPECT_EQ(type_substrate::hydrogen_label(q), label) << q;
    // A label is of use only if the symbol lookup knows it, so each must give a positive atomic
    // number.
    EXPECT_GT(xtools::atomic_symbol2number(label), 0) << label;
  }
}

// Cuts the same oblique crystal twice, the second time with the cell turned in space, and expects
// the same slab both times. It also checks that the shared work arrays are empty after a cut, so
// nothing carries over to the next.
TEST(SubstrateBuilder, CutIgnoresTheBulkOrientationAndLeavesNoCutState) {
  testing_support::TempDir dir;
  type_surfgin::surfgin set;
  // Space group 1 adds no atoms, so the bulk cell holds just the two listed; the estimate of the
  // atom count at the end uses that.
  set.bulk.spg = 1;
  xtools::lat2mat(std::array<double, 6>{3.0, 4.0, 5.0, 80 * M_PI / 180, 95 * M_PI / 180, 105 * M_PI / 180},
                  set.bulk.lat, 1);
  set.bulk.ele = {"Si", "O"};
  set.bulk.pos = {{0, 0, 0}, {0.3, 0.4, 0.2}};
  set.miller_index = {1, 1, 0};
  set.slab_total_thick = 12.0;
  substrate first;
  captured([&] { type_substrate::build_substrate(set, first, 1); });
  EXPECT_FALSE(first.ele.empty());
  EXPECT_TRUE(sur_share::atoms_position.empty() && sur_share::atoms_position_suppercell.empty() &&
              sur_share::atoms_position_slab.empty() && sur_share::element_name.empty() &&
              sur_share::element_name_expanded.empty() && sur_share::element_name_slab.empty());
  // The same cell turned about an arbitrary axis: same slab.
  const double t = 0.7, c = std::cos(t), sn = std::sin(t);
  // A turn by 0.7 radians about z followed by one about x with cosine 0.6 and sine of size 0.8. As
  // 0.36 + 0.64 = 1 the matrix is a proper rotation and leaves lengths and angles alone.
  const base::Mat3 rot{{{c, -sn, 0}, {sn * 0.6, c * 0.6, 0.8}, {-sn * 0.8, -c * 0.8, 0.6}}};
  // The cell vectors are columns, so multiplying from the left turns each of them.
  set.bulk.lat = base::matmul(rot, set.bulk.lat);
  substrate second;
  captured([&] { type_substrate::build_substrate(set, second, 1); });
  // Must hold before the loop, which walks both slabs with one index and would pair unlike atoms
  // if the order differed.
  ASSERT_EQ(first.ele, second.ele);
  for (size_t i = 0; i < first.sub_pos.size(); ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(first.sub_pos[i][static_cast<size_t>(k)], second.sub_pos[i][static_cast<size_t>(k)], 1e-9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(first.lattice[static_cast<size_t>(i)][static_cast<size_t>(j)],
                  second.lattice[static_cast<size_t>(i)][static_cast<size_t>(j)], 1e-9);
  // The slab holds whole bulk cells: its volume over the bulk's, times the atoms per cell.
  const double vb = std::abs(base::dot(base::Vec3{set.bulk.lat[0][0], set.bulk.lat[1][0], set.bulk.lat[2][0]},
                                       base::cross(base::Vec3{set.bulk.lat[0][1], set.bulk.lat[1][1], set.bulk.lat[2][1]},
                                                   base::Vec3{set.bulk.lat[0][2], set.bulk.lat[1][2], set.bulk.lat[2][2]})));
  // The product of the diagonal equals the volume only while the slab's lattice matrix is
  // triangular.
  const double vs = first.lattice[0][0] * first.lattice[1][1] * first.lattice[2][2];
  // The margin of two atoms is one bulk cell's content.
  EXPECT_NEAR(static_cast<double>(first.ele.size()), 2.0 * vs / vb, 2.0);
}

}  // namespace
