// The adsorption reader: SUB.dat, MOL_ad, the supercell, the species list and
// the merged atom list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "adsorption/adsorption.h"
#include "adsorption/adsorption_input.h"
#include "ads_fixture.h"
#include "support/run_program.h"

using ads_test::input_dat;
using ads_test::kCu100;
using ads_test::read_adsorption;
using testing_support::TempDir;
namespace ai = adsor_info;

namespace {

const char* const kOneAl = "@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nAl 1\n@End\n";

}  // namespace

// Every input fault stops with status 1 and a message naming the file and
// line, or the key.
TEST(Readcpos, InputFaultsStopNamingWhere) {
  struct Case {
    const char* what;
    std::string extra, sub, mol, expect;
  };
  const std::string cu = kCu100;
  const std::string two_points = cu + "points\n1\n0.5 0.5 0.5\n";
  const std::vector<Case> cases = {
      {"missing SUB.dat", kOneAl, "", "", "\n 'SUB.dat' file doesn't exist\n"},
      {"file ends early", kOneAl, "Cu\n1.0\n 2.55 0 0\n 0 2.55 0\n 0 0 20\nCu\n4\nDirect\n 0 0 0\n", "",
       "'SUB.dat' line 10: the file ends"},
      {"unreadable value", kOneAl, "Cu\nabc\n", "", "'SUB.dat' line 2: cannot read the scale factor"},
      {"unknown substrate symbol", kOneAl, "x\n1.0\n 2 0 0\n 0 2 0\n 0 0 9\nXx\n1\nDirect\n 0 0 0\n", "",
       "'SUB.dat' line 6: unknown element symbol 'Xx'"},
      {"eleven substrate species", kOneAl,
       "x\n1.0\n 2 0 0\n 0 2 0\n 0 0 9\nH He Li Be B C N O F Ne Na\n", "", "1 to 10 species"},
      {"H2O names no element", "@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nH2O 1 2\n@End\n", cu, "H2O\n1\n0 0 0\n",
       "unknown element 'H2O'"},
      {"repeated symbol in a molecule", "@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nC-C 1 2\n@End\n", cu,
       "CC\n1 1\n0 0 0\n1.2 0 0\n", "names 'C' twice"},
      {"missing MOL_ad", "@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nC-O 1 2\n@End\n", cu, "",
       "\n 'MOL_ad' file doesn't exist\n"},
      {"style-2 type without a point", "AdsorptionStyle = 2\nNumberOfTypeAtom = 2\n@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nAl 1\nCu 1\n@End\n", cu + "points\n1 0\n0.5 0.5 0.5\n", "",
       "adsorbate type 2 has adsorbates but no adsorption point"},
      {"determinant 0", "@SuperCell\n1 1\n1 1\n@End\n@Adatoms\nAl 1\n@End\n", cu, "", "'@SuperCell'"},
      {"symmetry 3", "AdsorptionSymmetry = 3\n" + std::string(kOneAl), cu, "", "'AdsorptionSymmetry'"},
      {"style 7", "AdsorptionStyle = 7\n" + std::string(kOneAl), cu, "", "'AdsorptionStyle'"},
      {"style 0", "AdsorptionStyle = 0\n" + std::string(kOneAl), cu, "", "'AdsorptionStyle'"},
      {"style -1", "AdsorptionStyle = -1\n" + std::string(kOneAl), cu, "", "'AdsorptionStyle'"},
      {"zero supercell given", "@SuperCell\n0 0\n0 0\n@End\n@Adatoms\nAl 1\n@End\n", cu, "", "'@SuperCell'"},
      {"height window reversed", "RangeOfZAxis = 1.7 1.2\n" + std::string(kOneAl), cu, "", "'RangeOfZAxis'"},
      {"height window past the vacuum", "RangeOfZAxis = 1e9 1e10\n" + std::string(kOneAl), cu, "",
       "'RangeOfZAxis'"},
      // Cu(100) leaves 14.6 A of vacuum: 8 A on both faces do not fit.
      {"both faces past the vacuum", "BothSide = T\nRangeOfZAxis = 7 8\n@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nAl 1 1\n@End\n",
       cu, "", "'RangeOfZAxis'"},
      {"100000 adatoms", "@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nAl 100000\n@End\n", cu, "", "'@Adatoms'"},
      {"million-cell supercell", "@SuperCell\n1000 0\n0 1000\n@End\n@Adatoms\nAl 1\n@End\n", cu, "",
       "'@SuperCell'"},
      // Its negation has no int; the determinant (-1) alone would pass.
      {"most negative entry", "@SuperCell\n-2147483648 -2147483647\n1 1\n@End\n@Adatoms\nAl 1\n@End\n", cu, "",
       "the entries of '@SuperCell' must lie between"},
      {"later row with a kind the first lacks",
       "NumberOfTypeAtom = 2\nBothSide = T\n@SuperCell\n1 0\n0 1\n@End\n@Adatoms\nAl 1 0\nAl-Cu 1 0 2\n@End\n",
       cu, "AlCu\n1 1\n0 0 0\n2.5 0 0\n", "'@Adatoms'"},
      {"infinite coordinate", kOneAl, std::string(kCu100).replace(std::string(kCu100).find(" 0 0 0.14025"), 12, " inf 0 0.14025"),
       "", "'SUB.dat' line 10"},
      {"NaN coordinate", kOneAl, std::string(kCu100).replace(std::string(kCu100).find(" 0 0 0.14025"), 12, " 0 nan 0.14025"),
       "", "'SUB.dat' line 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    if (!c.sub.empty()) files.push_back({"SUB.dat", c.sub});
    if (!c.mol.empty()) files.push_back({"MOL_ad", c.mol});
    std::string extra = c.extra;
    if (extra.find("NumberOfTypeAtom") == std::string::npos) extra = "NumberOfTypeAtom = 1\n" + extra;
    const auto o = read_adsorption(dir, input_dat(extra), files);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.stop_text.rfind("+---", 0), 0u) << o.stop_text;
    EXPECT_NE(o.stop_text.find(c.expect), std::string::npos) << o.stop_text;
  }
}

