// The fixed layouts the interfaces write (POSCAR, gulpinput, data.lammps,
// results/struct.dat, results/SABC_info), the collection's handling of short
// or missing result files, the ICode dispatch and the k-point grid.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "base/fatal.h"
#include "base/textio.h"
#include "relax/pytools.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/fifo_release.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& path) { return *relax::read_lines(path); }

class Files : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory("results"); }
  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(Files, WriterLayouts) {
  set_run(code_vasp, "true", 1, {"Ti", "O"}, {22, 8}, {4, 8});
  std::vector<base::Vec3> pos(12, base::Vec3{0.1, -0.25, 1.25});
  int natom = 12;
  writevasp(2, {4, 8}, natom, {"Ti", "O"}, cubic(4.5), pos);
  auto l = lines_of("POSCAR");
  ASSERT_EQ(l.size(), 19u);
  EXPECT_EQ(l[0], " VELTRIS_Struct");
  EXPECT_EQ(l[1], "1.0");
  EXPECT_EQ(l[5], "     4     8");
  EXPECT_EQ(l[6], "Direct");
  EXPECT_EQ(relax::read_poscar("POSCAR")->pos[3][1], -0.25);  // full precision

  std::vector<int> z(12, 8);
  z[0] = 118;
  base::Mat3 hex{{{3, 0, 0}, {-1.5, 3 * std::sqrt(3.0) / 2, 0}, {0, 0, 5}}};
  writegulp(12, z, hex, pos);
  l = lines_of("gulpinput");
  EXPECT_EQ(l[0], "     opti conj conp nosymmetry");
  EXPECT_EQ(l[2], "   3.00000    3.00000    5.00000   90.00000   90.00000  120.00001");
  EXPECT_EQ(l[4], "  118   0.10000000   0.75000000   0.25000000");
  EXPECT_EQ(l[5].size(), 44u);
  EXPECT_EQ(pos[0][1], 0.75);  // the writer reduces its own copy

  set_run(code_lammps, "true", 1, {"Si", "O"}, {14, 8}, {3, 5});
  set_member(0, hex, {3, 5}, std::vector<base::Vec3>(8, base::Vec3{1.25, -0.25, 0.5}));
  writelammps(1);
  l = lines_of("data.lammps");
  EXPECT_EQ(l[7], "    -1.500000     0.000000     0.000000  xy xz yz ");
  EXPECT_EQ(l[10], "    1     1  -0.37500000   1.94855716   2.50000000");  // 0.25 A + 0.75 B + 0.5 C
  EXPECT_EQ(l[17].substr(0, 11), "    8     2");
  l = lines_of("POSCAR");
  EXPECT_EQ(l[0], " test");
  EXPECT_EQ(l[7], "        1.2500000000        -0.2500000000         0.5000000000");
}

// A cell of thousands of angstroms: every number of data.lammps and gulpinput
// is still a number (no asterisks, no fields run together). Real LAMMPS reads
// data.lammps back, and its fractions are the member's.
TEST_F(Files, CoordinatesOfWideCellsStayReadable) {
  set_run(code_lammps, "true", 1, {"Si", "O"}, {14, 8}, {2, 1});
  const base::Mat3 wide{{{1500, 0, 0}, {-750, 1500 * std::sqrt(3.0) / 2, 0}, {0, 0, 2500}}};
  const std::vector<base::Vec3> frac = {{0.9, 0.8, 0.7}, {0.05, 0.95, 0.45}, {0.6, 0.999, 0.999}};
  set_member(0, wide, {2, 1}, frac);
  writelammps(1);
  std::ofstream("in.read") << "units metal\natom_style atomic\nboundary p p p\nbox tilt large\n"
                              "read_data data.lammps\nmass * 1.0\n"
                              "write_dump all custom back.txt id xs ys zs modify sort id\n";
  const auto r = testing_support::run_command("lmp -in in.read -log none -screen none 2>&1");
  ASSERT_EQ(r.status, 0) << r.out << "\n" << dir_.read("data.lammps");
  const auto back = lines_of("back.txt");
  ASSERT_EQ(back.size(), 9u + frac.size());
  for (size_t a = 0; a < frac.size(); ++a) {
    int id = 0;
    double f[3];
    ASSERT_EQ(std::sscanf(back[9 + a].c_str(), "%d %lf %lf %lf", &id, &f[0], &f[1], &f[2]), 4) << back[9 + a];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f[c], frac[a][c], 1e-8) << "atom " << id;
  }

  // gulpinput: the six cell parameters are six numbers.
  std::vector<base::Vec3> pos = frac;
  std::vector<int> z = {14, 14, 8};
  writegulp(3, z, wide, pos);
  double par[6];
  const std::string cell = lines_of("gulpinput")[2];
  ASSERT_EQ(std::sscanf(cell.c_str(), "%lf %lf %lf %lf %lf %lf", &par[0], &par[1], &par[2], &par[3], &par[4], &par[5]), 6)
      << cell;
  EXPECT_NEAR(par[0], 1500.0, 1e-4);
  EXPECT_NEAR(par[1], 1500.0, 1e-4);
  EXPECT_NEAR(par[2], 2500.0, 1e-4);
  EXPECT_NEAR(par[5], 120.0, 1e-4);
}

// Fields that already fit keep their exact layout; only a value that would
// fill or overflow its field gets the wider form, which reads back to the value.
TEST(FixedFields, WideValuesKeepABlankAndTheirValue) {
  EXPECT_EQ(textio::fmt_f_fit(-0.375, 12, 8), textio::fmt_f(-0.375, 12, 8));
  EXPECT_EQ(textio::fmt_f_fit(999.5, 12, 7), textio::fmt_f(999.5, 12, 7));
  for (double v : {1000.0, -1000.0, 123456.78125, -9.5e14, 3.0e20, -1.0e300}) {
    const std::string s = textio::fmt_f_fit(v, 12, 8);
    EXPECT_EQ(s[0], ' ') << s;
    EXPECT_EQ(s.find('*'), std::string::npos) << s;
    EXPECT_NEAR(std::stod(s), v, std::fabs(v) * 1e-12) << s;
  }
}

