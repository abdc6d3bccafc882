// Read-back of LAMMPS, CP2K and PWscf results and the surface fitness: a
// missing, cut or foreign result fails that candidate alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/shell.h"
#include "relax_b_support.h"
#include "surface/relax/cp2k_surface.h"
#include "surface/relax/lammps_surface.h"
#include "surface/relax/pwscf_surface.h"
#include "surface/relax/surface_fitness.h"
#include "surface/toolkit/xtools.h"
#include "support/quoting.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using namespace relax_b_testing;
using testing_support::CoutCapture;
using testing_support::TempDir;
using type_surface::surface;

namespace {

// The macro is joined to the next literal by the compiler, so it must itself expand to a quoted
// string. The tests work inside a temporary directory, so a path relative to the working directory
// would not reach the fixtures.
const std::string kFixtures = VELTRIS_SOURCE_DIR "/tests/fixtures/surface/";

// Cartesian rows of the candidate's merged atoms moved by (0.01 k) along x.
std::string xyz_frame(const surface& s, bool twin, double shift) {
  // Rows go in merged order: the slab atoms, then with twin their copies from pos_twn under the
  // same symbols, then the substrate. With two slab and three substrate atoms that is five rows,
  // or seven with twin. pos_twn is read only when twin is set.
  std::vector<Vec3> frac;
  std::vector<std::string> sym;
  for (size_t i = 0; i < s.ele.size(); ++i) frac.push_back(s.pos[i]), sym.push_back(s.ele[i]);
  if (twin)
    for (size_t i = 0; i < s.ele.size(); ++i) frac.push_back(s.pos_twn[i]), sym.push_back(s.ele[i]);
  for (size_t j = 0; j < s.sub_ele.size(); ++j) frac.push_back(s.sub_pos[j]), sym.push_back(s.sub_ele[j]);
  std::ostringstream o;
  // Twelve digits keep the rounding of the text far below the 1e-10 tolerance that the read-back
  // is held to.
  o.precision(12);
  o << frac.size() << "\n i = 0, E = -1.0\n";
  for (size_t k = 0; k < frac.size(); ++k) {
    const Vec3& f = frac[k];
    // The cell vectors are the columns of lat_matrix, so Cartesian component i sums row i against
    // the fractions. The shift is added in Angstrom after this conversion: 0.6 along a vector (6,
    // 0, 0) is 0.1 in the first fraction and leaves the other two as they were.
    Vec3 c{};
    for (int i = 0; i < 3; ++i)
      c[static_cast<size_t>(i)] = s.lat_matrix[static_cast<size_t>(i)][0] * f[0] +
                                  s.lat_matrix[static_cast<size_t>(i)][1] * f[1] +
                                  s.lat_matrix[static_cast<size_t>(i)][2] * f[2];
    o << "  " << sym[k] << "  " << c[0] + shift << "  " << c[1] << "  " << c[2] << "\n";
  }
  return o.str();
}

// The comparison is exact, not within a tolerance: a failed read must leave the very same doubles,
// so a conversion there and back would already count as a change. Element labels are not compared.
bool same_positions(const surface& a, const surface& b) {
  return a.pos == b.pos && a.sub_pos == b.sub_pos && a.pos_twn == b.pos_twn && a.lat_matrix == b.lat_matrix;
}

}  // namespace

