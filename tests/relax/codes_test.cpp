// SIESTA, PWscf, CASTEP, CP2K and DFTB+ at library level: the structure files
// (read back by ASE where it has a reader), stage runs with the stand-ins,
// stale outputs of an earlier member, broken result blocks, and the faults of
// each code's own files.
#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/helperscript.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/constrinfomodule.h"
#include "input/molinfomodule.h"
#include "relax/codes.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/pseudo.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "surface/toolkit/xtools.h"

using testing_support::sh_quote;
using testing_support::stand_in;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

// An oblique cell whose first vector is not along x, and four atoms.
const base::Mat3 kOblique{{{0.3, 4.2, 0.0}, {5.1, 0.0, 0.2}, {-1.3, 0.4, 6.0}}};
const std::vector<base::Vec3> kFour = {{0.1, 0.2, 0.3}, {0.6, 0.15, 0.9}, {0.35, 0.7, 0.05}, {0.8, 0.55, 0.45}};

void mgo(int icode, const std::string& command, int pop) {
  set_run(icode, command, pop, {"Mg", "O"}, {12, 8}, {2, 2});
  for (int i = 0; i < pop; ++i) set_member(i, kOblique, {2, 2}, kFour);
  fs::create_directory("results");
  install_scripts();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Stage files of the stand-in codes; each carries "stage <k>" into the input
// the code reads, so a run can tell which template it got.
struct StandIn {
  const char* name;
  int icode;
  const char* fake;
  const char* input;  // the stage input the code reads (and a crash goes into)
  void (*files)(int k);
};

void dftb_files(int k) {
  std::ofstream("dftb_in_" + std::to_string(k) + ".hsd")
      << "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nHamiltonian = DFTB {\n  # stage " << k
      << "\n####\n}\n#####\n";
}
void castep_files(int k) {
  std::ofstream("cinput_" + std::to_string(k)) << "kpoints_mp_spacing 0.07\n";
  std::ofstream("castep.param_" + std::to_string(k)) << "task : geometryoptimization\n# stage " << k << "\n";
}
void siesta_files(int k) { std::ofstream("sinput_" + std::to_string(k)) << "MD.TypeOfRun CG\n# stage " << k << "\n"; }

const StandIn kStandIns[] = {
    {"DFTB+", code_dftbplus, "fake_dftb.py", "dftb_in.hsd", dftb_files},
    {"CASTEP", code_castep, "fake_castep.py", "castep.param", castep_files},
    {"SIESTA", code_siesta, "fake_siesta.py", "siesta.fdf", siesta_files},
};

std::string oracle(const std::string& code) {
  std::ofstream("oracle.py") << "import warnings\nwarnings.simplefilter('ignore')\nimport ase.io\n" << code;
  return capture("/usr/bin/python3 oracle.py 2>&1");
}

// A file of the PWscf fixtures, whole.
std::string pwscf_fixture(const std::string& name) {
  std::ifstream in(kFixtures + "/pwscf/" + name);
  std::stringstream t;
  t << in.rdbuf();
  return t.str();
}

}  // namespace

// ------------------------------------------------------------ structure files

// dftb.gen and castep.cell of an oblique member, read back by ASE: the same
// cell parameters (DFTB+ gets the standard orientation) and fractions.
TEST(CodeFiles, DftbGenAndCastepCellReadBackByAse) {
  testing_support::TempDir dir;
  mgo(code_dftbplus, "true", 1);
  const auto& s = structmodule::t_gstruct[0];
  std::ofstream("dftb.gen") << relax::dftb_gen_text(s);
  std::ofstream("castep.cell") << relax::castep_cell_text(s.lat_matrix, s.type_num, s.pos);
  // Lengths and angles (degrees) of the rows, the oracle's way.
  double par[6];
  for (int k = 0; k < 3; ++k) {
    par[k] = base::length(kOblique[k]);
    const auto& u = kOblique[(k + 1) % 3];
    const auto& w = kOblique[(k + 2) % 3];
    par[3 + k] = std::acos(base::dot(u, w) / (base::length(u) * base::length(w))) * 180.0 / M_PI;
  }
  for (const char* fmt : {"gen", "castep-cell"}) {
    SCOPED_TRACE(fmt);
    const auto v = numbers(oracle(std::string("a = ase.io.read('") + (fmt[0] == 'g' ? "dftb.gen" : "castep.cell") +
                                  "', format='" + fmt + "')\n"
                                  "print(*a.cell.cellpar(), *a.get_scaled_positions(wrap=False).flatten(), "
                                  "*a.get_atomic_numbers())\n"));
    ASSERT_EQ(v.size(), 6u + 12u + 4u);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[k], par[k], 1e-6) << k;
    for (int a = 0; a < 4; ++a)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[6 + 3 * a + c], kFour[a][c], 1e-8);
    EXPECT_EQ(std::vector<double>(v.begin() + 18, v.end()), (std::vector<double>{12, 12, 8, 8}));
  }
  const auto gen = lines(relax::dftb_gen_text(s));
  EXPECT_EQ(gen[1], " Mg O ");
  EXPECT_EQ(gen[2], "   1   1  0.10000000  0.20000000  0.30000000");
  EXPECT_EQ(gen[5], "   4   2  0.80000000  0.55000000  0.45000000");
}

TEST(CodeFiles, SiestaAndPwscfLayouts) {
  testing_support::TempDir dir;
  set_run(code_siesta, "true", 1, {"H", "O"}, {1, 8}, {0, 2});
  set_member(0, cubic(5.0), {0, 2}, {{0.5, -0.5, 0.25}, {1.0 / 3, 0.0, 0.999999}});
  const auto& s = structmodule::t_gstruct[0];
  // A species without atoms writes no line; the next keeps its own index.
  EXPECT_EQ(relax::siesta_struct_text(s),
            "   5.00000    0.00000    0.00000\n   0.00000    5.00000    0.00000\n   0.00000    0.00000    5.00000\n"
            "   2\n2     8    0.50000   -0.50000    0.25000\n2     8    0.33333    0.00000    1.00000\n");
  set_member(0, cubic(5.0), {2, 0}, {{0.5, -0.5, 0.25}, {1.0 / 3, 0.0, 0.999999}});
  const auto pw = lines(relax::pwscf_structure_text(structmodule::t_gstruct[0]));
  ASSERT_EQ(pw.size(), 7u);
  EXPECT_EQ(pw[0], " CELL_PARAMETERS");
  EXPECT_NEAR(numbers(pw[1])[0], 5.0 / 0.5291770100593567, 1e-12);
  EXPECT_EQ(numbers(pw[1])[1], 0.0);
  EXPECT_EQ(pw[4], " ATOMIC_POSITIONS crystal");
  EXPECT_EQ(pw[5], " H     0.500000   -0.500000    0.250000");
  EXPECT_EQ(pw[6], " H     0.333333    0.000000    0.999999");
  // Values the SIESTA fields cannot hold stop the run with the limit named.
  set_member(0, cubic(12000.0), {2, 0}, {{0.5, 0.5, 0.5}, {0.1, 0.1, 0.1}});
  try {
    relax::siesta_struct_text(structmodule::t_gstruct[0]);
    ADD_FAILURE() << "no error";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("F10.5"), std::string::npos) << stop.text();
  }
}

