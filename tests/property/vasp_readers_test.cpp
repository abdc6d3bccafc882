// The readers of VASP output (DOS gap, eigenvalue gap, band counting, band-edge
// k-points, optical absorption, BoltzTraP mass) on files the VASP stand-in
// writes, checked against pymatgen's band properties and numpy scans of the
// same files, and on small hand-made files for the edge cases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "property/vasp_readers.h"
#include "relax/relax_support.h"
#include "relax/resultfiles.h"
#include "support/result_text.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;
using testing_support::stand_in;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

const char* kPoscar = " VELTRIS_Struct\n1.0\n 5 0 0\n 0 5 0\n 0 0 5\n     2\nDirect\n 0 0 0\n 0.5 0.5 0.5\n";

// Runs one static stage of the VASP stand-in in the working directory.
void fake_stage(const std::string& incar) {
  use_system_python();
  std::ofstream("POSCAR") << kPoscar;
  std::ofstream("INCAR") << "STAGE = test\n" << incar;
  ASSERT_EQ(std::system(stand_in("fake_vasp.py").c_str()), 0);
}

std::vector<double> vasp_numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<double> python(const std::string& script) {
  std::ofstream("oracle.py") << script;
  return vasp_numbers(capture("/usr/bin/python3 oracle.py"));
}

// DOSCAR written from a list of (energy, dos) rows with the given Fermi energy,
// padded with header lines to `total` lines when asked.
void doscar(double ef, const std::vector<std::pair<double, double>>& rows) {
  std::ofstream f("DOSCAR");
  f << "h1\nh2\nh3\nh4\nh5\n 10.0 -10.0 " << rows.size() << " " << ef << " 1.0\n";
  for (const auto& [e, d] : rows) f << e << " " << d << " 0.0\n";
}

// A grid of n rows from e0 in steps of 0.1 whose DOS is zero in (lo, hi).
std::vector<std::pair<double, double>> grid(double e0, int n, double lo, double hi) {
  std::vector<std::pair<double, double>> r;
  for (int k = 0; k < n; ++k) {
    const double e = e0 + 0.1 * k;
    r.push_back({e, (e > lo + 1e-9 && e < hi - 1e-9) ? 0.0 : 1.0});
  }
  return r;
}

// The text of `t` with its 1-based line n replaced, or with `cut`, ending
// after line n.
std::string with_line(const std::string& t, size_t n, const std::string& line, bool cut = false) {
  auto lines = testing_support::lines_of(t);
  std::string out;
  for (size_t k = 0; k < lines.size() && !(cut && k == n); ++k) out += (k + 1 == n && !cut ? line : lines[k]) + "\n";
  return out;
}