// Each good case starts with ok = false and each bad one with ok = true, so the reader has to set
// the flag itself in both directions. The good cases run with and without twin copies, since these
// change the number of rows that make up a frame.
TEST(SurfaceCp2kReadback, LastFrameOrFailure) {
  TempDir dir;
  fs::create_directories(kCand);
  const std::string file = kCand + "/cp2k-pos-1.xyz";
  for (const bool twin : {false, true}) {
    SCOPED_TRACE(twin ? "twin" : "no twin");
    const surface start = candidate(twin);
    // three frames: the last, moved by 0.6 A along x, is read
    dir.write(file, xyz_frame(start, twin, 0.0) + xyz_frame(start, twin, 0.3) + xyz_frame(start, twin, 0.6));
    // A fresh copy is read into each time, so start stays the reference. The path is passed with
    // blanks around it, which the reader has to trim before it can find the file.
    surface s = start;
    bool ok = false;
    type_surface::readbk_cp2k(s, "  " + kCand + "  ", ok, twin);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.lat_matrix, start.lat_matrix);
    // The last frame is shifted by 0.6 / 6 = 0.1 in the first fraction, so 0.1 becomes 0.2 and the
    // substrate's 0.25 becomes 0.35. Reading the middle frame would give 0.15 here, and the first
    // one 0.1.
    EXPECT_NEAR(s.pos[0][0], 0.2, 1e-10);
    EXPECT_NEAR(s.sub_pos[2][0], 0.35, 1e-10);
    EXPECT_NEAR(s.sub_pos[2][1], 0.75, 1e-10);
    if (twin) {
      // 0.9 + 0.1 lands on the cell edge and stays 1.0; wrapping would fold it to 0.
      EXPECT_NEAR(s.pos_twn[0][0], 1.0, 1e-10) << "twin copies are stored unwrapped";
      EXPECT_NEAR(s.pos_twn[1][2], 0.1, 1e-10);
    }
  }
  const surface start = candidate(false);
  const std::string frame = xyz_frame(start, false, 0.0);
  // The cut case puts a whole frame before the broken one, so an earlier complete frame must not
  // stand in for the last. The case named for one atom fewer drops everything up to the first
  // newline, the count line, and leaves the title and five atom rows.
  const std::vector<std::pair<const char*, std::string>> failures = {
      {"a blank line after the last frame", frame + "\n"},
      {"a cut last frame", frame + frame.substr(0, frame.rfind("Al"))},
      {"another candidate's frame (one atom fewer)", frame.substr(frame.find('\n') + 1)},
      {"a coordinate that is not a number", frame.substr(0, frame.rfind("Al")) + "Al abc 1 2\n"},
      {"an empty file", ""},
  };
  for (const auto& [what, text] : failures) {
    SCOPED_TRACE(what);
    dir.write(file, text);
    surface s = start;
    bool ok = true;
    type_surface::readbk_cp2k(s, kCand, ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(same_positions(s, start));
  }
  // A missing file is told apart from an unreadable one by its message, so the output is captured
  // for this case and compared in full.
  fs::remove(file);
  surface s = start;
  bool ok = true;
  CoutCapture out;
  type_surface::readbk_cp2k(s, kCand, ok, 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.text(), "FILE: " + kCand + "/cp2k-pos-1.xyz does not exist.\n");
}