// The header handed to pw.x counts the member's atoms and the run's species
// however the user wrote &SYSTEM; every other value stays as it was. Oracle:
// ASE's reader of Fortran namelists, on the header and on what is handed.
TEST(CodeFiles, PwscfHeaderCountsTheMembersAtomsInAnyNamelistForm) {
  testing_support::TempDir dir;
  const std::vector<std::string> headers = {
      "&CONTROL\n  calculation = 'vc-relax'\n/\n&SYSTEM\n  ibrav = 0\n  nat = 6\n  ntyp = 2\n  ecutwfc = 30\n/\n"
      "ATOMIC_SPECIES\nMg 24.305 Mg.UPF\nO 15.999 O.UPF\n",
      "&system\n  ibrav=0, nat=6, ntyp=2, ecutwfc=30,\n/\n",
      "&SYSTEM\n  NAT = 6 ,\n  NTYP= 1\n  nbnd = 20, starting_magnetization(1) = 0.5\n/\n",
      "&SYSTEM\n  ibrav = 0 ! nat = 3 is a comment, and so is / this\n  nat=6\n  ntyp=2\n/\n",
      "&CONTROL\n  title = 'nat = 6, / &system'\n  prefix='x'\n/\n&SYSTEM\n  ibrav = 0, Nat = 6, ntyp = 2 /\n"
      "&ELECTRONS\n  conv_thr = 1e-8\n/\n",
      "&SYSTEM\n  ibrav = 0, ecutwfc = 30\n/\n&ELECTRONS\n/\n",  // no nat, no ntyp: both added
      "&SYSTEM\n  nat = 2\n  ntyp = 2\n  nat = 6\n/\n",              // a later value wins: each is the member's
      "&SYSTEM\n  nat = 6, ntyp = 2\n/\nATOMIC_SPECIES\n# the user's note: &system nat = 3 is not read\n"
      "Mg 24.305 Mg.UPF\nO 15.999 O.UPF\n",  // the cards stay as they are
      // a quoted value is one value, whatever blanks, commas, "!", "/" or doubled quotes it holds
      "&SYSTEM\n  ibrav = 0\n  input_dft = 'sla pw pbx pbc'\n  nat = 5\n  ntyp = 2\n/\n",
      "&SYSTEM\n  input_dft = 'sla, pw / pbx ! nat = 3', nat = 5, ntyp = 2\n/\n",
      "&CONTROL\n  title = 'Si''s &system nat = 3 / !'\n/\n&SYSTEM\n  ibrav = 0\n"
      "  assume_isolated = 'it''s', nat = 5\n  ntyp = 2\n/\n",
  };
  std::string script = "from ase.io.espresso import read_fortran_namelist\n";
  for (size_t k = 0; k < headers.size(); ++k) {
    dir.write("given" + std::to_string(k), headers[k]);
    dir.write("handed" + std::to_string(k), relax::pwscf_header_for(headers[k], 9, 2));
    script += "g, gc = read_fortran_namelist(open('given" + std::to_string(k) + "'))\n"
              "h, hc = read_fortran_namelist(open('handed" + std::to_string(k) + "'))\n"
              // the program writes ibrav = 0 where the template has none
              "g['system'].setdefault('ibrav', 0)\n"
              "g['system'].update(nat=9, ntyp=2)\n"
              "print(" + std::to_string(k) + ", {s: dict(v) for s, v in g.items()} == {s: dict(v) for s, v in h.items()}"
              " and gc == hc)\n";
  }
  std::string all;
  for (size_t k = 0; k < headers.size(); ++k) all += std::to_string(k) + " True\n";
  EXPECT_EQ(oracle(script), all);
  // Forms ASE's reader does not take: double quotes (a doubled one inside),
  // and assignments parted by blanks alone.
  const std::pair<const char*, const char*> written[] = {
      {"&SYSTEM\n  ibrav = 0 input_dft = \"sla, pw / pbx ! nat = 3\" nat = 5 ntyp=2\n/\n",
       "&SYSTEM\n  ibrav = 0 input_dft = \"sla, pw / pbx ! nat = 3\" nat = 9 ntyp=2\n/\n"},
      {"&SYSTEM\n  ibrav=0, input_dft = \"a\"\"b nat = 3\", nat=5\n/\n",
       "&SYSTEM\n  ntyp = 2\n  ibrav=0, input_dft = \"a\"\"b nat = 3\", nat=9\n/\n"},
  };
  for (const auto& [given, handed] : written) EXPECT_EQ(relax::pwscf_header_for(given, 9, 2), handed);
  EXPECT_NE(dir.read("handed7").find("# the user's note: &system nat = 3 is not read\n"), std::string::npos);
  // A header without &SYSTEM is no pw.x header the program can fix: it goes as it stands.
  EXPECT_EQ(relax::pwscf_header_for("&CONTROL\n/\n", 9, 2), "&CONTROL\n/\n");
}

namespace {

// Runs a start-up check: it passes where `named` is empty; otherwise it stops
// the run (status 1, framed) with a message holding `named`.
void expect_stop_naming(const std::function<void()>& check, const std::string& named) {
  try {
    check();
    EXPECT_EQ(named, "");
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    ASSERT_NE(named, "") << stop.text();
    EXPECT_NE(stop.text().find(named), std::string::npos) << stop.text();
    EXPECT_NE(stop.text().find("+----"), std::string::npos) << stop.text();
  }
}

}  // namespace

// Whatever form &SYSTEM takes as pw.x reads it, the handed input counts the
// member's atoms and species and pw.x reads the member's cell: a key with its
// "=" and value over several lines with comments between; a quoted value with
// blanks (which once hid the nat after it); no ibrav line (the program writes
// ibrav = 0); celldm(2) and celldm(3), which leave a cell of ibrav = 0 as it
// is. Oracle: real pw.x on what is handed (a fast Si2 scf of the cell 5.1 Bohr
// rows, 265.302 Bohr^3), which stops on any count other than the structure's
// 2 atoms of 1 species.
TEST(CodeFiles, PwscfHeaderInAnyNamelistFormHandsPwxTheMembersCountsAndCell) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  const char* systems[] = {
      "  ibrav = 0\n  nat\n    = 5\n  ntyp ! the species\n  =\n  3\n",
      "  ibrav = 0\n  input_dft = 'sla pw pbx pbc'\n  nat = 5\n  ntyp = 1\n",
      "  ibrav = 0 input_dft = \"sla pw pbx pbc\" nat = 5, ntyp = 3\n",
      "  nat = 2\n  ntyp = 1\n",
      "  ibrav = 0, celldm(2) = 2.0, celldm(3) = 1.5\n  nat = 2, ntyp = 1\n",
  };
  for (const char* system : systems) {
    SCOPED_TRACE(system);
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
    const std::string header = "&CONTROL\n  calculation = 'scf'\n  pseudo_dir = './'\n  outdir = './tmp'\n/\n&SYSTEM\n" +
                               std::string(system) + "  ecutwfc = 8\n/\n&ELECTRONS\n/\nATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n";
    const std::string handed = relax::pwscf_header_for(header, 2, 1);
    // No second nat is added beside the template's.
    int nats = 0;
    for (size_t at = handed.find("nat"); at != std::string::npos; at = handed.find("nat", at + 1))
      nats += !std::isalnum(static_cast<unsigned char>(handed[at - 1])) &&
              !std::isalnum(static_cast<unsigned char>(handed[at + 3]));
    EXPECT_EQ(nats, 1) << handed;
    dir.write("pw_input", handed +
                              "CELL_PARAMETERS\n 0.0 5.1 5.1\n 5.1 0.0 5.1\n 5.1 5.1 0.0\nATOMIC_POSITIONS crystal\n"
                              "Si 0.0 0.0 0.0\nSi 0.25 0.25 0.25\nK_POINTS automatic\n 1 1 1 0 0 0\n");
    const auto r = testing_support::run_command("cd " + sh_quote(dir.path()) +
                                                " && OMP_NUM_THREADS=1 pw.x -in pw_input > out.pw 2>&1");
    const std::string out = dir.read("out.pw");
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_NE(out.find("number of atoms/cell      =            2"), std::string::npos) << out;
    EXPECT_NE(out.find("number of atomic types    =            1"), std::string::npos) << out;
    EXPECT_NE(out.find("unit-cell volume          =     265.3020 (a.u.)^3"), std::string::npos) << out;
    EXPECT_NE(out.find("JOB DONE"), std::string::npos) << out;
  }
}

