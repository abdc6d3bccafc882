// Input files of a surface candidate: the dispatch over the relax codes, the
// VASP, GULP and DFTB+ writers (read back with ASE), the stage flags in file
// order, template copies and the fixed-width limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/relax_support.h"

namespace fs = std::filesystem;
using namespace surface_testing;
using base::Vec3;
using type_surface::surface;

namespace {

// Templates of every code in T.
void templates(const fs::path& t) {
  put(t / "submit.sh", "true\n");
  put(t / "submit2.sh", "echo two\n");
  put(t / "surface_run.py", "# run\n");
  put(t / "INCAR-1", "stage one\n");
  put(t / "INCAR-2", "stage two\n");
  put(t / "POTCAR-O", "potential O\n");
  put(t / "POTCAR-Si", "potential Si\n");
  put(t / "gulp.gin", "species\nSi core 0.0\n");
  const std::string long_line = "# " + std::string(300, 'x') + " end";
  put(t / "dftb_in.hsd_PRE-1", "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n"
                               "    MovedAtoms   \n  MovedAtoms = {1 2}\n}\nHamiltonian = DFTB {\n"
                               "  MaxAngularMomentum\n  KPointsAndWeights\n}\n" + long_line + "\n");
  put(t / "dftb_in.hsd_PRE-2", "Driver = {\nMovedAtoms\n}\nHamiltonian = DFTB {\nMaxAngularMomentum\n}\n");
  put(t / "O-O.skf", "<Shells> s p </Shells>\n");
  put(t / "Si-Si.skf", "x\n<Shells>s p d</Shells>\n");
  put(t / "O-Si.skf", "os\n");
  put(t / "Si-O.skf", "so\n");
}

// Expected stage flags: slab atoms keep their own; the rest are fixed in
// stage 1 when pre_surf_relax or not substrate_relax, in stage 2 when not
// substrate_relax.
bool movable(const surface& s, int merged, bool twin, int stage, bool pre, bool subrel) {
  const int n = static_cast<int>(s.ele.size());
  const bool own = merged < n ? s.relaxed[merged]
                              : (twin && merged < 2 * n ? s.relaxed[merged - n] : s.relaxed[merged - (twin ? n : 0)]);
  if (merged < n) return own;
  const bool fix = stage == 1 ? (pre || !subrel) : !subrel;
  return fix ? false : own;
}

Vec3 merged_pos(const surface& s, int k, bool twin) {
  const int n = static_cast<int>(s.ele.size());
  if (k < n) return s.pos[k];
  if (twin && k < 2 * n) return s.pos_twn[k - n];
  return s.sub_pos[k - n - (twin ? n : 0)];
}

std::string merged_symbol(const surface& s, int k, bool twin) {
  const int n = static_cast<int>(s.ele.size());
  if (k < n) return s.ele[k];
  if (twin && k < 2 * n) return s.ele[k - n];
  return s.sub_ele[k - n - (twin ? n : 0)];
}

struct FlagCase {
  bool twin, pre, subrel;
};

}  // namespace

