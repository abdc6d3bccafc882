// The split-mode writers against the run writers of the same member, their
// variants, and ASE reading the files back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../relax/relax_support.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "input/constrinfomodule.h"
#include "relax/codes.h"
#include "relax/relax.h"
#include "split/split.h"
#include "support/tempdir.h"

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

// These tests write a small MgO structure through the split-mode writers and judge the files by
// exact text, by comparison with the run writers' output, or by parsing them in Python. The helper
// mgo fills the global run settings and both members from the constants below; a test then alters
// those globals, calls writesplitfile with a member number and reads the result from the directory
// its TempDir provides. As the globals outlive a test, mgo has to come before the alterations. The
// lattice is oblique and left-handed (determinant about -129.6), so swapped axes or a lost
// orientation can show.
const base::Mat3 kOblique{{{0.3, 4.2, 0.0}, {5.1, 0.0, 0.2}, {-1.3, 0.4, 6.0}}};
// Two coordinates lie outside [0, 1), 1.15 and -0.05, so that a writer which folds atoms into the
// cell can be told from one which keeps them.
const std::vector<base::Vec3> kFour = {{0.1, 0.2, 0.3}, {0.6, 1.15, 0.9}, {0.35, 0.7, -0.05}, {0.8, 0.55, 0.45}};

// Sets both members to the same four atoms, two Mg then two O. Members are filled here by index
// from 0, while the writers count from 1, so writesplitfile(icode, 2) concerns t_gstruct[1]. The
// fixed-atom marks are emptied because they are global and would otherwise carry over from an
// earlier case.
void mgo(int icode) {
  set_run(icode, "true", 2, {"Mg", "O"}, {12, 8}, {2, 2});
  inputmodule::t_input_paras.system_name = "MgO split";
  for (int i = 0; i < 2; ++i) set_member(i, kOblique, {2, 2}, kFour);
  constrinfomodule::latom.clear();
}

// Blank lines are kept, but a newline at the end of the text adds no entry: "a\n\nb\n" gives
// three. The line counts the tests expect rest on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

