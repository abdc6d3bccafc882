// Read-back of relaxed surface candidates: the dispatch over the relax codes
// and the VASP, GULP and DFTB+ readers (posindex mapping, twin copies,
// wrapping, cells, and every way a result can be missing or unreadable).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/tempdir.h"
#include "surface/relax_support.h"

namespace fs = std::filesystem;
using namespace surface_testing;
using base::Vec3;
using type_surface::surface;

namespace {

// n = 2 slab atoms, m = 3 substrate atoms.
surface record(bool twin) {
  surface s;
  s.lat_matrix = cols({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  s.ele = {"Si", "O"};
  s.pos = {{0.9, 0.9, 0.9}, {0.9, 0.9, 0.9}};
  s.pos_twn = {{0.8, 0.8, 0.8}, {0.8, 0.8, 0.8}};
  s.sub_ele = {"Si", "O", "Si"};
  s.sub_pos = {{0.7, 0.7, 0.7}, {0.7, 0.7, 0.7}, {0.7, 0.7, 0.7}};
  s.posindex = twin ? std::vector<int>{2, 0, 3, 4, 1, 5, 6} : std::vector<int>{2, 0, 3, 4, 1};
  return s;
}

std::string contcar(int atoms, const std::string& head = "Direct", double scale = 1.0, bool flags = false) {
  std::string t = "slab\n" + std::to_string(scale) + "\n5 0 0\n0 6 0\n0.5 0 20\n1 2\n";
  if (flags) t += "Selective dynamics\n";
  t += head + "\n";
  for (int k = 0; k < atoms; ++k) {
    t += "0." + std::to_string(k + 1) + " 0.5" + std::to_string(k) + " 0.25";
    t += flags ? " T F T\n" : "\n";
  }
  return t;
}

Vec3 row(int k) { return {0.1 * (k + 1), 0.5 + 0.01 * k, 0.25}; }

void expect_pos(const Vec3& got, const Vec3& want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
}

}  // namespace

// Line k of the file goes to merged place posindex[k]; pos and sub_pos are
// wrapped, twin copies are not; the scaled cell is taken; flags ignored.
TEST(SurfaceVaspReader, LinesGoToTheirMergedPlaces) {
  testing_support::TempDir dir;
  for (const bool flags : {false, true}) {
    put("d/CONTCAR", contcar(5, "Direct", 2.0, flags));
    surface s = record(false);
    bool ok = false;
    type_surface::readbk_vasp(s, " d ", ok, 0);
    ASSERT_TRUE(ok);
    expect_pos(s.sub_pos[0], row(0));  // line 1 -> merged 2
    expect_pos(s.pos[0], row(1));      // line 2 -> merged 0
    expect_pos(s.pos[1], row(4));      // line 5 -> merged 1
    EXPECT_DOUBLE_EQ(s.lat_matrix[0][2], 1.0);
    EXPECT_DOUBLE_EQ(s.lat_matrix[2][2], 40.0);
    EXPECT_DOUBLE_EQ(s.lat_matrix[1][1], 12.0);
  }
  // twin: 7 lines; merged 2, 3 are the twin copies (unwrapped), 4.. substrate
  put("d/CONTCAR", "t\n1.0\n1 0 0\n0 1 0\n0 0 1\n7\nDirect\n-0.25 1.0 0.5\n0.1 0.1 0.1\n0.2 0.2 0.2\n"
                   "0.3 0.3 0.3\n0.4 0.4 0.4\n-0.25 1.0 0.5\n0.6 0.6 0.6\n");
  surface s = record(true);
  s.posindex = {2, 0, 3, 4, 1, 5, 6};
  bool ok = false;
  type_surface::readbk_vasp(s, "d", ok, 1);
  ASSERT_TRUE(ok);
  expect_pos(s.pos_twn[0], {-0.25, 1.0, 0.5});
  expect_pos(s.pos[0], {0.1, 0.1, 0.1});
  expect_pos(s.pos_twn[1], {0.2, 0.2, 0.2});
  expect_pos(s.sub_pos[1], {0.75, 0.0, 0.5});
}

// Every missing or unreadable result is ok = false with the record untouched;
// a missing CONTCAR is never replaced by the unrelaxed POSCAR.
TEST(SurfaceVaspReader, FailuresLeaveTheRecord) {
  struct Case {
    const char* name;
    std::string text;  // empty: no CONTCAR
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing, POSCAR present", "", "FILE: d/CONTCAR does not exist.\n"},
      {"one line short", contcar(4), ""},
      {"Cartesian block", contcar(5, "Cartesian"), "Cannot read position info from d\n"},
      {"lower-case direct", contcar(5, "direct"), "Cannot read position info from d\n"},
      {"a word for a number", replaced_text(contcar(5), "0.25\n0.3", "abc\n0.3"), ""},
      {"nan coordinate", replaced_text(contcar(5), "0.25\n0.3", "nan\n0.3"), ""},
      {"truncated cell", "slab\n1.0\n5 0 0\n", "Cannot read position info from d\n"},
      // the last row cut inside its last number still reads as three numbers
      {"cut inside the last number", contcar(5).substr(0, contcar(5).size() - 3),
       "FILE: d/CONTCAR ends inside a line: its run stopped while writing it.\n"},
      {"empty", " ",
       "FILE: d/CONTCAR ends inside a line: its run stopped while writing it.\nCannot read position info from d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    put("d/POSCAR", contcar(5));
    if (!c.text.empty()) put("d/CONTCAR", c.text);
    surface s = record(false);
    const surface before = s;
    bool ok = true;
    testing_support::CoutCapture cap;
    type_surface::readbk_vasp(s, "d", ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(s.pos, before.pos);
    EXPECT_EQ(s.sub_pos, before.sub_pos);
    EXPECT_EQ(s.lat_matrix, before.lat_matrix);
  }
}

TEST(SurfaceReadbackDispatch, ChoosesTheReaderByTheCodes) {
  testing_support::TempDir dir;
  put("d/CONTCAR", contcar(5));
  put("d/gulp.grs", "");
  struct Case {
    const char* code;
    const char* code2;
    bool ok;
    const char* code_after;
  };
  for (const Case c : {Case{"vasp", "NULL", true, "VASP"}, Case{" Vasp", "NULL", true, " VASP"},
                       Case{"DFTB+", "VASP", true, "DFTB+"}, Case{"gulp", "VASP", true, "gulp"},
                       Case{"SIESTA", "NULL", false, "SIESTA"}, Case{"VASP", "vasp", false, "VASP"},
                       Case{"VASP", " VASP", false, "VASP"}, Case{"vasp", "DFTB+", false, "vasp"}}) {
    SCOPED_TRACE(std::string(c.code) + " / " + c.code2);
    surface s = record(false);
    std::string code = c.code;
    bool ok = !c.ok;
    type_surface::readbk_pos_surface(s, code, c.code2, "d", ok, 0);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(code, c.code_after);
  }
}

// A relaxed cell that no code can make fails the candidate with a notice
// naming it, and the record keeps its cell and positions.
TEST(SurfaceReadbackDispatch, ACellNoCodeCanMakeFailsTheCandidate) {
  testing_support::TempDir dir;
  put("d/CONTCAR", replaced_text(contcar(5), "0 6 0\n", "0 -1.0E+300 0\n"));
  surface s = record(false);
  const surface before = s;
  std::string code = "VASP";
  bool ok = true;
  testing_support::CoutCapture cap;
  type_surface::readbk_pos_surface(s, code, "NULL", "d", ok, 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(cap.text(),
            " NOTICE: candidate d: the relaxed cell (lattice vector 2 of length 1e+300) is not physical; it counts as "
            "a failed run (610612509)\n");
  EXPECT_EQ(s.lat_matrix, before.lat_matrix);
  EXPECT_EQ(s.pos, before.pos);
}

// gulp.grs: cell from lengths and angles, labels and positions in record
// order, fractions accepted, coordinates stored as read.
TEST(SurfaceGulpReader, CellLabelsAndFractions) {
  testing_support::TempDir dir;
  const std::string head = "#\n# Keywords:\n#\nopti conv\n#\n# Options:\n#\ncell\n5.0 5.0 20.0 90 90 120\nfractional\n";
  put("d/gulp.grs", head +
                        "Si core 1/2 0.5 2/4 0.0 1.0 0.0 1 1 1\n"
                        "Oxygen_long core -1/3 -0.25 1.10\n"
                        "Si core 0.1,0.2,0.3\n"
                        "O core 0.4 0.5 0.6\n"
                        "Si core 0.7 0.8 0.9\n"
                        "totalenergy -88.5 eV\nextra line\n");
  surface s = record(false);
  bool ok = false;
  type_surface::readbk_gulp(s, "  d ", ok);
  ASSERT_TRUE(ok);
  expect_pos(s.pos[0], {0.5, 0.5, 0.5});
  expect_pos(s.pos[1], {-1.0 / 3.0, -0.25, 1.1});
  EXPECT_EQ(s.ele[1], "Oxygen_l");
  expect_pos(s.sub_pos[0], {0.1, 0.2, 0.3});
  expect_pos(s.sub_pos[2], {0.7, 0.8, 0.9});
  EXPECT_NEAR(s.lat_matrix[0][0], 5.0, 1e-12);
  EXPECT_NEAR(s.lat_matrix[0][1], -2.5, 1e-12);
  EXPECT_NEAR(s.lat_matrix[1][1], 2.5 * std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(s.lat_matrix[2][2], 20.0, 1e-12);
  EXPECT_EQ(s.posindex, record(false).posindex) << "not consulted, not changed";
}

// An unreadable coordinate, a short file or a missing file: ok false and the
// record as it was.
TEST(SurfaceGulpReader, UnreadableResultsFail) {
  const std::string head = "#\n# Keywords:\n#\nopti conv\n#\n# Options:\n#\ncell\n5.0 5.0 20.0 90 90 120\nfractional\n";
  const std::string atoms = "Si core 0.1 0.2 0.3\nO core 0.1 0.2 0.3\nSi core 0.1 0.2 0.3\nO core 0.1 0.2 0.3\n";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", "", "FILE: d/gulp.grs does not exist.\n"},
      {"unreadable coordinate", head + atoms + "Si core 0.1 x/y 0.3\n", ""},
      {"one atom short", head + atoms, ""},
      {"cell line cut", "#\n#\n#\n#\n#\n#\n#\ncell\n5.0 5.0\nfractional\n" + atoms + atoms, ""},
      {"empty atom line", head + atoms + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    fs::create_directories("d");
    if (!c.text.empty()) put("d/gulp.grs", c.text);
    surface s = record(false);
    bool ok = true;
    testing_support::CoutCapture cap;
    type_surface::readbk_gulp(s, "d", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(s.pos, record(false).pos);
    EXPECT_EQ(s.sub_pos, record(false).sub_pos);
    EXPECT_EQ(s.ele, record(false).ele);
    EXPECT_EQ(s.lat_matrix, record(false).lat_matrix);
  }
}

// geom.out.gen through posindex; the cell after the atoms when complete.
TEST(SurfaceDftbReader, AtomsThroughPosindexAndTheCell) {
  testing_support::TempDir dir;
  std::string gen = "7 F\nO Si\n";
  for (int k = 0; k < 7; ++k)
    gen += std::to_string(k + 1) + " 1 0." + std::to_string(k + 1) + " -0.25 1.0\n";
  const std::string cell = "0 0 0\n5 0 0\n0 6\n0\n0.5 0 20\n";
  put("d/geom.out.gen", gen + cell);
  surface s = record(true);
  bool ok = false;
  type_surface::readbk_dftb(s, "d", ok, 1);
  ASSERT_TRUE(ok);
  expect_pos(s.pos_twn[0], {0.1, -0.25, 1.0});  // atom 1 -> merged 2, a twin copy
  expect_pos(s.pos[0], {0.2, 0.75, 0.0});        // atom 2 -> merged 0, wrapped
  expect_pos(s.sub_pos[2], {0.7, 0.75, 0.0});
  EXPECT_DOUBLE_EQ(s.lat_matrix[1][1], 6.0);
  EXPECT_DOUBLE_EQ(s.lat_matrix[0][2], 0.5);
  // the file ends after the atoms: positions taken, the cell kept
  put("d/geom.out.gen", gen);
  surface t = record(true);
  type_surface::readbk_dftb(t, "d", ok, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.lat_matrix, record(true).lat_matrix);
  // a cut cell is not taken in part
  put("d/geom.out.gen", gen + "0 0 0\n5 0 0\n0 6 0\n");
  surface u = record(true);
  type_surface::readbk_dftb(u, "d", ok, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u.lat_matrix, record(true).lat_matrix);
}

TEST(SurfaceDftbReader, UnreadableResultsFail) {
  std::string five = "5 F\nO Si\n";
  for (int k = 0; k < 5; ++k) five += std::to_string(k + 1) + " 1 0.1 0.2 0.3\n";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", "", "FILE: d/geom.out.gen does not exist.\n"},
      {"empty", " ", ""},
      {"one atom short", five.substr(0, five.rfind("5 1")), ""},
      {"unreadable coordinate", replaced_text(five, "3 1 0.1", "3 1 x"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    fs::create_directories("d");
    if (!c.text.empty()) put("d/geom.out.gen", c.text);
    surface s = record(false);
    bool ok = true;
    testing_support::CoutCapture cap;
    type_surface::readbk_dftb(s, "d", ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(s.pos, record(false).pos);
    EXPECT_EQ(s.sub_pos, record(false).sub_pos);
  }
}