// The dump lists atoms in another order than the record, so this covers the mapping through
// posindex as well as the cell. The failing cases then surround a bad dump with readable
// structures, none of which may be taken in its place.
TEST(SurfaceLammpsReadback, DumpThroughPosindexOrFailure) {
  TempDir dir;
  writepytools();
  fs::create_directories(kCand);
  surface start = candidate(false);
  start.lat_matrix = {{{6.0, 1.0, 0.0}, {0.0, 5.0, 0.0}, {0.0, 0.0, 20.0}}};
  // Entry k is the merged place of dump atom k, counted from 0. Atom 1 goes to place 1, the slab
  // O; atom 2 to place 4, the third substrate atom; atom 3 to place 0; atoms 4 and 5 to places 2
  // and 3.
  start.posindex = {1, 4, 0, 2, 3};
  // a dump in the POSCAR order (O, Al, Si, Si, Si) with scaled coordinates
  const std::string dump =
      "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n5\nITEM: BOX BOUNDS xy xz yz pp pp pp\n"
      "0.0 7.0 1.0\n0.0 5.0 0.0\n0.0 20.0 0.0\nITEM: ATOMS id type xs ys zs\n"
      "1 1 0.31 0.41 0.66\n2 2 0.26 0.76 0.41\n3 3 0.11 0.21 0.61\n4 3 0.01 0.99 0.31\n5 3 0.51 0.51 0.36\n";
  dir.write(kCand + "/relax.lammpstrj", dump);
  // This text cannot be parsed as a structure, so a reader that took POSCAR for the result could
  // not pass.
  dir.write(kCand + "/POSCAR", "the starting structure, never a result\n");
  surface s = start;
  bool ok = false;
  {
    CoutCapture out;
    type_surface::readbk_lammps(s, kCand, ok, 0);
    // The printed lp_atom numbers are the posindex entries counted from 1: 1, 4, 0 show up as 2,
    // 5, 1.
    EXPECT_NE(out.text().find(" ele Si O\n sub_ele Si Si Al\n lp_atom 2\n lp_atom 5\n lp_atom 1\n"), std::string::npos)
        << out.text();
  }
  ASSERT_TRUE(ok);
  EXPECT_NEAR(s.pos[1][0], 0.31, 1e-6);  // the first dump atom is the slab O
  EXPECT_NEAR(s.sub_pos[2][1], 0.76, 1e-6);
  EXPECT_NEAR(s.pos[0][2], 0.61, 1e-6);
  EXPECT_NEAR(s.sub_pos[0][1], 0.99, 1e-6);
  // In a tilted box LAMMPS writes the bounds of the enclosing box, so the x range 0 to 7 includes
  // the tilt xy = 1. The true edge is 7 - 1 = 6, and the second vector is (1, 5, 0), whose x
  // component sits in row 0, column 1.
  EXPECT_NEAR(s.lat_matrix[0][1], 1.0, 1e-5);  // the cell of the dump, b tilted along x
  EXPECT_NEAR(s.lat_matrix[1][1], 5.0, 1e-5);

  // the dump of another candidate, a cut dump, no dump at all: this one failed
  const std::vector<std::pair<const char*, std::string>> failures = {
      {"four atoms", std::string(dump).replace(dump.find("\n5\n"), 3, "\n4\n")},
      {"cut inside the atoms", dump.substr(0, dump.rfind("5 3"))},
      {"no dump", ""},
  };
  // This is a readable five-atom structure with a cell of its own, 9 on each side. If the reader
  // fell back to it, ok would come back true and the cell would change, so both checks below would
  // notice.
  dir.write("CONTCAR", "lammps\n1.0\n9 0 0\n0 9 0\n0 0 9\n5\nDirect\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n");
  dir.write("POSCAR", dir.read("CONTCAR"));
  for (const auto& [what, text] : failures) {
    SCOPED_TRACE(what);
    if (text.empty())
      fs::remove(kCand + "/relax.lammpstrj");
    else
      dir.write(kCand + "/relax.lammpstrj", text);
    // The copy is put back on every pass, so each failing dump has a readable CONTCAR beside it
    // whatever the previous read did to the directory.
    dir.write(kCand + "/CONTCAR", dir.read("CONTCAR"));  // an earlier conversion
    s = start;
    ok = true;
    CoutCapture out;
    type_surface::readbk_lammps(s, kCand, ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(same_positions(s, start));
    // Only the missing dump has its output fixed to the letter; for the two damaged dumps just the
    // flag and the record are checked.
    if (text.empty()) {
      EXPECT_EQ(out.text(), "FILE: " + kCand + "/relax.lammpstrj does not exist.\n");
    }
  }
}

// One generated output serves for all cell cards, for the energy and for the damaged variants.
// prepare_locopt runs first, so the candidate directory is set up as before a real run, and start
// is taken as it stands after that call.
TEST(SurfacePwscfReadback, StructDatFromTheCandidatesOutput) {
  TempDir dir;
  writepytools();
  fs::create_directories(kCand);
  surface start = candidate(false);
  type_input::input inp;
  inp.relax_code = "PWSCF";
  type_surface::prepare_locopt(start, inp, kCand);
  // The first vector is (6, 0, 0), so its x component is the lattice parameter; dividing by the
  // bohr length gives it in the atomic units that PWscf prints.
  const double alat = start.lat_matrix[0][0] / type_surface::kSurfaceBohr;
  // The cell card goes between the energy and the positions and may be empty, as in a fixed-cell
  // run. The atoms argument cuts the list from its end, so 4 leaves out the Al row.
  auto out_pw = [&](const std::string& card, int atoms) {
    std::ostringstream o;
    o.precision(10);
    // The warning contains the word CELL_PARAMETERS without being a card. A reader that looks for
    // the word alone would stop here instead of at the real card, or find one where the run
    // printed none.
    o << "     Message from routine read_cards :\n     DEPRECATED: no units specified in CELL_PARAMETERS card\n\n"
      << "     lattice parameter (alat)  =      " << alat << "  a.u.\n"
      << "     celldm(1)=  " << alat << "  celldm(2)=   0.000000  celldm(3)=   0.000000\n\n"
      << "     crystal axes: (cart. coord. in units of alat)\n"
      << "               a(1) = (   1.000000   0.000000   0.000000 )  \n"
      << "               a(2) = (   0.166667   0.833333   0.000000 )  \n"
      << "               a(3) = (   0.000000   0.000000   3.333333 )  \n\n"
      << "!    total energy              =     -31.20320798 Ry\n\n" << card
      << "ATOMIC_POSITIONS (crystal)\n";
    // Rows are in merged order, slab first. Some carry the three trailing force flags that PWscf
    // prints for constrained atoms and some do not, so the reader has to accept both lengths. The
    // negative fraction of Al is there to be wrapped.
    const char* rows[] = {"Si 0.11 0.21 0.61", "O 0.3 0.4 0.65 0 0 0", "Si 0.0 0.0 0.3 0 0 0", "Si 0.5 0.5 0.35",
                          "Al 0.25 -0.25 0.4"};
    for (int k = 0; k < atoms; ++k) o << rows[k] << "\n";
    o << "\n\n     JOB DONE.\n";
    return o.str();
  };
  struct Case {
    const char* what;
    std::string card;
    Mat3 cell;  // rows are the cell vectors, Angstrom
  };
  // The alat card states its own unit of 10 bohr, while the header gives 6 Angstrom, about 11.34
  // bohr. The card's value has to win, so a unit vector becomes 10 * 0.529177 = 5.29177 Angstrom.
  const double b = 0.529177;
  const std::vector<Case> cases = {
      {"fixed cell: the candidate's own", "", {{{6, 0, 0}, {1, 5, 0}, {0, 0, 20}}}},
      {"bohr", "CELL_PARAMETERS (bohr)\n 10 0 0\n 0 10 0\n 0 0 40\n\n", {{{10 * b, 0, 0}, {0, 10 * b, 0}, {0, 0, 40 * b}}}},
      {"alat", "CELL_PARAMETERS (alat= 10.00000000)\n 1 0 0\n 0 1 0\n 0 0 4\n\n", {{{10 * b, 0, 0}, {0, 10 * b, 0}, {0, 0, 40 * b}}}},
      {"angstrom", "CELL_PARAMETERS (angstrom)\n 6.5 0 0\n 0 5.5 0\n 0 0 21\n\n", {{{6.5, 0, 0}, {0, 5.5, 0}, {0, 0, 21}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write(kCand + "/out.pw", out_pw(c.card, 5));
    surface s = start;
    bool ok = false;
    type_surface::readbk_pwscf(s, kCand, ok, 0);
    ASSERT_TRUE(ok);
    // The indices are swapped because the expected cell holds vectors as rows and lat_matrix holds
    // them as columns. In the fixed-cell case 1e-6 also shows where the cell came from: rebuilding
    // it from the printed axes gives 0.166667 * 6 = 1.000002 instead of 1, which is outside the
    // tolerance.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.lat_matrix[i][j], c.cell[j][i], 1e-6) << i << j;
    EXPECT_NEAR(s.pos[0][0], 0.11, 1e-12);
    EXPECT_NEAR(s.sub_pos[2][1], 0.75, 1e-12);  // wrapped
    // The intermediate struct.dat belongs in the candidate's directory. One in the working
    // directory would be shared between candidates.
    EXPECT_TRUE(fs::exists(kCand + "/struct.dat"));
    EXPECT_FALSE(fs::exists("struct.dat"));
    double e = 0.0;
    bool eok = false;
    xtools::read_energy_pwscf(e, kCand, eok);
    EXPECT_TRUE(eok);
    // The energy comes back as printed, in Ry, with no conversion.
    EXPECT_DOUBLE_EQ(e, -31.20320798);
  }
  // no output, an output without an energy, one with an atom fewer than this candidate
  const std::vector<std::pair<const char*, std::string>> failures = {
      {"no out.pw", ""},
      {"no energy", "     DEPRECATED: no units specified in CELL_PARAMETERS card\n"},
      {"an atom fewer", out_pw("", 4)},
  };
  for (const auto& [what, text] : failures) {
    SCOPED_TRACE(what);
    if (text.empty())
      fs::remove(kCand + "/out.pw");
    else
      dir.write(kCand + "/out.pw", text);
    surface s = start;
    bool ok = true;
    type_surface::readbk_pwscf(s, kCand, ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(same_positions(s, start));
    // The value 3.0 is a marker: the energy reader must leave it alone when it fails. This
    // includes the four-atom output, which does carry an energy line.
    double e = 3.0;
    xtools::read_energy_pwscf(e, kCand, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(e, 3.0);
  }
  // Something other than a file where the output should be fails the
  // candidate with a line saying what is there, not that nothing is.
  fs::remove(kCand + "/out.pw");
  const std::vector<std::pair<const char*, std::string>> not_files = {
      {"a directory", "it is a directory."},
      {"a FIFO", "it is a FIFO (named pipe), not a regular file."},
  };
  // Opening a FIFO for reading blocks until some process writes to it, so both readers have to
  // look at the kind of file before opening it. Otherwise this test would hang rather than fail.
  for (const auto& [what, said] : not_files) {
    SCOPED_TRACE(what);
    if (std::string(what) == "a directory")
      fs::create_directory(kCand + "/out.pw");
    else
      ASSERT_EQ(mkfifo((kCand + "/out.pw").c_str(), 0644), 0);
    for (int reader = 0; reader < 2; ++reader) {
      surface s = start;
      bool ok = true;
      double e = 3.0;
      CoutCapture out;
      if (reader == 0)
        type_surface::readbk_pwscf(s, kCand, ok, 0);
      else
        xtools::read_energy_pwscf(e, kCand, ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(e, 3.0);
      EXPECT_TRUE(same_positions(s, start));
      EXPECT_EQ(out.text(), "FILE: " + kCand + "/out.pw: " + said + "\n");
    }
    // The entry has to go before the next pass creates another kind under the same name. The
    // directory is empty, so a plain remove is enough.
    fs::remove(kCand + "/out.pw");
  }
  // A relaxation that announced its final scf and ended without running it
  // (out of steps): its last energy is not the relaxed structure's, so the
  // candidate has none; the structure it reached reads back.
  std::string unfinished = out_pw("", 5);
  // The announcement is placed after the only energy line and before the end of the job, so no
  // energy follows it.
  unfinished.insert(unfinished.find("     JOB DONE."), "     Final scf calculation at the relaxed structure.\n\n");
  dir.write(kCand + "/out.pw", unfinished);
  surface s = start;
  bool ok = false;
  type_surface::readbk_pwscf(s, kCand, ok, 0);
  EXPECT_TRUE(ok);
  double e = 3.0;
  xtools::read_energy_pwscf(e, kCand, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, 3.0);
}

// The first part uses recorded outputs and checks the sum with the chemical potentials; the rest
// writes small files in place. Throughout, stale outputs in the working directory must not be
// taken for the candidate's.
TEST(SurfaceFitness, ReaderByCodeHelperScriptsInTheCandidateDirectory) {
  TempDir dir;
  writepytools();
  const std::string d = kCand;
  fs::create_directories(d);
  const surface s = candidate(false);
  struct Case {
    const char* code;
    const char* code2;
    const char* file;  // fixture copied in as the code's output
    const char* as;
    double energy;
  };
  const std::vector<Case> cases = {
      {"vasp", "NULL", "OUTCAR", "OUTCAR", -42.33},
      {"GULP", "NULL", "gulp.grs", "gulp.grs", -34.7012},
      {"dftb+", "NULL", "detailed.out", "detailed.out", -95.2},
      {"DFTB+", "VASP", "OUTCAR", "OUTCAR", -42.33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.code2);
    fs::remove_all(d);
    fs::create_directories(d);
    fs::copy_file(kFixtures + c.file, d + "/" + c.as);
    // With VASP as second code both outputs are present, and the OUTCAR's -42.33 has to be used,
    // not the -95.2 of detailed.out.
    if (std::string(c.code2) == "VASP") fs::copy_file(kFixtures + "detailed.out", d + "/detailed.out");
    type_input::input inp;
    inp.relax_code = c.code;
    inp.relax_code2 = c.code2;
    inp.surf_ele = {"Si", "O"};
    inp.chem_pot = {1.0, 0.25};
    double e = 0.0;
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    // The slab has one Si and one O, so 1.0 + 0.25 = 1.25 is taken off: -42.33 becomes -43.58.
    // Substrate atoms are not counted; its two Si would make the sum 3.25.
    EXPECT_NEAR(e, c.energy - 1.25, 1e-9);
    std::string upper = c.code;
    xtools::ucase(upper);
    if (std::string(c.code2) == "NULL") {
      EXPECT_EQ(inp.relax_code, upper);
    }
  }
  // LAMMPS: the candidate's own getes_lammps.py runs on its own files; the
  // working directory's copies of an earlier candidate never count.
  fs::remove_all(d);
  fs::create_directories(d);
  dir.write("relax.lammpstrj", "an earlier candidate\n");
  dir.write("log.lammps", "Pressure = 1.0\nEnthalpy = -5.0\n");
  type_input::input inp;
  inp.relax_code = "lammps";
  double e = 0.0;
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    EXPECT_EQ(e, xtools::kFailure);
    EXPECT_EQ(inp.relax_code, "LAMMPS");
    // The printed line shows the value e had on entry, 0, while e itself comes back as kFailure.
    EXPECT_NE(out.text().find("Total energy:    0.00000000\n"), std::string::npos) << out.text();
  }
  dir.write(d + "/relax.lammpstrj", "its own dump\n");
  dir.write(d + "/log.lammps", "its own log\n");
  const std::vector<std::pair<const char*, double>> scripts = {
      {"print(-2.5)\n", -2.5}, {"pass\n", xtools::kFailure}, {"print('abc')\n", xtools::kFailure},
      {"print(610612509)\n", xtools::kFailure}, {"print('nan')\n", xtools::kFailure}};
  for (const auto& [script, want] : scripts) {
    SCOPED_TRACE(script);
    // The assertion in front of each script holds only if Python runs inside the candidate's
    // directory. From anywhere else it would stop before printing, and the -2.5 case would fail.
    dir.write(d + "/getes_lammps.py", "import os\nassert os.path.exists('log.lammps') and open('log.lammps').read() == 'its own log\\n'\n" +
                                          std::string(script));
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    EXPECT_EQ(e, want);
  }
  EXPECT_FALSE(fs::exists(d + "/num_tmp"));
  // CP2K: the working directory's cp2k.py on the candidate's out.cp2k
  inp.relax_code = "CP2K";
  dir.write("out.cp2k", " ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:   -9.0\n");
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    EXPECT_EQ(e, xtools::kFailure) << "an earlier candidate's out.cp2k in the working directory";
  }
  // This output has both the energy line and the closing line of a finished run. The energy is in
  // Hartree, so -0.5 becomes -0.5 * 27.2113845, about -13.6057 eV.
  dir.write(d + "/out.cp2k", " ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:   -0.5\n"
                            " **** **** ******  **  PROGRAM ENDED AT                 2026-12-13 04:00:00.000\n");
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    EXPECT_DOUBLE_EQ(e, -0.5 * 27.2113845);
  }
  // unknown codes and second codes
  for (const auto& [c1, c2] : std::vector<std::pair<std::string, std::string>>{{"SIESTA", "NULL"}, {"VASP", "vasp"}}) {
    inp.relax_code = c1;
    inp.relax_code2 = c2;
    // Setting e to -1 shows that the printed number is again the incoming one. The second code is
    // matched by case, so "vasp" is as unknown as "SIESTA".
    e = -1.0;
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    EXPECT_EQ(e, xtools::kFailure);
    EXPECT_EQ(out.text(), "Total energy:    -1.00000000\n");
  }
}

// A candidate whose code reports an energy that cannot be one (a diverged run)
// fails like a crashed one, with a notice naming its directory; the limit is
// per atom of the candidate (slab and substrate) for whole-cell energies.
TEST(SurfaceFitness, NonPhysicalEnergiesFailTheCandidateWithANotice) {
  TempDir dir;
  writepytools();
  const std::string d = kCand;
  const surface s = candidate(false);
  // The limit is 1e6 eV per atom. For 2 + 3 = 5 atoms, -4.95e6 still passes and -5.05e6 fails;
  // counting only the two slab atoms would put the limit at 2e6 and reject the passing case.
  const double natom = static_cast<double>(s.ele.size() + s.sub_ele.size());
  struct Case {
    const char* code;
    std::string file, text;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"GULP", "gulp.grs", "totalenergy  -1.0E+300 eV\n", true},
      {"GULP", "gulp.grs", "totalenergy  " + std::to_string(-0.99e6 * natom) + " eV\n", false},
      {"GULP", "gulp.grs", "totalenergy  " + std::to_string(-1.01e6 * natom) + " eV\n", true},
      {"DFTB+", "detailed.out", "Total energy:   -1.0 H   -1e300 eV\n", true},
      {"LAMMPS", "log.lammps", "Pressure = 0.0\nEnthalpy = -1e300\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.text);
    fs::remove_all(d);
    fs::create_directories(d);
    dir.write(d + "/" + c.file, c.text);
    if (std::string(c.code) == "LAMMPS")
      dir.write(d + "/relax.lammpstrj", "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS\n0 1\n0 1\n0 1\n"
                                        "ITEM: ATOMS id type xs ys zs\n1 1 0.1 0.2 0.3\n");
    type_input::input inp;
    inp.relax_code = c.code;
    inp.relax_code2 = "NULL";
    double e = 0.0;
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, d);
    // Failure and notice are tied to the same flag, so a silent failure and a notice for an
    // accepted energy are both caught.
    EXPECT_EQ(e == xtools::kFailure, c.fails) << e;
    EXPECT_EQ(out.text().find(" NOTICE: candidate " + d + ": ") != std::string::npos, c.fails) << out.text();
  }
}

// The codes come in mixed case and with blanks around them, as an input file may hold them. The
// command's status is not looked at; the two files left behind show that the job ran.
TEST(SurfaceRunPy, RunsTheJobScriptForLammpsCp2kAndPwscf) {
  TempDir dir;
  writepytools();
  for (const std::string code : {"LAMMPS", "cp2k", " PWscf "}) {
    SCOPED_TRACE(code);
    // Starting from an empty directory keeps the marker files of the previous code from satisfying
    // the checks.
    fs::remove_all(kCand);
    fs::create_directories(kCand);
    fs::copy_file("surface_run.py", kCand + "/surface_run.py");
    dir.write(kCand + "/submit.sh", "pwd > ran_in\n");
    testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin python " +
                                 base::shell_quote(kCand + "/surface_run.py") + " " + base::shell_quote(code) + " >/dev/null");
    // The job has to run in the candidate's directory although Python is started one level above.
    // The expected path is made canonical because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(dir.read(kCand + "/ran_in"), (fs::canonical(dir.path()) / kCand).string() + "\n");
    EXPECT_TRUE(fs::exists(kCand + "/.done."));
  }
}