class Readers : public ::testing::Test {
 protected:
  void SetUp() override { vasp_readers::reset_kpoints(); }
  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(Readers, GapsAndEdgesAgreeWithPymatgenAndNumpy) {
  const std::vector<double> gaps = {0.5, 2.0, 3.45};
  const std::vector<std::string> sub = {"g0", "g1", "g2"};
  for (size_t g = 0; g < gaps.size(); ++g) {
    fs::create_directory(sub[g]);
    fs::current_path(sub[g]);
    fake_stage("GAP = " + std::to_string(gaps[g]) + "\n");
    fs::current_path("..");
  }
  // pymatgen's gap, cbm, vbm; numpy's DOS gap from the first grid point at or
  // above the Fermi energy; the smallest direct gap over the k-points.
  const auto all = python(
      "import numpy as np\nfrom pymatgen.io.vasp.outputs import Eigenval\n"
      "from pymatgen.electronic_structure.core import Spin\n"
      "for k in range(3):\n"
      "  ev = Eigenval('g%d/EIGENVAL' % k)\n"
      "  g, cbm, vbm, _ = ev.eigenvalue_band_properties\n"
      "  l = open('g%d/DOSCAR' % k).read().splitlines()\n  ef = float(l[5].split()[3])\n"
      "  d = np.array([[float(x) for x in s.split()[:2]] for s in l[6:]])\n"
      "  i = np.argmax(d[:, 0] >= ef)\n  j = i + 1 + np.argmax(d[i + 1:, 1] != 0)\n"
      "  e = ev.eigenvalues[Spin.up]\n"
      "  print(g, cbm, vbm, d[j, 0] - ef, ef, (e[:, 4, 0] - e[:, 3, 0]).min())\n");
  ASSERT_EQ(all.size(), 18u);
  for (size_t gi_ = 0; gi_ < gaps.size(); ++gi_) {
    SCOPED_TRACE(gaps[gi_]);
    fs::current_path(sub[gi_]);
    const std::vector<double> want(all.begin() + 6 * gi_, all.begin() + 6 * gi_ + 6);
    EXPECT_NEAR(want[0], gaps[gi_], 1e-9);
  double dgap = -1.0, ef = 0.0;
    dos_gap(dgap, ef);
    EXPECT_NEAR(dgap, want[3], 1e-9);
    EXPECT_EQ(ef, want[4]);
    double egap = 0.0;
    eigen2(egap, ef);
    EXPECT_NEAR(egap, want[0], 1e-9);
    // BAND.DAT: the valence maximum at Gamma, the conduction minimum at (1/3, 0, 0).
    const auto k = vasp_numbers(slurp("BAND.DAT"));
    ASSERT_EQ(k.size(), 6u);
    EXPECT_NEAR(k[0], 0.0, 1e-7);
    EXPECT_NEAR(k[3], 1.0 / 3.0, 1e-7);
    double gd = 0, gi = 0, vbm = 0;
    cbvbm(gd, gi, vbm);
    EXPECT_NEAR(gi, want[0], 1e-9);
    EXPECT_NEAR(vbm, want[2], 1e-9);
    EXPECT_NEAR(gd, want[5], 1e-9);
    double u1 = 0, u2 = 0, ov = 0;
    offset_eigen(u1, u2, ov);
    EXPECT_NEAR(ov, want[2], 1e-6);
    fs::current_path("..");
  }
  fake_stage("PLAN = metal\n");
  double dgap = -1.0, ef = 0.0;
  dos_gap(dgap, ef);
  EXPECT_EQ(dgap, 0.0);
}

TEST_F(Readers, DosGapEdgeCases) {
  struct Case {
    const char* what;
    double ef;
    std::vector<std::pair<double, double>> rows;
    double start, want;
  };
  const auto zero_next = [] {  // zero DOS on the first point at Ef, non-zero on the next
    auto r = grid(-5.0, 60, 0.0, 0.0);
    r[50].second = 0.0;
    return r;
  }();
  const Case cases[] = {
      {"gap from 1.0 to 2.0", 1.0, grid(-5.0, 100, 1.0, 2.0), -1, 1.0},
      {"zero at Ef, non-zero next", 0.0, zero_next, -1, 0.1},
      {"four non-zero points: metal", 1.0, grid(-5.0, 100, 9.0, 9.0), -1, 0.0},
      {"file ends inside the zero run", 1.0, grid(-5.0, 70, 1.0, 99.0), -1, 611.0},
      {"Ef above the grid: passes run out", 50.0, grid(-5.0, 60, 0.0, 0.0), -7.0, -7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    doscar(c.ef, c.rows);
    double g = c.start, ef = 0.0;
    dos_gap(g, ef);
    EXPECT_NEAR(g, c.want, 1e-9);
  }
  // 50 lines fail, 51 are scanned.
  for (int n : {44, 45}) {
    doscar(1.0, grid(-5.0, n, 1.0, 2.0));
    double g = -1.0, ef = 0.0;
    dos_gap(g, ef);
    EXPECT_EQ(g, n == 44 ? 611.0 : -1.0) << n + 6 << " lines";
  }
  // An unreadable line 6 keeps the placeholder, and eigen2 then reads nothing
  // (the stand-in's EIGENVAL would give a gap).
  fake_stage("");
  {
    std::ofstream f("DOSCAR");
    f << "1\n2\n3\n4\n5\n10.0 -10.0 oops\n";
    for (int k = 0; k < 60; ++k) f << "0 0 0\n";
  }
  double g = 0.0, ef = 0.0;
  dos_gap(g, ef);
  EXPECT_EQ(g, 611.0);
  EXPECT_EQ(ef, vasp_readers::kFermiPlaceholder);
  double eg = 0.0;
  eigen2(eg, ef);
  EXPECT_EQ(eg, 200.0);
  EXPECT_EQ(vasp_numbers(slurp("BAND.DAT")), std::vector<double>(6, 0.0));
}

TEST_F(Readers, EigenvalueEdgeCases) {
  fake_stage("GAP = 2.0\n");
  // A level exactly at the Fermi energy is the valence maximum.
  double g = 0.0;
  eigen2(g, 1.0);
  EXPECT_NEAR(g, 2.0, 1e-9);
  // Cut inside a k-point block: the failure value, not a partial search.
  const std::string full = slurp("EIGENVAL");
  std::ofstream("EIGENVAL") << full.substr(0, full.find("\n  3.3333") + 40);
  eigen2(g, 1.0);
  EXPECT_EQ(g, 200.0);
  double gd, gi, vbm;
  cbvbm(gd, gi, vbm);  // ends inside the second k-point's bands
  EXPECT_EQ(gd, 100.0);
  EXPECT_EQ(vbm, 100.0);
  // Shorter than 16 lines.
  std::ofstream("EIGENVAL") << "1\n2\n3\n4\n5\n 8 1 8\n";
  eigen2(g, 1.0);
  EXPECT_EQ(g, 200.0);
}

TEST_F(Readers, BandCountingEdgeCases) {
  const auto eigenval = [](int nk, int nb) {
    std::ofstream f("EIGENVAL");
    f << "1\n2\n3\n4\n5\n 48 " << nk << ' ' << nb << '\n';
    for (int k = 0; k < nk; ++k) {
      f << "\n 0.0 0.0 " << 0.1 * k << " 1.0\n";
      for (int b = 1; b <= nb; ++b)
        f << b << ' ' << (b <= 24 ? b * 0.1 + (k == 0 ? 0.02 : 0.0) : b * 0.1 + 1.0 - 0.02 * k) << '\n';
    }
  };
  struct Case {
    const char* nelect;
    int nk, nb;
    double gd, gi, vbm;
  } cases[] = {
      {"48.0000", 1, 30, 1.08, 1.08, 2.42},         // one k-point: direct = indirect
      {"47.0000", 3, 30, 1.06, 1.04, 2.42},         // 23.5 rounds to band 24
      {"48.0000", 3, 24, 100.0, 100.0, 100.0},      // no band above the occupied ones
      {"nothing", 3, 30, 100.0, 100.0, 100.0},      // NELECT unreadable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nelect);
    eigenval(c.nk, c.nb);
    std::ofstream("OUTCAR") << " header\n   NELECT =  " << c.nelect << "  total number of electrons\n";
    double gd, gi, vbm;
    cbvbm(gd, gi, vbm);
    EXPECT_NEAR(gd, c.gd, 1e-9);
    EXPECT_NEAR(gi, c.gi, 1e-9);
    EXPECT_NEAR(vbm, c.vbm, 1e-9);
  }
  // The file ends at a k-point boundary: what was found so far stands.
  eigenval(3, 30);
  const std::string t = slurp("EIGENVAL");
  std::ofstream("EIGENVAL") << t.substr(0, t.find("\n\n 0.0 0.0 0.1")) << "\n";
  std::ofstream("OUTCAR") << "   NELECT =  48.0000\n";
  {
    // Three k-points declared, one held.
    double gd, gi, vbm;
    cbvbm(gd, gi, vbm);
    EXPECT_NEAR(gd, 1.08, 1e-9);
    EXPECT_NEAR(vbm, 2.42, 1e-9);
    EXPECT_EQ(gi, 100.0);
  }
  EXPECT_FALSE(fs::exists("ne.dat"));
}

TEST_F(Readers, BandEdgeKpoints) {
  const std::string mesh = "mesh\n 3\nReciprocal\n 0.0 0.0 0.0 1\n 0.33333333333333 0.0 0.0 6\n 0.5 0.5 0.5 12\n";
  struct Case {
    const char* what;
    std::string band, ibzkpt;
    std::vector<std::vector<double>> rows;  // x y z w
  } cases[] = {
      {"nothing: fallback with the start points", "", "",
       {{0, 0, 0, 1}, {0.5, 0.5, 0.5, 1}}},
      {"kup on the mesh, kdown not", " 0.0 0.0 0.0\n 0.25 0.0 0.0\n", mesh,
       {{0, 0, 0, 1}, {1.0 / 3, 0, 0, 6}, {0.5, 0.5, 0.5, 12}, {0.25, 0, 0, 1}}},
      {"kup = kdown off the mesh", " 0.1 0.2 0.0\n 0.1 0.2 0.0\n", mesh,
       {{0, 0, 0, 1}, {1.0 / 3, 0, 0, 6}, {0.5, 0.5, 0.5, 12}, {0.1, 0.2, 0, 1}}},
      {"both on the mesh, within 0.005", " 0.005 0.0 0.0\n 0.5 0.5 0.5\n", mesh,
       {{0, 0, 0, 1}, {1.0 / 3, 0, 0, 6}, {0.5, 0.5, 0.5, 12}}},
      {"0.02 away is another point", " 0.02 0.0 0.0\n 0.5 0.5 0.5\n", mesh,
       {{0, 0, 0, 1}, {1.0 / 3, 0, 0, 6}, {0.5, 0.5, 0.5, 12}, {0.02, 0, 0, 1}}},
      {"three-line BAND.DAT is ignored", " 0.25 0 0\n 0.25 0 0\n 0 0 0\n", mesh,
       {{0, 0, 0, 1}, {1.0 / 3, 0, 0, 6}, {0.5, 0.5, 0.5, 12}}},
      {"IBZKPT cut short: fallback", " 0.1 0.0 0.0\n 0.1 0.0 0.0\n", "mesh\n 3\nReciprocal\n 0 0 0 1\n",
       {{0.1, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vasp_readers::reset_kpoints();
    fs::remove("BAND.DAT");
    fs::remove("IBZKPT");
    if (!c.band.empty()) std::ofstream("BAND.DAT") << c.band;
    if (!c.ibzkpt.empty()) std::ofstream("IBZKPT") << c.ibzkpt;
    trans_kpoint();
    const auto lines = *relax::read_lines("KPOINTS");
    ASSERT_EQ(lines.size(), 3 + c.rows.size());
    EXPECT_EQ(lines[0], " Automatically generated mesh");
    EXPECT_EQ(std::stoi(lines[1]), static_cast<int>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r) {
      const auto got = vasp_numbers(lines[3 + r]);
      ASSERT_EQ(got.size(), 4u);
      // Eight decimals: 1/3 stays on VASP's own mesh.
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.rows[r][k], 1e-8) << "row " << r + 1;
    }
  }
  // The kept band edges are inherited by a structure without BAND.DAT.
  vasp_readers::reset_kpoints();
  std::ofstream("BAND.DAT") << " 0.1 0.1 0.1\n 0.2 0.2 0.2\n";
  trans_kpoint();
  fs::remove("BAND.DAT");
  fs::remove("IBZKPT");
  trans_kpoint();
  EXPECT_NEAR(vasp_numbers(relax::read_lines("KPOINTS")->at(4))[0], 0.2, 1e-12);
}

TEST_F(Readers, AbsorptionAgreesWithNumpyOverTheTables) {
  // gap 3.2 (single precision) reads nothing.
  double a = -1.0;
  tcoxides(a, static_cast<double>(3.2f));
  EXPECT_EQ(a, 0.0);
  fake_stage("GAP = 1.5\n");
  tcoxides(a, 1.5);
  const auto want = python(
      "import numpy as np\nl = open('OUTCAR').read().splitlines()\n"
      "h = [i for i, s in enumerate(l) if s.split()[:1] == ['frequency']]\n"
      "t = lambda i: np.array([[float(x) for x in s.split()[:4]] for s in l[i + 3:i + 3 + 121]])\n"
      "im, re = t(h[0]), t(h[1])\nm = re[:, 0] <= np.float32(3.2)\n"
      "e1 = re[m, 1:4].mean(axis=1)\ne2 = im[m, 1:4].mean(axis=1)\n"
      "print(im[1, 0] * np.sum(1.1775667667388916 * re[m, 0] * np.sqrt(np.hypot(e1, e2) - e1)))\n");
  ASSERT_EQ(want.size(), 1u);
  EXPECT_GT(a, 0.0);
  EXPECT_NEAR(a, want[0], 1e-9 * want[0]);
  // Tables of unequal length, too few "frequency" lines, a metal: the failure value.
  const std::string outcar = slurp("OUTCAR");
  std::string cut = outcar;
  const size_t second = cut.find(" frequency dependent REAL");
  const size_t row = cut.find("\n   3.200000", second);
  cut.erase(row, cut.find('\n', row + 1) - row);
  std::ofstream("OUTCAR") << cut;
  tcoxides(a, 1.5);
  EXPECT_EQ(a, vasp_readers::kAbsorptionFailure);
  std::ofstream("OUTCAR") << outcar.substr(0, outcar.find("  plasma"));
  tcoxides(a, 1.5);
  EXPECT_EQ(a, vasp_readers::kAbsorptionFailure);
  fake_stage("PLAN = metal\n");
  testing_support::CoutCapture out;
  tcoxides(a, 1.5);
  EXPECT_EQ(a, vasp_readers::kAbsorptionFailure);
  EXPECT_NE(out.text().find("gap1=0"), std::string::npos);
}

TEST_F(Readers, BoltzmannMassFromTheTrace) {
  fake_stage("GAP = 2.0\n");
  fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
  struct Case {
    const char* def;
    int tco_type;
    double want;
  } cases[] = {
      {"MASS = 0.42\n", 2, 0.42},
      {"MASS = 0.42\n", 3, 612.0},                // runs, takes no line
      {"MASS = 0.42\nLINES = 99\n", 2, 612.0},    // 99 lines are not scanned
      {"MASS = 0.42\nLINES = 100\n", 2, 0.42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.def) + std::to_string(c.tco_type));
    inputmodule::t_input_paras.tco_type = c.tco_type;
    std::ofstream("BoltzTrap_vasp.def") << c.def;
    double m = 0, g2 = 0, gb = -1;
    testing_support::CoutCapture out;
    boltz(m, g2, gb);
    EXPECT_NEAR(m, c.want, 1e-7);
    EXPECT_NEAR(gb, 2.0, 1e-9);
    EXPECT_TRUE(fs::exists("SCF.trace"));
    EXPECT_NE(out.text().find("the gap of boltz:"), std::string::npos);
  }
  // With TcoType 2 the first line within 0.00136 of 0 decides, not the closest.
  inputmodule::t_input_paras.tco_type = 2;
  {
    std::ofstream f("trace");
    f << "# header\n";
    for (int k = 0; k < 120; ++k) f << (k == 50 ? "0.001" : k == 51 ? "0.0" : "0.5") << " 300 2.0 1 1 " << (k == 50 ? 1.0 : 2.0) << "\n";
  }
  std::ofstream("Boltz_vasp") << "#!/bin/sh\ncp trace SCF.trace\n";
  double m = 0, g2 = 0, gb = 0;
  boltz(m, g2, gb);
  EXPECT_NEAR(m, std::fabs(2.56000018119812 * 2.0 / 1.0 / 9.100000381469727 / 0.14818453788757324) / 10.0, 1e-12);
  // Band count beyond the file: cbvbm's 100 and a wide NELECT widen their
  // fields instead of writing asterisks into SCF.intrans.
  std::ofstream("OUTCAR", std::ios::app) << "   NELECT =  12345.0000\n";
  {
    std::string t = slurp("OUTCAR");
    t.erase(t.find("   NELECT =       8.0000"), t.find('\n', t.find("   NELECT =       8.0000")) + 1 - t.find("   NELECT =       8.0000"));
    std::ofstream("OUTCAR") << t;
  }
  boltz(m, g2, gb);
  const auto line3 = relax::read_lines("SCF.intrans")->at(2);
  EXPECT_EQ(line3.find('*'), std::string::npos) << line3;
  EXPECT_EQ(vasp_numbers(line3.substr(0, line3.find(" 0.0001"))), std::vector<double>{100.0});
  EXPECT_NE(line3.find("12345.0"), std::string::npos);
  // A metal: no BoltzTraP run, gap 0.
  fake_stage("PLAN = metal\n");
  fs::remove("SCF.trace");
  testing_support::CoutCapture out;
  boltz(m, g2, gb);
  EXPECT_EQ(m, 612.0);
  EXPECT_EQ(gb, 0.0);
  EXPECT_FALSE(fs::exists("SCF.trace"));
  EXPECT_NE(out.text().find("gap2=0"), std::string::npos);
}

// Each judge of a VASP output holds the file to what it declares (DOSCAR's
// NEDOS rows, EIGENVAL's k-points of its bands, OUTCAR's value lines and
// dielectric tables) and names the file, the line and why; the stand-in's own
// files are whole. The gap readers give their failure values for what the
// judge refuses, never a gap of the rows that were left.
TEST_F(Readers, CutOrForeignOutputsAreNamedByFileAndLine) {
  fake_stage("GAP = 0.5\n");
  const std::string doscar = slurp("DOSCAR"), eigenval = slurp("EIGENVAL"), outcar = slurp("OUTCAR");
  EXPECT_EQ(vasp_readers::doscar_fault(), std::nullopt);
  EXPECT_EQ(vasp_readers::eigenval_fault(), std::nullopt);
  EXPECT_EQ(vasp_readers::outcar_fault({"NELECT", "E-fermi"}, true), std::nullopt);
  // OUTCAR's line of the first table header ("frequency dependent IMAGINARY").
  size_t table = 0;
  for (const auto& l : testing_support::lines_of(outcar)) {
    ++table;
    if (l.rfind(" frequency", 0) == 0) break;
  }
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::string says;
  } cases[] = {
      {"DOSCAR cut to 148 lines", "DOSCAR", with_line(doscar, 148, "", true),
       "DOSCAR holds 142 of the 301 rows its line 6 declares (NEDOS): it ends after line 148"},
      {"DOSCAR cut inside a row", "DOSCAR", doscar.substr(0, doscar.size() - 5),
       "DOSCAR ends inside a line, so the run stopped while writing it"},
      {"DOSCAR nan", "DOSCAR", with_line(doscar, 130, "   1.2000   nan   9.0"),
       "DOSCAR, line 130 (DOS row 124): \"nan\" is not a finite number"},
      {"DOSCAR other text", "DOSCAR", with_line(doscar, 200, " forrtl: severe (24)"),
       "DOSCAR, line 200 (DOS row 194): \"forrtl:\" is not a finite number"},
      {"DOSCAR row of two numbers", "DOSCAR", with_line(doscar, 20, "  -4.3000 0.5"),
       "DOSCAR, line 20 (DOS row 14) holds 2 words where it holds at least 3 numbers: \"-4.3000 0.5\""},
      {"DOSCAR header without NEDOS", "DOSCAR", with_line(doscar, 6, " 10.0 -5.0 many 1.0 1.0"),
       "DOSCAR, line 6 (its header: EMAX EMIN NEDOS EFERMI): \"many\" is not a finite number"},
      {"EIGENVAL cut inside k-point 2", "EIGENVAL", with_line(eigenval, 20, "", true),
       "EIGENVAL holds 1 of the 4 k-points of 8 bands its line 6 declares: it ends after line 20, inside k-point 2"},
      {"EIGENVAL nan", "EIGENVAL", with_line(eigenval, 12, "    4        nan   1.000000"),
       "EIGENVAL, line 12 (k-point 1, band 4): \"nan\" is not a finite number"},
      {"EIGENVAL other text", "EIGENVAL", with_line(eigenval, 18, " written by another run"),
       "EIGENVAL, line 18 (k-point 2: its coordinates and weight): \"written\" is not a finite number"},
      {"EIGENVAL band rows out of order", "EIGENVAL", with_line(eigenval, 10, "    5   0.000000   1.000000"),
       "EIGENVAL, line 10 (k-point 1, band 2) starts with \"5\" where the band number 2 stands"},
      {"OUTCAR cut inside the first table", "OUTCAR", with_line(outcar, table + 60, "", true),
       "OUTCAR ends inside the dielectric table of line " + std::to_string(table) +
           ", after 58 rows, so the run stopped while writing it"},
      {"OUTCAR nan in a table", "OUTCAR", with_line(outcar, table + 10, "  0.300000 nan 0 0 0 0 0"),
       "OUTCAR, line " + std::to_string(table + 10) + " (row 8 of the dielectric table of line " +
           std::to_string(table) + "): \"nan\" is not a finite number"},
      {"OUTCAR tables of unequal length", "OUTCAR", with_line(outcar, table + 3 + 121 + 1 + 3 + 5, "", false),
       "rows where the first holds 121"},
      {"OUTCAR NELECT of other text", "OUTCAR", with_line(outcar, 2, "   NELECT =  ******"),
       "OUTCAR, line 2 (NELECT): \"******\" is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(c.file) << c.text;
    const std::string f = c.file;
    const auto fault = f == "DOSCAR"     ? vasp_readers::doscar_fault()
                       : f == "EIGENVAL" ? vasp_readers::eigenval_fault()
                                         : vasp_readers::outcar_fault({"NELECT", "E-fermi"}, true);
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find(c.says), std::string::npos) << *fault;
    if (f == "DOSCAR") {
      double g = -1.0, ef = 0.0;
      dos_gap(g, ef);
      EXPECT_EQ(g, vasp_readers::kDosFailure);
    } else if (f == "EIGENVAL") {
      double g = 0.0;
      eigen2(g, 1.0);
      EXPECT_EQ(g, 200.0);
    }
    std::ofstream("DOSCAR") << doscar;
    std::ofstream("EIGENVAL") << eigenval;
    std::ofstream("OUTCAR") << outcar;
  }
}

// The judges of what trans_kpoint and boltz read (BAND.DAT, IBZKPT, SCF.trace)
// hold each file to what it declares and name the file, the line and why;
// what stands at a name that is no file is named without opening it. The
// stand-ins' own files and eigen2's BAND.DAT are whole.
TEST_F(Readers, BandEdgesMeshAndTraceAreJudgedBeforeTheyAreRead) {
  fake_stage("GAP = 2.0\n");
  double g = 0.0, ef = 0.0;
  dos_gap(g, ef);
  eigen2(g, ef);
  fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
  std::ofstream("BoltzTrap_vasp.def") << "MASS = 0.42\n";
  inputmodule::t_input_paras.tco_type = 2;
  double m = 0.0, g2 = 0.0, gb = 0.0;
  {
    testing_support::CoutCapture out;
    EXPECT_TRUE(boltz(m, g2, gb));
    EXPECT_EQ(out.text().find("NOTICE"), std::string::npos) << out.text();
  }
  EXPECT_NEAR(m, 0.42, 1e-7);
  const std::string band = slurp("BAND.DAT"), ibzkpt = slurp("IBZKPT"), trace = slurp("SCF.trace");
  EXPECT_EQ(vasp_readers::band_dat_fault(), std::nullopt);
  EXPECT_EQ(vasp_readers::ibzkpt_fault(), std::nullopt);
  EXPECT_EQ(vasp_readers::scf_trace_fault(), std::nullopt);
  // Line 62 of the stand-in's trace is the row of Ef = 0 that TcoType 2 takes.
  const std::string nan_seebeck = with_line(trace, 62, "   0.00000   300.00 1.0E+17 1.0 NaN 1.0E+18 0 0 0");
  struct Case {
    const char* what;
    const char* file;
    std::string text;  // "dir" and "fifo": that in its place
    std::string says;  // empty: whole
  } cases[] = {
      {"BAND.DAT of one line", "BAND.DAT", with_line(band, 1, "", true),
       "BAND.DAT holds 1 line where it holds 2 (the k-points of the valence-band maximum and the conduction-band "
       "minimum)"},
      {"BAND.DAT of three lines", "BAND.DAT", band + " 0 0 0\n", "BAND.DAT holds 3 lines where it holds 2"},
      {"BAND.DAT cut inside its second line", "BAND.DAT", band.substr(0, band.size() - 4),
       "BAND.DAT ends inside a line, so the run stopped while writing it"},
      {"BAND.DAT nan", "BAND.DAT", with_line(band, 2, " 0.5 nan 0.0"),
       "BAND.DAT, line 2 (the k-point of the conduction-band minimum): \"nan\" is not a finite number"},
      {"BAND.DAT of two words", "BAND.DAT", with_line(band, 1, " band edges"),
       "BAND.DAT, line 1 (the k-point of the valence-band maximum) holds 2 words where it holds at least 3 numbers: "
       "\"band edges\""},
      {"BAND.DAT a directory", "BAND.DAT", "dir", "cannot read BAND.DAT: Is a directory"},
      {"BAND.DAT a FIFO", "BAND.DAT", "fifo", "cannot read BAND.DAT: it is a FIFO (named pipe), not a regular file"},
      {"IBZKPT cut to 5 lines", "IBZKPT", with_line(ibzkpt, 5, "", true),
       "IBZKPT holds 2 of the 4 k-points its line 2 declares: it ends after line 5"},
      {"IBZKPT cut inside a row", "IBZKPT", ibzkpt.substr(0, ibzkpt.size() - 6),
       "IBZKPT ends inside a line, so the run stopped while writing it"},
      {"IBZKPT of two lines", "IBZKPT", with_line(ibzkpt, 2, "", true),
       "IBZKPT ends after line 2, before its line 3 (the coordinate mode)"},
      {"IBZKPT count of other text", "IBZKPT", with_line(ibzkpt, 2, " forrtl: severe (24)"),
       "IBZKPT, line 2 (the k-point count): \"forrtl:\" is no count of 1 or more"},
      {"IBZKPT count 0", "IBZKPT", with_line(ibzkpt, 2, "       0"),
       "IBZKPT, line 2 (the k-point count): \"0\" is no count of 1 or more"},
      {"IBZKPT in Cartesian units", "IBZKPT", with_line(ibzkpt, 3, "Cartesian"),
       "IBZKPT, line 3 (the coordinate mode) holds \"Cartesian\" where the k-points are in reciprocal-lattice units"},
      {"IBZKPT nan", "IBZKPT", with_line(ibzkpt, 5, " 0.33 nan 0.0 6"),
       "IBZKPT, line 5 (k-point 2): \"nan\" is not a finite number"},
      {"IBZKPT row of three numbers", "IBZKPT", with_line(ibzkpt, 6, " 0.5 0.5 0.0"),
       "IBZKPT, line 6 (k-point 3) holds 3 words where it holds at least 4 numbers"},
      {"IBZKPT a directory", "IBZKPT", "dir", "cannot read IBZKPT: Is a directory"},
      {"SCF.trace cut inside a row", "SCF.trace", trace.substr(0, 3000),
       "SCF.trace ends inside a line, so the run stopped while writing it"},
      {"SCF.trace of other text", "SCF.trace", with_line(trace, 62, " forrtl: severe (24): end-of-file during read, unit 5"),
       "SCF.trace, line 62 (row 61: Ef T N DOS(Ef) S sigma/tau): \"forrtl:\" is not a finite number"},
      {"SCF.trace row of five numbers", "SCF.trace", with_line(trace, 40, " -0.03800 300.0 1.0 1.0 1.0"),
       "SCF.trace, line 40 (row 39: Ef T N DOS(Ef) S sigma/tau) holds 5 words where it holds at least 6 numbers"},
      {"SCF.trace sigma/tau nan", "SCF.trace", with_line(trace, 62, "   0.00000   300.00 1.0E+17 1.0 1.0 nan"),
       "SCF.trace, line 62 (row 61: Ef T N DOS(Ef) S sigma/tau): \"nan\" is not a finite number"},
      {"SCF.trace Seebeck of other text", "SCF.trace", with_line(trace, 62, "   0.00000   300.00 1.0E+17 1.0 S 1.0"),
       "SCF.trace, line 62 (row 61: Ef T N DOS(Ef) S sigma/tau): \"S\" is not a number"},
      {"SCF.trace: BoltzTraP's NaN Seebeck where the carriers vanish is whole", "SCF.trace", nan_seebeck, ""},
      {"SCF.trace a FIFO", "SCF.trace", "fifo", "cannot read SCF.trace: it is a FIFO (named pipe), not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = c.file;
    fs::remove_all(f);
    if (c.text == "dir") {
      fs::create_directory(f);
      std::ofstream(f + "/left") << "x\n";
    } else if (c.text == "fifo") {
      ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    } else {
      std::ofstream(f) << c.text;
    }
    const auto fault = f == "BAND.DAT" ? vasp_readers::band_dat_fault()
                       : f == "IBZKPT" ? vasp_readers::ibzkpt_fault()
                                       : vasp_readers::scf_trace_fault();
    if (c.says.empty()) {
      EXPECT_EQ(fault, std::nullopt);
    } else {
      ASSERT_TRUE(fault.has_value());
      EXPECT_EQ(fault->rfind(c.says, 0), 0u) << *fault;
    }
    fs::remove_all(f);
  }
  // A BoltzTraP run that leaves its trace missing or of other text gives no
  // mass and says why, naming the run; the trace of one is never read.
  struct Run {
    const char* what;
    const char* script;
    const char* says;
  } runs[] = {
      {"no trace", "#!/bin/sh\nexit 3\n",
       "SCF.trace is missing after the BoltzTraP run: the run ended with exit status 3 without writing it"},
      {"a trace cut inside a row", "#!/bin/sh\nhead -c 3000 trace > SCF.trace\n",
       "SCF.trace ends inside a line, so the run stopped while writing it"},
      {"a directory", "#!/bin/sh\nmkdir SCF.trace\n", "cannot read SCF.trace: Is a directory"},
  };
  std::ofstream("trace") << trace;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    fs::remove("Boltz_vasp");
    std::ofstream("Boltz_vasp") << r.script;
    fs::permissions("Boltz_vasp", fs::perms::owner_all);
    testing_support::CoutCapture out;
    m = 0.0;
    EXPECT_FALSE(boltz(m, g2, gb));
    EXPECT_EQ(m, 612.0);
    EXPECT_NE(out.text().find(" NOTICE: "), std::string::npos) << out.text();
    EXPECT_NE(out.text().find(r.says), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("the gap of boltz:"), std::string::npos);
  }
  EXPECT_FALSE(fs::is_directory("SCF.trace")) << "taken away before the next run";
}