// POSCAR with the flags of SD-1 and SD-2 merged onto its rows, as the job
// script does, read by ASE (one run over every case): each row is the merged
// atom posindex names, with its symbol, position and stage flags; the cell is
// the record's.
TEST(SurfaceVaspWriter, PoscarAndStageFlagsFollowPosindex) {
  const std::vector<FlagCase> cases = {{false, true, true}, {false, false, true}, {false, true, false},
                                       {true, true, true},  {true, false, true},  {true, false, false}};
  testing_support::TempDir dir;
  templates(dir.path());
  std::vector<surface> recs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const FlagCase c = cases[i];
    recs.push_back(small_candidate(c.twin));
    type_input::input inp;
    inp.twin_surface = c.twin ? 1 : 0;
    inp.pre_surf_relax = c.pre;
    inp.substrate_relax = c.subrel;
    const std::string d = "case" + std::to_string(i);
    fs::create_directories(d);
    type_surface::prepare_locopt(recs[i], inp, "  " + d + "  ");
    EXPECT_EQ(recs[i].posindex, small_order(c.twin)) << d;
    EXPECT_EQ(slurp(d + "/KPOINTS-2"), "Auto\n0\nM\n3   3   1\n0   0   0\n");
    EXPECT_EQ(slurp(d + "/KPOINTS-1"), "Auto\n0\nM\n2   2   1\n0   0   0\n");
    EXPECT_EQ(slurp(d + "/POTCAR"), "potential O\npotential Si\n") << "species order of POSCAR";
    for (const char* f : {"INCAR-1", "INCAR-2", "submit.sh", "surface_run.py"})
      EXPECT_TRUE(fs::exists(fs::path(d) / f)) << f;
  }
  const auto r = python(
      "import ase.io\n"
      "for i in range(" + std::to_string(cases.size()) + "):\n"
      "  rows = open('case%d/POSCAR' % i).read().splitlines()\n"
      "  for st in (1, 2):\n"
      "    sd = open('case%d/SD-%d' % (i, st)).read().splitlines()\n"
      "    assert len(sd) == len(rows) - 8, 'one flag line per atom'\n"
      "    out = rows[:8] + [rows[8 + k] + ' ' + sd[k] for k in range(len(sd))]\n"
      "    open('P', 'w').write('\\n'.join(out) + '\\n')\n"
      "    a = ase.io.read('P', format='vasp')\n"
      "    if st == 1: print(' '.join('%.10f' % x for x in a.cell.array.flatten()))\n"
      "    fixed = set()\n"
      "    for con in a.constraints: fixed |= set(int(j) for j in con.get_indices())\n"
      "    for k, (sym, p) in enumerate(zip(a.get_chemical_symbols(), a.get_scaled_positions(wrap=False))):\n"
      "      print(sym, '%.10f %.10f %.10f' % tuple(p), int(k not in fixed))\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  for (size_t i = 0; i < cases.size(); ++i) {
    const FlagCase c = cases[i];
    const surface& s = recs[i];
    SCOPED_TRACE(testing::Message() << "twin " << c.twin << " pre " << c.pre << " subrel " << c.subrel);
    const int count = static_cast<int>(s.posindex.size());
    for (int st = 1; st <= 2; ++st) {
      if (st == 1)
        for (int a = 0; a < 3; ++a)
          for (int j = 0; j < 3; ++j) {
            double v;
            in >> v;
            EXPECT_NEAR(v, s.lat_matrix[j][a], 1e-8) << "ASE row a is cell vector a";
          }
      for (int k = 0; k < count; ++k) {
        int mov;
        std::string sym;
        Vec3 p;
        in >> sym >> p[0] >> p[1] >> p[2] >> mov;
        ASSERT_TRUE(in) << r.out;
        const int m = s.posindex[k];
        EXPECT_EQ(sym, merged_symbol(s, m, c.twin)) << "row " << k;
        for (int x = 0; x < 3; ++x) EXPECT_NEAR(p[x], merged_pos(s, m, c.twin)[x], 1e-8);
        EXPECT_EQ(mov == 1, movable(s, m, c.twin, st, c.pre, c.subrel)) << "stage " << st << " row " << k;
      }
    }
  }
}

