// The band-edge fitness line: DOS_fermi from OUTCAR's Fermi energy and DOSCAR,
// the band edges around zero, and `band-edge` with the design value, the
// relaxation's enthalpy (as getenth.py prints it) and the marker.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "property/bandedge.h"
#include "relax/relax_support.h"
#include "relax/resultfiles.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;
using testing_support::stand_in;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

// Rows (energy from the Fermi level, dos) written at absolute energies e + ef.
void doscar(double ef, const std::vector<std::pair<double, double>>& rows) {
  std::ofstream f("DOSCAR");
  f << "h1\nh2\nh3\nh4\nh5\n 10.0 -10.0 " << rows.size() << " " << ef << " 1.0\n";
  for (const auto& [e, d] : rows) f << e + ef << " " << d << " 0.0\n";
}

// From `from` in steps of 0.1: DOS zero strictly between lo and hi.
std::vector<std::pair<double, double>> grid(double from, int n, double lo, double hi) {
  std::vector<std::pair<double, double>> r;
  for (int k = 0; k < n; ++k) {
    const double e = from + 0.1 * k;
    r.push_back({e, (e > lo + 1e-9 && e < hi - 1e-9) ? 0.0 : 1.0});
  }
  return r;
}

}  // namespace

TEST(BandEdge, DesignValueEnthalpyAndMarker) {
  testing_support::TempDir dir;
  set_run(1, "true", 1, {"Si"}, {14}, {8});
  install_scripts();
  // A relaxation's OUTCAR and CONTCAR from the VASP stand-in; getenth.py's own
  // reading of them is the enthalpy expected in field 2.
  std::ofstream("POSCAR") << " t\n1.0\n 5.43 0 0\n 0 5.43 0\n 0 0 5.43\n 8\nDirect\n"
                             " 0 0 0\n 0 0.5 0.5\n 0.5 0 0.5\n 0.5 0.5 0\n 0.25 0.25 0.25\n"
                             " 0.25 0.75 0.75\n 0.75 0.25 0.75\n 0.75 0.75 0.25\n";
  std::ofstream("INCAR") << "FAKE = ok\n";
  ASSERT_EQ(std::system(stand_in("fake_vasp.py").c_str()), 0);
  fs::copy_file("OUTCAR", "relax_OUTCAR");
  const double enthalpy = std::stod(capture("python getenth.py"));
  ASSERT_LT(enthalpy, 0.0);

  const auto semiconductor = grid(-2.0, 50, -0.3, 1.2);  // valence top -0.3, conduction bottom 1.2
  auto zero_first = grid(0.0, 30, -1.0, 0.8);           // first line at the Fermi level, zero DOS
  struct Case {
    const char* what;
    double ef;           // E-fermi in OUTCAR (NAN: no such line)
    std::vector<std::pair<double, double>> rows;
    double target;
    double f1, f3;
  } cases[] = {
      {"gap 1.5 on target", 0.5, semiconductor, 1.5, 0.0, 610.1},
      {"gap 1.5, target 1.0", 0.5, semiconductor, 1.0, 0.5, 610.1},
      {"metal, target 0", 0.5, grid(-2.0, 50, 9, 9), 0.0, 0.0, 0.0},
      {"metal, target 2", 0.5, grid(-2.0, 50, 9, 9), 2.0, 610612478.0, 610.1},
      {"zero DOS from the first line on", 0.0, zero_first, 0.8, 0.0, 610.1},
      // Without the Fermi energy the scale is not shifted: zero lies deep in the
      // valence band of this DOS, which reads as a metal.
      {"no E-fermi line", NAN, grid(3.0, 50, 4.7, 6.2), 1.5, 610612478.5, 610.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inputmodule::t_input_paras.tar_band_gap = c.target;
    {
      std::ofstream o("OUTCAR");
      o << " stand-in\n";
      if (!std::isnan(c.ef)) o << " E-fermi :   " << c.ef << "     XC(G=0):  -1.0000\n";
    }
    doscar(std::isnan(c.ef) ? 0.0 : c.ef, c.rows);
    fs::copy_file("relax_OUTCAR", "OUTCAR_4st", fs::copy_options::overwrite_existing);
    std::ofstream("WAVECAR") << "w";
    std::ofstream("CHGCAR") << "c";
    dosgoing();
    const auto line = relax::read_lines("band-edge")->at(0);
    ASSERT_EQ(line.size(), 45u) << line;
    EXPECT_NEAR(std::stod(line.substr(0, 15)), c.f1, 1e-4);
    EXPECT_NEAR(std::stod(line.substr(15, 15)), enthalpy, 1e-4);
    EXPECT_NEAR(std::stod(line.substr(30, 15)), c.f3, 1e-4);
    EXPECT_FALSE(fs::exists("WAVECAR"));
    EXPECT_FALSE(fs::exists("CHGCAR"));
    EXPECT_FALSE(fs::exists("OUTCAR_4st"));
    EXPECT_FALSE(fs::exists("DOS_fermi"));
  }
  // A DOSCAR of 10 lines gives way to the placeholder (a metal); 11 are used.
  inputmodule::t_input_paras.tar_band_gap = 0.4;
  for (int lines : {10, 11}) {
    std::ofstream("OUTCAR") << " E-fermi :   0.0000\n";
    std::ofstream f("DOSCAR");
    f << "1\n2\n3\n4\n5\n 10 -10 5 0.0 1.0\n -0.2 1 0\n -0.1 1 0\n 0.0 0 0\n 0.1 0 0\n";
    if (lines == 11) f << " 0.3 1 0\n";
    f.close();
    dosgoing();
    const double f1 = std::stod(relax::read_lines("band-edge")->at(0).substr(0, 15));
    EXPECT_NEAR(f1, lines == 10 ? 610612480.0 - 0.4 : 0.0, 1e-3) << lines << " lines";
  }
  double v = 1.0;
  errors(0, v);
  EXPECT_EQ(v, 1.0);
  errors(3, v);
  EXPECT_EQ(v, 612509.0);
}
