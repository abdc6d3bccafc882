// The bulk crystal record: CIF reading and expansion to the primitive cell
// checked by spglib, pymatgen and gemmi; POSCAR/DFTB+ readers against ASE;
// placement transforms and bond measures on worked cells.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/bulk/type_crystal.h"
#include "surface/toolkit/xtools.h"
#include "xtools_support.h"
#include "support/quoting.h"

using testing_support::py_quote;

namespace {

using type_crystal::crystal;
// Ends in a slash because callers append a bare fixture name and the extension to it.
const std::string kFix = VELTRIS_SOURCE_DIR "/tests/fixtures/surface/bulk/";

// Runs f and hands back the text of the stop it raises, so a caller can search the message. The
// sentinel at the end matches none of the searched fragments, so a call that returns normally
// fails the caller's check. Any other exception type passes through to the test framework.
std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    return stop.text();
  }
  return "<no stop>";
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a reader opens it. An existing file of that name is overwritten.
void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

// Works in two stages: the loop writes two files per case and appends that case's checks to one
// Python script, then a single run judges all the cases and the printed verdicts are searched.
TEST(BulkCrystal, CifExpansionAgreesWithSpglibAndPymatgen) {
  testing_support::TempDir dir;
  struct Case {
    // The reference is the structure the expanded cell must match. Where it differs from cif, as
    // for corundum_rhombo against corundum_hex, two descriptions must lead to the same crystal;
    // the check of the values read still uses cif itself.
    std::string cif, reference;
    int spg;
    size_t atoms;
  };
  // spg: the group number the record ends with; atoms: spglib's primitive cell.
  const std::vector<Case> cases = {
      {"nacl", "nacl", 225, 2},          {"si_origin1", "si_origin1", 227, 2},
      {"si_origin2_ops", "si_origin1", 227, 2}, {"rutile", "rutile", 136, 6},
      {"p21c", "p21c_ref", 14, 8},           {"corundum_hex", "corundum_hex", 167, 10},
      {"corundum_rhombo", "corundum_hex", 167, 10},
  };
  // The imports stand once, ahead of the per-case blocks. The helper cell() builds the tuple of
  // lattice, fractional positions and atomic numbers that spglib takes.
  std::string py =
      "import ase.io, spglib, warnings\nwarnings.filterwarnings('ignore')\n"
      "from pymatgen.io.cif import CifParser\nfrom pymatgen.core import Structure\n"
      "from pymatgen.analysis.structure_matcher import StructureMatcher\nimport gemmi\n"
      "def cell(a):\n    return (a.cell[:], a.get_scaled_positions(), a.numbers)\n";
  for (const auto& c : cases) {
    crystal x;
    type_crystal::readcif_crystal(x, kFix + c.cif + ".cif");
    EXPECT_EQ(x.spg, c.spg) << c.cif;
    {  // what was read, for gemmi
      // The script relies on this layout: six lines of cell parameters, then one line per atom
      // with its name and three fractions. The stream closes with the inner block, so the file is
      // complete before Python opens it. It is written before the expansion because gemmi sees
      // only the atoms listed in the CIF.
      std::ofstream out(c.cif + ".read");
      std::array<double, 6> par{};
      base::Mat3 m = x.lat;
      // Mode 2 fills par from the matrix: three lengths, then three angles in radians, which are
      // turned into degrees below to compare with the CIF tags.
      xtools::lat2mat(par, m, 2);
      // The script compares fractions to 1e-9. The default six digits would write 1/3 as 0.333333,
      // which is off by 3e-7 and would fail.
      out.precision(10);
      for (int k = 0; k < 6; ++k) out << (k < 3 ? par[k] : par[k] * 180.0 / M_PI) << "\n";
      for (size_t i = 0; i < x.ele.size(); ++i)
        out << x.ele[i] << " " << x.pos[i][0] << " " << x.pos[i][1] << " " << x.pos[i][2] << "\n";
    }
    type_crystal::makep1_crystal(x);
    EXPECT_EQ(x.ele.size(), c.atoms) << c.cif;
    // Site labels such as Si1 are cut to the bare element before the cell is written, so the
    // outside programs see element symbols.
    for (auto& e : x.ele) e = type_crystal::leading_element(e);
    type_crystal::cif_crystal(x, c.cif + "-p1.cif");
    // The written cell must have the reference's space group, as many atoms as spglib's primitive
    // cell of the reference, and a structure pymatgen matches to it. The last part compares the
    // .read file with gemmi's view of the source: lengths and angles to 1e-6, atoms in file order
    // by name and to 1e-9 in position.
    py += "name, ref = '" + c.cif + "', " + py_quote(kFix + c.reference + ".cif") + "\n"
          "src = " + py_quote(kFix + c.cif + ".cif") + "\n"
          "a = ase.io.read(name + '-p1.cif')\nr = ase.io.read(ref)\n"
          "g1, g2 = spglib.get_symmetry_dataset(cell(a), 1e-3)['number'], spglib.get_symmetry_dataset(cell(r), 1e-3)['number']\n"
          "n = len(spglib.find_primitive(cell(r), 1e-3)[2])\n"
          "s = CifParser(ref).get_structures(primitive=True)[0]\n"
          "fit = StructureMatcher().fit(s, Structure.from_file(name + '-p1.cif'))\n"
          "print(name, 'group', g1 == g2, 'count', len(a) == n, 'match', fit)\n"
          "b = gemmi.cif.read(src).sole_block()\n"
          "got = open(name + '.read').read().split('\\n')\n"
          "cellok = all(abs(float(got[k]) - gemmi.cif.as_number(b.find_value(t))) < 1e-6 for k, t in enumerate("
          "['_cell_length_a','_cell_length_b','_cell_length_c','_cell_angle_alpha','_cell_angle_beta','_cell_angle_gamma']))\n"
          "lab = '_atom_site_type_symbol' if b.find_values('_atom_site_type_symbol') else '_atom_site_label'\n"
          "t = b.find([lab, '_atom_site_fract_x', '_atom_site_fract_y', '_atom_site_fract_z'])\n"
          "rows = [g.split() for g in got[6:] if g]\n"
          "atoms = len(rows) == len(t) and all(r[0] == row[0] and all(abs(float(r[k]) - gemmi.cif.as_number(row[k])) < 1e-9 "
          "for k in (1, 2, 3)) for r, row in zip(rows, t))\n"
          "print(name, 'read', cellok and atoms)\n";
  }
  const auto run = surface_testing::python(py);
  // A script that dies part way leaves the later verdict lines out, so those cases fail here too;
  // the full output is shown as the reason.
  for (const auto& c : cases) {
    EXPECT_NE(run.out.find(c.cif + " group True count True match True"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.cif + " read True"), std::string::npos) << run.out;
  }
}