TEST_F(Files, ArchiveRecord) {
  set_run(code_vasp, "true", 30, {"Si"}, {14}, {2});
  for (int i = 0; i < 30; ++i) set_member(i, cubic(3.0), {2}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
  structmodule::t_gstruct[4].gen_code = 12;
  for (auto& o : structmodule::t_pstruct) {
    o.energy = failure_value;
    o.natom = 2;
    o.lat_matrix = cubic(2.0);
    o.pos = {{0, 0, 0}, {0.5, 0.5, 0.5}};
  }
  writedata(3);
  const auto l = lines_of("results/struct.dat");
  ASSERT_EQ(l.size(), 30u * 44u);
  const size_t r = 4 * 44;  // member 5
  EXPECT_EQ(l[r], "            nstruct=   65");
  EXPECT_EQ(l[r + 4], " GenType: Other");
  EXPECT_EQ(l[r + 7], "  Ele_Num=     2");
  EXPECT_EQ(l[r + 26], " Energy=610612509.00000000");
  EXPECT_EQ(l[r + 27], " Volume=      8.00000000");
  EXPECT_EQ(structmodule::t_pstruct[4].cell_volume, 8.0);
  // Generation 1 of a new search starts the archive; an earlier one is kept aside.
  writedata(1);
  EXPECT_TRUE(fs::exists("results/struct.dat.old1"));
  EXPECT_EQ(lines_of("results/struct.dat").size(), 30u * 44u);
}

// A failed member's property value (610612509) is wider than the 12 columns of
// its line: it is written whole, after a blank, and reads back as itself.
TEST_F(Files, ArchiveRecordOfAFailedMemberKeepsItsPropertyValue) {
  struct Case {
    const char* label;
    bool inputmodule::input_paras_type::*flag;
    double struct_type::*value;
  } cases[] = {{"XRDdiff=", &inputmodule::input_paras_type::lxrd, &struct_type::xrd_diff},
               {"Hardness=", &inputmodule::input_paras_type::hardness, &struct_type::hardness_value},
               {"DiffGap=", &inputmodule::input_paras_type::band_gap_design, &struct_type::diff_gap}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all("results");
    fs::create_directory("results");
    set_run(code_vasp, "true", 1, {"Si"}, {14}, {2});
    inputmodule::t_input_paras.*c.flag = true;
    set_member(0, cubic(3.0), {2}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
    auto& o = structmodule::t_pstruct[0];
    o = structmodule::t_gstruct[0];
    o.energy = failure_value;
    o.*c.value = failure_value;
    writedata(1);
    const std::string text = dir_.read("results/struct.dat");
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    const size_t at = text.find(std::string(" ") + c.label);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line, std::string(" ") + c.label + " 610612509.00000000");
    EXPECT_EQ(std::stod(line.substr(line.find('=') + 1)), failure_value);
  }
}

// The documented largest cell, 100000 atoms: every atom id is a number that
// real LAMMPS reads, and it puts every atom back where the member has it.
TEST_F(Files, DataFileOfTheLargestCellIsReadByLammps) {
  constexpr int kSide = 50, kLayers = 40, kAtoms = kSide * kSide * kLayers;
  static_assert(kAtoms == 100000);
  set_run(code_lammps, "true", 1, {"Si"}, {14}, {kAtoms});
  std::vector<base::Vec3> frac;
  frac.reserve(kAtoms);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j)
      for (int k = 0; k < kLayers; ++k)
        frac.push_back({(i + 0.25) / kSide, (j + 0.25) / kSide, (k + 0.25) / kLayers});
  set_member(0, {{{150, 0, 0}, {0, 150, 0}, {0, 0, 120}}}, {kAtoms}, frac);
  writelammps(1);
  std::ofstream("in.read") << "units metal\natom_style atomic\nboundary p p p\nbox tilt large\n"
                              "read_data data.lammps\nmass * 1.0\n"
                              "write_dump all custom back.txt id xs ys zs modify sort id\n";
  const auto r = testing_support::run_command("lmp -in in.read -log none -screen none 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto back = lines_of("back.txt");
  ASSERT_EQ(back.size(), 9u + kAtoms);
  for (int a : {0, kAtoms / 2, kAtoms - 1}) {
    int id = 0;
    double f[3];
    ASSERT_EQ(std::sscanf(back[9 + a].c_str(), "%d %lf %lf %lf", &id, &f[0], &f[1], &f[2]), 4) << back[9 + a];
    EXPECT_EQ(id, a + 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f[c], frac[a][c], 1e-8) << "atom " << id;
  }
}

TEST_F(Files, BeeColonyStateWrittenAndRead) {
  set_run(code_xyz, "true", 2, {"Si", "O"}, {14, 8}, {1, 2});
  inputmodule::t_input_paras.ialgo = 3;
  for (int i = 0; i < 2; ++i) set_member(i, cubic(4), {1, 2}, std::vector<base::Vec3>(3));
  structmodule::t_gstruct[1].wyc_oc_list(1, 26) = 7;
  structmodule::t_gstruct[1].space_group = 225;
  runmode(1);
  auto l = lines_of("results/SABC_info");
  ASSERT_EQ(l.size(), 11u);  // two species: five lines per member
  EXPECT_EQ(l[0], "#PopSize is        2 Every four lines are Best_fitness,Backward,Nsg and Wyckoff ");
  EXPECT_EQ(l[9].size(), 137u);
  structmodule::t_gstruct[1].space_group = 0;
  readoptdata(1, code_xyz);
  EXPECT_EQ(structmodule::t_pstruct[0].abc_best, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[0].abc_trials, 0);
  EXPECT_EQ(structmodule::t_gstruct[1].space_group, 225);
  EXPECT_EQ(structmodule::t_gstruct[1].wyc_oc_list(1, 26), 7);
  // At a later step the optimised members' state is written and read back exactly.
  structmodule::t_pstruct[1].abc_best = -1.0 / 3.0;
  structmodule::t_pstruct[1].abc_trials = 4;
  runmode(2);
  structmodule::t_pstruct[1].abc_best = 0;
  readoptdata(2, code_xyz);
  EXPECT_EQ(structmodule::t_pstruct[1].abc_best, -1.0 / 3.0);
  EXPECT_EQ(structmodule::t_pstruct[1].abc_trials, 4);
  fs::remove("results/SABC_info");
  readoptdata(2, code_xyz);
  EXPECT_EQ(structmodule::t_pstruct[1].abc_trials, -610);
}

// Result files that are missing or cut short fail exactly the members they
// cannot give, and never stop the run.
TEST_F(Files, ShortOrMissingResultFiles) {
  set_run(code_vasp, "true", 3, {"Si", "O"}, {14, 8}, {2, 4});
  auto block = [](const char* energy, double x) {
    std::string b = std::string(energy) + "\n t\n1.0\n 4 0 0\n 0 4 0\n 0 0 4\n Si\n 2 0\nDirect\n";
    b += " " + std::to_string(x) + " 0 0 T T T\n 0.5 0.5 0.5\n";
    return b;
  };
  auto setup = [&] {
    for (int i = 0; i < 3; ++i) set_member(i, cubic(4), {2, 0}, {{0.1, 0, 0}, {0.5, 0.5, 0.5}});
  };
  auto ini = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += block("", 0.1).substr(1);
    return t;
  };
  setup();
  std::ofstream("results/pso_ini_1") << ini(3);
  std::ofstream("results/pso_opt_1") << block("-5.5", 0.2) << block("nan", 0.2) << block("-5.0", 0.3).substr(0, 40);
  readoptdata(1, code_vasp);
  const auto& P = structmodule::t_pstruct;
  EXPECT_EQ(P[0].energy, -5.5);
  EXPECT_EQ(P[0].pos[0][0], 0.2);
  EXPECT_EQ(P[0].atomid, (std::vector<int>{0, 2, 2}));
  EXPECT_EQ(P[1].energy, failure_value);  // NaN
  EXPECT_EQ(P[2].energy, failure_value);  // block cut short
  EXPECT_EQ(P[2].pos[0][0], 0.1);         // the trial structure, not a stale one

  setup();
  fs::remove("results/pso_ini_1");
  readoptdata(1, code_vasp);  // starting blocks missing: no pairing is possible
  for (const auto& o : P) EXPECT_EQ(o.energy, failure_value);

  setup();
  std::ofstream("results/pso_ini_1") << ini(3);
  fs::remove("results/pso_opt_1");
  readoptdata(1, code_vasp);
  for (const auto& o : P) EXPECT_EQ(o.energy, failure_value);
}