// Mesh of a large cell spacing: at least one division; Gamma meshes; the
// user's KPOINTS files; a species count of 1000 and more keeps every digit.
TEST(SurfaceVaspWriter, MeshesPotentialsAndWideCounts) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  inp.kspacing = 50.0;
  inp.gkpoints = true;
  type_surface::prepare_vasp_surface(s, inp, "d");
  EXPECT_EQ(slurp("d/KPOINTS-2"), "Auto\n0\nG\n1   1   1\n0   0   0\n");
  inp.kspacing = 0.001;  // subdivisions of four digits keep every digit
  type_surface::prepare_vasp_surface(s, inp, "d");
  EXPECT_EQ(lines(slurp("d/KPOINTS-2"))[3], "1451 1451 314");
  inp.kspacing = 50.0;
  put("KPOINTS-1", "user one\n");
  put("KPOINTS-2", "user two\n");
  inp.gen_kpoints = true;
  type_surface::prepare_vasp_surface(s, inp, "d");
  EXPECT_EQ(slurp("d/KPOINTS-1"), "user one\n");
  EXPECT_EQ(slurp("d/KPOINTS-2"), "user two\n");

  // 1200 substrate Si atoms and 2 slab atoms
  surface big = small_candidate(false);
  big.sub_ele.assign(1200, "Si");
  big.sub_pos.assign(1200, {0.5, 0.5, 0.1});
  for (size_t k = 0; k < 1200; ++k) big.sub_pos[k][2] = 0.1 + 0.0001 * static_cast<double>(k);
  big.relaxed.assign(1202, true);
  type_surface::prepare_vasp_surface(big, inp, "d");
  EXPECT_EQ(lines(slurp("d/POSCAR"))[5], " 1   1201");
  // ASE cannot read a flagless "Selective dynamics" block: give it flags first
  const auto r2 = python(
      "import ase.io\nrows = open('d/POSCAR').read().splitlines()\n"
      "open('P', 'w').write('\\n'.join(rows[:8] + [x + ' T T T' for x in rows[8:]]) + '\\n')\n"
      "a = ase.io.read('P', format='vasp')\nprint(len(a), a.get_chemical_symbols().count('Si'))\n");
  EXPECT_EQ(r2.out, "1202 1201\n");
}

// The bare substrate (no slab atoms): the merged order is the substrate alone.
TEST(SurfaceVaspWriter, BareSubstrate) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("results/SUBS");
  surface s = small_candidate(false);
  s.ele.clear();
  s.pos.clear();
  s.pos_twn.clear();
  s.relaxed = {true, true, false};
  type_input::input inp;
  type_surface::prepare_locopt(s, inp, "results/SUBS");
  EXPECT_EQ(s.posindex, (std::vector<int>{1, 0, 2, -1, -1}));
  EXPECT_EQ(slurp("results/SUBS/SD-1"), "F   F   F\nF   F   F\nF   F   F\n");
  EXPECT_EQ(slurp("results/SUBS/SD-2"), "T   T   T\nT   T   T\nF   F   F\n");
}

TEST(SurfaceVaspWriter, MissingPotentialStopsNamingIt) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::remove("POTCAR-Si");
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  try {
    type_surface::prepare_vasp_surface(s, inp, "d");
    FAIL() << "no stop";
  } catch (const base::ProgramStop& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.text(), "Cannot find POTCAR-Si for element: Si in ./\n");
  }
  EXPECT_EQ(slurp("d/POTCAR"), "potential O\n");
}

// gulp.gin: header, cell in degrees, slab then substrate atoms in record
// order, the template after them; posindex the identity over n + m.
TEST(SurfaceGulpWriter, InputFileAndIdentityOrder) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("d");
  surface s = small_candidate(true);
  s.pos[0] = {-0.00001, 0.5, 0.25};
  s.lat_matrix = cols({5.4, 0, 0}, {-2.7, 4.676537180435969, 0}, {0, 0, 20});
  type_input::input inp;
  inp.relax_code = "gulp";
  inp.twin_surface = 1;
  type_surface::prepare_locopt(s, inp, "d");
  EXPECT_EQ(inp.relax_code, "GULP");
  const auto l = lines(slurp("d/gulp.gin"));
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 8),
            (std::vector<std::string>{"#", "# Keywords:", "#", "opti conv", "#", "# Options:", "#", "cell"}));
  EXPECT_EQ(l[8], "5.4000    5.4000    20.0000   90.0000   90.0000   120.0000");
  EXPECT_EQ(l[9], "fractional");
  EXPECT_EQ(l[10], "Si  core  -0.0000  0.5000  0.2500  0.00000000 1.0000 0.00000");
  EXPECT_EQ(l[11], "O  core  0.3000  0.4000  0.6000  0.00000000 1.0000 0.00000");
  EXPECT_EQ(l[14], "Si  core  0.2500  0.7500  0.3000  0.00000000 1.0000 0.00000");
  EXPECT_EQ(l[15], "species");
  EXPECT_EQ(s.posindex, (std::vector<int>{0, 1, 2, 3, 4, -1, -1})) << "n + m set, the rest kept";
  EXPECT_TRUE(fs::exists("d/submit.sh") && fs::exists("d/surface_run.py"));
}