// A template key that would make pw.x read another cell than the member's
// bare CELL_PARAMETERS card in Bohr (a lattice parameter, which makes the card
// alat units, or an ibrav of its own) is refused at start, framed, naming the
// key and the template; the same key in a comment, a string or another
// namelist is no key of &SYSTEM.
TEST(CodeInput, PwscfTemplateKeysThatChangeTheCellAreRefused) {
  const struct {
    const char* system;  // the lines of &SYSTEM after ibrav's
    const char* named;   // "" where the template is taken
  } cases[] = {
      {"  celldm(1) = 1.1\n", "'celldm(1) = 1.1' in 'pw_input_2'"},
      {"  CellDM (1)\n  = 10.26\n", "'celldm(1) = 10.26' in 'pw_input_2'"},
      {"  A = 5.43\n", "'a = 5.43' in 'pw_input_2'"},
      {"  ibrav = 2\n", "'ibrav = 2' in 'pw_input_2'"},
      {"  ecutwfc = 30, nat = 2 ! celldm(1) = 1.1\n  input_dft = 'a = 1'\n", ""},
      {"  ibrav = 0\n", ""},
      // a quoted value with blanks, commas, "!", "/" or doubled quotes hides no key after it
      {"  input_dft = 'sla pw pbx pbc'\n  celldm(1) = 1.1\n", "'celldm(1) = 1.1' in 'pw_input_2'"},
      {"  input_dft = \"sla, pw / pbx ! pbc\" CELLDM(1)=1.1\n", "'celldm(1) = 1.1' in 'pw_input_2'"},
      {"  assume_isolated = 'it''s / ! a', A = 5.43\n", "'a = 5.43' in 'pw_input_2'"},
      {"  celldm = 10.2\n", "'celldm = 10.2' in 'pw_input_2'"},  // celldm(1) too
      // celldm(2) to celldm(6) leave the cell pw.x reads with ibrav = 0 as it is
      {"  celldm(2) = 2.0, celldm( 3 ) = 1.5\n  celldm(6)=0.1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    testing_support::TempDir dir;
    dir.write("pw_input_1", "&CONTROL\n  title = 'a = 5'\n/\n&SYSTEM\n  ibrav = 0\n/\n");
    dir.write("pw_input_2", std::string("&CONTROL\n/\n&SYSTEM\n  ibrav = 0\n") + c.system + "/\n&CELL\n  A = 1\n/\n");
    inputmodule::input_paras_type p;
    p.icode = code_pwscf;
    p.number_of_local_optim = 2;
    for (const bool split : {false, true}) {
      p.split = split;
      // In split mode the jobs are handed pw_input_1's header alone.
      if (split) dir.write("pw_input_1", std::string("&SYSTEM\n  ibrav = 0\n") + c.system + "/\n");
      std::string named = c.named;
      if (split && !named.empty()) named.replace(named.find("pw_input_2"), 10, "pw_input_1");
      expect_stop_naming([&p] { relax::check_stage_templates(p); }, named);
    }
  }
}

// A template that carries a card the program writes itself after it
// (CELL_PARAMETERS, ATOMIC_POSITIONS, K_POINTS: pw.x reads one of each) is
// refused at start, framed, naming the line and the card, in any case and
// however the card's options are written; the same words in a comment or a
// namelist's string are no card.
TEST(CodeInput, PwscfTemplateCardsTheProgramWritesAreRefusedByTheirLine) {
  const struct {
    const char* cards;  // after ATOMIC_SPECIES (lines 8 to 10)
    const char* named;  // "" where the template is taken
  } cases[] = {
      {"K_POINTS automatic\n 4 4 4 0 0 0\n", "ERROR: line 11 of 'pw_input_1' is a K_POINTS card"},
      {"\n  cell_parameters {bohr}\n 9 0 0\n 0 9 0\n 0 0 9\n",
       "line 12 of 'pw_input_1', 'cell_parameters {bohr}', opens a CELL_PARAMETERS card"},
      {"# K_POINTS gamma\nATOMIC_POSITIONS{crystal}\n", "line 12 of 'pw_input_1', 'ATOMIC_POSITIONS{crystal}'"},
      {"# K_POINTS gamma\n! CELL_PARAMETERS\nOCCUPATIONS\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    testing_support::TempDir dir;
    dir.write("pw_input_1", std::string("&CONTROL\n  title =\n  'K_POINTS gamma'\n/\n&SYSTEM\n  ibrav = 0\n/\n"
                                        "ATOMIC_SPECIES\n Si 28.086 Si.UPF\n O 15.999 O.UPF\n") +
                                c.cards);
    inputmodule::input_paras_type p;
    p.icode = code_pwscf;
    p.number_of_local_optim = 1;
    for (const bool split : {false, true}) {
      p.split = split;
      expect_stop_naming([&p] { relax::check_stage_templates(p); }, c.named);
    }
  }
}

TEST(CodeFiles, DftbControlFileFromTheTemplateRanges) {
  testing_support::TempDir dir;
  mgo(code_dftbplus, "true", 1);
  auto& p = inputmodule::t_input_paras;
  p.kgrid = {0.1, 0.05};
  std::ofstream("dftb_in_1.hsd") << "ignored\nGeometry = GenFormat {\n<<< dftb.gen\n}\nHamiltonian = DFTB {\n"
                                    "###\n  SCC = Yes\n####\n}\n#####\ndropped\n";
  writedftb(1, 1);
  int m[3];
  getkpoints(structmodule::t_gstruct[0].lat_matrix, m[0], m[1], m[2], 1);
  std::string block = "  KPointsAndWeights = SupercellFolding {\n";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) block += textio::fmt_i(r == c ? m[r] : 0, 4) + (c == 2 ? "\n" : "");
  for (int r = 0; r < 3; ++r) block += m[r] % 2 ? " 0.00" : " 0.50";
  block += "\n}\n";
  EXPECT_EQ(slurp("dftb_in.hsd"), "Geometry = GenFormat {\n<<< dftb.gen\n}\nHamiltonian = DFTB {\n###\n  SCC = Yes\n####\n" +
                                      block + "####\n}\n#####\n");
  // Adsorption: the head ends at "###", one division and no shift on axis 3.
  p.adsorption = true;
  writedftb(1, 1);
  const std::string t = slurp("dftb_in.hsd");
  EXPECT_EQ(t.substr(0, t.find("  KPoints")), "Geometry = GenFormat {\n<<< dftb.gen\n}\nHamiltonian = DFTB {\n###\n");
  EXPECT_NE(t.find("   0   0   1\n"), std::string::npos);
  EXPECT_NE(t.find(" 0.00\n}\n"), std::string::npos);
}

// A molecular crystal's Zmatrix.data: one single-atom molecule per copy at the
// copy's Cartesian position; the unused second writer scales the tables.
TEST(CodeFiles, SiestaZmatrixWriters) {
  testing_support::TempDir dir;
  set_run(code_siesta, "true", 1, {"O"}, {8}, {2});
  set_member(0, base::Mat3{{{4, 0, 0}, {0, 5, 0}, {1, 0, 6}}}, {2}, {{0.5, 0.2, 0.5}, {0.25, 0.0, 0.0}});
  using namespace molinfomodule;
  nmol = 1;
  ntypmol = {2};
  natom_mol = {1};
  zmat.resize(1, 1, 4);
  zmat(0, 0, 0) = 1;
  constraint.resize(1, 1, 3);
  optflag.resize(1, 1, 3);
  zmats.clear();
  constraints.clear();
  optflags.clear();
  tau_car.clear();
  mol_tau = {};
  const auto z = lines(relax::siesta_zmatrix_text(structmodule::t_gstruct[0]));
  ASSERT_EQ(z.size(), 14u);
  EXPECT_EQ(z[0], "LatticeConstant 1.0 Ang");
  EXPECT_EQ(z[4], "     1.000000     0.000000     6.000000");
  EXPECT_EQ(z[9], " molecule_cartesian ");
  EXPECT_EQ(z[10], "   1   0   0   0      2.500000      1.000000      3.000000   0   0   0");
  EXPECT_EQ(z[12], "   1   0   0   0      1.000000      0.000000      0.000000   0   0   0");
  EXPECT_EQ(z[13], " %endblock Zmatrix");
  auto& p = inputmodule::t_input_paras;
  p.mol = true;
  p.number_of_type_molecule = 1;
  constraints[0](0, 0, 0) = 0.5;
  constraints[0](0, 0, 1) = 0.5;
  writemsiesta(1);
  const auto m = lines(slurp("Zmatrix.data"));
  EXPECT_EQ(m[10], "   1   0   0   0      2.000000      2.500000      0.000000   0   0   0");
  nmol = 0;
  ntypmol.clear();
  natom_mol.clear();
}

// --------------------------------------------------------------- stage runs

// Four stages with each stand-in: templates 1 to 4 in order, each stage from
// the geometry of the one before, the record from the last; member 2's last
// stage crashes and fails it alone.
void four_stages(const StandIn& c) {
  {
    testing_support::TempDir dir;
    mgo(c.icode, "sh go.sh", 2);
    inputmodule::t_input_paras.number_of_local_optim = 4;
    for (int k = 1; k <= 4; ++k) c.files(k);
    std::ofstream("go.sh") << "n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n"
                              "grep -o 'stage [0-9]' "
                           << c.input << " >> stages.log\nif [ $n -eq 8 ]; then echo 'fake crash' >> " << c.input
                           << "; fi\n" << stand_in(c.fake) << "\n";
    runmode(1);
    readoptdata(1, c.icode);
    EXPECT_EQ(slurp("stages.log"), "stage 1\nstage 2\nstage 3\nstage 4\nstage 1\nstage 2\nstage 3\nstage 4\n");
    const auto logged = numbers(slurp("fake_energies.log"));
    ASSERT_EQ(logged.size(), 7u);
    // A later stage starts from the relaxed geometry: it cannot end higher.
    EXPECT_LE(logged[3], logged[0] + 1e-9);
    EXPECT_NEAR(structmodule::t_pstruct[0].energy, logged[3] / 4, 1e-6);
    EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
    EXPECT_EQ(structmodule::t_pstruct[1].pos, structmodule::t_gstruct[1].pos);
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 4; ++a)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(structmodule::t_gstruct[i].pos[a][k], kFour[a][k], 1e-6);
  }
}