TEST(BulkCrystal, CifReaderTokensNumbersAndGroups) {
  testing_support::TempDir dir;
  // The length 5.0(3) carries a standard uncertainty in parentheses, which the reader must drop to
  // get 5.0. The x coordinate 0.1(2) below tests the same for atoms.
  const std::string cell =
      "_cell_length_a 5.0(3)\n_cell_length_b 6\n_cell_length_c 7\n_cell_angle_alpha 90\n"
      "_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  const std::string atoms = "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                            "Si1 0.1(2) 0.2 0.3\n";
  struct Case {
    std::string head;
    // The entry value is the group number the record holds before reading, spg the one it must
    // hold afterwards.
    int entry, spg;
  };
  // The rows cover a symbol without spaces, a number that outranks the symbol (62 wins over P
  // 21/c, which is 14), the newer tag names, and a value placed on the line after its tag. With no
  // group in the file an entry of 33 survives, while 0 becomes 1.
  const std::vector<Case> cases = {
      {"_symmetry_space_group_name_H-M P21/c\n", 0, 14},
      {"_symmetry_space_group_name_H-M 'P 21/c'\n_symmetry_Int_Tables_number 62\n", 0, 62},
      {"_space_group_name_H-M_alt 'P n m a'\n", 0, 62},
      {"_space_group_IT_number\n 19\n", 0, 19},
      {"", 33, 33},  // nothing given: the record's group stays
      {"", 0, 1},
  };
  for (const auto& c : cases) {
    write("a.cif", "data_a\n" + c.head + cell + atoms);
    crystal x;
    x.spg = c.entry;
    // The blanks around the name must be trimmed, or the file would not be found.
    type_crystal::readcif_crystal(x, " a.cif ");
    EXPECT_EQ(x.spg, c.spg) << c.head;
    // A fatal check, since the lines after it index the first atom.
    ASSERT_EQ(x.ele.size(), 1u);
    EXPECT_EQ(x.ele[0], "Si1");
    EXPECT_DOUBLE_EQ(x.pos[0][0], 0.1);
    EXPECT_NEAR(x.lat[0][0], 5.0, 1e-12);
  }
  // Broken files stop with the file and the tag named.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"_symmetry_space_group_name_H-M 'Q 9'\n" + cell + atoms, "'Q 9'"},
      {"_symmetry_Int_Tables_number 300\n" + cell + atoms, "space group"},
      {"_cell_length_a ?\n" + cell.substr(cell.find('\n') + 1) + atoms, "_cell_length_a"},
      {cell.substr(0, cell.find("_cell_angle_gamma")) + atoms, "_cell_angle_gamma"},
      {cell + "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\nSi 0 0\n", "_atom_site_fract_z"},
      {cell + "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nSi 0 . 0\n",
       "_atom_site_fract_y"},
  };
  // The texts cover an unknown symbol, a number beyond the 230 groups, the CIF placeholders ? and
  // . where a number is needed, a missing tag and a missing loop column. In the ? row the valid
  // length line is cut off first, so the tag occurs once.
  for (const auto& [text, tag] : bad) {
    write("bad.cif", "data_b\n" + text);
    crystal x;
    const std::string msg = stop_text([&] { type_crystal::readcif_crystal(x, "bad.cif"); });
    EXPECT_NE(msg.find("bad.cif"), std::string::npos) << msg;
    EXPECT_NE(msg.find(tag), std::string::npos) << msg;
  }
  // A missing file leaves the record as it was.
  crystal x;
  x.spg = 7;
  x.ele = {"Na"};
  x.pos = {{0.5, 0.5, 0.5}};
  // A file that does not exist yields one printed line and a normal return, unlike a malformed
  // one, which stops the program. The exact text is compared, newline included.
  testing::internal::CaptureStdout();
  type_crystal::readcif_crystal(x, "none.cif");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File does not exist:none.cif\n");
  EXPECT_EQ(x.spg, 7);
  EXPECT_EQ(x.ele.size(), 1u);
}