// Where the split file is the run writer's file under another name, the two
// are equal for the same member; the rest differ only where the variants say.
TEST(SplitWriters, EqualTheRunWritersFileForTheSameMember) {
  testing_support::TempDir dir;
  struct Case {
    int icode;
    // A plain function pointer, so the lambdas below may not capture anything. They exist to fit
    // writers with other parameter lists to the one-based member number.
    void (*run_writer)(int);
    std::vector<std::pair<std::string, std::string>> pairs;  // split file, run file
  } cases[] = {
      {code_pwscf, writepwscf, {{"pwscf_2", "pwscf"}}},
      {code_siesta, writesiesta, {{"siesta.STRUCT_IN_2", "siesta.STRUCT_IN"}}},
      {code_castep, writecastep, {{"castep.cell_2", "castep.cell"}, {"POSCAR_2", "POSCAR"}}},
      {code_dftbplus, [](int i) { writedftb(1, i); }, {{"dftb.gen-2", "dftb.gen"}}},
      {code_gulp,
       [](int i) {
         // A copy, so nothing writegulp does to its arguments can reach the stored member.
         auto s = structmodule::t_gstruct[i - 1];
         writegulp(s.natom, s.atomictype, s.lat_matrix, s.pos);
       },
       {{"gulpinput_2", "gulpinput"}}},
      {code_gaussian,
       [](int i) {
         const auto& s = structmodule::t_gstruct[i - 1];
         writegaussian(2, s.type_num, s.natom, inputmodule::t_input_paras.element_name, s.lat_matrix, s.pos);
       },
       {{"Ginput_2", "gsinput"}}},
  };
  dir.write("dftb_in.hsd", "Geometry = GenFormat {\n <<< \"dftb.gen\"\n}\n");
  dir.write("dftb_in_1.hsd", "Geometry = GenFormat {\n####\n#####\n");
  dir.write("gsinput_1", "#p opt\n\nMgO\n\n0 1\n");
  dir.write("gen_1", "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icode);
    mgo(c.icode);
    // Taken before the split writer runs, since a writer that folded 1.15 to 0.15 in place would
    // alter the member itself and not just its file.
    const auto before = structmodule::t_gstruct[1].pos;
    writesplitfile(c.icode, 2);
    EXPECT_EQ(structmodule::t_gstruct[1].pos, before) << "the split writer keeps the member's coordinates";
    c.run_writer(2);
    for (const auto& [split_file, run_file] : c.pairs) EXPECT_EQ(slurp(split_file), slurp(run_file)) << split_file;
  }
  // The VASP split POSCAR: the run name as title and free-format counts.
  mgo(code_vasp);
  // Member 1 is t_gstruct[0], the same record that is handed to writevasp below.
  writesplitfile(code_vasp, 1);
  auto& s = structmodule::t_gstruct[0];
  writevasp(2, s.type_num, s.natom, inputmodule::t_input_paras.element_name, s.lat_matrix, s.pos);
  auto a = lines(slurp("POSCAR_1")), b = lines(slurp("POSCAR"));
  // Fatal on a mismatch, because the loop below indexes b by the length of a.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a[0], " MgO split");
  for (size_t k = 1; k < a.size(); ++k) {
    if (k == 5) continue;
    EXPECT_EQ(a[k], b[k]) << k;
  }
  // The DFTB+ control file is the user's with one k-point block at its end.
  dir.write("dftb_in.hsd", "Geometry = GenFormat {\n <<< \"dftb.gen\"\n}\n");
  mgo(code_dftbplus);
  writesplitfile(code_dftbplus, 1);
  // A second member from the same control file: if the first call had added its k-point block to
  // dftb_in.hsd, this copy would hold two.
  writesplitfile(code_dftbplus, 2);
  EXPECT_EQ(count_of(slurp("dftb_in.hsd-2"), "SupercellFolding"), 1);
  EXPECT_EQ(slurp("dftb_in.hsd"), "Geometry = GenFormat {\n <<< \"dftb.gen\"\n}\n");
}

// FixAtom with fewer marks than atoms (or none) and FixCell without marks:
// atoms without a mark move; Adsorption writes the whole POSCAR.
TEST(SplitWriters, VariantsForFixedAtomsCellsAndAdsorption) {
  testing_support::TempDir dir;
  mgo(code_vasp);
  auto& p = inputmodule::t_input_paras;
  p.fix_atom = true;
  // Two marks for four atoms: atom 1 is fixed, atom 2 has a mark of 0 and moves, and atoms 3 and 4
  // have no mark at all.
  constrinfomodule::latom = {1, 0};
  writesplitfile(code_vasp, 1);
  auto l = lines(slurp("POSCAR_1"));
  // Six lines up to the counts, the two mode lines and four atoms make twelve, so the atoms are
  // l[8] to l[11].
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[6], "Selective Dynamics");
  EXPECT_EQ(l[7], "D");
  EXPECT_EQ(l[8], "   0.1000000     0.2000000     0.3000000  F F F");
  EXPECT_EQ(l[9].substr(l[9].size() - 7), "  T T T");
  EXPECT_EQ(l[11].substr(l[11].size() - 7), "  T T T");

  mgo(code_gulp);
  p.fix_cell = true;
  writesplitfile(code_gulp, 1);
  l = lines(slurp("gulpinput_1"));
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0], std::string(20, ' ') + "opti conj ");
  EXPECT_EQ(l[2].substr(l[2].size() - 16), " 0 0 0 0 0 0 0  ");
  // Atom 2, whose 1.15 is written folded as 0.15; in the next row, atom 3's -0.05 becomes 0.95.
  EXPECT_EQ(l[5], "   12   0.60000000   0.15000000   0.90000000   fix_sig1");
  EXPECT_EQ(l[6], "    8   0.35000000   0.70000000   0.95000000   fix_sig1");

  mgo(code_vasp);
  p.adsorption = true;
  writesplitfile(code_vasp, 1);
  // One line fewer than the fixed-atom file above: a single mode line stands between the counts
  // and the four atoms.
  EXPECT_EQ(lines(slurp("POSCAR_1")).size(), 11u);

  // Cluster: both CASTEP files show the box, and the record keeps it.
  mgo(code_castep);
  p.cluster = true;
  p.vacancy = {10, 10, 10};
  // An edge of 4 is well below the vacancy of 10, so an edge above 10 after the call can only come
  // from the box the writer put into the record.
  structmodule::t_gstruct[0].lat_matrix = cubic(4.0);
  writesplitfile(code_castep, 1);
  const double edge = structmodule::t_gstruct[0].lat_matrix[0][0];
  EXPECT_GT(edge, 10.0);
  // The edge is looked up as free_real prints it, so the file has to carry the very number the
  // record holds.
  EXPECT_NE(slurp("castep.cell_1").find(textio::free_real(edge)), std::string::npos);
}