TEST(CodeRuns, FourDftbStages) { four_stages(kStandIns[0]); }
TEST(CodeRuns, FourCastepStages) { four_stages(kStandIns[1]); }
TEST(CodeRuns, FourSiestaStages) { four_stages(kStandIns[2]); }

// PWscf's second stage goes on from the structure of the first stage's
// out.pw (the fixture's: 10 Bohr cubic, Si at 1/4, O at 3/4), written by the
// one writer of a pwscf file in the layout the first stage had, whatever form
// the script printed it in.
TEST(CodeRuns, PwscfsNextStageIsWrittenInTheFirstStagesLayout) {
  testing_support::TempDir dir;
  const std::string keep = "cp pw_input kept.$(ls kept.* 2>/dev/null | wc -l)";
  set_run(code_pwscf, "cp " + sh_quote(kFixtures + "/pwscf/out.pw") + " out.pw; " + keep, 1, {"Si", "O"}, {14, 8},
          {1, 1});
  inputmodule::t_input_paras.number_of_local_optim = 2;
  set_member(0, cubic(5.0), {1, 1}, {{0.1, 0.2, 0.3}, {0.6, 0.5, 0.4}});
  install_scripts();
  for (const char* t : {"pw_input_1", "pw_input_2"}) dir.write(t, "&CONTROL\n/\n");
  writepwscf(1);
  pwscfrun();
  const auto first = lines(dir.read("kept.0")), second = lines(dir.read("kept.1"));
  ASSERT_EQ(first.size(), 11u) << dir.read("kept.0");
  ASSERT_EQ(second.size(), 11u) << dir.read("kept.1");
  const std::string card[] = {first[2], first[6]};
  EXPECT_EQ(card[0], " CELL_PARAMETERS");
  EXPECT_EQ(card[1], " ATOMIC_POSITIONS crystal");
  EXPECT_EQ(second[2], card[0]);
  for (int r = 0; r < 3; ++r) {
    const auto row = numbers(second[3 + r]);
    ASSERT_EQ(row.size(), 3u) << second[3 + r];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(row[c], r == c ? 10.0 : 0.0, 1e-9);
  }
  EXPECT_EQ(second[6], card[1]);
  EXPECT_EQ(second[7], " Si    0.250000    0.250000    0.250000");
  EXPECT_EQ(second[8], " O     0.750000    0.750000    0.750000");
  EXPECT_EQ(second[9].find("K_POINTS"), 1u);
}

