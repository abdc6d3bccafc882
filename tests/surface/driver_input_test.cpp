// The surface keyword file: keys with their aliases and conversions, the "@"
// blocks, the checks that refuse unusable input, and the effective echo.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/driver/input_check.h"
#include "surface/slab/type_input.h"

namespace {

using type_input::input;

// What one reading leaves behind: the filled input and the exact text printed meanwhile. Tests
// compare both, since the reader reports most oddities on standard output and carries on with
// defaults instead of throwing.
struct Read {
  input inp;
  std::string out;
};

// Writes the text as input.dat in a temporary directory and reads it under that relative name, so
// it relies on the TempDir being the working directory while dir lives. Capture encloses the
// read_input call alone, so out holds only what the reader printed. Texts expected to stop the run
// go through stop_text, which catches the exception.
Read read_text(const std::string& text) {
  testing_support::TempDir dir;
  dir.write("input.dat", text);
  Read r;
  testing::internal::CaptureStdout();
  type_input::read_input(r.inp, "input.dat");
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Starts with a blank because a case puts "Unrecognized " and the key before it. The key is the
// spelling used in the file, in upper case: "popsize = abc" is reported as POPSIZE, not as
// POP_SIZE.
const std::string kWarn = " value, will use its default value (see results/VELTRIS_input.dat), but it might fail.\n";

TEST(SurfaceInput, KeyLinesAliasesAndConversions) {
  // One row of the table: text goes through read_text, check looks at the resulting input, and out
  // must equal the whole output. An empty out therefore also demands that the reader stayed
  // silent.
  struct Case {
    std::string text;
    std::function<void(const input&)> check;
    std::string out;  // exact standard output
  };
  // KSPACING and KGRID are given without the factor 2 pi and stored with it: 0.5 becomes
  // 3.14159..., 0.25 becomes 1.5708. The initial 0.5 is already a stored value, so a file without
  // a readable spacing keeps 0.5 unscaled.
  const double two_pi = 6.283185307179586;
  const std::vector<Case> cases = {
      {"pop_size = 20\n", [](const input& i) { EXPECT_EQ(i.pop_size, 20); }, ""},
      {"POPSIZE=20\n", [](const input& i) { EXPECT_EQ(i.pop_size, 20); }, ""},
      {"POP_SIZE = 20 # comment\n", [](const input& i) { EXPECT_EQ(i.pop_size, 20); }, ""},
      {"SYSTEM_NAME = TiO2 (110) slab\n", [](const input& i) { EXPECT_EQ(i.system_name, "TiO2 (110) slab"); }, ""},
      {"SYSTEM_NAME = a=b\n", [](const input& i) { EXPECT_EQ(i.system_name, "a=b"); }, ""},
      {"SYSTEM_NAME = Ti!x\n", [](const input& i) { EXPECT_EQ(i.system_name, "Ti"); }, ""},
      {"POP_SIZE = abc\n", [](const input& i) { EXPECT_EQ(i.pop_size, 40); }, "Unrecognized POP_SIZE" + kWarn},
      {"popsize = abc\n", [](const input& i) { EXPECT_EQ(i.pop_size, 40); }, "Unrecognized POPSIZE" + kWarn},
      {"POP_SIZE 20\n", [](const input& i) { EXPECT_EQ(i.pop_size, 40); },
       "POP_SIZE 20: Not a recognized format, will be ignored\n"},
      {"POP_SIZE =\n", [](const input& i) { EXPECT_EQ(i.pop_size, 40); },
       "POP_SIZE =: Not a recognized format, will be ignored\n"},
      {"FOO = 1\nLSURFACE = T\n", [](const input& i) { EXPECT_EQ(i.pop_size, 40); }, ""},
      // Tabs, CRLF line ends, trailing white space and an editor's byte-order
      // mark read as blanks do.
      {"\tPOP_SIZE = 5\n", [](const input& i) { EXPECT_EQ(i.pop_size, 5); }, ""},
      {"POP_SIZE\t=\t3\nRELAX_CODE\t=\tLAMMPS\t\n", [](const input& i) {
         // The tabs around '=' and the one after LAMMPS must vanish; a tab left in the value would
         // make the string comparison fail.
         EXPECT_EQ(i.pop_size, 3);
         EXPECT_EQ(i.relax_code, "LAMMPS");
       }, ""},
      {"POP_SIZE = 3\r\nRELAX_CODE = LAMMPS \r\n@SURFACE_ATOMS\r\nSi 2\r\n@END\r\n", [](const input& i) {
         // With CRLF ends each line still carries a '\r' after splitting at '\n'. It has to go
         // from values, from the block header and from @END alike, or the block would not be
         // recognised.
         EXPECT_EQ(i.pop_size, 3);
         EXPECT_EQ(i.relax_code, "LAMMPS");
         EXPECT_EQ(i.surf_ele, std::vector<std::string>{"Si"});
       }, ""},
      {"\xEF\xBB\xBFPOP_SIZE = 3\n", [](const input& i) { EXPECT_EQ(i.pop_size, 3); }, ""},
      {"GKPOINTS = T\n", [](const input& i) { EXPECT_DOUBLE_EQ(i.kspacing, 0.5); }, ""},
      {"KSPACING = 0.5\n", [](const input& i) { EXPECT_DOUBLE_EQ(i.kspacing, 3.141592653589793); }, ""},
      {"KGRID = 0.25\n", [=](const input& i) { EXPECT_DOUBLE_EQ(i.kspacing, 0.25 * two_pi); }, ""},
      {"KSPACING = x\n", [](const input& i) { EXPECT_DOUBLE_EQ(i.kspacing, 0.5); }, "Unrecognized KSPACING" + kWarn},
      {"PSORATIO = 0.3\n", [](const input& i) { EXPECT_DOUBLE_EQ(i.random_ratio, 0.7); }, ""},
      {"PSORATIO = 0.3\nRANDOM_RATIO = 0.2\n", [](const input& i) { EXPECT_DOUBLE_EQ(i.random_ratio, 0.2); }, ""},
      {"ICODE = 3\n", [](const input& i) { EXPECT_EQ(i.relax_code, "VASP"); }, ""},
      {"ICODE = 8\n", [](const input& i) { EXPECT_EQ(i.relax_code, "DFTB+"); }, ""},
      {"ICODE = 9\nICODE2 = 1\n", [](const input& i) {
         // The numeric codes mean the same for both stages' keys: 9 selects LAMMPS here and also
         // for ICODE2 in the stop cases below. Each number is turned into the program name, which
         // is what the input stores.
         EXPECT_EQ(i.relax_code, "LAMMPS");
         EXPECT_EQ(i.relax_code2, "VASP");
       }, ""},
      {"ICODE2 = abc\n", [](const input& i) { EXPECT_EQ(i.relax_code2, "NULL"); }, ""},
      {"BOND_TYPE = v\n", [](const input& i) { EXPECT_EQ(i.bond_type, "VDW"); }, ""},
      {"BOND_TYPE = ionic\n", [](const input& i) { EXPECT_EQ(i.bond_type, "IONIC"); }, ""},
      {"BOND_TYPE = metallic\n", [](const input& i) { EXPECT_EQ(i.bond_type, "METALLIC"); }, ""},
      {"SPECIFY_GROUP_2D = 1 2\n", [](const input& i) {
         // Groups are numbered from 1 but the flags are indexed from 0, so "1 2" sets entries 0
         // and 1 and clears the other fifteen.
         for (int g = 0; g < 17; ++g) EXPECT_EQ(i.used_2d_spg[g], g < 2) << g;
       }, ""},
      // numbers outside 1..17 are dropped with a warning, the rest stand
      {"SPECIFY_GROUP_2D = 1 2 18\n", [](const input& i) {
         for (int g = 0; g < 17; ++g) EXPECT_EQ(i.used_2d_spg[g], g < 2) << g;
       }, "2D space group range from [1-17]\n"},
      {"SPECIFY_GROUP_2D = 0 17 -3\n", [](const input& i) {
         // Both ends of the range: 17 sets the last flag, index 16, while 0 and -3 fall below it
         // and print one warning each, hence the message twice.
         for (int g = 0; g < 17; ++g) EXPECT_EQ(i.used_2d_spg[g], g == 16) << g;
       }, "2D space group range from [1-17]\n2D space group range from [1-17]\n"},
      {"SPECIFY_GROUP_2D = 1 x\n", [](const input& i) {
         // An entry that is not a number voids the whole list, unlike one out of range: the
         // readable 1 is not applied either, and all groups stay enabled as they are initially.
         for (bool b : i.used_2d_spg) EXPECT_TRUE(b);
       }, "Unrecognized SPECIFY_GROUP_2D" + kWarn},
      {"TWIN_INTERFACE = 2\nTWIN_SURFACE = 0\n", [](const input& i) { EXPECT_EQ(i.twin_surface, 0); }, ""},
      {"TWIN_SURFACE = 0\nTWIN_INTERFACE = 2\n", [](const input& i) {
         // TWIN_INTERFACE also sets twin_surface, so the later line wins. Here 0 is overwritten by
         // 2; in the case before, 2 is overwritten by 0.
         EXPECT_EQ(i.twin_surface, 2);
         EXPECT_EQ(i.twin_interface, 2);
       }, ""},
      {"LOCOPT_INPUT_DIR = '/home/u/tpl'\n", [](const input& i) { EXPECT_EQ(i.locopt_input_dir, "/home/u/tpl"); }, ""},
      {"LOCOPT_INPUT_DIR = /home/u/tpl\n", [](const input& i) { EXPECT_EQ(i.locopt_input_dir, "./"); }, ""},
      {"RELAX_CODE = gulp opt\n", [](const input& i) { EXPECT_EQ(i.relax_code, "gulp"); }, ""},
      {"MESH = 2 3 5\n", [](const input& i) { EXPECT_EQ(i.mesh, (std::array<int, 3>{2, 3, 5})); }, ""},
      {"MESH = 2 3\n", [](const input& i) { EXPECT_EQ(i.mesh, (std::array<int, 3>{4, 4, 4})); },
       "Unrecognized MESH" + kWarn},
      {"SYSTEM_TYPE = interface\nSUBSTRATE =  my sub.cif \n", [](const input& i) {
         // SYSTEM_TYPE is raised to upper case, whereas RELAX_CODE above keeps "gulp" as typed.
         // SUBSTRATE loses its outer blanks but keeps the inner one, so file names may contain
         // blanks.
         EXPECT_EQ(i.system_type, "INTERFACE");
         EXPECT_EQ(i.substrate, "my sub.cif");
       }, ""},
      {"PICKUP = .true.\nSPLIT = False\nLSPLIT = t\nCONNECTIVITY = .T.\n", [](const input& i) {
         EXPECT_TRUE(i.pickup);
         // SPLIT and LSPLIT fill the same field and the later line wins, so "False" followed by
         // "t" ends as true.
         EXPECT_TRUE(i.split);
         EXPECT_TRUE(i.connectivity);
       }, ""},
      {"MAXSTEP = 7\nSURFACETHICKNESS = 2.5D0\nPOP_SIZE = 6 / 9\n", [](const input& i) {
         // Numbers follow Fortran reading habits: "2.5D0" has a D exponent and means 2.5, and a
         // slash ends the value, so "6 / 9" gives 6 without a warning.
         EXPECT_EQ(i.max_iteration, 7);
         EXPECT_DOUBLE_EQ(i.surface_thickness, 2.5);
         EXPECT_EQ(i.pop_size, 6);
       }, ""},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh input, so no setting carries over from the case before.
    const Read r = read_text(c.text);
    c.check(r.inp);
    EXPECT_EQ(r.out, c.out) << c.text;
  }
  // Initial values of a file with no key at all.
  const Read d = read_text("# nothing\n");
  EXPECT_EQ(d.inp.system_name, "Surf-structure");
  EXPECT_EQ(d.inp.max_iteration, 100);
  EXPECT_DOUBLE_EQ(d.inp.surface_thickness, 3.0);
  EXPECT_EQ(d.inp.relax_code2, "NULL");
  EXPECT_FALSE(d.inp.allowedbond.has_value());

  // read_text always creates its file, so the missing one is tried directly in an empty directory.
  // The reader prints a message and returns; it does not throw.
  testing_support::TempDir dir;
  input inp;
  testing::internal::CaptureStdout();
  type_input::read_input(inp, "  missing.dat ");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input file do not exist\n");
}

TEST(SurfaceInput, BlocksFillTheirLists) {
  const std::string block_msg =
      "Unrecognized input while reading @SURFACE_ATOMS block,will use default value, but it might fail.\n";
  {
    // Neighbouring rows of the same element merge in surf_ele and surf_cnt, Ti 2 and Ti 3 becoming
    // Ti 5, but each row stays a type of its own. surf_schid holds the row index of every atom,
    // two 0s, three 1s and four 2s, and chem_pot has one entry per row.
    const Read r = read_text("@Surface_Atoms\nTi 2\nTi 3\nO 4\n@END\n");
    EXPECT_EQ(r.inp.surf_ele, (std::vector<std::string>{"Ti", "O"}));
    EXPECT_EQ(r.inp.surf_cnt, (std::vector<int>{5, 4}));
    EXPECT_EQ(r.inp.surf_schid, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(r.inp.chem_pot, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(r.out, "");
  }
  {
    // Only neighbours merge: the Ti after O opens a new species, giving 2, 4, 1. The text also
    // covers the header alias, a comma as separator, a remark after a row and the marker spelled
    // "@End".
    const Read r = read_text("@SURFACEATOMS\n Ti 2\nO, 4\nTi 1 ! last\n@End\nPOP_SIZE = 3\n");
    EXPECT_EQ(r.inp.surf_ele, (std::vector<std::string>{"Ti", "O", "Ti"}));
    EXPECT_EQ(r.inp.surf_cnt, (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(r.inp.pop_size, 3);
  }
  {
    // Comment lines and blank lines annotate a block, in every block: they are
    // passed over, rows after them included, and a comment after a row is cut.
    const Read r = read_text(
        "RAND_SCHEME = 3\n"
        "@SURFACE_ATOMS\n# placed atoms\nSi 2\n\n  ! oxygen below\nO 1 # one\n@END\n"
        "@SEARCH_LIMIT\n# x\n0 1\n# y\n0 0.5\n\n# z\n0.4 0.6\n@END\n"
        "@SEARCH_LIMIT2\n# x, y, z\n0 1\n0 1\n0.1 0.2\n@END\n"
        "@BOND_ORDER\n# element, fewest, most\nO 1 2\n@END\n"
        "@ALLOWED_BOND_TYPE\n\n# pairs\nSi O\n@END\n"
        "@COORDINATE_NUMBER\n# centre neighbour counts distances\nSi O 3 1 1.8 2.2\n@END\n");
    // Printed when the coordination block is read under RAND_SCHEME = 3; the number is its count
    // of rows, without the comment line. As this is the entire output, none of the remarks or
    // blank lines caused a warning.
    EXPECT_EQ(r.out, " at_cnt2           1\n");
    EXPECT_EQ(r.inp.surf_ele, (std::vector<std::string>{"Si", "O"}));
    EXPECT_EQ(r.inp.chem_pot.size(), 2u);
    EXPECT_EQ(r.inp.surf_schid, (std::vector<int>{0, 0, 1}));
    ASSERT_EQ(r.inp.sch_limit_typ.size(), 2u);  // the three-line form, for both types
    // A box is indexed by axis, then by lower (0) or upper (1) bound, so [1][1] is the 0.5 of the
    // second row "0 0.5". The comment and blank lines between rows must not shift this count.
    EXPECT_DOUBLE_EQ(r.inp.sch_box[1][1], 0.5);
    EXPECT_DOUBLE_EQ(r.inp.sch_box[2][0], 0.4);
    EXPECT_DOUBLE_EQ(r.inp.sch_box_twn[2][1], 0.2);
    EXPECT_EQ(r.inp.boele, (std::vector<std::string>{"O"}));
    ASSERT_TRUE(r.inp.allowedbond.has_value());
    EXPECT_EQ(r.inp.allowedbond->size(), 1u);
    ASSERT_EQ(r.inp.coor_input.size(), 1u);
    EXPECT_DOUBLE_EQ(r.inp.coor_input[0].r_max, 2.2);
  }
  {
    // A row that does not read still warns and keeps its entry.
    const Read r = read_text("@SURFACE_ATOMS\nSi 2\nO x\n@END\n");
    EXPECT_EQ(r.out, block_msg);
    EXPECT_EQ(r.inp.chem_pot.size(), 2u);
  }
  {
    const Read r = read_text("@SURFACE_ATOMS\nSi 2\nO 1\n@END\n@SEARCH_LIMIT\n0 1\n0 0.5\n0.4 0.6\n@END\n");
    ASSERT_EQ(r.inp.sch_limit_typ.size(), 2u);
    // Three lines make one box for the whole slab; it is stored in sch_box and copied to each of
    // the two types.
    for (const auto& b : r.inp.sch_limit_typ) EXPECT_EQ(b, r.inp.sch_box);
    EXPECT_DOUBLE_EQ(r.inp.sch_box[1][1], 0.5);
    EXPECT_DOUBLE_EQ(r.inp.sch_box[2][0], 0.4);
  }
  {
    const Read r = read_text(
        "@SURFACE_ATOMS\nSi 2\nO 1\n@END\n@SEARCH_LIMIT\n0 1\n0 1\n0.4 0.5\n0 0.5\n0 0.5\n0.5 0.6\n@END\n"
        "@SEARCH_LIMIT2\n0 1\n0 1\n0.1 0.2\n@END\n");
    ASSERT_EQ(r.inp.sch_limit_typ.size(), 2u);
    EXPECT_DOUBLE_EQ(r.inp.sch_limit_typ[0][2][1], 0.5);
    EXPECT_DOUBLE_EQ(r.inp.sch_limit_typ[1][0][1], 0.5);
    EXPECT_DOUBLE_EQ(r.inp.sch_limit_typ[1][2][0], 0.5);
    EXPECT_EQ(r.inp.sch_box, type_input::Box{});
    EXPECT_DOUBLE_EQ(r.inp.sch_box_twn[2][1], 0.2);
    EXPECT_EQ(r.inp.sch_limit2_typ.size(), 2u);
  }
  {
    // Why allowedbond is optional: without the block any pair may bond, but a block that is
    // present and empty forbids the pair asked for. Pairs count in either order and blanks around
    // a name are ignored, while letter case matters, so "TI" does not match "Ti".
    const Read none = read_text("POP_SIZE = 2\n");
    EXPECT_TRUE(type_input::allowed_bond(none.inp, "O", "O"));
    const Read one = read_text("@ALLOWED_BOND_TYPE\nTi O\n@END\n");
    EXPECT_TRUE(type_input::allowed_bond(one.inp, "Ti", "O"));
    EXPECT_TRUE(type_input::allowed_bond(one.inp, " O ", "Ti"));
    EXPECT_FALSE(type_input::allowed_bond(one.inp, "O", "O"));
    EXPECT_FALSE(type_input::allowed_bond(one.inp, "TI", "O"));
    const Read empty = read_text("@ALLOWED_BOND_TYPE\n@END\n");
    EXPECT_FALSE(type_input::allowed_bond(empty.inp, "Ti", "O"));
  }
  {
    const std::string coord = "@COORDINATE_NUMBER\nTi O 0 2 1.5 2.5\nO Ti 3 1 1.8 2.2\n@END\n";
    const Read off = read_text("RAND_SCHEME = 1\n" + coord);
    EXPECT_TRUE(off.inp.coor_input.empty());
    // The key stands after the block this time and still switches it on, so the order of
    // RAND_SCHEME and @COORDINATE_NUMBER in the file does not matter.
    const Read on = read_text(coord + "RAND_SCHEME = 3\n");
    ASSERT_EQ(on.inp.coor_input.size(), 2u);
    EXPECT_EQ(on.inp.coor_input[0].center_ele, "Ti");
    // The Ti row has 0 as its first number and so ends with 1.5 instead of the 2.5 given; the O
    // row has 3 there and keeps its 2.2.
    EXPECT_DOUBLE_EQ(on.inp.coor_input[0].r_max, 1.5);  // no substrate constraint: r_max = r_min
    EXPECT_DOUBLE_EQ(on.inp.coor_input[1].r_max, 2.2);
    EXPECT_EQ(on.out, " at_cnt2           2\n");
  }
  {
    // An unknown block is passed over up to its @END, and the keys and blocks after it are read as
    // usual. dealloc_input then empties the lists and resets allowedbond to absent, which means no
    // restriction.
    Read r = read_text("@FOO\nanything = 3\n@END\nPOP_SIZE = 12\n@BOND_ORDER\nO 1 2\n@END\n");
    EXPECT_EQ(r.inp.pop_size, 12);
    EXPECT_EQ(r.inp.boele, (std::vector<std::string>{"O"}));
    EXPECT_EQ(r.inp.bomm[0], (std::array<int, 2>{1, 2}));
    type_input::dealloc_input(r.inp);
    EXPECT_TRUE(r.inp.boele.empty());
    EXPECT_FALSE(r.inp.allowedbond.has_value());
  }
}

// A minimal text that passes check_input. The cases below append one faulty setting to it, so that
// the stop can only come from that setting.
const std::string kValid = "@SURFACE_ATOMS\nSi 2\n@END\n";

// Reads and checks the text; the framed message when the run stops.
std::string stop_text(const std::string& text, int* status) {
  testing_support::TempDir dir;
  dir.write("input.dat", text);
  input inp;
  testing::internal::CaptureStdout();
  // Both calls share the try block because a stop may come from the reader or from the check, and
  // callers do not need to tell which.
  try {
    type_input::read_input(inp, "input.dat");
    type_input::check_input(inp);
  } catch (const base::ProgramStop& s) {
    // The capture must end on both paths: googletest allows a single stdout capture at a time, so
    // one left open would abort the next call.
    testing::internal::GetCapturedStdout();
    *status = s.status();
    return s.text();
  }
  testing::internal::GetCapturedStdout();
  *status = 0;
  return {};
}

TEST(SurfaceInput, UnusableInputStopsWithAFramedErrorNamingTheKey) {
  // Each text is paired with a fragment its message must contain. Two rows of 2000000000 atoms add
  // up to 4000000000, beyond a 32-bit int, so the total must not wrap into an acceptable number.
  // NaN fails every ordered comparison, so a plain "not above 0 is bad" test has to be written to
  // catch it. PSORATIO = -0.1 stops even though the later RANDOM_RATIO = 0.4 is in range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POP_SIZE = 4\n", "'@SURFACE_ATOMS'"},
      {"@SURFACE_ATOMS\n@END\n", "'@SURFACE_ATOMS'"},
      {"@SURFACE_ATOMS\nSi 2\nO 0\n@END\n", "line 2 of @SURFACE_ATOMS has no atoms"},
      {"@SURFACE_ATOMS\nSi 2\nO -1\n@END\n", "line 2 of @SURFACE_ATOMS has no atoms"},
      {"@SURFACE_ATOMS\nXx 2\n@END\n", "unknown element 'Xx' in @SURFACE_ATOMS"},
      {kValid + "@ALLOWED_BOND_TYPE\nSi Qq\n@END\n", "unknown element 'Qq' in @ALLOWED_BOND_TYPE"},
      {kValid + "POP_SIZE = 0\n", "'POP_SIZE' must be at least 1"},
      {kValid + "POP_SIZE = 4\nDFTPOPSIZE = 5\n", "'DFTPOPSIZE' is larger than 'POP_SIZE'"},
      {kValid + "RELAX_CODE = abinit\n", "'RELAX_CODE' abinit is unknown"},
      {kValid + "ICODE2 = 9\n", "'ICODE2' LAMMPS is not a second stage"},
      {kValid + "SYSTEM_TYPE = bulk\n", "SYSTEM_TYPE"},
      {kValid + "SPECIFY_GROUP_2D = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 1\n", "SPECIFY_GROUP_2D lists more"},
      // values the search cannot work with, each named by its key
      {kValid + "SPECIFY_GROUP_2D = 99\n", "'SPECIFY_GROUP_2D' leaves no plane group"},
      {kValid + "SPECIFY_GROUP_2D = 0 18\n", "'SPECIFY_GROUP_2D' leaves no plane group"},
      {kValid + "SPECIFY_GROUP_2D = 18\nSPECIFY_GROUP_2D = 0\n", "'SPECIFY_GROUP_2D' leaves no plane group"},
      {kValid + "MAX_BOND_RATIO = nan\n", "'MAX_BOND_RATIO' must be a number above 0"},
      {kValid + "MAX_BOND_RATIO = -1\n", "'MAX_BOND_RATIO' must be a number above 0"},
      {kValid + "MAX_BOND_RATIO = 0\n", "'MAX_BOND_RATIO' must be a number above 0"},
      {kValid + "PSO_MAX_VEL = nan\n", "'PSO_MAX_VEL' must be a number above 0"},
      {kValid + "MAX_ITERATION = 0\n", "'MAX_ITERATION' must be at least 1"},
      {kValid + "MAXSTEP = -1\n", "'MAX_ITERATION' must be at least 1"},
      {"@SURFACE_ATOMS\nSi 100001\n@END\n", "'@SURFACE_ATOMS' asks for too many atoms"},
      {"@SURFACE_ATOMS\nSi 2000000000\nO 2000000000\n@END\n", "'@SURFACE_ATOMS' asks for too many atoms"},
      {"@SEARCH_LIMIT\n0 1\n0 1\n0 1\n@END\n" + kValid, "@SEARCH_LIMIT comes before @SURFACE_ATOMS"},
      {kValid + "@SEARCH_LIMIT\n0 1\n0 1\n0 1\n0 1\n@END\n", "@SEARCH_LIMIT needs 3 or 3 x 1 lines"},
      {"POP_SIZE = 4\n@SURFACE_ATOMS\nSi 2\n", "block @SURFACE_ATOMS has no end marker"},
      {"@SURFACE_ATOMS\nSi 2\n@end\n@SEARCH_LIMIT\n0 1\n0 1\n0 1\n@END\n", "block @SURFACE_ATOMS has no end marker"},
      // shares and chances lie between 0 and 1
      {kValid + "RANDOM_RATIO = 1.5\n", "'RANDOM_RATIO' must lie between 0 and 1"},
      {kValid + "RANDOM_RATIO = -0.5\n", "'RANDOM_RATIO' must lie between 0 and 1"},
      {kValid + "random_ratio = nan\n", "'RANDOM_RATIO' must lie between 0 and 1"},
      {kValid + "PSORATIO = 1.5\n", "'PSORATIO' must lie between 0 and 1"},
      {kValid + "PSORATIO = -0.1\nRANDOM_RATIO = 0.4\n", "'PSORATIO' must lie between 0 and 1"},
      {kValid + "PARENT_RATIO = 1.01\n", "'PARENT_RATIO' must lie between 0 and 1"},
      {kValid + "MUTATION_RATIO = -0.01\n", "'MUTATION_RATIO' must lie between 0 and 1"},
  };
  for (const auto& [text, message] : cases) {
    // Starts at a value stop_text never leaves behind for these cases, which give 1 for a stop and
    // 0 for a pass.
    int status = -1;
    const std::string out = stop_text(text, &status);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(out.find(std::string(base::kFrameRule)), std::string::npos) << text;
    EXPECT_NE(out.find(message), std::string::npos) << text << "\n" << out;
  }
  int status = -1;
  EXPECT_NE(stop_text(kValid + "RANDOM_RATIO = 1.5\n", &status).find("RANDOM_RATIO = 1.5 was given"), std::string::npos);
  // The bounds themselves are allowed: 0 and 1 both pass for shares and chances. The first text
  // also shows that lower-case program and system names are accepted, and that code 1 may serve as
  // second stage.
  for (const char* fine : {"RELAX_CODE = lammps\nSYSTEM_TYPE = defects\nICODE2 = 1\n", "RANDOM_RATIO = 0\n",
                           "RANDOM_RATIO = 1\n", "PSORATIO = 1\n", "PARENT_RATIO = 1\nMUTATION_RATIO = 0\n"}) {
    EXPECT_EQ(stop_text(kValid + fine, &status), "") << fine;
    EXPECT_EQ(status, 0) << fine;
  }
  // A remark inside the slab atoms' block is no row.
  EXPECT_EQ(stop_text("@SURFACE_ATOMS\n# placed atoms\nSi 2\n@END\n", &status), "");
  EXPECT_EQ(status, 0);
  // "Unrecognized ... value" stays a warning: the run goes on with the default.
  EXPECT_EQ(stop_text(kValid + "POP_SIZE = many\n", &status), "");
  EXPECT_EQ(status, 0);
  // So do plane groups outside 1..17 while another group remains, also from a
  // later line of the key.
  for (const char* groups : {"SPECIFY_GROUP_2D = 1 2 18\n", "SPECIFY_GROUP_2D = x\n",
                             "SPECIFY_GROUP_2D = 18\nSPECIFY_GROUP_2D = 5\n"}) {
    // An empty text with status 0 means neither call threw. In the last text 18 alone would leave
    // no group, but the second line adds 5, so emptiness may be judged only once the whole file is
    // read.
    EXPECT_EQ(stop_text(kValid + groups, &status), "") << groups;
    EXPECT_EQ(status, 0) << groups;
  }
}

// A line meant as a block header but not read as one (a blank after '@', a
// ':' after the name, no '@') is named with what is taken instead, in one
// message (no other line about it or its rows); the rows after it are not
// read, and the keys after its end marker still are.
TEST(SurfaceInput, ABlockHeaderThatIsNotReadIsNamed) {
  // The fixed middle part of the note. It begins with the quote and bracket that close the header
  // as written, and what is taken instead is appended after it.
  const std::string rule =
      "') is not read as the block '@SURFACE_ATOMS' (a block starts with a line holding '@SURFACE_ATOMS' alone, in "
      "any case, blanks before it allowed, or followed by a remark from '#' or '!', and ends at a line '@END'); ";
  const struct {
    std::string header;
    // Whether the header opens the block. If not, surf_ele must stay empty and exactly one note
    // must appear.
    bool read;
  } cases[] = {
      {"@ SURFACE_ATOMS", false}, {"@SURFACE_ATOMS:", false}, {"SURFACE_ATOMS", false},
      {"Surface_Atoms # slab", false}, {"@Surface_Atoms Si", false}, {"  @surface_atoms  ", true},
      {"@SURFACEATOMS # slab", true}, {"@SURFACE_ATOMS ! slab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const Read r = read_text(c.header + "\nSi 2\nO 1\n@END\nPOP_SIZE = 7\n");
    // The key after @END is read in either case, so a rejected header skips its rows up to the
    // marker and not the rest of the file.
    EXPECT_EQ(r.inp.pop_size, 7);
    EXPECT_EQ(r.inp.surf_ele.empty(), !c.read);
    const std::string note = " NOTE: line 1 of input.dat ('" + c.header + rule + "'@SURFACE_ATOMS' counts as not given\n";
    // Comparing the whole output shows that the rows "Si 2" and "O 1", which have no '=', do not
    // each draw a "Not a recognized format" line of their own.
    EXPECT_EQ(r.out, c.read ? "" : note);
  }
  // A malformed line outside such a block is still named.
  const Read after = read_text("SURFACE_ATOMS\nSi 2\n@END\nPOP_SIZE 20\n");
  EXPECT_EQ(after.out, "POP_SIZE 20: Not a recognized format, will be ignored\n NOTE: line 1 of input.dat "
                       "('SURFACE_ATOMS" + rule + "'@SURFACE_ATOMS' counts as not given\n");
  // With the block given as well, that one stands.
  const Read both = read_text("@SURFACE_ATOMS:\nSi 2\n@END\n@SURFACEATOMS\nO 1\n@END\n");
  EXPECT_NE(both.out.find("('@SURFACE_ATOMS:" + rule + "the block of line 4 stands\n"), std::string::npos) << both.out;
  EXPECT_EQ(both.inp.surf_ele, std::vector<std::string>{"O"});
  // A remark is no header, and the coordination block is named only where it is read.
  EXPECT_EQ(read_text("# @ SURFACE_ATOMS\n").out, "");
  const std::string coord = "@COORDINATE_NUMBER:\nSi O 3 1 1.8 2.2\n@END\n";
  EXPECT_EQ(read_text(coord).out, "");
  EXPECT_NE(read_text("RAND_SCHEME = 3\n" + coord)
                .out.find(" NOTE: line 2 of input.dat ('@COORDINATE_NUMBER:') is not read as the block "
                          "'@COORDINATE_NUMBER'"),
            std::string::npos);
}

TEST(SurfaceInput, SubstrateAndSearchBoxChecks) {
  input inp;
  inp.surface_thickness = 3.0;
  type_subs::subs_type sub;
  // A cell 20 long in z. Positions are fractions of the cell, so a thickness is divided by 20
  // before it is added to the highest substrate atom.
  sub.subs_lat = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 20}}};
  // Captures inp and sub by reference, so each call checks their state at that moment. The steps
  // below build on one another and cannot be reordered freely.
  const auto stop = [&](const std::string& expect) {
    try {
      type_input::check_substrate(inp, sub);
      ADD_FAILURE() << "expected a stop: " << expect;
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find(expect), std::string::npos) << s.text();
    }
  };
  inp.surf_ele = {"Si"};
  inp.surf_cnt = {2};
  inp.surf_schid = {0, 0};
  stop("substrate without atoms");
  sub.subele = {"Si"};
  sub.subpos = {{0, 0, 0.8}};
  sub.relaxed = {false};
  EXPECT_NO_THROW(type_input::check_substrate(inp, sub));  // 0.8 + 3/20 = 0.95
  inp.surface_thickness = 4.5;                             // 0.8 + 0.225 > 1
  stop("search box above the cell top");
  inp.system_type = "DEFECTS";
  stop("@SEARCH_LIMIT gives no box for a surface type");  // no @SEARCH_LIMIT block given
  inp.system_type = "INTERFACE";
  // With its own box up to 0.9 an INTERFACE passes, although the thickness is still the 4.5 that
  // stopped the run above: the given box replaces the one derived from the thickness.
  inp.sch_box = {{{0, 1}, {0, 1}, {0.5, 0.9}}};
  inp.sch_limit_typ = {inp.sch_box};
  EXPECT_NO_THROW(type_input::check_substrate(inp, sub));
  // Only sch_box is raised; the copy in sch_limit_typ still ends at 0.9, so the common box is
  // checked in its own right.
  inp.sch_box[2][1] = 1.1;
  stop("'@SEARCH_LIMIT' reaches above the cell");
  inp.sch_box[2][1] = 0.9;
  inp.surf_schid = {0, 1};
  // The common box is back at 0.9 and the first type's box fits. Only the second type, used by the
  // second atom, reaches 1.2, so each type's box has to be checked.
  inp.sch_limit_typ = {inp.sch_box, {{{0, 1}, {0, 1}, {0.5, 1.2}}}};
  stop("'@SEARCH_LIMIT' reaches above the cell");
  // the cell's atoms (slab, twin copies, substrate) are capped as a crystal cell's
  inp.surf_schid.assign(100000, 0);
  // 100000 slab atoms and the one substrate atom make 100001.
  stop("'@SURFACE_ATOMS' makes a cell of too many atoms");
  inp.surf_schid.assign(50000, 0);
  // The twin surface doubles the slab: 2 x 50000 plus the substrate atom is again 100001, while
  // 50001 without the twin copies would be far lower.
  inp.twin_surface = 1;
  stop("'@SURFACE_ATOMS' makes a cell of too many atoms");
}

TEST(SurfaceInput, EchoWritesTheEffectiveSettings) {
  testing_support::TempDir dir;
  dir.write("my.in",
            "@SURFACE_ATOMS\nTi 2\nO 4\n@END\nKSPACING = 0.3\nSYSTEM_TYPE = interface\nPSORATIO = 0.25\n"
            "@SEARCH_LIMIT\n-0.5 1\n0 1\n0.25 0.75\n@END\nSPECIFY_GROUP_2D = 2 17\n");
  input inp;
  testing::internal::CaptureStdout();
  type_input::read_input(inp, "my.in");
  testing::internal::GetCapturedStdout();
  std::filesystem::create_directory("results");
  type_input::write_input(inp, (dir.path() / "results/VELTRIS_my.in").string());
  std::vector<std::string> lines;
  std::istringstream in(dir.read("results/VELTRIS_my.in"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The checks below go by line index, so a line added to the echo shifts the ones after it. The
  // two species rows put everything behind them two lines further down than in an echo without
  // atoms.
  ASSERT_EQ(lines.size(), 50u);  // 48 lines, two species lines
  EXPECT_EQ(lines[0], "SYSTEM_NAME  = Surf-structure");
  EXPECT_EQ(lines[1], "LSURFACE     = TRUE");
  EXPECT_EQ(lines[2], "SYSTEM_TYPE  = INTERFACE");
  EXPECT_EQ(lines[5], "CAL_SUBSTRATE= F");
  EXPECT_EQ(lines[6], "BARE_SURFACE_ENERGY = 0.00000000");
  // The spacing was stored as 0.3 times 2 pi and is divided again on writing, so the echo shows
  // the number the user gave.
  EXPECT_EQ(lines[14], "KSPACING     = 0.30000000");
  EXPECT_EQ(lines[18], "POP_SIZE     = 40");
  EXPECT_EQ(lines[22], "MUTAION_RATIO= 0.01000000");
  // PSORATIO = 0.25 is echoed under the other key as its complement, 1 - 0.25.
  EXPECT_EQ(lines[23], "RANDOM_RATIO = 0.75000000");
  EXPECT_EQ(lines[26], "MESH = 4   4   4");
  EXPECT_EQ(lines[30], "@SURFACE_ATOMS");
  EXPECT_EQ(lines[31], "Ti   2");
  EXPECT_EQ(lines[32], "O   4");
  EXPECT_EQ(lines[33], "@END");
  EXPECT_EQ(lines[36], "SPECIFY_GROUP_2D      = 2   17");
  EXPECT_EQ(lines[39], "@ALLOWED_BOND_TYPE");
  EXPECT_EQ(lines[40], "@END");
  EXPECT_EQ(lines[41], "@SEARCH_LIMIT");
  EXPECT_EQ(lines[42], "-0.5000  1.0000");
  EXPECT_EQ(lines[44], "0.2500  0.7500");
  EXPECT_EQ(lines[45], "@END");
  EXPECT_EQ(lines[48], "RELAX_CODE2           = NULL");
  EXPECT_EQ(lines[49], "interf_auto           = F");

  // Defaults: the stored 0.5 is echoed divided by 2 pi; all 17 groups listed;
  // no group leaves the value empty.
  input d;
  type_input::write_input(d, "echo2");
  std::istringstream in2(dir.read("echo2"));
  std::vector<std::string> l2;
  for (std::string l; std::getline(in2, l);) l2.push_back(l);
  EXPECT_EQ(l2[14], "KSPACING     = 0.07957747");
  // Each number is left-aligned in four columns with no blanks after the last. The index is 34
  // rather than 36 because this input has no species rows.
  EXPECT_EQ(l2[34], "SPECIFY_GROUP_2D      = 1   2   3   4   5   6   7   8   9   10  11  12  13  14  15  16  17");
  d.used_2d_spg.fill(false);
  type_input::write_input(d, "echo3");
  // The line break on both sides pins the entire line: nothing but one blank follows the '='.
  EXPECT_NE(dir.read("echo3").find("\nSPECIFY_GROUP_2D      = \n"), std::string::npos);
  // An echo that cannot be written stops the run naming it, like every other
  // file of results/.
  const std::string lost = (dir.path() / "no/such/dir/echo").string();
  try {
    type_input::write_input(d, lost);
    ADD_FAILURE() << "no error for " << lost;
  } catch (const base::ProgramStop& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_NE(std::string(e.what()).find("ERROR: cannot write " + lost), std::string::npos) << e.what();
  }
}

}  // namespace