// Every file taken from the template directory reaches the candidate by the
// one rule of templates: a leading byte-order mark dropped, every other byte
// (CRLF line ends, the job script's mode) as it stands. VASP's stage INCARs
// and POTCAR pieces, GULP's gulp.gin after the structure, LAMMPS's in.lammps.
TEST(SurfaceTemplates, AByteOrderMarkIsDroppedAndLineEndsStay) {
  testing_support::TempDir dir;
  templates(dir.path());
  const std::string bom = "\xEF\xBB\xBF";
  for (const char* name : {"INCAR-1", "INCAR-2", "POTCAR-Si", "gulp.gin", "in.lammps", "submit.sh"})
    put(dir.path() / name, bom + name + " line one\r\nline two\r\n");
  fs::permissions("submit.sh", fs::perms::owner_all);
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  type_surface::prepare_vasp_surface(s, inp, "d");
  for (const char* name : {"INCAR-1", "INCAR-2", "submit.sh"})
    EXPECT_EQ(slurp(fs::path("d") / name), std::string(name) + " line one\r\nline two\r\n") << name;
  EXPECT_EQ(fs::status("d/submit.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(slurp("d/POTCAR"), "potential O\nPOTCAR-Si line one\r\nline two\r\n");
  fs::remove_all("d");
  fs::create_directories("d");
  type_surface::prepare_gulp_surface(s, inp, "d");
  const std::string gin = slurp("d/gulp.gin");
  EXPECT_EQ(gin.find(bom), std::string::npos);
  EXPECT_TRUE(gin.ends_with("0.00000\ngulp.gin line one\r\nline two\r\n")) << gin;
  EXPECT_TRUE(type_surface::copy_template(".", "in.lammps", "d"));
  EXPECT_EQ(slurp("d/in.lammps"), "in.lammps line one\r\nline two\r\n");
}

// dftb.gen read by ASE in posindex order; the moved-atoms lists per stage in
// gen numbering; placeholders only when alone on their line; long lines whole.
TEST(SurfaceDftbWriter, GeometryAndStageFiles) {
  const std::vector<FlagCase> cases = {{false, true, true}, {true, true, true}, {true, false, true}, {false, true, false}};
  {
    testing_support::TempDir dir;
    templates(dir.path());
    std::vector<surface> recs;
    for (size_t i = 0; i < cases.size(); ++i) {
      const FlagCase c = cases[i];
      recs.push_back(small_candidate(c.twin));
      type_input::input inp;
      inp.relax_code = "dftb+";
      inp.twin_surface = c.twin;
      inp.pre_surf_relax = c.pre;
      inp.substrate_relax = c.subrel;
      const std::string d = "case" + std::to_string(i);
      fs::create_directories(d);
      type_surface::prepare_locopt(recs[i], inp, d);
      ASSERT_EQ(recs[i].posindex, small_order(c.twin));
      const surface& s = recs[i];
      for (int st = 1; st <= 2; ++st) {
        std::string expect = "MovedAtoms = {";
        for (int k = 0; k < static_cast<int>(s.posindex.size()); ++k)
          if (movable(s, s.posindex[k], c.twin, st, c.pre, c.subrel)) expect.append(" ").append(std::to_string(k + 1));
        expect += " }";
        const auto l = lines(slurp(d + "/dftb_in.hsd-" + std::to_string(st)));
        EXPECT_EQ(st == 1 ? l[4] : l[1], "  " + expect) << d << " stage " << st;
      }
    }
    const auto r = python("import ase.io\nfor i in range(" + std::to_string(cases.size()) + "):\n"
                          "  a = ase.io.read('case%d/dftb.gen' % i, format='gen')\n"
                          "  for sym, p in zip(a.get_chemical_symbols(), a.get_scaled_positions(wrap=False)):\n"
                          "    print(sym, '%.10f %.10f %.10f' % tuple(p))\n"
                          "  print(' '.join('%.10f' % x for x in a.cell.array.flatten()))\n");
    std::istringstream in(r.out);
    for (size_t i = 0; i < cases.size(); ++i) {
      const surface& s = recs[i];
      for (int k = 0; k < static_cast<int>(s.posindex.size()); ++k) {
        std::string sym;
        Vec3 p;
        in >> sym >> p[0] >> p[1] >> p[2];
        ASSERT_TRUE(in) << r.out;
        EXPECT_EQ(sym, merged_symbol(s, s.posindex[k], cases[i].twin));
        for (int x = 0; x < 3; ++x) EXPECT_NEAR(p[x], merged_pos(s, s.posindex[k], cases[i].twin)[x], 1e-8);
      }
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) {
          double v;
          in >> v;
          EXPECT_NEAR(v, s.lat_matrix[j][a], 1e-8);
        }
    }
  }
  // the stage files of the default case in full
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  type_surface::prepare_dftb_surface(s, inp, "d");
  EXPECT_EQ(slurp("d/dftb_in.hsd-1"),
            "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n"
            "  MovedAtoms = { 3 }\n  MovedAtoms = {1 2}\n}\nHamiltonian = DFTB {\n"
            "  MaxAngularMomentum {\n    O = p\n    Si = d\n  }\n"
            "  KPointsAndWeights = SupercellFolding {\n   2   0   0\n   0   2   0\n   0   0   1\n"
            "   0.5 0.5 0.0\n  }\n}\n# " + std::string(300, 'x') + " end\n");
  EXPECT_EQ(lines(slurp("d/dftb_in.hsd-2"))[1], "  MovedAtoms = { 2 3 4 }");
  for (const char* f : {"O-O.skf", "O-Si.skf", "Si-O.skf", "Si-Si.skf", "submit.sh", "surface_run.py"})
    EXPECT_TRUE(fs::exists(fs::path("d") / f)) << f;
  EXPECT_FALSE(fs::exists("d/dftb_in.hsd_PRE-1"));
}

// A moved-atoms list far longer than 2048 characters is written whole.
TEST(SurfaceDftbWriter, LongMovedAtomsListIsComplete) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("d");
  surface s = small_candidate(false);
  s.ele.assign(900, "Si");
  s.pos.assign(900, {0.5, 0.5, 0.5});
  s.relaxed.assign(903, true);
  type_input::input inp;
  type_surface::prepare_dftb_surface(s, inp, "d");
  const std::string line = lines(slurp("d/dftb_in.hsd-1"))[4];
  EXPECT_GT(line.size(), 2048u);
  std::istringstream in(line.substr(line.find('{') + 1));
  std::set<int> got;
  for (int k; in >> k;) got.insert(k);
  EXPECT_EQ(got.size(), 900u);  // the 900 slab Si atoms; the substrate is fixed in stage 1
  EXPECT_EQ(*got.begin(), 2);   // gen atom 1 is the substrate O
  EXPECT_EQ(*got.rbegin(), 901);
}