TEST(BulkCrystal, ExpansionMergesImagesAcrossTheCellBoundary) {
  crystal x;
  x.spg = 1;
  x.lat = base::identity3();
  x.ele = {"Si", "Si", "Si", "Si", "Si_long8"};
  // With unit edges the first two atoms are 0.0006 apart through the x boundary and merge into
  // one. The next two are 0.02 apart the same way and both stay. The last is wrapped to (0.25,
  // 0.5, 0), so five atoms become four and it moves to index 3.
  x.pos = {{0.0004, 0.5, 0.5}, {0.9998, 0.5, 0.5}, {0.01, 0.2, 0.2}, {0.99, 0.2, 0.2}, {1.25, -0.5, 0.0}};
  type_crystal::makep1_crystal(x);
  ASSERT_EQ(x.ele.size(), 4u);
  // This form keeps the full eight-character name, whereas makep1_prim below cuts names to four.
  EXPECT_EQ(x.ele[3], "Si_long8");
  EXPECT_NEAR(x.pos[3][0], 0.25, 1e-12);
  EXPECT_NEAR(x.pos[3][1], 0.5, 1e-12);
  // Names are compared on their first four characters in the primitive form.
  crystal y;
  y.spg = 1;
  y.lat = base::identity3();
  y.ele = {"Ca1_a", "Ca1_b", "Si1", "Si2"};
  y.pos = {{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}};
  // Ca1_a and Ca1_b both shorten to Ca1_ and share a position, so they merge. Si1 and Si2 share
  // one as well but differ within four characters, so both remain.
  type_crystal::makep1_prim(y);
  EXPECT_EQ(y.ele, (std::vector<std::string>{"Ca1_", "Si1", "Si2"}));
  // Rock salt: the face-centred primitive cell with a/2 (0,1,1) type vectors.
  crystal n;
  n.spg = 225;
  xtools::lat2mat(std::array<double, 6>{4, 4, 4, M_PI / 2, M_PI / 2, M_PI / 2}, n.lat, 1);
  n.ele = {"Na", "Cl"};
  n.pos = {{0, 0, 0}, {0.5, 0.5, 0.5}};
  type_crystal::makep1_prim(n);
  ASSERT_EQ(n.ele.size(), 2u);
  // The determinant is 16, a quarter of the cube's 64, as face centring requires. Half the sum of
  // the three vectors is (2, 2, 2), the cube's centre, so Cl keeps the fractions 0.5 in the new
  // cell.
  const base::Mat3 want = {{{0, 2, 2}, {2, 0, 2}, {2, 2, 0}}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(n.lat[i][j], want[i][j], 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n.pos[1][k], 0.5, 1e-12);
  // A digit ends the element part, so O2- gives O, but an underscore does not: H_s comes back
  // whole. A label that starts with a digit has no element part and stops with the label quoted.
  for (const char* label : {"Si1", "O2-", "Cl", "H_s", "Mg12"})
    EXPECT_EQ(type_crystal::leading_element(label), std::string(std::string(label) == "Si1" ? "Si" : std::string(label) == "O2-" ? "O"
                                                                       : std::string(label) == "Mg12" ? "Mg" : label));
  EXPECT_NE(stop_text([] { type_crystal::leading_element("1x"); }).find("'1x'"), std::string::npos);
}

TEST(BulkCrystal, PoscarAndDftbReadersAgainstAse) {
  testing_support::TempDir dir;
  // ASE writes one six-atom cell in each layout. v4 has no symbol line, so its species can come
  // only from the title Si_O. The file ref holds the expected numbers.
  const auto run = surface_testing::python(
      "from ase import Atoms\nimport ase.io\nfrom ase.constraints import FixScaled\n"
      "a = Atoms('Si2O4', scaled_positions=[[0,0,0],[.5,.5,.5],[.1,.2,.3],[.4,.5,.6],[.7,.8,.9],[.2,.1,.05]],\n"
      "          cell=[[4,0,0],[1,5,0],[0.5,0.2,6]], pbc=True)\n"
      "ase.io.write('v4', a, format='vasp', direct=True, vasp5=False, label='Si_O')\n"
      "ase.io.write('v5', a, format='vasp', direct=True, vasp5=True, label='Si_O')\n"
      "a.set_constraint(FixScaled(a.cell, 0, [True, False, True]))\n"
      "ase.io.write('sel', a, format='vasp', direct=True, vasp5=True, label='Si_O')\n"
      "ase.io.write('cart', a, format='vasp', direct=False, vasp5=True, label='Si_O')\n"
      "a.set_constraint()\nase.io.write('geo.gen', a, format='gen')\n"
      "open('ref', 'w').write(' '.join('%.10f' % v for v in list(a.cell[:].flatten()) + list(a.get_scaled_positions().flatten()) + list(a.positions.flatten())))\n");
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream ref("ref");
  std::vector<double> r((std::istream_iterator<double>(ref)), std::istream_iterator<double>());
  // Layout of r: nine lattice components vector by vector, 18 fractions from offset 9 and 18
  // Cartesian coordinates from offset 27.
  ASSERT_EQ(r.size(), 9u + 18 + 18);
  for (const std::string f : {"v4", "v5", "sel"}) {
    crystal x;
    // A value other than 1, so the check after reading shows that the reader itself sets the group
    // to 1.
    x.spg = 9;
    bool ok = false;
    type_crystal::readposcar_crystal(x, f, ok);
    ASSERT_TRUE(ok) << f;
    EXPECT_EQ(x.spg, 1);
    EXPECT_EQ(x.ele, (std::vector<std::string>{"Si", "Si", "O", "O", "O", "O"}));
    // The record stores cell vectors as columns: component i of vector v is lat[i][v], while ASE's
    // flattened cell runs row by row.
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.lat[i][v], r[3 * v + i], 1e-8) << f;
    for (size_t k = 0; k < 6; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.pos[k][i], r[9 + 3 * k + i], 1e-8) << f;
  }
  crystal x;
  // Starts as true, so the false after the Cartesian file must come from the reader.
  bool ok = true;
  type_crystal::readposcar_crystal(x, "cart", ok);  // no "Direct" line: layout not recognised
  EXPECT_FALSE(ok);
  type_crystal::readposcar_crystal(x, "missing", ok);
  EXPECT_FALSE(ok);
  type_crystal::readdftb_crystal(x, "geo.gen", ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(x.ele.size(), 6u);
  EXPECT_EQ(x.ele[0], "Si");
  EXPECT_EQ(x.ele[5], "O");
  for (size_t k = 0; k < 6; ++k)  // ASE writes the S (Cartesian) kind; stored as given
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.pos[k][i], r[27 + 3 * k + i], 1e-6);
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.lat[i][v], r[3 * v + i], 1e-8);
}