// A member whose run writes nothing must not get the outputs the member before
// it left in the working directory.
TEST(CodeRuns, AnEarlierMembersOutputsAreNeverTakenForAFailedRun) {
  struct Case {
    const char* name;
    int icode;
    std::function<void()> setup;
    std::string good;
  };
  const std::string pwfix = kFixtures + "/pwscf/out.pw";
  const Case cases[] = {
      {"DFTB+", code_dftbplus, [] { dftb_files(1); }, stand_in("fake_dftb.py")},
      {"CASTEP", code_castep, [] { castep_files(1); }, stand_in("fake_castep.py")},
      {"SIESTA", code_siesta, [] { siesta_files(1); }, stand_in("fake_siesta.py")},
      {"PWscf", code_pwscf, [] { std::ofstream("pw_input_1") << "&CONTROL\n/\n"; }, "cp " + sh_quote(pwfix) + " out.pw"},
      {"CP2K", code_cp2k, [] { std::ofstream("cp2k.inp_1") << "&FORCE_EVAL\n########\n&END MOTION\n"; },
       "printf ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.003\\n PROGRAM ENDED AT now\\n' > out.cp2k; "
       "printf '2\\nf\\n Si 1 1 1\\n O 3 1 1\\n' > cp2k-pos-1.xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    set_run(c.icode, c.good, 2, {"Si", "O"}, {14, 8}, {1, 1});
    inputmodule::t_input_paras.cluster = c.icode == code_cp2k;
    inputmodule::t_input_paras.vacancy = {10, 10, 10};
    for (int i = 0; i < 2; ++i) set_member(i, cubic(8.0), {1, 1}, {{0.45, 0.5, 0.5}, {0.6, 0.5, 0.5}});
    fs::create_directory("results");
    install_scripts();
    c.setup();
    writefiles(1, 1, c.icode);
    inputmodule::t_input_paras.command = "true";
    writefiles(1, 2, c.icode);
    readoptdata(1, c.icode);
    EXPECT_LT(structmodule::t_pstruct[0].energy, failure_value);
    EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
    // Both members' starting blocks read back: the files stayed in step.
    EXPECT_NEAR(structmodule::t_gstruct[1].pos[1][0], 0.6, 1e-6);
    EXPECT_EQ(structmodule::t_gstruct[1].natom, 2);
  }
}

// Blanks and tabs alike separate the words of the lines the readers look for
// in CASTEP's and Gaussian's outputs: member 2, whose run put tabs into them,
// gets what member 1, the same structure run plainly, gets.
TEST(CodeRuns, ATabInAnOutputsKeywordLineIsWhiteSpace) {
  const std::string castep_tabs =
      "sed -i 's/with enthalpy/with\\tenthalpy/; s/^Total time/Total\\ttime/' castep.castep; "
      "sed -i 's/^%BLOCK LATTICE_CART/%BLOCK\\tLATTICE_CART/' castep-out.cell";
  const std::string gaussian_tabs =
      "sed -i 's/SCF Done:  E(/SCF Done:\\tE(/; s/Input orientation:/Input\\torientation:/; "
      "s/Standard orientation:/Standard\\torientation:/' gsoutput";
  const struct {
    const char* name;
    int icode;
    std::string fake, tabs;
  } cases[] = {{"CASTEP", code_castep, "fake_castep.py", castep_tabs},
               {"Gaussian", code_gaussian, "fake_gaussian.py", gaussian_tabs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string fake = stand_in(c.fake);
    if (c.icode == code_castep) {
      mgo(code_castep, fake, 2);
      castep_files(1);
    } else {
      set_run(code_gaussian, fake, 2, {"Si"}, {14}, {4});
      inputmodule::t_input_paras.vacancy = {10.0, 10.0, 10.0};
      const std::vector<base::Vec3> tetra = {
          {0.40, 0.40, 0.40}, {0.60, 0.60, 0.40}, {0.60, 0.40, 0.60}, {0.40, 0.61, 0.60}};
      for (int i = 0; i < 2; ++i) set_member(i, cubic(12.0), {4}, tetra);
      fs::create_directory("results");
      install_scripts();
      std::ofstream("gsinput_1") << "%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n";
      std::ofstream("gen_1") << "\n";
    }
    writefiles(1, 1, c.icode);
    inputmodule::t_input_paras.command = fake + "; " + c.tabs;
    writefiles(1, 2, c.icode);
    const std::string out = slurp(c.icode == code_castep ? "castep-out.cell" : "gsoutput");
    ASSERT_NE(out.find('\t'), std::string::npos) << "the run put no tab into its output";
    readoptdata(1, c.icode);
    const auto& P = structmodule::t_pstruct;
    ASSERT_LT(P[0].energy, failure_value);
    EXPECT_EQ(P[1].energy, P[0].energy);
    EXPECT_EQ(P[1].pos, P[0].pos);
  }
}

// An output the run left as a symbolic link to nothing is there but cannot be
// read: the NOTICE says so, not that the run wrote nothing.
TEST(CodeRuns, AnOutputThatLinksToNothingIsNamedSo) {
  testing_support::TempDir dir;
  set_run(code_pwscf, "ln -s nowhere out.pw", 1, {"Si", "O"}, {14, 8}, {1, 1});
  set_member(0, cubic(8.0), {1, 1}, {{0.45, 0.5, 0.5}, {0.6, 0.5, 0.5}});
  fs::create_directory("results");
  install_scripts();
  std::ofstream("pw_input_1") << "&CONTROL\n/\n";
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  writefiles(1, 1, code_pwscf);
  readoptdata(1, code_pwscf);
  runlog::close();
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  const std::string log = slurp("results/VELTRIS.log");
  EXPECT_NE(log.find(" NOTICE: generation 1, member 1: cannot read out.pw: it is a symbolic link to 'nowhere', "
                     "which does not exist"),
            std::string::npos)
      << log;
}

// A PWscf stage ended at MaxTime leaves what pw.x had written so far: the
// member fails there, named with its stage and the limit, and its next stage
// never runs on the cut stage's cell. The stage sleeps far past the limit.
TEST(CodeRuns, AStageCutAtMaxTimeEndsItsMembersStages) {
  testing_support::TempDir dir;
  struct Restore {
    ~Restore() { base::set_run_bound(-1); }
  } restore;
  const std::string pwfix = kFixtures + "/pwscf/out.pw";
  set_run(code_pwscf, "echo run >> stages; cp " + sh_quote(pwfix) + " out.pw; exec sleep 60", 1, {"Si", "O"},
          {14, 8}, {1, 1});
  inputmodule::t_input_paras.number_of_local_optim = 2;
  inputmodule::t_input_paras.max_time = 2;
  inputmodule::t_input_paras.max_time_given = true;
  base::set_run_bound(2);
  set_member(0, cubic(8.0), {1, 1}, {{0.45, 0.5, 0.5}, {0.6, 0.5, 0.5}});
  fs::create_directory("results");
  install_scripts();
  std::ofstream("pw_input_1") << "&CONTROL\n/\n";
  std::ofstream("pw_input_2") << "&CONTROL\n/\n";
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  writefiles(1, 1, code_pwscf);
  readoptdata(1, code_pwscf);
  runlog::close();
  EXPECT_EQ(slurp("stages"), "run\n");
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  // Named whatever the stage had written by then (out.pw, or nothing yet).
  const std::string log = slurp("results/VELTRIS.log");
  const auto at = log.find(" NOTICE: generation 1, member 1: ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string notice = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(notice.find("stage 1"), std::string::npos) << notice;
  EXPECT_NE(notice.find("was ended at the time limit, MaxTime = 2 s"), std::string::npos) << notice;
}

// -------------------------------------------------------------------- readers

// Result files written by hand in each code's layout (energies per atom); the
// second member's optimised block lacks its last line. Only that member fails.
TEST(CodeReaders, ABrokenBlockFailsOnlyItsMember) {
  struct Case {
    const char* name;
    int icode;
    std::function<std::string(const struct_type&)> ini, opt;
    double energy_per_atom;
  };
  auto pw_opt = [](const struct_type& s) {
    std::string t = "-4.0\nCELL_PARAMETERS\n1.00000000\n";
    for (const auto& r : s.lat_matrix) t += relax::f20x3(r) + "\n";
    t += "2 2\nATOMIC_POSITIONS crystal\n";
    for (const auto& v : s.pos) t += relax::f20x3(v) + "\n";
    return t;
  };
  auto cp2k_block = [](const struct_type& s) {
    return relax::cp2k_structure_block({s.lat_matrix[0][0], s.lat_matrix[1][1], s.lat_matrix[2][2]}, s.type_num,
                                       s.atomictype, s.pos);
  };
  const Case cases[] = {
      {"SIESTA", code_siesta, relax::siesta_struct_text,
       [](const struct_type& s) { return "-2.0\n" + relax::siesta_struct_text(s); }, -2.0},
      {"DFTB+", code_dftbplus, relax::dftb_gen_text,
       [](const struct_type& s) { return "-0.50000000\n" + relax::dftb_gen_text(s); }, -0.5},
      {"PWscf", code_pwscf,
       [](const struct_type& s) { return relax::pwscf_structure_text(s) + " K_POINTS automatic\n  2  2  2 1 1 1\n"; },
       pw_opt, -4.0},
      {"CP2K", code_cp2k, cp2k_block, [&](const struct_type& s) { return "-0.1\n" + cp2k_block(s); }, -0.1},
  };
  const base::Mat3 lat{{{6.0, 0, 0}, {0, 7.0, 0}, {0, 0, 8.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    mgo(c.icode, "true", 3);
    for (int i = 0; i < 3; ++i) set_member(i, lat, {2, 2}, kFour);
    structmodule::t_gstruct[2].pos[0][0] = 0.125;  // the third member is told apart
    std::string ini, opt;
    for (int i = 0; i < 3; ++i) {
      ini += c.ini(structmodule::t_gstruct[i]);
      std::string o = c.opt(structmodule::t_gstruct[i]);
      if (i == 1) o.erase(o.rfind('\n', o.size() - 2) + 1);
      opt += o;
    }
    std::ofstream(relax::pso_ini_file(1)) << ini;
    std::ofstream(relax::pso_opt_file(1)) << opt;
    for (int i = 0; i < 3; ++i) structmodule::t_gstruct[i].pos[0][0] = 0.9;  // read back from the files
    structmodule::t_gstruct[0].lat_matrix[0][1] = 0.0;
    readoptdata(1, c.icode);
    const auto& P = structmodule::t_pstruct;
    EXPECT_NEAR(P[0].energy, c.energy_per_atom, 1e-12);
    EXPECT_EQ(P[1].energy, failure_value);
    EXPECT_NEAR(P[2].energy, c.energy_per_atom, 1e-12);
    EXPECT_NEAR(P[2].pos[0][0], 0.125, 1e-6);
    EXPECT_NEAR(structmodule::t_gstruct[2].pos[0][0], 0.125, 1e-6);
    EXPECT_NEAR(P[0].lat_matrix[2][2], 8.0, 1e-6);
    EXPECT_NEAR(structmodule::t_gstruct[0].lat_matrix[1][1], 7.0, 1e-9);
    EXPECT_EQ(P[2].type_num, (std::vector<int>{2, 2}));
  }
}

// ----------------------------------------------------------- code faults

TEST(DftbFaults, EnergyPerMembersAtomsAndSpeciesRunsThatMatchIt) {
  testing_support::TempDir dir;
  mgo(code_dftbplus, "true", 3);
  relax::start_member_run();  // no verdict of an earlier test's run applies to these members
  const std::string start = relax::dftb_gen_text(structmodule::t_gstruct[0]);
  const std::string good = start;
  std::string mixed = start;  // species 1, 2, 1, 2: not this member's grouping
  mixed.replace(mixed.find("   2   1 "), 9, "   2   2 ");
  mixed.replace(mixed.find("   3   2 "), 9, "   3   1 ");
  const std::string fewer = "3 F\n Mg O\n 1 1 0.1 0.2 0.3\n 2 1 0.6 0.1 0.9\n 3 2 0.3 0.7 0.1\n 0 0 0\n 5 0 0\n 0 5 0\n 0 0 5\n";
  for (const std::string* geom : std::vector<const std::string*>{&good, &mixed, &fewer}) {
    std::ofstream("dftb.gen.bak") << start;
    std::ofstream("geom.out.gen") << *geom;
    std::ofstream("detailed.out") << "Total energy:   -1.0 H   -27.2 eV\nTotal energy:   -2.0 H   -54.4 eV\n";
    shscriptdftb(1);
  }
  readoptdata(1, code_dftbplus);
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -54.4 / 4, 1e-8);
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[2].energy, failure_value);
  // The toolkit reader: last line wins; no line or no file is the failure value.
  EXPECT_NEAR(xtools::get_fitness_dftb("detailed.out"), -54.4 / 3, 1e-12) << "divided by geom.out.gen's count";
  std::ofstream("detailed.out") << "nothing\n";
  EXPECT_EQ(xtools::get_fitness_dftb("detailed.out"), failure_value);
  EXPECT_EQ(xtools::get_fitness_dftb("none.out"), failure_value);
  EXPECT_EQ(xtools::real2str(-1.5), "-1.50000000" + std::string(21, ' '));
}

// FixAtom: the starting POSCAR marks the fixed atoms and still reads back as
// the member; an output cell that cannot be read fails the member.
TEST(CastepFaults, SelectiveDynamicsReadsBackAndABrokenCellFails) {
  testing_support::TempDir dir;
  const std::string fake = stand_in("fake_castep.py");
  mgo(code_castep, fake, 2);
  inputmodule::t_input_paras.fix_atom = true;
  constrinfomodule::latom = {0, 0, 1, 0};
  castep_files(1);
  writecastep(1);
  const auto pos = lines(slurp("POSCAR"));
  EXPECT_EQ(pos[6], "Selective Dynamics");
  EXPECT_EQ(pos[7], "D");
  EXPECT_EQ(pos[10], "   0.3500000     0.7000000     0.0500000  F F F");
  EXPECT_EQ(pos[11], "   0.8000000     0.5500000     0.4500000  T T T");
  writefiles(1, 1, code_castep);
  inputmodule::t_input_paras.command = fake + "; sed -i '/ENDBLOCK POSITIONS/d' castep-out.cell";
  writefiles(1, 2, code_castep);
  readoptdata(1, code_castep);
  EXPECT_LT(structmodule::t_pstruct[0].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_NEAR(structmodule::t_gstruct[1].pos[2][1], 0.7, 1e-7);
  inputmodule::t_input_paras.fix_atom = false;
  constrinfomodule::latom.clear();
}

// ----------------------------------------------------------- input checks

// Settings with which a code cannot give a right result stop the run at input,
// naming the key; settings it can run with pass.
TEST(CodeInput, SettingsTheCodesCannotRunAreRefused) {
  struct Case {
    const char* what;
    std::function<void(inputmodule::input_paras_type&)> set;
    const char* named;  // empty: accepted
  } cases[] = {
      {"CP2K without Cluster", [](auto& p) { p.icode = code_cp2k; }, "'Cluster'"},
      {"CP2K with Cluster", [](auto& p) { p.icode = code_cp2k, p.cluster = true; }, ""},
      {"SIESTA with Mol", [](auto& p) { p.icode = code_siesta, p.mol = true; }, "'Mol'"},
      {"SIESTA with ten species", [](auto& p) { p.icode = code_siesta, p.number_of_species = 10; }, "'NumberOfSpecies'"},
      {"SIESTA with 10000 atoms", [](auto& p) { p.icode = code_siesta, p.number_of_formula = {1, 2500}; }, "9999"},
      {"no stage", [](auto& p) { p.icode = code_pwscf, p.number_of_local_optim = 0; }, "'NumberOfLocalOptim'"},
      {"five DFTB+ stages", [](auto& p) { p.icode = code_dftbplus, p.number_of_local_optim = 5; }, "must be 1 to 4 with ICode 8"},
      {"five SIESTA stages", [](auto& p) { p.icode = code_siesta, p.number_of_local_optim = 5; }, "must be 1 to 4 with ICode 2"},
      // One limit for every code whose stages have one, in the same words.
      {"five PWscf stages", [](auto& p) { p.icode = code_pwscf, p.number_of_local_optim = 5; }, "must be 1 to 4 with ICode 4"},
      {"four PWscf stages", [](auto& p) { p.icode = code_pwscf, p.number_of_local_optim = 4; }, ""},
      {"five CP2K stages", [](auto& p) { p.icode = code_cp2k, p.cluster = true, p.number_of_local_optim = 5; },
       "must be 1 to 4 with ICode 6"},
      {"six CASTEP stages", [](auto& p) { p.icode = code_castep, p.number_of_local_optim = 6; }, ""},
      {"no stage with VASP (not this check's)", [](auto& p) { p.icode = code_vasp, p.number_of_local_optim = 0; }, ""},
  };
  testing_support::TempDir dir;  // the PWscf stage templates are there
  for (const char* f : {"pw_input_1", "pw_input_2", "pw_input_3", "pw_input_4"}) dir.write(f, "&CONTROL\n/\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inputmodule::input_paras_type p;
    p.number_of_species = 2;
    p.number_elements = {2, 2};
    p.number_of_formula = {1, 1};
    p.number_of_local_optim = 4;
    c.set(p);
    expect_stop_naming([&p] { relax::check_code_input(p); }, c.named);
  }
}

// The README's best-structure one-liner, run as the README gives it, on the
// result file of a PWscf member (the fixture's pw.x output: a cubic cell of
// 10 Bohr, Si at 1/4, O at 3/4): ASE reads the POSCAR it writes and finds
// that final cell and those positions, and the title names the energy per atom.
TEST(CodeFiles, ReadmeBestStructureRecipeReadsAPwscfResultFile) {
  testing_support::TempDir dir;
  set_run(code_pwscf, "true", 1, {"Si", "O"}, {14, 8}, {1, 1});
  install_scripts();
  fs::create_directory("results");
  const auto fixture = pwscf_fixture;
  dir.write("input.dat", fixture("input.dat"));
  dir.write("pwscf.ini", fixture("pwscf.bak"));
  dir.write("pwscf.bak", fixture("pwscf.bak"));
  dir.write("out.pw", fixture("out.pw"));
  shscriptpwscf(1);
  ASSERT_NE(dir.read("results/pso_opt_1").find("ATOMIC_POSITIONS"), std::string::npos) << dir.read("results/pso_opt_1");

  std::ifstream readme(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string r = text.str();
  const auto from = r.find("```sh\n", r.find("The best structure of a crystal run"));
  ASSERT_NE(from, std::string::npos);
  const auto to = r.find("```", from + 6);
  dir.write("recipe.sh", r.substr(from + 6, to - from - 6));
  dir.write("oracle.py",
            "import ase.io\n"
            "a = ase.io.read('best.vasp', format='vasp')\n"
            "print(open('best.vasp').readline().split()[1], ''.join(a.get_chemical_symbols()))\n"
            "print(*a.cell.array.flatten(), *a.get_scaled_positions(wrap=False).flatten())\n");
  const auto o = testing_support::run_command("cd " + sh_quote(dir.path()) +
                                              " && PATH=/usr/bin:/bin sh recipe.sh && python3 oracle.py 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  std::istringstream got(o.out);
  double energy = 0;
  std::string symbols;
  got >> energy >> symbols;
  EXPECT_NEAR(energy, -31.5 / 2, 1e-9);  // Ry per atom, from the last "!" line
  EXPECT_EQ(symbols, "SiO");
  // A POSCAR's coordinate line, as VASP writes it, not PWscf's card name.
  std::istringstream poscar(dir.read("best.vasp"));
  std::string line;
  for (int k = 0; k < 8; ++k) std::getline(poscar, line);
  EXPECT_EQ(line, "Direct");
  const double edge = 10 * 0.5291770100593567;
  const double want[] = {edge, 0, 0, 0, edge, 0, 0, 0, edge, 0.25, 0.25, 0.25, 0.75, 0.75, 0.75};
  for (double w : want) {
    double x = 1e9;
    got >> x;
    EXPECT_NEAR(x, w, 1e-5) << o.out;
  }
}

// A member without atoms of one species (a variable-composition member of Si
// and O in a run of Ti, Si and O): its PWscf blocks give one count per species
// of NameOfAtoms, the zero included, relaxed or failed, whatever input.dat
// says to a script that would read it (the program's own reading takes the
// first NameOfAtoms line); ASE reads the relaxed block, with NameOfAtoms put
// before the counts, as the Si and O of the structure that ran.
TEST(CodeFiles, PwscfBlocksOfAMemberWithoutOneSpeciesCountEverySpecies) {
  struct Case {
    const char* what;
    const char* input_dat;
    bool output;
  } cases[] = {{"relaxed", "NameOfAtoms = Ti Si O\nNumberOfAtoms = 1 1 1\nNumberOfFormula = 1 1\n", true},
               {"relaxed, no input.dat", nullptr, true},
               {"relaxed, a second NameOfAtoms line in another order",
                "NameOfAtoms = Ti Si O\nNumberOfAtoms = 1 1 1\nNameOfAtoms = O Si Ti\n", true},
               {"relaxed, an indented NameOfAtoms line", "NameOfAtoms = Ti Si O\n   NameOfAtoms = Si O\n", true},
               {"failed", "NameOfAtoms = Ti Si O\nNumberOfAtoms = 1 1 1\nNumberOfFormula = 1 1\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    set_run(code_pwscf, "true", 1, {"Ti", "Si", "O"}, {22, 14, 8}, {1, 1, 1});
    install_scripts();
    fs::create_directory("results");
    const auto fixture = pwscf_fixture;
    if (c.input_dat) dir.write("input.dat", c.input_dat);
    dir.write("pwscf.ini", fixture("pwscf.bak"));
    dir.write("pwscf.bak", fixture("pwscf.bak"));
    if (c.output) dir.write("out.pw", fixture("out.pw"));
    shscriptpwscf(1);
    const auto lines = relax::read_lines("results/pso_opt_1");
    ASSERT_TRUE(lines && lines->size() >= 10);
    EXPECT_EQ(textio::trim((*lines)[6]), "0 1 1");
    EXPECT_EQ(c.output, (*lines)[0] != relax::kFailureText) << (*lines)[0];
    std::string poscar = "x\n";
    for (int k = 2; k < 6; ++k) poscar += (*lines)[k] + "\n";
    poscar += "Ti Si O\n" + (*lines)[6] + "\nDirect\n" + (*lines)[8] + "\n" + (*lines)[9] + "\n";
    dir.write("block.vasp", poscar);
    const auto o = testing_support::run_command(
        "cd " + sh_quote(dir.path()) +
        " && /usr/bin/python3 -c 'import ase.io; print(*ase.io.read(\"block.vasp\", format=\"vasp\").get_chemical_symbols())' 2>&1");
    EXPECT_EQ(o.out, "Si O\n");
  }
}

// A relaxed structure that does not hold the member's atoms is refused, and
// a NOTICE names the member, what was read and both counts: the PWscf result
// (a stand-in for pwscf.py giving the counts the other way round, written as
// the program's script is), a relaxed
// POSCAR-form file of other atoms, and, when a generation is read back, an
// optimised block whose atoms are not those of its starting block.
TEST(CodeFiles, ARelaxedStructureOfOtherAtomsIsRefusedWithANotice) {
  testing_support::TempDir dir;
  set_run(code_pwscf, "true", 1, {"Al", "As"}, {13, 33}, {1, 2});
  install_scripts();
  fs::create_directory("results");
  relax::set_current_member(1, 1);
  dir.write("pwscf.ini", " CELL_PARAMETERS\n 8 0 0\n 0 8 0\n 0 0 8\n ATOMIC_POSITIONS crystal\n Al 0 0 0\n"
                         " As 0.5 0 0\n As 0 0.5 0\n K_POINTS automatic\n  2  2  2 1 1 1\n");
  base::write_program_script("pwscf.py", "pwscf.py", "print('-12.0\\nCELL_PARAMETERS\\n1.0\\n4 0 0\\n0 4 0\\n0 0 4\\n2 1\\n"
                        "ATOMIC_POSITIONS crystal\\n0 0 0\\n0.5 0 0\\n0 0.5 0')\n");
  testing::internal::CaptureStdout();
  shscriptpwscf(1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find(" NOTICE: generation 1, member 1: the relaxed structure that pwscf.py read from out.pw "
                      "counts the atoms '2 1' where the member has '1 2' of NameOfAtoms (Al As); it counts as a "
                      "failed run (610612509)"),
            std::string::npos)
      << said;
  EXPECT_EQ(relax::read_lines("results/pso_opt_1")->at(0), relax::kFailureText);

  // A POSCAR-form relaxed file (CONTCAR of CASTEP, LAMMPS, VASP's CONTCAR_PSO).
  dir.write("CONTCAR", "x\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 1\nDirect\n0 0 0\n0.5 0.5 0.5\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(relax::relaxed_poscar_text("CONTCAR", {1, 2}));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "member 1: the relaxed structure in CONTCAR counts the atoms '1 1' where the member has '1 2'"),
            std::string::npos);
  // ... and where only the member's atom count is known (Gaussian, NEB, property workflows).
  testing::internal::CaptureStdout();
  EXPECT_FALSE(relax::poscar_text_if_valid("CONTCAR", 3));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "member 1: the relaxed structure in CONTCAR holds 2 atoms ('1 1') where the member has 3"),
            std::string::npos);

  // A CASTEP cell of as many atoms but another composition, between stages:
  // the next stage would run on other atoms.
  inputmodule::t_input_paras.icode = code_castep;
  relax::start_member_run();
  dir.write("POSCAR.bak", "x\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 2\nDirect\n0 0 0\n0.5 0 0\n0 0.5 0\n");
  dir.write("castep-out.cell", "%BLOCK LATTICE_CART\n4 0 0\n0 4 0\n0 0 4\n%ENDBLOCK LATTICE_CART\n");
  base::write_program_script("readcell.py", "readcell.py", "open('CONTCAR', 'w').write('x\\n1.0\\n4 0 0\\n0 4 0\\n0 0 4\\n2 1\\nDirect\\n"
                           "0 0 0\\n0.5 0 0\\n0 0.5 0\\n')\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(readcastepcell());
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                " NOTICE: generation 1, member 1: the relaxed structure in castep-out.cell counts the atoms '2 1' "
                "where the member has '1 2'"),
            std::string::npos);
  EXPECT_FALSE(fs::exists("CONTCAR"));

  // A GULP dump of other atoms: the energy was taken, the structure is not.
  inputmodule::t_input_paras.icode = code_gulp;
  relax::start_member_run();
  dir.write("gulpinput", "opti conj conp nosymmetry\ncell\n4 4 4 90 90 90\nfractional\n"
                         "Al 0 0 0\nAs 0.5 0 0\nAs 0 0.5 0\n");
  dir.write("gulpopt", "totalenergy -12.0\n");
  dir.write("gulpoutput", "opti\ncell\n4 4 4 90 90 90\nfractional\nAl core 0 0 0\nAs core 0.5 0 0\n");
  base::write_program_script("gulpt.py", "gulpt.py", "print('-6.0')\n");
  testing::internal::CaptureStdout();
  shscriptgulp(1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                " NOTICE: generation 1, member 1: the relaxed structure in gulpopt counts the atoms '1 1' where the "
                "member has '1 2' of NameOfAtoms (Al As); it counts as a failed run (610612509)"),
            std::string::npos);
  const auto opt = relax::read_lines("results/pso_opt_1");
  ASSERT_TRUE(opt);
  EXPECT_EQ(std::count(opt->begin(), opt->end(), std::string(relax::kFailureText)), 2);

  // Read back: the optimised block of member 1 holds two atoms, its start three.
  dir.write("results/pso_ini_2", "x\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 2\nDirect\n0 0 0\n0.5 0 0\n0 0.5 0\n");
  dir.write("results/pso_opt_2", "-3.0\nx\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 1\nDirect\n0 0 0\n0.5 0 0\n");
  inputmodule::t_input_paras.icode = code_lammps;
  testing::internal::CaptureStdout();
  readoptdata(2, code_lammps);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                " NOTICE: generation 2, member 1: its block in results/pso_opt_2 counts the atoms '1 1' where its "
                "starting block in results/pso_ini_2 counts '1 2'; it counts as a failed run (610612509)"),
            std::string::npos);
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
}

// The start-up note on the PWscf k-grid speaks only of grids the program
// writes: in split mode the user's own K_POINTS card runs every member.
TEST(CodeInput, TheOneKpointNoteOnlyWhereTheProgramWritesTheGrid) {
  struct Case {
    const char* what;
    std::function<void(inputmodule::input_paras_type&)> set;
    bool noted;
  } cases[] = {
      {"no Kgrid", [](auto&) {}, true},
      {"a spacing", [](auto& p) { p.kgrid = {0.0, 0.08}; }, false},
      {"FixCell (4 x 4 x 4)", [](auto& p) { p.fix_cell = true; }, false},
      {"Debug", [](auto& p) { p.debug = true; }, false},
      {"split mode: the user's kpoints card", [](auto& p) { p.split = true; }, false},
      {"another code", [](auto& p) { p.icode = code_vasp; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inputmodule::input_paras_type p;
    p.icode = code_pwscf;
    p.kgrid = {0.0, 0.0};
    c.set(p);
    EXPECT_EQ(relax::code_start_notes(p).find("K_POINTS automatic 1 1 1") != std::string::npos, c.noted)
        << relax::code_start_notes(p);
  }
}

// In cluster runs the SIESTA and CASTEP writers box the member first; the
// record keeps the box, and the file shows it.
TEST(CodeFiles, ClusterMembersAreBoxedBeforeWriting) {
  testing_support::TempDir dir;
  set_run(code_castep, "true", 1, {"Ar"}, {18}, {2});
  auto& p = inputmodule::t_input_paras;
  p.cluster = true;
  p.vacancy = {10, 10, 10};
  const std::vector<base::Vec3> pair = {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}};
  set_member(0, cubic(20.0), {2}, pair);
  writecastep(1);
  const auto& s = structmodule::t_gstruct[0];
  EXPECT_NEAR(s.lat_matrix[0][0], 14.0, 1e-12);
  EXPECT_NEAR(s.lat_matrix[1][1], 10.0, 1e-12);
  EXPECT_NEAR(s.pos[0][0], 0.5 - 2.0 / 14, 1e-12);
  EXPECT_EQ(numbers(lines(slurp("castep.cell"))[1])[0], 14.0);
  set_member(0, cubic(20.0), {2}, pair);
  writesiesta(1);
  EXPECT_EQ(lines(slurp("siesta.STRUCT_IN"))[0], "  14.00000    0.00000    0.00000");
  EXPECT_NEAR(structmodule::t_gstruct[0].pos[1][0], 0.5 + 2.0 / 14, 1e-12);
}

// A search's CP2K stage input is the whole template, the member's &CELL and
// &COORD after its "########" marker line, which stands inside &SUBSYS of
// &FORCE_EVAL: every section CP2K reads is kept wherever it stands (&GLOBAL
// before &FORCE_EVAL, as in CP2K's own inputs), and a comment of '#' signs is
// no marker. A template without &FORCE_EVAL, or whose marker cannot be told
// from a comment, is refused at start, naming the file and the line, in split
// mode too.
TEST(Cp2kTemplates, StageInputIsTheWholeTemplateFilledAtItsMarkerAndAMarkerLikeACommentRefused) {
  const std::string block = "    &CELL\n      ABC 1 1 1\n    &END CELL\n    &COORD\n      SCALED\n";
  struct Form {
    const char* what;
    std::string open, close;
  };
  const std::vector<Form> forms = {
      {"as written before", "&FORCE_EVAL", "&END MOTION"},
      {"lower case", "&force_eval", "&end motion"},
      {"tabs and comments", "\t&Force_Eval ! the model", "\t&END\tMOTION # the end"},
      {"&END without the name", "&FORCE_EVAL", "&END"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    testing_support::TempDir dir;
    const std::string before = "####################\n! before\n&GLOBAL\n&END GLOBAL\n";
    const std::string head = f.open + "\n  ####################\n  &SUBSYS\n########\n",
                      tail = "  &END SUBSYS\n&END FORCE_EVAL\n&MOTION\n  &GEO_OPT\n  &END\n" + f.close +
                             "\n&EXT_RESTART\n&END\n";
    dir.write("cp2k.inp_1", before + head + tail);
    EXPECT_EQ(relax::cp2k_input_text("cp2k.inp_1", block),
              before + head + block + "    &END COORD\n" + "########\n" + tail);
    inputmodule::input_paras_type p;
    p.icode = code_cp2k;
    p.cluster = true;
    p.number_of_local_optim = 1;
    expect_stop_naming([&p] { relax::check_stage_templates(p); }, "");
  }
  const std::string whole = "&FORCE_EVAL\n  &SUBSYS\n########\n  &END SUBSYS\n&END FORCE_EVAL\n&MOTION\n&END MOTION\n";
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = whole;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> lacking = {
      {changed("&FORCE_EVAL\n", "! &FORCE_EVAL\n"), "'cp2k.inp_1' holds no &FORCE_EVAL section"},
      {changed("########\n", "  &END SUBSYS\n"), "'cp2k.inp_1' holds no \"########\" marker line"},
      {changed("########\n", "######## cell and coordinates\n"),
       "'cp2k.inp_1' holds no \"########\" marker line: line 3 (\"######## cell and coordinates\") holds other "
       "signs beside the eight '#', so it is a comment"},
      {"########\n" + whole, "'cp2k.inp_1' holds more than one \"########\" marker line: lines 1 and 4 are each "
                             "eight '#' alone, so the marker cannot be told from a comment"},
      {changed("  &SUBSYS\n########\n", "########\n  &SUBSYS\n"),
       "'cp2k.inp_1' holds its \"########\" marker outside &SUBSYS of &FORCE_EVAL: its marker, line 2, stands in "
       "&FORCE_EVAL;"},
  };
  for (const auto& [text, named] : lacking) {
    SCOPED_TRACE(text);
    testing_support::TempDir dir;
    dir.write("cp2k.inp_1", text);
    inputmodule::input_paras_type p;
    p.icode = code_cp2k;
    p.cluster = true;
    p.number_of_local_optim = 1;
    for (const bool split : {false, true}) {
      p.split = split;
      expect_stop_naming([&p] { relax::check_stage_templates(p); }, named);
    }
  }
}