TEST(SurfaceDftbWriter, MissingSlaterKosterFileStopsAfterTheRest) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::remove("O-Si.skf");
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  testing_support::CoutCapture cap;
  EXPECT_THROW(type_surface::prepare_dftb_surface(s, inp, "d"), base::ProgramStop);
  EXPECT_NE(cap.text().find("skf file:O-Si.skf dose not exist in ./"), std::string::npos) << cap.text();
  EXPECT_TRUE(fs::exists("d/Si-O.skf") && fs::exists("d/Si-Si.skf") && fs::exists("d/surface_run.py"));
  EXPECT_TRUE(fs::exists("d/dftb_in.hsd-2"));
}

// Unknown codes are input errors naming the key; a code with a leading blank
// is unknown too.
TEST(SurfaceRelaxDispatch, UnknownCodesAreFramedErrors) {
  struct Case {
    const char* code;
    const char* code2;
    const char* key;
  };
  for (const Case c : {Case{"SIESTA", "NULL", "RELAX_CODE"}, Case{" VASP", "NULL", "RELAX_CODE"},
                       Case{"VASP", "vasp", "ICODE2"}, Case{"VASP", "DFTB+", "ICODE2"}}) {
    type_input::input inp;
    inp.relax_code = c.code;
    inp.relax_code2 = c.code2;
    try {
      type_surface::check_relax_codes(inp);
      ADD_FAILURE() << c.code << " / " << c.code2 << " accepted";
    } catch (const base::ProgramStop& e) {
      EXPECT_EQ(e.status(), 1);
      EXPECT_NE(e.text().find(c.key), std::string::npos) << e.text();
      EXPECT_NE(e.text().find("+-----"), std::string::npos) << "framed";
    }
  }
  for (const char* ok : {"vasp", "Gulp", "DFTB+", "lammps", "cp2k", "PWscf"}) {
    type_input::input inp;
    inp.relax_code = ok;
    EXPECT_NO_THROW(type_surface::check_relax_codes(inp)) << ok;
  }
  // prepare_locopt refuses as well and writes nothing
  testing_support::TempDir dir;
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  inp.relax_code = "siesta";
  EXPECT_THROW(type_surface::prepare_locopt(s, inp, "d"), base::ProgramStop);
  EXPECT_TRUE(fs::is_empty("d"));
}