// Length along the c axis in the cell's own units: the z fraction times the length of c. In a
// tilted cell this is more than the perpendicular height, so it compares directly with the target
// lengths of setz_crystal.
double height(const crystal& c, size_t i) {
  std::array<double, 6> par{};
  base::Mat3 m = c.lat;
  xtools::lat2mat(par, m, 2);
  return c.pos[i][2] * par[2];
}

TEST(BulkCrystal, PlacementTransforms) {
  struct Case {
    double t, H, low, high;
  };
  // The atoms start at 2 and 8 along a c of 20, a span of 6. A target of 10 holds them where they
  // are. A target of 7 moves both down by 1, until the upper one meets the top. A target of 5 is
  // shorter than the span, so c becomes 6 and the atoms run from 0 to 6.
  for (const Case& k : {Case{10, 10, 2, 8}, Case{7, 7, 1, 7}, Case{5, 6, 0, 6}}) {
    crystal c;
    xtools::lat2mat(std::array<double, 6>{3, 4, 20, M_PI / 2, 1.9, 2.0}, c.lat, 1);
    c.ele = {"Si", "Si"};
    c.pos = {{0.1, 1.2, 0.1}, {-0.3, 0.4, 0.4}};
    type_crystal::setz_crystal(c, k.t);
    std::array<double, 6> par{};
    base::Mat3 m = c.lat;
    xtools::lat2mat(par, m, 2);
    EXPECT_NEAR(par[2], k.H, 1e-9);
    EXPECT_NEAR(par[0], 3, 1e-9);
    EXPECT_NEAR(par[4], 1.9, 1e-9);
    EXPECT_NEAR(height(c, 0), k.low, 1e-9);
    EXPECT_NEAR(height(c, 1), k.high, 1e-9);
    // The in-plane fractions are wrapped into the cell, 1.2 to 0.2 and -0.3 to 0.7. The height is
    // not: an atom at the very top keeps the fraction 1.
    EXPECT_NEAR(c.pos[0][1], 0.2, 1e-12);
    EXPECT_NEAR(c.pos[1][0], 0.7, 1e-12);
  }
  crystal c;
  c.lat = base::identity3();
  c.ele = {"Si", "Si"};
  c.pos = {{0.0, 2.0, 0.9}, {0.25, 0.5, 0.25}};
  // The shifted z of the first atom is 0.9 + 0.25 = 1.15, wrapped to 0.15. The second atom's y
  // goes 0.5 - 2 = -1.5 and wraps back to 0.5.
  type_crystal::offset_crystal(c, 1, -2, 0.25);
  EXPECT_NEAR(c.pos[0][2], 0.15, 1e-12);
  EXPECT_NEAR(c.pos[1][1], 0.5, 1e-12);
  // There is no fourth axis, so the call must leave the positions alone.
  type_crystal::mirror_crystal(c, 4);
  EXPECT_NEAR(c.pos[0][2], 0.15, 1e-12);
  c.pos = {{0, 0, 0.0}, {0, 0, 0.25}};
  // Mirroring maps z to 1 - z without wrapping, so 0 becomes exactly 1.0 rather than 0.
  type_crystal::mirror_crystal(c, 3);
  EXPECT_EQ(c.pos[0][2], 1.0);
  EXPECT_EQ(c.pos[1][2], 0.75);
}