// ASE reads the split files back as the member's structure.
TEST(SplitWriters, AseReadsTheFilesBackAsTheMember) {
  testing_support::TempDir dir;
  dir.write("dftb_in.hsd", "Geometry = GenFormat {}\n");
  for (int icode : {code_vasp, code_castep, code_dftbplus, code_gulp}) {
    mgo(icode);
    writesplitfile(icode, 1);
    // The CASTEP writer also makes a POSCAR_1, which would replace the VASP one on the next turn.
    if (icode == code_vasp) fs::rename("POSCAR_1", "POSCAR_v");
  }
  // The split POSCAR has no line of element names, so one is inserted ahead of the counts before
  // ASE parses it. The gen and GULP cells are compared by lengths and angles, which do not depend
  // on how the cell is turned in space. Errors are discarded, so a script that fails shows up as
  // missing output in the comparison below.
  const std::string out = capture(
      "/usr/bin/python3 -c \"import ase.io, io, numpy as np\n"
      "l=open('POSCAR_v').read().splitlines(); l.insert(5,'Mg O')\n"
      "v=ase.io.read(io.StringIO(chr(10).join(l)+chr(10)),format='vasp')\n"
      "c=ase.io.read('castep.cell_1',format='castep-cell')\n"
      "g=ase.io.read('dftb.gen-1',format='gen')\n"
      "ref=np.array(" "[[0.3,4.2,0.0],[5.1,0.0,0.2],[-1.3,0.4,6.0]])\n"
      "f=np.array([[0.1,0.2,0.3],[0.6,1.15,0.9],[0.35,0.7,-0.05],[0.8,0.55,0.45]])\n"
      "from ase.geometry import cell_to_cellpar\n"
      "p=cell_to_cellpar(ref)\n"
      "gl=open('gulpinput_1').read().splitlines()[2].split()\n"
      "ok=[np.allclose(v.cell[:],ref,atol=1e-9), np.allclose(v.get_scaled_positions(wrap=False),f,atol=1e-9),\n"
      "    np.allclose(c.cell[:],ref,atol=1e-9), np.allclose(cell_to_cellpar(g.cell[:]),p,atol=1e-6),\n"
      "    np.allclose([float(x) for x in gl[:6]],p,atol=1e-5),\n"
      "    ''.join(v.get_chemical_symbols()+c.get_chemical_symbols()+g.get_chemical_symbols())=='MgMgOO'*3]\n"
      "print(ok)\" 2>/dev/null");
  EXPECT_EQ(out, "[True, True, True, True, True, True]\n");
}