// VASP then the single-point stage: the stage's KPOINTS, SD-1 (own flags) and
// POTCAR replace the first writer's; POSCAR and SD-2 stay; submit2.sh copied.
TEST(SurfaceRelaxDispatch, SecondStageReplacesItsFiles) {
  testing_support::TempDir dir;
  templates(dir.path());
  fs::create_directories("d");
  surface s = small_candidate(false);
  type_input::input inp;
  inp.relax_code2 = "VASP";
  inp.kspacing = 0.3;
  type_surface::prepare_locopt(s, inp, "d");
  EXPECT_EQ(s.posindex, small_order(false));
  // own flags in file order: O(slab) F, O(sub) T, Si(slab) T, Si T, Si F
  EXPECT_EQ(slurp("d/SD-1"), "F   F   F\nT   T   T\nT   T   T\nT   T   T\nF   F   F\n");
  EXPECT_EQ(slurp("d/SD-2"), slurp("d/SD-1")) << "defaults: stage 2 of the first writer has the own flags";
  EXPECT_EQ(slurp("d/POTCAR"), "potential O\npotential Si\n");
  EXPECT_TRUE(fs::exists("d/submit2.sh") && fs::exists("d/POSCAR"));
}

// Output files of an earlier run are removed before every run; templates
// are taken from a directory whose name needs quoting in a shell.
TEST(SurfaceRelaxDispatch, StaleOutputsGoAndOddTemplatePathsWork) {
  testing_support::TempDir dir;
  const fs::path t = dir.path() / "my 'templates' $HOME";
  templates(t);
  fs::create_directories("d");
  for (const auto& f : type_surface::run_output_files()) put(fs::path("d") / f, "old\n");
  put("d/keep.me", "mine\n");
  surface s = small_candidate(false);
  type_input::input inp;
  inp.relax_code = "gulp";
  inp.locopt_input_dir = t.string();
  type_surface::prepare_locopt(s, inp, "d");
  for (const auto& f : type_surface::run_output_files()) EXPECT_FALSE(fs::exists(fs::path("d") / f)) << f;
  EXPECT_TRUE(fs::exists("d/keep.me"));
  EXPECT_EQ(slurp("d/submit.sh"), "true\n");
  EXPECT_NE(slurp("d/gulp.gin").find("species\n"), std::string::npos);
}