TEST(BulkCrystal, BondLengthMeasures) {
  // Must run before the radii are read on the next line.
  elementconst::init_eleconst("COVALENT");
  const double L = 2 * elementconst::ele_radii[13];  // Si
  const double box = 40;
  // Places Si atoms on a line along x, given in length units. The box of 40 keeps periodic images
  // far apart unless a chain reaches close to its end.
  auto make = [&](std::vector<double> xs) {
    crystal c;
    c.lat = {{{box, 0, 0}, {0, box, 0}, {0, 0, box}}};
    for (double x : xs) {
      c.ele.push_back("Si");
      c.pos.push_back({x / box, 0.5, 0.5});
    }
    return c;
  };
  struct Case {
    std::vector<double> xs;
    double want;
  };
  // A bond counts by its distance from the ideal length L, whether stretched (1.3 L gives 0.3 L)
  // or squeezed (0.6 L gives 0.4 L). A pair at 1.6 L is no longer a bond and adds nothing. In the
  // chain of three, the bonds deviate by 0 and 0.3 L, which averages to 0.15 L.
  for (const Case& k : {Case{{1, 1 + L}, 0}, Case{{1, 1 + 1.3 * L}, 0.3 * L}, Case{{1, 1 + 0.6 * L}, 0.4 * L},
                        Case{{1, 1 + 1.6 * L}, 0}, Case{{1, 1 + L, 1 + 2.3 * L}, 0.15 * L}}) {
    double m1 = -1, m2 = -1;
    type_crystal::bond_length_tar_defects(make(k.xs), m1);
    type_crystal::bond_length_tar_crystal(make(k.xs), m2);
    EXPECT_NEAR(m1, k.want, 1e-9);
    EXPECT_NEAR(m2, k.want, 1e-9);
  }
  // Close only across the a boundary: seen with in-plane images only.
  crystal c = make({0.2, box - 0.3 * L + 0.2});
  double m1 = -1, m2 = -1;
  type_crystal::bond_length_tar_defects(c, m1);
  type_crystal::bond_length_tar_crystal(c, m2);
  EXPECT_EQ(m1, 0.0);
  EXPECT_NEAR(m2, 0.7 * L, 1e-9);
}

}  // namespace