// A relaxed structure file that lists only the species present is recorded
// with one count per species (and, where it has one, a symbols line of every
// species), so that NameOfAtoms reads its atoms right; one of other atoms
// than the starting block's is no result of this member.
TEST_F(Files, RelaxedBlocksCountEverySpecies) {
  set_run(code_lammps, "true", 1, {"V", "Fe"}, {23, 26}, {1, 1});
  const std::string head = "lammps\n1.0\n2.8 0 0\n0 2.8 0\n0 0 2.8\n";
  const std::string rows = "Direct\n0 0 0\n0.5 0.5 0.5\n";
  const struct {
    const char* what;
    std::string file;
    std::vector<int> start;
    std::optional<std::string> want;
  } cases[] = {
      {"one species listed", head + "2\n" + rows, {0, 2}, head + "0  2\n" + rows},
      {"with its symbol", head + "Fe\n2\n" + rows, {0, 2}, head + "V  Fe\n0  2\n" + rows},
      // The file's own symbols say whose atoms they are, before the member's order does.
      {"with the symbol of a species the member has none of", head + "V\n2\n" + rows, {0, 2}, std::nullopt},
      {"every species listed", head + "0 2\n" + rows, {0, 2}, head + "0 2\n" + rows},
      {"other atoms", head + "1 1\n" + rows, {0, 3}, std::nullopt},
      {"one species listed for a member of two", head + "2\n" + rows, {1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream("CONTCAR") << c.file;
    EXPECT_EQ(relax::relaxed_poscar_text("CONTCAR", c.start), c.want);
  }
  // The block as recorded reads back as the member's counts.
  std::ofstream("CONTCAR") << head << "2\n" << rows;
  const auto text = relax::relaxed_poscar_text("CONTCAR", {0, 2});
  ASSERT_TRUE(text);
  std::ofstream("named.vasp") << text->substr(0, head.size()) << "V Fe\n" << text->substr(head.size());
  const auto o = testing_support::run_command(
      "/usr/bin/python3 -c 'import ase.io; print(*ase.io.read(\"named.vasp\", format=\"vasp\").get_chemical_symbols())'");
  EXPECT_EQ(o.out, "Fe Fe\n");
}

// The pick-up of a variable-composition run written before every block
// counted every species: a pure-Cu member of Al-Cu has the optimised count
// line "2". Each member is read as its own composition, whatever its slot
// held before its blocks were read (here Al2, the placeholder a picked-up
// slot starts with): by the block's own species symbols where it has them,
// else by the member's starting block. A count line that nothing places
// stops the pick-up naming the file and the member; outside a pick-up such
// a block fails its member.
TEST_F(Files, APickUpOfTheOlderCountLayoutReadsEachMemberAsItsOwnComposition) {
  auto poscar = [](const std::string& counts) {
    return "AlCu\n1.0\n4 0 0\n0 4 0\n0 0 4\n" + counts + "\nDirect\n0 0 0\n0.5 0.5 0.5\n";
  };
  auto start = [&](bool pick_up) {
    set_run(code_lammps, "true", 3, {"Al", "Cu"}, {13, 29}, {1, 1});
    auto& p = inputmodule::t_input_paras;
    p.vsc = true;
    p.pick_up = pick_up;
    p.pick_step = pick_up ? 1 : 0;
    for (int i = 0; i < 3; ++i) set_member(i, cubic(4), {2, 0}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
  };
  const auto& G = structmodule::t_gstruct;
  const auto& P = structmodule::t_pstruct;
  start(true);
  std::ofstream("results/pso_ini_1") << poscar("1 1") << poscar("0 2") << poscar("0 2");
  std::ofstream("results/pso_opt_1") << "-3.1\n" << poscar("1 1") << "-3.2\n" << poscar("2") << "-3.3\n"
                                     << poscar("Cu\n2");
  readoptdata(1, code_lammps);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    const std::vector<int> want = i == 0 ? std::vector<int>{1, 1} : std::vector<int>{0, 2};
    EXPECT_EQ(G[i].type_num, want);
    EXPECT_EQ(P[i].type_num, want);
    EXPECT_EQ(P[i].atomid, (std::vector<int>{0, want[0], 2}));
    // The atoms' own elements: the next generation is written from them.
    const std::vector<int> types = i == 0 ? std::vector<int>{13, 29} : std::vector<int>{29, 29};
    EXPECT_EQ(G[i].atomictype, types);
    EXPECT_EQ(P[i].atomictype, types);
    EXPECT_NEAR(P[i].energy, -3.1 - 0.1 * i, 1e-12);
  }

  // PWscf's blocks: the starting block names its atoms, the optimised one counts them.
  start(true);
  inputmodule::t_input_paras.icode = code_pwscf;
  const std::string pw_ini = "CELL_PARAMETERS\n8 0 0\n0 8 0\n0 0 8\nATOMIC_POSITIONS crystal\n";
  auto pw_opt = [](const std::string& counts) {
    return "-4.0\nCELL_PARAMETERS\n1.0\n4 0 0\n0 4 0\n0 0 4\n" + counts + "\nATOMIC_POSITIONS crystal\n0 0 0\n0.5 0.5 0.5\n";
  };
  const std::string kpoints = " K_POINTS automatic\n  2  2  2 1 1 1\n";
  std::ofstream("results/pso_ini_1") << pw_ini << "Al 0 0 0\nCu 0.5 0.5 0.5\n" << kpoints << pw_ini
                                     << "Cu 0 0 0\nCu 0.5 0.5 0.5\n" << kpoints << pw_ini
                                     << "Cu 0 0 0\nCu 0.5 0.5 0.5\n" << kpoints;
  std::ofstream("results/pso_opt_1") << pw_opt("1 1") << pw_opt("2") << pw_opt("2");
  readoptdata(1, code_pwscf);
  EXPECT_EQ(P[0].type_num, (std::vector<int>{1, 1}));
  EXPECT_EQ(P[1].type_num, (std::vector<int>{0, 2}));
  EXPECT_EQ(P[2].type_num, (std::vector<int>{0, 2}));

  // Nothing places the count line: the pick-up stops, naming the file and the member.
  const struct {
    const char* what;
    std::string ini, opt, named;
  } refused[] = {
      {"a starting block without its zeros", poscar("2"), poscar("0 2"), "results/pso_ini_1, the block of member 2"},
      {"an optimised block of other species than its start", poscar("1 1"), poscar("2"),
       "results/pso_opt_1, the block of member 2"},
      {"symbols that are no species of the run", poscar("0 2"), poscar("Ni\n2"), "results/pso_opt_1, the block of member 2"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    start(true);
    std::ofstream("results/pso_ini_1") << poscar("1 1") << c.ini << poscar("1 1");
    std::ofstream("results/pso_opt_1") << "-3.1\n" << poscar("1 1") << "-3.2\n" << c.opt << "-3.3\n" << poscar("1 1");
    try {
      readoptdata(1, code_lammps);
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_NE(stop.text().find("+----"), std::string::npos) << stop.text();
      EXPECT_NE(stop.text().find(c.named), std::string::npos) << stop.text();
    }
  }
  // The same blocks in a generation this run wrote fail their member only.
  start(false);
  std::ofstream("results/pso_ini_1") << poscar("1 1") << poscar("1 1") << poscar("1 1");
  std::ofstream("results/pso_opt_1") << "-3.1\n" << poscar("1 1") << "-3.2\n" << poscar("2") << "-3.3\n" << poscar("1 1");
  testing::internal::CaptureStdout();
  readoptdata(1, code_lammps);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(P[0].energy, -3.1, 1e-12);
  EXPECT_EQ(P[1].energy, failure_value);
  EXPECT_NEAR(P[2].energy, -3.3, 1e-12);
}

// GULP's blocks carry no atom count: each is read as long as its rows. A
// variable-composition pick-up takes each member's composition from the
// atomic numbers of its starting rows; an optimised block is the member's
// only where its rows are the member's atoms, species by species (a dump's
// symbol, case aside and with its label, or a failed member's atomic
// numbers); else that member alone fails, named by one NOTICE. A block cut
// inside a row is no block of fewer atoms.
TEST_F(Files, GulpBlocksAreReadByTheirRowsAndSpecies) {
  const std::string head = "opti conj conp nosymmetry\ncell\n4.0 4.0 4.0 90.0 90.0 90.0\nfractional\n";
  const std::string dump =
      "opti conj conp nosymmetry\ncell\n4.0 4.0 4.0 90.0 90.0 90.0 1 1 1 1 1 1\nfractional  1   \n";
  auto opt_rows = [](std::vector<const char*> names) {
    std::string t;
    for (size_t k = 0; k < names.size(); ++k)
      t += std::string(names[k]) + "    core 0." + std::to_string(k + 1) + " 0.25 0.5 0.0 1.0 0.0 1 1 1\n";
    return t;
  };
  const auto& G = structmodule::t_gstruct;
  const auto& P = structmodule::t_pstruct;
  auto start = [](bool vsc, int pop) {
    set_run(code_gulp, "true", pop, {"Mg", "O"}, {12, 8}, {1, 1});
    auto& p = inputmodule::t_input_paras;
    p.vsc = vsc;
    p.pick_up = true;
    p.pick_step = 1;
    // A picked-up slot of a variable composition holds a placeholder until
    // its starting block is read.
    const std::vector<base::Vec3> two = {{0, 0, 0}, {0.5, 0.5, 0.5}};
    const std::vector<base::Vec3> four = {{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
    for (int i = 0; i < pop; ++i)
      set_member(i, cubic(4), vsc ? std::vector<int>{1, 1} : std::vector<int>{2, 2}, vsc ? two : four);
  };
  auto read = [] {
    testing::internal::CaptureStdout();
    readoptdata(1, code_gulp);
    return testing::internal::GetCapturedStdout();
  };

  // A variable-composition pick-up: members of 2, 4 and 3 atoms, and a failed one.
  start(true, 4);
  const std::string mg2o2 = "   12 0.0 0.0 0.0\n   12 0.5 0.0 0.0\n    8 0.0 0.5 0.0\n    8 0.0 0.0 0.5\n";
  std::ofstream("results/pso_ini_1") << head << "   12 0.0 0.0 0.0\n    8 0.5 0.5 0.5\n" << head << mg2o2 << head
                                     << "   12 0.0 0.0 0.0\n    8 0.5 0.5 0.5\n    8 0.5 0.0 0.0\n" << head << mg2o2;
  std::ofstream("results/pso_opt_1") << "-3.1\n" << dump << opt_rows({"Mg", "O"}) << "-3.2\n" << dump
                                     << opt_rows({"Mg", "Mg", "O", "O"}) << "-3.3\n" << dump
                                     << opt_rows({"mg", "O1", "O2"}) << "610612509\n" << head
                                     << "12    core 0.0 0.0 0.0\n12    core 0.5 0.0 0.0\n8    core 0.0 0.5 0.0\n"
                                        "8    core 0.0 0.0 0.5\n";
  EXPECT_EQ(read().find("NOTICE"), std::string::npos);
  const std::vector<std::vector<int>> want = {{1, 1}, {2, 2}, {1, 2}, {2, 2}};
  const double energies[] = {-3.1, -3.2, -3.3, failure_value};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    EXPECT_EQ(G[i].type_num, want[i]);
    EXPECT_EQ(P[i].type_num, want[i]);
    EXPECT_EQ(P[i].pos.size(), static_cast<size_t>(want[i][0] + want[i][1]));
    EXPECT_EQ(P[i].energy, energies[i]);
  }
  EXPECT_EQ(G[2].atomictype, (std::vector<int>{12, 8, 8}));
  EXPECT_NEAR(P[2].pos[2][0], 0.3, 1e-12);
  EXPECT_NEAR(G[3].pos[1][0], 0.5, 1e-12);  // the failed member keeps its start

  // A starting block of atoms that are no species of the run stops the pick-up, named.
  start(true, 2);
  std::ofstream("results/pso_ini_1") << head << "   12 0.0 0.0 0.0\n    8 0.5 0.5 0.5\n"
                                     << head << "   12 0.0 0.0 0.0\n   14 0.5 0.5 0.5\n";
  try {
    readoptdata(1, code_gulp);
    ADD_FAILURE() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("results/pso_ini_1, the block of member 2: its atom row 2 ('14')"), std::string::npos)
        << stop.text();
  }

  // A pick-up where member 2's optimised block holds as many atoms as its
  // start, but not its atoms; or where member 3's is cut inside its last row
  // (that still reads as a row).
  const struct {
    const char* what;
    std::string two, three;
    std::string notice;  // "" where none
  } cases[] = {
      {"other species", opt_rows({"Mg", "O", "O", "O"}), opt_rows({"Mg", "Mg", "O", "O"}),
       "generation 1, member 2: its block in results/pso_opt_1 counts the atoms '1 3' where its starting block in "
       "results/pso_ini_1 counts '2 2'; it counts as a failed run (610612509)"},
      {"another order", opt_rows({"O", "O", "Mg", "Mg"}), opt_rows({"Mg", "Mg", "O", "O"}),
       "generation 1, member 2: its block in results/pso_opt_1 has 'O' as atom 1 where its starting block in "
       "results/pso_ini_1 has Mg"},
      {"a symbol of no species", opt_rows({"Mg", "Si", "O", "O"}), opt_rows({"Mg", "Mg", "O", "O"}),
       "has 'Si' as atom 2, which is no species of NameOfAtoms (Mg O) where its starting block"},
      {"member 3 cut", opt_rows({"Mg", "Mg", "O", "O"}), opt_rows({"Mg", "Mg", "O", "O"}).substr(0, 155), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(false, 3);
    std::ofstream("results/pso_ini_1") << head << mg2o2 << head << mg2o2 << head << mg2o2;
    std::ofstream("results/pso_opt_1") << "-3.1\n" << dump << opt_rows({"Mg", "Mg", "O", "O"}) << "-3.2\n" << dump
                                       << c.two << "-3.3\n" << dump << c.three;
    const std::string out = read();
    const bool cut = c.notice.empty();
    EXPECT_EQ(P[0].energy, -3.1);
    EXPECT_EQ(P[1].energy, cut ? -3.2 : failure_value);
    EXPECT_EQ(P[2].energy, cut ? failure_value : -3.3);
    EXPECT_EQ(count_of(out, "NOTICE"), cut ? 0 : 1) << out;
    if (!cut) {
      EXPECT_NE(out.find(c.notice), std::string::npos) << out;
    }
  }
}

// Every GULP block is written from what the one reader took, never copied as
// text: the start in the layout the program hands to GULP; the relaxed
// structure as each atom's species, its kind and its fractions exactly (1/4
// read as 0.25), a shell no atom and the lines after its rows none of it; a
// failed member's block the start in the form of a dump. A cell line or a row
// whose number is none (nan, 1e999, asterisks, 1/0) fails the member with one
// NOTICE naming gulpopt, the row and why. Blocks that an earlier run wrote
// with its shells are read back with its cores as the atoms.
TEST_F(Files, GulpBlocksAreWrittenFromWhatTheReaderTook) {
  set_run(code_gulp, "true", 1, {"Si"}, {14}, {8});
  writepytools();
  relax::set_current_member(1, 1);
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/gulp/gulpopt");
  const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto with = [](std::string text, const std::string& what, const std::string& by) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace(at, what.size(), by);
  };
  // A shell after the second core, and rows of numbers after the dump.
  const std::string dump = with(fixture, "Si    core 1/4 3/4 0.5 0.0 1.0 0.0\n",
                                "Si    core 1/4 3/4 0.5 0.0 1.0 0.0\nSi    shel 0.26 0.74 0.5 -2.0 1.0 0.0\n") +
                           "1.0 2.0 3.0\n4.0 5.0 6.0\n";
  auto run = [](const std::string& gulpopt) {
    std::vector<base::Vec3> pos = diamond();
    writegulp(8, std::vector<int>(8, 14), cubic(5.468728), pos);
    std::ofstream("gulpopt") << gulpopt;
    fs::remove("results/pso_ini_1");
    fs::remove("results/pso_opt_1");
    relax::start_member_run();
    relax::gulp_cut_dump();
    testing::internal::CaptureStdout();
    shscriptgulp(1);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(run(dump).find("NOTICE"), std::string::npos);
  const std::string start = dir_.read("gulpinput");
  EXPECT_EQ(dir_.read("results/pso_ini_1"), start);
  const std::string tail = " 0.00000000 1.00000 0.00000\n";
  EXPECT_EQ(dir_.read("results/pso_opt_1"), "-10.0\nopti conj conp\ncell\n"
                                            "5.468728 5.468728 5.468728 90.0 90.0 90.0\nfractional\n"
                                            "Si    core  0.0 0.0 0.0" + tail +
                                            "Si    core  0.25 0.75 0.5" + tail +
                                            "Si    core  0.5 0.5 0.0" + tail +
                                            "Si    core  0.75 0.25 0.75" + tail +
                                            "Si    core  0.5 0.0 0.5" + tail +
                                            "Si    core  0.75 0.75 0.25" + tail +
                                            "Si    core  0.0 0.5 0.5" + tail +
                                            "Si    core  0.25 0.25 0.75" + tail);
  std::string failed = "610612509\n";
  for (const auto& l : textio::split_lines(start)) failed += (l.rfind("   14", 0) == 0 ? "14    core" + l.substr(5) : l) + "\n";

  const struct {
    const char* what;
    std::string gulpopt, notice;
  } spoiled[] = {
      {"nan", with(dump, "core 1/4 3/4 0.5", "core 1/4 nan 0.5"),
       "gulpopt holds in its row 2 after \"fractional\" ('Si    core 1/4 nan 0.5 0.0 1.0 0.0') 'nan', which is no "
       "finite number"},
      {"1e999", with(dump, "core 0.2500000 0.2500000 0.7500000", "core 0.2500000 0.2500000 1e999"),
       "holds in its row 9 after \"fractional\" ('Si    core 0.2500000 0.2500000 1e999 0.0000000 1.00000 0.00000') "
       "'1e999', which is no finite number"},
      {"asterisks in a shell", with(dump, "shel 0.26", "shel *******"),
       "holds in its row 3 after \"fractional\" ('Si    shel ******* 0.74 0.5 -2.0 1.0 0.0') '*******', which does "
       "not read as a number"},
      {"1/0", with(dump, "core 1/4 3/4 0.5", "core 1/0 3/4 0.5"), "'1/0', which does not read as a number"},
      {"the cell", with(dump, "5.468728   5.468728   5.468728", "5.4 ***** 5.4"),
       "gulpopt holds in its cell line ('5.4 ***** 5.4  90.000000  90.000000  90.000000') '*****', which does not "
       "read as a number"},
      {"another species", with(dump, "Si    core 0.5000000 0.0000000", "Ge    core 0.5000000 0.0000000"),
       "the relaxed structure in gulpopt has 'Ge' as atom 5, which is no species of NameOfAtoms (Si)"},
  };
  for (const auto& c : spoiled) {
    SCOPED_TRACE(c.what);
    const std::string out = run(c.gulpopt);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    EXPECT_NE(out.find(" NOTICE: generation 1, member 1: " ), std::string::npos) << out;
    EXPECT_NE(out.find(c.notice), std::string::npos) << out;
    EXPECT_EQ(dir_.read("results/pso_ini_1"), start);
    EXPECT_EQ(dir_.read("results/pso_opt_1"), failed);
  }

  // An earlier run's blocks whose rows list shells (a start copied from the
  // dump of a stage before the last): its cores are its atoms.
  set_run(code_gulp, "true", 1, {"Mg", "O"}, {12, 8}, {1, 1});
  set_member(0, cubic(4), {1, 1}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
  const std::string block = "opti conp\ncell\n4.0 4.0 4.0 90.0 90.0 90.0\nfractional\n"
                            "Mg    core 0.0 0.0 0.0\nO     core 0.5 0.5 0.5\nO     shel 0.51 0.5 0.5\n";
  std::ofstream("results/pso_ini_1") << block;
  std::ofstream("results/pso_opt_1") << "-3.5\n" << block;
  testing::internal::CaptureStdout();
  readoptdata(1, code_gulp);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("NOTICE"), std::string::npos) << out;
  EXPECT_EQ(structmodule::t_pstruct[0].energy, -3.5);
  ASSERT_EQ(structmodule::t_pstruct[0].pos.size(), 2u);
  EXPECT_EQ(structmodule::t_pstruct[0].pos[1][0], 0.5);
}

// A code template saved with a byte-order mark and CRLF lines: the mark never
// lands inside the input it is copied into; a template that is a FIFO is
// refused by name instead of holding the run.
TEST_F(Files, TemplatesAreReadWithoutTheirMarkAndNeverWaitedOn) {
  std::ofstream("pw_input_1") << "\xEF\xBB\xBF&control\r\n/\r\n";
  EXPECT_EQ(relax::file_text("pw_input_1"), "&control\r\n/\r\n");
  EXPECT_EQ(relax::read_lines("pw_input_1"), (std::vector<std::string>{"&control", "/"}));
  EXPECT_EQ(relax::file_text("missing_1"), "");
  EXPECT_FALSE(relax::read_lines("missing_1").has_value());
  ASSERT_EQ(mkfifo("cinput_1", 0600), 0);
  // Should a reader wait on the FIFO, it is let go after a while and reads
  // nothing, so the test fails instead of hanging.
  const testing_support::FifoRelease release("cinput_1");
  for (const auto& read : {std::function<void()>([] { relax::file_text("cinput_1"); }),
                           std::function<void()>([] { relax::read_lines("cinput_1"); }),
                           std::function<void()>([] { relax::copy_file("cinput_1", "castep.cell"); })}) {
    try {
      read();
      ADD_FAILURE() << "the FIFO was read";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_NE(stop.text().find("ERROR: cannot read 'cinput_1': it is a FIFO"), std::string::npos) << stop.text();
    }
  }
}

TEST_F(Files, DispatchOnICode) {
  set_run(code_xyz, "touch ran", 1, {"Si"}, {14}, {2});
  set_member(0, cubic(4), {2}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
  runmode(1);
  EXPECT_FALSE(fs::exists("ran"));
  EXPECT_FALSE(fs::exists("results/pso_ini_1"));
  EXPECT_FALSE(fs::exists("ran"));
}

// The split, parallel, band-gap design and TCO modes hand the generation to
// the run given for the mode, never to the code; a mode whose run was not
// given stops naming it before anything runs.
std::string g_handed_to;
TEST_F(Files, ModesHandTheGenerationToTheirRun) {
  generation_runs runs;
  runs.write_member_inputs = [](int icode, int i) { g_handed_to += "inputs " + std::to_string(icode * 10 + i) + ";"; };
  runs.band_edge = [](int step, int icode) { g_handed_to += "band_edge " + std::to_string(step * 10 + icode) + ";"; };
  runs.tco = [](int step, int icode) { g_handed_to += "tco " + std::to_string(step * 10 + icode) + ";"; };
  struct Mode {
    const char* name;
    void (*set)(inputmodule::input_paras_type&);
    const char* handed_to;  // with the runs given
    const char* missing;    // the run named without them
  } modes[] = {
      {"split", [](inputmodule::input_paras_type& p) { p.split = true; }, "inputs 11;inputs 12;", "write_member_inputs"},
      {"parallel", [](inputmodule::input_paras_type& p) { p.parallel = true; }, nullptr, "write_member_inputs"},
      {"band gap", [](inputmodule::input_paras_type& p) { p.band_gap_design = true; }, "band_edge 11;", "band_edge"},
      {"tco", [](inputmodule::input_paras_type& p) { p.tco = true; }, "tco 11;", "tco"},
  };
  for (const auto& m : modes) {
    for (const bool given : {true, false}) {
      if (given && !m.handed_to) continue;  // a parallel run goes on to run mpi.py
      SCOPED_TRACE(std::string(m.name) + (given ? " with its run" : " without its run"));
      set_run(code_vasp, "touch ran", 2, {"Si"}, {14}, {2});
      for (int i = 0; i < 2; ++i) set_member(i, cubic(4), {2}, {{0, 0, 0}, {0.5, 0.5, 0.5}});
      m.set(inputmodule::t_input_paras);
      g_handed_to.clear();
      testing_support::CoutCapture out;
      int status = -1;
      std::string text;
      try {
        if (given) runmode(1, runs);
        else runmode(1);
      } catch (const base::ProgramStop& s) {
        status = s.status();
        text = s.text();
      }
      EXPECT_FALSE(fs::exists("ran"));
      EXPECT_EQ(count_of(out.text(), " run istruct="), 0);
      if (given) {
        EXPECT_EQ(g_handed_to, m.handed_to);
        EXPECT_EQ(status, m.name == std::string("split") ? 0 : -1) << text;
      } else {
        EXPECT_EQ(g_handed_to, "");
        EXPECT_EQ(status, 1);
        EXPECT_NE(text.find(std::string("'") + m.missing + "' run"), std::string::npos) << text;
      }
      fs::remove("step");
    }
  }
}

TEST(Kpoints, GridCounts) {
  auto& p = inputmodule::t_input_paras;
  struct Case {
    base::Mat3 lat;
    double k1, k2;
    int stage;
    bool fix, debug;
    int want[3];
  } cases[] = {
      {cubic(5), 0.05, 0.05, 2, false, false, {4, 4, 4}},
      {cubic(2), 0.01, 0.01, 2, false, false, {10, 10, 10}},
      {cubic(2), 0.01, 0.01, 2, true, false, {4, 4, 4}},
      {cubic(5), 0.5, 0.05, 1, false, false, {1, 1, 1}},
      {cubic(5), 0.5, 0.05, 3, false, false, {4, 4, 4}},
      {cubic(5), 0.05, 0.05, 2, true, true, {1, 1, 1}},
      {base::Mat3{{{5, 0, 0}, {0, 0, 8}, {0, 4, 0}}}, 0.05, 0.05, 2, false, false, {4, 3, 5}},
      {base::Mat3{{{1, 0, 0}, {0, 5, 0}, {0, 0, 5}}}, 0.0, 0.0, 2, false, false, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    p.kgrid = {c.k1, c.k2};
    p.fix_cell = c.fix;
    p.debug = c.debug;
    int k[3];
    getkpoints(c.lat, k[0], k[1], k[2], c.stage);
    EXPECT_EQ(k[0], c.want[0]);
    EXPECT_EQ(k[1], c.want[1]);
    EXPECT_EQ(k[2], c.want[2]);
  }
  p.fix_cell = p.debug = false;
  double achieved;
  int n;
  kmfind(0.02, 2 * M_PI, achieved, n);  // a 1 A axis: 50 divisions, no cap
  EXPECT_EQ(n, 50);
  kmfind(1.0, 2 * M_PI * 0.7, achieved, n);
  EXPECT_EQ(n, 1);
  EXPECT_LT(achieved, 1.0);
}

// A structure in the POSCAR form means the cell its scale line makes, as VASP
// reads it: rows times a positive scale, or rows stretched to the volume a
// negative one gives. The same cell written either way has the same lattice,
// so the same grid and the same verdict on every road; a scale line that
// makes no cell is no structure.
TEST(Kpoints, APoscarCellIsTheCellItsScaleLineMakes) {
  const std::string rest = "1\nDirect\n0 0 0\n";
  auto cell = [&](const std::string& scale, const std::string& rows) -> std::optional<base::Mat3> {
    const auto lines = textio::split_lines("t\n" + scale + "\n" + rows + rest);
    size_t at = 0;
    const auto b = relax::parse_poscar(lines, at);
    if (!b) return std::nullopt;
    return b->lat;
  };
  const auto scaled = cell("1.0", "5e-4 0 0\n0 5e-4 0\n0 0 5e-4\n");
  ASSERT_TRUE(scaled);
  for (const auto& [scale, rows] : std::vector<std::pair<std::string, std::string>>{
           {"0.0001", "5 0 0\n0 5 0\n0 0 5\n"}, {"  1e-4  ! scale", "5 0 0\n0 5 0\n0 0 5\n"},
           {"-1.25e-10", "2 0 0\n0 2 0\n0 0 2\n"}}) {
    SCOPED_TRACE(scale);
    const auto c = cell(scale, rows);
    ASSERT_TRUE(c);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*c)[r][k], (*scaled)[r][k], 1e-15);
    EXPECT_EQ(relax::kgrid_divisions(*c, 0.06), relax::kgrid_divisions(*scaled, 0.06));
  }
  EXPECT_GT(relax::kgrid_divisions(*scaled, 0.06)[0], 1000);
  for (const char* scale : {"0", "x", "", "-5"}) {
    SCOPED_TRACE(scale);
    EXPECT_FALSE(cell(scale, std::string(scale) == "-5" ? "1 0 0\n2 0 0\n0 0 1\n" : "5 0 0\n0 5 0\n0 0 5\n"));
  }
}

// One rule on every road that makes k-points from Kgrid: a spacing that gives
// more than 1000 divisions along a vector of the cell stops the run framed,
// naming Kgrid, even where the counts are then cut to 10; up to 1000 runs.
TEST(Kpoints, ASpacingNoCodeCanRunStopsTheRunNamingKgrid) {
  auto& p = inputmodule::t_input_paras;
  p.fix_cell = p.debug = false;
  const struct {
    double spacing;
    int stage;
    bool refused;
  } cases[] = {{1e-300, 1, true}, {1e-300, 2, true}, {1e-4, 2, true}, {4e-4, 2, false}, {0.0, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.spacing));
    p.kgrid = {c.stage == 1 ? c.spacing : 0.1, c.spacing};
    std::string said;
    int k[3] = {0, 0, 0};
    try {
      getkpoints(cubic(5), k[0], k[1], k[2], c.stage);  // |b|/2pi = 0.2: 2000 divisions at 1e-4
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      said = stop.text();
    }
    EXPECT_EQ(said.find("ERROR: 'Kgrid' value " + std::to_string(c.stage == 1 ? 1 : 2)) != std::string::npos,
              c.refused)
        << said;
    if (!c.refused) {
      EXPECT_EQ(k[0], c.spacing > 0 ? 10 : 1);
    }
  }
  p.kgrid = {0.0, 0.0};
}

// The conversion of a Gaussian listing takes the last orientation block whose
// header is exactly placed and the last SCF line; a listing without them
// fails, and so does one that never reached Gaussian's closing "Normal
// termination" (a run killed at the end of a line), with a notice naming the
// member and the file.
TEST_F(Files, GaussianListingConversion) {
  set_run(code_gaussian, "true", 1, {"H"}, {1}, {2});
  inputmodule::t_input_paras.vacancy = {10, 10, 10};
  auto block = [](int blanks, const char* kind, double x) {
    std::string b = std::string(blanks, ' ') + kind + "\n ---\n head\n head\n ---\n";
    b += "      1          1           0        0.000000    0.000000    0.000000\n";
    b += "      2          1           0        " + std::to_string(x) + "    0.000000    0.000000\n";
    return b;
  };
  std::ofstream("gsoutput") << block(26, "Input orientation:", 1.0) << " SCF Done:  E(RHF) =  -1.0   A.U.\n"
                            << block(25, "Standard orientation:", 4.0)
                            << block(27, "Input orientation:", 9.0)  // not a header
                            << " SCF Done:  E(RHF) =  -2.0   A.U.\n"
                            << " Normal termination of Gaussian 16 at Sun Dec 13 04:00:00 2026.\n";
  convertgautovasp();
  EXPECT_EQ(lines_of("genergy.dat")[0], textio::fmt_f(-2.0 * 27.211000442504883, 20, 10));
  const auto b = relax::read_poscar("CONTCAR");
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->lat[0][0], 14.0);  // 4 A long molecule plus 10 A of vacuum
  EXPECT_NEAR(b->pos[0][0], 0.5 - 2.0 / 14.0, 1e-9);
  EXPECT_NEAR(b->pos[1][0], 0.5 + 2.0 / 14.0, 1e-9);
  EXPECT_EQ(lines_of("CONTCAR")[0], " ConvertGautoVASP");

  relax::set_current_member(3, 2);
  std::ofstream("gsoutput") << block(26, "Input orientation:", 1.0) << " SCF Done:  E(RHF) =  -2.0   A.U.\n";
  testing::internal::CaptureStdout();
  convertgautovasp();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_of("genergy.dat")[0], "610612509.0000000000");
  EXPECT_NE(said.find(" NOTICE: generation 3, member 2: gsoutput never reached Gaussian's closing \"Normal termination\""),
            std::string::npos)
      << said;
  relax::set_current_member(0, 0);

  std::ofstream("gsoutput") << block(26, "Input orientation:", 1.0);
  writegaussian2();
  EXPECT_EQ(lines_of("genergy.dat")[0], "610612509.0000000000");
  EXPECT_EQ(lines_of("CONTCAR")[0], " write_gaussian2");
}

// A listing that Gaussian closed normally but that gives no result fails its
// member with a notice naming the member and the reason: a molecule that no
// box can hold (flat along an axis to which 'Vacancy' adds nothing), an
// orientation block with a row that is no atom, closed after another number of
// atoms (even where its numbers ran together) or cut short by the end of the listing, no orientation block, no SCF
// energy.
TEST_F(Files, GaussianListingWithoutAResultNamesTheMember) {
  set_run(code_gaussian, "true", 1, {"H"}, {1}, {2});
  const std::string head = std::string(26, ' ') + "Input orientation:\n ---\n head\n head\n ---\n";
  const std::string row1 = "      1          1           0        0.000000    0.000000    0.000000\n";
  const std::string row2 = "      2          1           0        0.740000    0.000000    0.000000\n";
  const std::string scf = " SCF Done:  E(RHF) =  -1.0   A.U.\n";
  const std::string end = " Normal termination of Gaussian 16 at Sun Dec 13 04:00:00 2026.\n";
  const struct {
    std::array<double, 3> vacancy;
    std::string listing;
    const char* why;  // nullptr: a good result
  } cases[] = {
      {{10, 10, 10}, head + row1 + row2 + scf + end, nullptr},
      {{10, 10, 0}, head + row1 + row2 + scf + end,
       "the relaxed molecule spans 0 A along z and 'Vacancy' adds 0: no box can hold it"},
      {{10, 10, 10}, head + row1 + scf + end,
       "gsoutput, line 7 (atom 2 of the last orientation block) is no atom row: \"SCF Done: E(RHF) = -1.0 A.U.\""},
      {{10, 10, 10}, scf + end + head + row1, "the last orientation block of gsoutput ends before its 2 atom rows"},
      {{10, 10, 10}, head + row1 + " ---\n" + scf + end,
       "the last orientation block of gsoutput holds 1 atom where the member has 2"},
      {{10, 10, 10}, head + row1 + row2 + row2 + " ---\n" + scf + end,
       "the last orientation block of gsoutput holds 3 atoms where the member has 2"},
      // Fixed-width fields: a coordinate of four digits and a sign runs into
      // the one before; the block is still told by its count of rows.
      {{10, 10, 10}, head + "      1          1           0     4933.436835-4925.307263-2080.647550\n ---\n" + scf + end,
       "the last orientation block of gsoutput holds 1 atom where the member has 2"},
      {{10, 10, 10}, scf + end, "gsoutput holds no orientation block"},
      {{10, 10, 10}, head + row1 + row2 + end, "gsoutput holds no \"SCF Done:  E(\" line"},
  };
  relax::set_current_member(2, 1);
  for (const auto& c : cases) {
    inputmodule::t_input_paras.vacancy = c.vacancy;
    std::ofstream("gsoutput") << c.listing;
    testing::internal::CaptureStdout();
    convertgautovasp();
    const std::string said = testing::internal::GetCapturedStdout();
    if (!c.why) {
      EXPECT_EQ(lines_of("genergy.dat")[0], textio::fmt_f(-27.211000442504883, 20, 10));
      EXPECT_EQ(said.find("NOTICE"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(lines_of("genergy.dat")[0], "610612509.0000000000") << c.why;
    EXPECT_NE(said.find(" NOTICE: generation 2, member 1: " + std::string(c.why)), std::string::npos) << said;
    EXPECT_EQ(count_of(said, "NOTICE"), 1) << said;
  }
  relax::set_current_member(0, 0);
}

// The failure value is never an energy that was read: a reader or a helper
// script that gives 610612509 beside a sound relaxed structure fails its
// member's block (the structure as handed, not the relaxed one), and a
// script that printed no energy, or the failure value, without a NOTICE of
// why is named in one.
TEST_F(Files, TheFailureValueIsNeverAnEnergyRead) {
  set_run(code_vasp, "true", 1, {"Si"}, {14}, {8});
  inputmodule::t_input_paras.distance_atoms.resize(1, 1, 2.0);
  relax::set_current_member(1, 1);
  const relax::Relaxed relaxed{"relaxed block\n", cubic(5.43), diamond(), "CONTCAR", {8}};
  for (const std::string energy : {"-4.5", "610612509", "610612509.0"}) {
    SCOPED_TRACE(energy);
    fs::remove("results/pso_opt_1");
    testing::internal::CaptureStdout();
    relax::append_result(1, "start block\n", energy, relaxed, "start block\n");
    testing::internal::GetCapturedStdout();
    const bool read = energy == "-4.5";
    EXPECT_EQ(relax::last_block_failed(), !read);
    EXPECT_EQ(relax::file_text("results/pso_opt_1"),
              read ? energy + "\nrelaxed block\n" : std::string("610612509\nstart block\n"));
  }
  const struct {
    const char* script;
    const char* text;
    const char* said;  // nullptr: no NOTICE
  } scripts[] = {
      {"quiet.py", "", "the helper script quiet.py printed no energy"},
      {"failure.py", "print(610612509)\n", "the helper script failure.py printed the failure value 610612509"},
      {"words.py", "print('done')\n", "the helper script words.py printed 'done', which is no energy"},
      {"energy.py", "print(-4.5)\n", nullptr},
  };
  int member = 1;
  for (const auto& c : scripts) {
    SCOPED_TRACE(c.script);
    dir_.write(c.script, c.text);
    relax::set_current_member(1, ++member);
    testing::internal::CaptureStdout();
    const std::string got = relax::energy_from_script(c.script);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!c.said) {
      EXPECT_EQ(got, "-4.5");
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(relax::first_number(got).value_or(610612509.0) == 610612509.0 || got == "done", true) << got;
    EXPECT_EQ(out, " NOTICE: generation 1, member " + std::to_string(member) + ": " + c.said +
                       "; it counts as a failed run (610612509)\n");
  }
  relax::set_current_member(0, 0);
}

// A Gaussian member is counted as it was handed: a member of two formula
// units, or of a composition other than NumberOfAtoms (variable composition),
// returns its own atoms and is recorded at its energy per atom of them.
TEST_F(Files, GaussianMemberIsCountedByItsOwnAtoms) {
  const std::string rule = " " + std::string(69, '-') + "\n";
  const std::string head = std::string(26, ' ') + "Input orientation:\n" + rule + " head\n head\n" + rule;
  const struct {
    std::vector<int> counts;
    bool vsc;
  } cases[] = {{{1, 1}, false}, {{2, 2}, false}, {{3, 3}, false}, {{3, 1}, true}};
  std::ofstream("gsinput_1") << "# opt b3lyp\n\nMgO\n\n0 1\n";
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.counts[0]) + " " + std::to_string(c.counts[1]));
    set_run(code_gaussian, "true", 1, {"Mg", "O"}, {12, 8}, {1, 1});
    inputmodule::t_input_paras.vsc = c.vsc;
    inputmodule::t_input_paras.vacancy = {10, 10, 10};
    const int n = c.counts[0] + c.counts[1];
    std::vector<base::Vec3> pos;
    std::string rows;
    for (int a = 0; a < n; ++a) {
      pos.push_back({0.1 + 0.11 * a, 0.2 + 0.07 * a, 0.3});
      char row[120];
      std::snprintf(row, sizeof row, "%7d%11d%12d    %12.6f%12.6f%12.6f\n", a + 1, a < c.counts[0] ? 12 : 8, 0,
                    0.6 + 1.5 * a, 1.2 + 1.1 * a, 1.8);
      rows += row;
    }
    set_member(0, cubic(6.0), c.counts, pos);
    relax::set_current_member(++step, 1);
    const auto& g = structmodule::t_gstruct[0];
    writegaussian(2, g.type_num, g.natom, inputmodule::t_input_paras.element_name, g.lat_matrix, g.pos);
    std::ofstream("gsoutput") << head << rows << rule << " SCF Done:  E(RB3LYP) =  -2.0   A.U.\n"
                              << " Normal termination of Gaussian 16\n";
    testing::internal::CaptureStdout();
    convertgautovasp();
    shscriptgaussian(step);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("NOTICE"), std::string::npos) << said;
    EXPECT_EQ(lines_of("genergy.dat")[0], textio::fmt_f(-2.0 * 27.211000442504883, 20, 10));
    const auto contcar = lines_of("CONTCAR");
    ASSERT_GE(contcar.size(), 7u);
    EXPECT_EQ(textio::words(contcar[5]), (std::vector<std::string>{std::to_string(c.counts[0]), std::to_string(c.counts[1])}));
    EXPECT_EQ(contcar.size(), 7u + n);
    const auto opt = lines_of(relax::pso_opt_file(step));
    ASSERT_FALSE(opt.empty());
    EXPECT_NEAR(std::stod(opt[0]), -2.0 * 27.211000442504883 / n, 1e-8) << opt[0];
  }
  relax::set_current_member(0, 0);
}