// White space at the end of a line is white space (a blank and a tab after the
// element symbol), and a CR alone ends a line as LF and CRLF do: each spelling
// of the same substrate reads as the plain one.
TEST(Readcpos, LineEndsAndTrailingWhiteSpaceReadAsThePlainFile) {
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  const std::string plain = kCu100;
  const struct {
    const char* what;
    std::string sub;
  } cases[] = {
      {"plain", plain},
      {"blank and tab after the symbol", replaced(plain, "\nCu\n", "\nCu \t\n")},
      {"CR alone", replaced(plain, "\n", "\r")},
      {"CRLF", replaced(plain, "\n", "\r\n")},
      {"CR alone and a tab", replaced(replaced(plain, "\nCu\n", "\nCu\t\n"), "\n", "\r")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto o = read_adsorption(dir, input_dat("NumberOfTypeAtom = 1\n" + std::string(kOneAl)), {{"SUB.dat", c.sub}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(ai::sub_ele_size, 1);
    EXPECT_EQ(ai::sub_pos.size(), 4u);
    EXPECT_EQ(ai::sub_pos[3], (base::Vec3{0.0, 0.0, 0.32075}));
    EXPECT_EQ(inputmodule::t_input_paras.element_name, (std::vector<std::string>{"Cu", "Al"}));
  }
}

// The species list, the merged atom list and the adsorbate list.
TEST(Readcpos, SpeciesAndMergedAtomList) {
  const std::string tio = "TiO\n1.0\n 4 0 0\n 0 4 0\n 0 0 20\nTi, O\n1 2\nSelective dynamics\nCartesian\n"
                          " 0 0 0.1 T T F\n 0.5 0 0.1 F F F\n 0 0.5 0.1 T T T\n";
  {
    // No @SuperCell: the file's cell; single-atom O joins the substrate O.
    TempDir dir;
    const auto o = read_adsorption(
        dir, input_dat("NumberOfTypeAtom = 2\n@Adatoms\nO 1\nH 1\n@End\n"), {{"SUB.dat", tio}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const auto& p = inputmodule::t_input_paras;
    EXPECT_EQ(p.number_of_species, 3);
    EXPECT_EQ(p.element_name, (std::vector<std::string>{"Ti", "O", "H"}));
    EXPECT_EQ(p.number_elements, (std::vector<int>{1, 3, 1}));
    EXPECT_EQ(p.element_index, (std::vector<int>{22, 8, 1}));
    EXPECT_EQ(ai::slatmatrix[0][0], 4.0);
    ASSERT_EQ(ai::sub_pos.size(), 3u);
    EXPECT_EQ(ai::sub_pos[1], (base::Vec3{0.5, 0.0, 0.1}));  // selective flags skipped, read as fractional
    EXPECT_EQ(ai::sub_tauindex, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ai::ad_tauindex(0, 0), 3);  // the O adatom after the substrate O
    EXPECT_EQ(ai::ad_tauindex(0, 1), 4);
    // Default distances 0.8 (r_i + r_j) from covalent radii.
    EXPECT_NEAR(ai::ad_lenth(0, 1), 0.8 * (0.73 + 0.32), 0.05);
  }
  {
    // A C-O molecule (one C, two O) three times on Cu; BothSide with (1, 2).
    TempDir dir;
    const auto o = read_adsorption(
        dir, input_dat("NumberOfTypeAtom = 1\nBothSide = T\n@Adatoms\nC-O 1 2 2\n@End\n"),
        {{"SUB.dat", kCu100}, {"MOL_ad", "CO_1.5_x\n1 2\n1 0 0\n1 0 1.2\n1 0 -1.2\n"}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const auto& p = inputmodule::t_input_paras;
    EXPECT_EQ(p.element_name, (std::vector<std::string>{"Cu", "C", "O"}));
    EXPECT_EQ(p.number_elements, (std::vector<int>{4, 3, 6}));
    EXPECT_EQ(ai::ad_id, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(ai::raatom, (std::vector<int>{3}));
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(ai::ad_tauindex(0, j), 4 + j);
      EXPECT_EQ(ai::ad_tauindex(1, j), 7 + 2 * j);
      EXPECT_EQ(ai::ad_tauindex(2, j), 8 + 2 * j);
    }
    // The molecule is shifted by its first atom; the radius comes from the header.
    EXPECT_EQ(ai::mol_car(0, 0, 0), 0.0);
    EXPECT_EQ(ai::mol_car(2, 1, 0), 1.2);
    const double r_cu = ai::adatomdis(0, 0) / (2.0 * 0.800000011920929);
    EXPECT_NEAR(ai::adatomdis(0, 1), 0.800000011920929 * (r_cu + 1.5), 1e-12);
  }
  {
    // A type with count 0 adds no species; both faces counted per type.
    TempDir dir;
    const auto o = read_adsorption(
        dir, input_dat("NumberOfTypeAtom = 2\nBothSide = T\n@Adatoms\nAl 1 2\nH 0 1\n@End\n"), {{"SUB.dat", kCu100}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(ai::raatom, (std::vector<int>{3, 1}));
    EXPECT_EQ(ai::ad_id, (std::vector<int>{0, 0, 0, 1}));
    TempDir dir2;
    const auto o2 = read_adsorption(dir2, input_dat("NumberOfTypeAtom = 2\n@Adatoms\nAl 1\nH 0\n@End\n"),
                                    {{"SUB.dat", kCu100}});
    ASSERT_EQ(o2.status, -1) << o2.stop_text;
    EXPECT_EQ(inputmodule::t_input_paras.element_name, (std::vector<std::string>{"Cu", "Al"}));
  }
}

// Style-2 points: wrapped, D images each, distances with the in-plane and c images.
TEST(Readcpos, AdsorptionPointsOfTheSupercell) {
  TempDir dir;
  const std::string sub = std::string(kCu100) + "label\n2\n0.3 1.2 -0.1\n0.5 0.5 0.45\n";
  const auto o = read_adsorption(
      dir, input_dat("AdsorptionStyle = 2\nNumberOfTypeAtom = 1\n@SuperCell\n2 0\n0 2\n@End\n@Adatoms\nAl 1\n@End\n"),
      {{"SUB.dat", sub}});
  ASSERT_EQ(o.status, -1) << o.stop_text;
  ASSERT_EQ(ai::adpointpos.size(), 8u);
  EXPECT_EQ(ai::pointnumber, (std::vector<int>{8}));
  // (0.3, 0.2, 0.9) and its images in the 2x2 cell, in order.
  EXPECT_NEAR(ai::adpointpos[0][0], 0.15, 1e-12);
  EXPECT_NEAR(ai::adpointpos[0][1], 0.1, 1e-12);
  EXPECT_NEAR(ai::adpointpos[1][1], 0.6, 1e-12);
  EXPECT_NEAR(ai::adpointpos[2][0], 0.65, 1e-12);
  EXPECT_NEAR(ai::adpointpos[0][2], 0.9, 1e-12);
  EXPECT_EQ(ai::sub_num, (std::vector<int>{16}));
  for (int p = 0; p < 8; ++p) EXPECT_EQ(ai::neiposlen(p, p), 0.0);
  // Points 0.45 and 0.9 in z with c = 20: 9 angstrom apart directly.
  EXPECT_GT(ai::neiposlen(0, 4), 8.9);
}

// Supercells of a hexagonal two-layer slab (ASE's fcc111 cell at 60 degrees)
// against ASE's make_supercell (same atoms) and spglib (same slab space group,
// D N atoms).
TEST(Readcpos, SupercellsAgreeWithAse) {
  TempDir dir;
  const char* const kScript = R"PY(
import sys, numpy as np
from ase.build import fcc111, make_supercell
from ase.io import read
import spglib
slab = fcc111('Cu', size=(1, 1, 2), a=3.61, vacuum=6.0)
with open('SUB.dat', 'w') as o:
    o.write('Cu(111)\n1.0\n')
    for v in slab.cell.array: o.write(' %.12f %.12f %.12f\n' % tuple(v))
    o.write('Cu\n%d\nDirect\n' % len(slab))
    for p in slab.get_scaled_positions(): o.write(' %.12f %.12f %.12f\n' % tuple(p))
if sys.argv[1] == 'write': sys.exit(0)
k = [int(x) for x in sys.argv[2:6]]
P = np.array([[k[0], k[1], 0], [k[2], k[3], 0], [0, 0, 1]])
ref = make_supercell(slab, P)
ours = read('super.vasp', format='vasp')
assert np.allclose(ours.cell.array, ref.cell.array, atol=1e-8), (ours.cell, ref.cell)
assert len(ours) == abs(round(np.linalg.det(P))) * len(slab), len(ours)
d = ours.get_scaled_positions()[:, None, :] - ref.get_scaled_positions()[None, :, :]
d[:, :, :2] -= np.round(d[:, :, :2])
match = np.all(np.abs(d) < 1e-6, axis=2)
assert match.any(axis=1).all() and match.any(axis=0).all(), 'atoms differ'
sg = lambda a: spglib.get_spacegroup((a.cell.array, a.get_scaled_positions(), a.numbers), symprec=1e-4)
assert sg(ours) == sg(slab), (sg(ours), sg(slab))
print('ok', len(ours), sg(ours))
)PY";
  dir.write("check.py", kScript);
  const std::string py = "PATH=/usr/bin:/bin /usr/bin/python3 check.py ";
  ASSERT_EQ(testing_support::run_command(py + "write").status, 0);
  const std::string sub = dir.read("SUB.dat");
  for (const char* k : {"1 0 0 1", "2 0 0 2", "1 1 -1 1", "2 1 -1 1"}) {
    SCOPED_TRACE(k);
    int m[4];
    std::sscanf(k, "%d %d %d %d", &m[0], &m[1], &m[2], &m[3]);
    const auto o = read_adsorption(dir,
                                   input_dat("NumberOfTypeAtom = 1\n@SuperCell\n" + std::to_string(m[0]) + " " +
                                             std::to_string(m[1]) + "\n" + std::to_string(m[2]) + " " +
                                             std::to_string(m[3]) + "\n@End\n@Adatoms\nAl 1\n@End\n"),
                                   {{"SUB.dat", sub}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const int d = std::abs(m[0] * m[3] - m[1] * m[2]);
    ASSERT_EQ(static_cast<int>(ai::sub_pos.size()), 2 * d);
    std::ofstream out("super.vasp");
    out << "super\n1.0\n";
    out.precision(15);
    for (const auto& r : ai::slatmatrix) out << r[0] << ' ' << r[1] << ' ' << r[2] << '\n';
    out << "Cu\n" << ai::sub_pos.size() << "\nDirect\n";
    for (const auto& q : ai::sub_pos) out << q[0] << ' ' << q[1] << ' ' << q[2] << '\n';
    out.close();
    const auto r = testing_support::run_command(py + "check " + k);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(PurifyCharAd, CleansAndCountsGaps) {
  struct Case {
    std::string in, out;
    int gaps;
  };
  const std::vector<Case> cases = {
      {"Ti O", "Ti O", 1},      {"Ti  O", "Ti  O", 1},   {"C,O;H", "C O H", 2}, {"H2O", "H2O", 0},
      {"1.5", "1.5", 0},        {"C O,", "C O ", 2},     {"*C O", " C O", 1},   {"", "", 0},
      {"   ", "   ", 0},        {"C_O-H+N", "C O H N", 3}, {"C\xc3\xa9O", "C  O", 1},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    int g = -1;
    purify_char_ad(t, g, static_cast<int>(t.size()));
    EXPECT_EQ(t, c.out) << c.in;
    EXPECT_EQ(g, c.gaps) << c.in;
  }
}

// Substrate coordinates outside the cell, however far, are moved into it along
// a and b: the supercell then holds exactly one image of every atom per cell,
// the same images as for the coordinate inside the cell.
TEST(Readcpos, FarCoordinatesAreWrappedIntoTheCell) {
  const std::string cu = kCu100;
  const size_t at = cu.find(" 0 0 0.14025");
  const auto substrate = [&](const std::string& extra, const std::string& atom) {
    TempDir dir;
    const std::string sub = std::string(cu).replace(at, 12, atom);
    const auto o = read_adsorption(dir, input_dat("NumberOfTypeAtom = 1\n" + extra + "@Adatoms\nAl 1\n@End\n"),
                                   {{"SUB.dat", sub}});
    EXPECT_EQ(o.status, -1) << atom << o.stop_text;
    return ai::sub_pos;
  };
  for (const std::string cell : {"@SuperCell\n2 0\n0 2\n@End\n", "@SuperCell\n1 1\n-1 1\n@End\n"}) {
    SCOPED_TRACE(cell);
    const int cells = cell.find("2 0") != std::string::npos ? 4 : 2;
    auto inside = substrate(cell, " 0 0 0.14025");
    std::sort(inside.begin(), inside.end());
    for (const std::string atom : {" 10.0 0.0 0.14025", " 1e3 0 0.14025", " 1e9 0 0.14025", " -1e9 0 0.14025",
                                   " 5.0 -3.0 0.14025"}) {
      auto far = substrate(cell, atom);
      ASSERT_EQ(far.size(), static_cast<size_t>(4 * cells)) << atom;
      int total = 0;
      for (int n : ai::sub_num) total += n;
      EXPECT_EQ(total, 4 * cells);
      std::sort(far.begin(), far.end());
      for (size_t k = 0; k < far.size(); ++k)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(far[k][c], inside[k][c], 1e-9) << atom;
    }
    // A fraction outside the cell lands where its periodic image lies.
    for (const auto& a : substrate(cell, " -0.25 1.5 0.14025"))
      for (int c = 0; c < 2; ++c) EXPECT_TRUE(a[c] >= 0.0 && a[c] < 1.0) << a[c];
  }
}

// A supercell given by large skewed entries is the same supercell as a plain
// matrix spanning the same lattice: the same substrate atoms and adsorption
// points modulo the supercell, found in work proportional to its size (large
// entries used to drive the image search for hours). The oracle maps every
// position through Cartesian space into the plain supercell and matches them
// one to one there.
TEST(Readcpos, SkewedSupercellsGiveThePlainSupercellsImages) {
  const std::string sub = std::string(kCu100) + "label\n2\n0.3 0.7 0.45\n0.5 0.0 0.45\n";
  struct Read {
    std::vector<std::array<long double, 3>> cart;
    base::Mat3 cell{};
  };
  const auto read = [&](const std::string& rows) {
    TempDir dir;
    const auto o = read_adsorption(
        dir, input_dat("AdsorptionStyle = 2\nNumberOfTypeAtom = 1\n@SuperCell\n" + rows + "@End\n@Adatoms\nAl 1\n@End\n"),
        {{"SUB.dat", sub}});
    EXPECT_EQ(o.status, -1) << rows << o.stop_text;
    Read r;
    r.cell = ai::slatmatrix;
    for (const auto* list : {&ai::sub_pos, &ai::adpointpos})
      for (const auto& f : *list) {
        std::array<long double, 3> c{};
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j) c[k] += static_cast<long double>(f[j]) * ai::slatmatrix[j][k];
        r.cart.push_back(c);
      }
    return r;
  };
  // In-plane fractions of a Cartesian point in the plain cell, wrapped into [0, 1).
  const auto fractions = [](const base::Mat3& cell, const std::array<long double, 3>& c) {
    const long double a = cell[0][0], b = cell[1][0], cc = cell[0][1], d = cell[1][1];
    const long double det = a * d - b * cc;
    std::array<long double, 3> f{(c[0] * d - c[1] * b) / det, (a * c[1] - cc * c[0]) / det, c[2] / cell[2][2]};
    for (int k = 0; k < 2; ++k) f[k] -= std::floor(f[k]);
    return f;
  };
  const struct {
    const char* skewed;
    const char* plain;
  } cases[] = {
      {"200000 199999\n1 1\n", "1 0\n0 1\n"},
      {"-3 -7\n2 5\n", "1 0\n0 1\n"},
      {"2147483647 2147483646\n1 1\n", "1 0\n0 1\n"},
      {"200000 199998\n1 1\n", "1 1\n-1 1\n"},
      {"1 1\n-2000001 -1999999\n", "1 1\n-1 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skewed);
    const Read skewed = read(c.skewed), plain = read(c.plain);
    ASSERT_EQ(skewed.cart.size(), plain.cart.size());
    std::vector<bool> used(plain.cart.size(), false);
    for (const auto& p : skewed.cart) {
      const auto f = fractions(plain.cell, p);
      bool found = false;
      for (size_t q = 0; q < plain.cart.size() && !found; ++q) {
        if (used[q]) continue;
        const auto g = fractions(plain.cell, plain.cart[q]);
        long double worst = std::fabs(f[2] - g[2]);
        for (int k = 0; k < 2; ++k) {
          const long double e = std::fabs(f[k] - g[k]);
          worst = std::max(worst, std::min(e, 1.0L - e));
        }
        if (worst < 1e-6L) found = used[q] = true;
      }
      EXPECT_TRUE(found) << "no plain image at " << static_cast<double>(f[0]) << " " << static_cast<double>(f[1]);
    }
  }
}