namespace {

// Simple cubic cell with atoms spaced evenly along the a edge. With one atom, its neighbours are
// its own periodic images, six of them at distance a.
type_crystal::crystal cube(double a, int atoms_per_edge = 1) {
  type_crystal::crystal c;
  c.lat = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  for (int i = 0; i < atoms_per_edge; ++i) {
    c.ele.push_back("Si");
    c.pos.push_back({double(i) / atoms_per_edge, 0, 0});
  }
  return c;
}

TEST(BulkCrystal, BondStatistics) {
  double cn_sd = -1, len_sd = -1, len_mean = -1;
  type_crystal::bonddev_crystal(cube(2.0), cn_sd, len_sd, len_mean);
  EXPECT_NEAR(cn_sd, 0, 1e-12);
  EXPECT_NEAR(len_mean, 2.0, 1e-12);
  EXPECT_NEAR(len_sd, 0, 1e-6);
  double sd = -1, dev = -1, cn_dev = -1, len_dev = -1;
  // Six neighbours form 15 pairs, 12 at 90 degrees and 3 at 180. The mean is 108 degrees and the
  // deviation sqrt((12*18^2 + 3*72^2)/15) = 36 degrees, or 0.2 pi.
  type_crystal::bondangledev_crystal(cube(1.8), sd);
  EXPECT_NEAR(sd, 0.2 * M_PI, 1e-9);
  // Measured from the target of 90 degrees instead of the mean, only the three straight pairs
  // count: sqrt(3*(pi/2)^2/15) = pi*sqrt(0.05).
  type_crystal::bondangle_crystal(cube(1.8), dev, M_PI / 2);
  EXPECT_NEAR(dev, M_PI * std::sqrt(0.05), 1e-9);
  // Six neighbours against a target of 4 give 2, and the bond length equals its target.
  type_crystal::bondtar_crystal(cube(1.8), cn_dev, 4, len_dev, 1.8);
  EXPECT_NEAR(cn_dev, 2, 1e-12);
  EXPECT_NEAR(len_dev, 0, 1e-12);
  // A cutoff distance is no neighbour; empty records and no angles give 0.
  type_crystal::bondtar_crystal(cube(1.848), cn_dev, 0, len_dev, 1.0);
  EXPECT_EQ(cn_dev, 0.0);
  EXPECT_EQ(len_dev, 0.0);
  type_crystal::bonddev_crystal(type_crystal::crystal{}, cn_sd, len_sd, len_mean);
  EXPECT_EQ(cn_sd + len_sd + len_mean, 0.0);
  type_crystal::bondangle_crystal(cube(10.0), dev, 1.0);
  EXPECT_EQ(dev, 0.0);
  // More than 40 neighbour vectors (a dense chain of 8 atoms along a 1.8 edge).
  type_crystal::bondangledev_crystal(cube(1.8, 8), sd);
  EXPECT_TRUE(std::isfinite(sd));
}

}  // namespace