// A CP2K box edge that is not a number stops with the member named, never
// waiting on standard input.
TEST(SplitWriters, Cp2kEdgeThatIsNotANumberIsAFramedError) {
  testing_support::TempDir dir;
  dir.write("cp2k.inp_1", "&FORCE_EVAL\n########\n&END MOTION\n");
  mgo(code_cp2k);
  for (auto& m : structmodule::t_gstruct) m.lat_matrix = cubic(12.0);
  // Index 1 is member 2; member 1 keeps its edge of 12 and is written first, which shows that the
  // setup itself works.
  structmodule::t_gstruct[1].lat_matrix[0][0] = std::nan("");
  writesplitfile(code_cp2k, 1);
  EXPECT_TRUE(fs::exists("cp2k.input_1"));
  try {
    writesplitfile(code_cp2k, 2);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("member 2"), std::string::npos) << s.text();
  }
  // The stop must leave no file under the member's name.
  EXPECT_FALSE(fs::exists("cp2k.input_2"));
}

// A variable-composition slot is allocated for more atoms than its member
// has (MaxNumAtom twice over on the split road): every split writer hands the
// member's own four atoms, as ASE (or, for GULP's input, a plain reading of
// its rows) reads each file back, never the slot's empty rows; PWscf's whole
// input says nat = 4 where the header's nat is the slot's twelve.
TEST(SplitWriters, AVariableCompositionSlotHandsOnlyItsMembersAtoms) {
  testing_support::TempDir dir;
  dir.write("dftb_in.hsd", "Geometry = GenFormat {}\n");
  dir.write("gsinput_1", "#p opt\n\nMgO\n\n0 1\n");
  dir.write("pw_input_1", "&CONTROL\n/\n&SYSTEM\n  ibrav = 0, nat = 12, ntyp = 2\n/\n&ELECTRONS\n/\n"
                          "ATOMIC_SPECIES\nMg 24.305 Mg.UPF\nO 15.999 O.UPF\n");
  const struct {
    int icode;
    // Prefixed to each output name, because four of the codes write a POSCAR_1 into the same
    // directory. The Python script relies on the joined names, such as castep.castep.cell_1.
    const char* tag;
    std::vector<std::string> files;
  } cases[] = {
      {code_vasp, "vasp", {"POSCAR_1"}},
      {code_siesta, "siesta", {"siesta.STRUCT_IN_1"}},
      {code_gulp, "gulp", {"gulpinput_1"}},
      {code_pwscf, "pwscf", {"pwscf_1", "pwscf.in_1"}},
      {code_castep, "castep", {"castep.cell_1", "POSCAR_1"}},
      {code_gaussian, "gaussian", {"Ginput_1", "POSCAR_1"}},
      {code_dftbplus, "dftb", {"dftb.gen-1"}},
      {code_xyz, "xyz", {"in_1.xyz", "POSCAR_1"}},
  };
  for (const auto& c : cases) {
    mgo(c.icode);
    inputmodule::t_input_paras.vsc = true;
    auto& g = structmodule::t_gstruct[0];
    // The slot now claims twelve atoms, while the counts per element stay at two and two. The
    // eight added rows sit at the origin with atomic number 0, so any that reached a file would
    // spoil the symbols or positions read back.
    g.natom = 12;
    g.pos.resize(12, base::Vec3{});
    g.v.resize(12, base::Vec3{});
    g.atomictype.resize(12, 0);
    writesplitfile(c.icode, 1);
    EXPECT_EQ(g.natom, 12) << c.tag << ": the slot keeps its allocation";
    for (const auto& f : c.files) fs::rename(f, std::string(c.tag) + "." + f);
  }
  // near compares fractional coordinates modulo whole cells: 0.15 against 1.15 differs by -1, and
  // (-1+0.5)%1-0.5 is 0. The last group compares Cartesian positions without folding, so atom 1
  // must be at (0.66, 0.54, 1.84). Each check catches its own exception and prints False, so one
  // unreadable file does not hide the verdict on the others.
  const std::string out = capture(
      "/usr/bin/python3 -c \"import ase.io, io, numpy as np, warnings\n"
      "from ase.geometry import cell_to_cellpar as par\n"
      "warnings.simplefilter('ignore')\n"
      "lat=np.array([[0.3,4.2,0.0],[5.1,0.0,0.2],[-1.3,0.4,6.0]])\n"
      "f=np.array([[0.1,0.2,0.3],[0.6,1.15,0.9],[0.35,0.7,-0.05],[0.8,0.55,0.45]])\n"
      "want=['Mg','Mg','O','O']\n"
      "def near(a,b): return np.allclose((np.asarray(a)-b+0.5)%1-0.5,0,atol=2e-5)\n"
      "def cell(path,form):\n"
      "  if form!='vasp': return ase.io.read(path,format=form)\n"
      "  l=open(path).read().splitlines(); l.insert(5,'Mg O')\n"
      "  return ase.io.read(io.StringIO(chr(10).join(l)+chr(10)),format='vasp')\n"
      "def gulp(path):\n"
      "  l=open(path).read().splitlines(); k=l.index('fractional')\n"
      "  r=[x.split() for x in l[k+1:] if x.strip()]\n"
      "  ok=[int(x[0]) for x in r]==[12,12,8,8] and np.allclose([float(x) for x in l[2].split()[:6]],par(lat),atol=1e-4)\n"
      "  return ok and near([[float(v) for v in x[1:4]] for x in r],f)\n"
      "def pwscf(path):\n"
      "  l=open(path).read().splitlines(); k=[i for i,x in enumerate(l) if x.strip().startswith('ATOMIC_POSITIONS')][0]\n"
      "  r=[x.split() for x in l[k+1:] if x.strip()]\n"
      "  return [x[0] for x in r]==want and near([[float(v) for v in x[1:4]] for x in r],f)\n"
      "checks=[('vasp.POSCAR_1','vasp'),('siesta.siesta.STRUCT_IN_1','struct_out'),('castep.castep.cell_1','castep-cell'),\n"
      "  ('castep.POSCAR_1','vasp'),('gaussian.POSCAR_1','vasp'),('dftb.dftb.gen-1','gen'),('xyz.POSCAR_1','vasp')]\n"
      "for name,form in checks:\n"
      "  try:\n"
      "    a=cell(name,form)\n"
      "    ok=a.get_chemical_symbols()==want and np.allclose(par(a.cell[:]),par(lat),atol=1e-4) and near(a.get_scaled_positions(wrap=False),f)\n"
      "  except Exception as e: ok=False\n"
      "  print(name, ok)\n"
      "for name,read in [('gulp.gulpinput_1',gulp),('pwscf.pwscf_1',pwscf)]:\n"
      "  try: ok=read(name)\n"
      "  except Exception as e: ok=False\n"
      "  print(name, ok)\n"
      "for name,form in [('gaussian.Ginput_1','gaussian-in'),('xyz.in_1.xyz','xyz'),('pwscf.pwscf.in_1','espresso-in')]:\n"
      "  try:\n"
      "    a=ase.io.read(name,format=form)\n"
      "    ok=a.get_chemical_symbols()==want and np.allclose(a.positions,f@lat,atol=2e-5)\n"
      "  except Exception as e: ok=False\n"
      "  print(name, ok)\n"
      "\" 2>&1");
  // The order is that of the script's three loops, not of the cases above.
  EXPECT_EQ(out,
            "vasp.POSCAR_1 True\nsiesta.siesta.STRUCT_IN_1 True\ncastep.castep.cell_1 True\ncastep.POSCAR_1 True\n"
            "gaussian.POSCAR_1 True\ndftb.dftb.gen-1 True\nxyz.POSCAR_1 True\ngulp.gulpinput_1 True\npwscf.pwscf_1 True\n"
            "gaussian.Ginput_1 True\nxyz.in_1.xyz True\npwscf.pwscf.in_1 True\n");
  // Without the header no whole input is written, and none of an earlier
  // generation's is left under the member's name.
  mgo(code_pwscf);
  writesplitfile(code_pwscf, 1);
  // The earlier pwscf.in_1 was renamed, so this one comes from the call just made; without it, the
  // absence checked at the end would prove nothing.
  ASSERT_TRUE(fs::exists("pwscf.in_1"));
  fs::remove("pw_input_1");
  writesplitfile(code_pwscf, 1);
  EXPECT_FALSE(fs::exists("pwscf.in_1"));
}
