// Inputs of a surface candidate for LAMMPS, CP2K and PWscf, read back by ASE;
// the relax flags of both stages for a table of settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/helperscript.h"
#include "base/fatal.h"
#include "relax_b_support.h"
#include "surface/relax/cp2k_surface.h"
#include "surface/relax/lammps_surface.h"
#include "surface/relax/pwscf_surface.h"

namespace fs = std::filesystem;
using namespace relax_b_testing;
using testing_support::TempDir;
using type_surface::surface;

namespace {

std::string flags(const std::string& letters) {
  std::string out;
  for (char c : letters) out += std::string(c == 'T' ? "T   T   T" : "F   F   F") + "\n";
  return out;
}

type_input::input templates_input() {
  type_input::input inp;
  inp.locopt_input_dir = "  " + kTemplates + "  ";
  return inp;
}

}  // namespace

TEST(SurfaceLammpsInputs, PoscarDataAndFlagFilesFollowPosindex) {
  struct Case {
    const char* what;
    bool twin, pre, sub;
    std::vector<int> posindex;
    const char *sd1, *sd2, *group;
  };
  // merged order: Si(T) O(F) | twins Si(T) O(F) | Si(F) Si(T) Al(T); written O.., Al, Si..
  const std::vector<Case> cases = {
      {"defaults", false, true, true, {1, 4, 0, 2, 3}, "FFTFF", "FTTFT", "group fixed id 1 4"},
      {"no pre-relax", false, false, true, {1, 4, 0, 2, 3}, "FTTFT", "FTTFT", "group fixed id 1 4"},
      {"fixed substrate", false, true, false, {1, 4, 0, 2, 3}, "FFTFF", "FFTFF", "group fixed id 1 2 4 5"},
      {"fixed substrate, no pre-relax", false, false, false, {1, 4, 0, 2, 3}, "FFTFF", "FFTFF",
       "group fixed id 1 2 4 5"},
      {"twin, defaults", true, true, true, {1, 3, 6, 0, 2, 4, 5}, "FFFTFFF", "FFTTTFT", "group fixed id 1 2 6"},
      {"twin, fixed substrate", true, false, false, {1, 3, 6, 0, 2, 4, 5}, "FFFTFFF", "FFFTFFF",
       "group fixed id 1 2 3 5 6 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writepytools();
    fs::create_directories(kCand);
    for (const char* f : {"in.lammps", "potential", "submit.sh", "getes_lammps.py"})
      dir.write(kTemplates + "/" + f, std::string("template ") + f + "\n");
    dir.write(kTemplates + "/data.lammps", "the template's own structure\n");
    dir.write(kCand + "/relax.lammpstrj", "an earlier run\n");
    dir.write(kCand + "/log.lammps", "an earlier run\n");
    surface s = candidate(c.twin);
    auto inp = templates_input();
    inp.twin_surface = c.twin;
    inp.pre_surf_relax = c.pre;
    inp.substrate_relax = c.sub;
    inp.relax_code = "lammps";
    type_surface::prepare_locopt(s, inp, "  " + kCand + " ");
    EXPECT_EQ(s.posindex, c.posindex);
    EXPECT_EQ(dir.read(kCand + "/SD-1"), flags(c.sd1));
    EXPECT_EQ(dir.read(kCand + "/SD-2"), flags(c.sd2));
    const std::string group = dir.read(kCand + "/fixed.lammps");
    EXPECT_NE(group.find(std::string(c.group) + "\nfix fixed_atoms fixed setforce 0.0 0.0 0.0\n"), std::string::npos)
        << group;
    const std::string poscar = dir.read(kCand + "/POSCAR");
    EXPECT_EQ(poscar.find("Selective"), std::string::npos);
    for (const char* f : {"in.lammps", "potential", "submit.sh"})
      EXPECT_EQ(dir.read(kCand + "/" + f), std::string("template ") + f + "\n");
    // the program's own scripts come from the working directory, where they were written
    for (const char* f : {"surface_run.py", "getes_lammps.py"}) EXPECT_EQ(dir.read(kCand + "/" + f), dir.read(f)) << f;
    EXPECT_FALSE(fs::exists(kCand + "/relax.lammpstrj")) << "an earlier run's outputs go before the run";
    EXPECT_FALSE(fs::exists(kCand + "/log.lammps"));
    EXPECT_FALSE(fs::exists("data.lammps")) << "the conversion runs in the candidate directory";
    if (std::string(c.what).find("fixed substrate") != std::string::npos) continue;  // same files as above
    // ASE reads the POSCAR (atoms in posindex order) and this candidate's data.lammps.
    std::string order = "order = [";
    for (int k : s.posindex) order += std::to_string(k) + ",";
    const auto r = oracle(dir, python_merged(s, c.twin) + order + "]\n" +
                                   "p = ase.io.read(D + '/POSCAR', format='vasp')\n"
                                   "d = ase.io.read(D + '/data.lammps', format='lammps-data', style='atomic')\n"
                                   "lines = open(D + '/POSCAR').read().split('\\n')\n"
                                   "cart = frac[order] @ lat.T\n"
                                   "print(np.allclose(p.cell[:], lat.T, atol=1e-7), np.allclose(p.get_scaled_positions(wrap=False), frac[order], atol=1e-7),\n"
                                   "      lines[6] == 'Direct', len(lines) == 8 + len(order),\n"
                                   "      np.allclose(d.cell[:], lat.T, atol=1e-5), np.allclose(d.get_positions(), cart, atol=1e-6))\n");
    EXPECT_EQ(r, "True True True True True True\n");
  }
}

// A conversion to data.lammps that fails works for one candidate: that
// candidate fails alone, with the notice naming it and the script's reason,
// and is not run; for the bare substrate, which the whole run needs, the run
// stops framed.
TEST(SurfaceLammpsInputs, AFailedConversionFailsTheCandidateAloneAndStopsOnlyForTheSubstrate) {
  TempDir dir;
  writepytools();
  // A stand-in for the program's v2lammps.py, written as the program writes its scripts.
  base::write_program_script("v2lammps.py", "v2lammps.py", "import sys\nsys.exit('v2lammps.py: numpy is missing')\n");
  fs::create_directories(kCand);
  for (const char* f : {"in.lammps", "potential", "submit.sh"}) dir.write(kTemplates + "/" + f, f);
  surface s = candidate(false);
  auto inp = templates_input();
  inp.relax_code = "LAMMPS";
  testing::internal::CaptureStdout();
  const bool ready = type_surface::prepare_locopt(s, inp, kCand, "candidate " + kCand);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ready);
  EXPECT_NE(out.find(" NOTICE: candidate " + kCand +
                     ": the helper script v2lammps.py failed with exit status 1: v2lammps.py: numpy is missing"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(kCand + "/data.lammps"));
  s = candidate(false);
  EXPECT_THROW(type_surface::prepare_locopt(s, inp, kCand), base::ProgramStop);
}

TEST(SurfaceCp2kInputs, TemplateLinesCellCoordinatesAndFixedRanges) {
  using type_surface::fixed_ranges;
  using R = std::vector<std::pair<int, int>>;
  EXPECT_EQ(fixed_ranges({true, true}), R{});
  EXPECT_EQ(fixed_ranges({false}), (R{{1, 1}}));
  EXPECT_EQ(fixed_ranges({false, false, false}), (R{{1, 3}}));
  EXPECT_EQ(fixed_ranges({false, false, false, true, false, true, false, false}), (R{{1, 3}, {5, 5}, {7, 8}}));

  TempDir dir;
  fs::create_directories(kCand);
  dir.write(kTemplates + "/cp2k.inp_1",
            "&SUBSYS\n    &CELL   \n      ABC 1 1 1\n    &END CELL\n    &COORD   \n    &END COORD\n&END SUBSYS   \n"
            "&CONSTRAINT\n  &FIXED_ATOMS\n  &END FIXED_ATOMS\n   \n&END CONSTRAINT\n");
  dir.write(kTemplates + "/cp2k.inp_2", "&SUBSYS\n&COORD\n&END\n&COORD\n&END\n&END SUBSYS\n");
  for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) dir.write(kTemplates + "/" + f, f);
  dir.write(kCand + "/cp2k-pos-1.xyz", "an earlier run\n");
  surface s = candidate(true);
  s.lat_matrix = {{{10.0, 0.0, 0.0}, {0.0, 10.0, 0.0}, {0.0, 0.0, 10.0}}};
  auto inp = templates_input();
  inp.twin_surface = 1;
  inp.relax_code = "cp2k";
  type_surface::prepare_locopt(s, inp, kCand);
  const std::string cell = "     &CELL\n      ABC 10.00000000 10.00000000 10.00000000\n"
                           "      ALPHA_BETA_GAMMA 90.00000000 90.00000000 90.00000000\n";
  // merged order Si(T) O(F) Si'(T) O'(F) Si(F) Si(T) Al(T): fixed 2, 4..5
  EXPECT_EQ(dir.read(kCand + "/cp2k.inp-1"),
            "&SUBSYS\n" + cell + "      ABC 1 1 1\n    &END CELL\n     &COORD\n@INCLUDE 'in.xyz'\n    &END COORD\n"
            "&END SUBSYS\n&CONSTRAINT\n   &FIXED_ATOMS\n   LIST 2\n   LIST 4..5\n  &END FIXED_ATOMS\n\n&END CONSTRAINT\n");
  EXPECT_EQ(dir.read(kCand + "/cp2k.inp-2"),
            "&SUBSYS\n     &COORD\n@INCLUDE 'in.xyz'\n&END\n     &COORD\n@INCLUDE 'in.xyz'\n&END\n&END SUBSYS\n");
  EXPECT_FALSE(fs::exists(kCand + "/cp2k.inp_1"));
  EXPECT_FALSE(fs::exists(kCand + "/cp2k-pos-1.xyz"));
  for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) EXPECT_EQ(dir.read(kCand + "/" + f), f);
  // in.xyz: the merged atoms in Cartesian Angstrom, in a tilted cell
  s = candidate(true);
  type_surface::prepare_locopt(s, inp, kCand);
  const auto r = oracle(dir, python_merged(s, true) +
                                 "rows = [l.split() for l in open(D + '/in.xyz')]\n"
                                 "xyz = np.array([[float(x) for x in r[1:]] for r in rows])\n"
                                 "a = ase.Atoms(sym, cell=lat.T, scaled_positions=frac)\n"
                                 "print([r[0] for r in rows] == sym, np.allclose(xyz, a.get_positions(), atol=1e-8))\n");
  EXPECT_EQ(r, "True True\n");
  // a template missing from the template directory stops the run, naming it
  fs::remove(kTemplates + "/cp2k.inp_2");
  try {
    type_surface::prepare_locopt(s, inp, kCand);
    ADD_FAILURE() << "no stop";
  } catch (const base::ProgramStop& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_NE(e.text().find("cp2k.inp_2"), std::string::npos) << e.text();
  }
}

// CP2K reads section names in any case, with blanks or tabs around them, a
// '!' or '#' comment after them, and "&END" with or without the name: the
// program fills &CELL and &COORD of &SUBSYS and &FIXED_ATOMS of &CONSTRAINT
// in every such form, once each, and nothing that only looks like them (a
// commented-out section, one of another name or place).
TEST(SurfaceCp2kInputs, SectionsAreFoundAsCp2kReadsThem) {
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"upper case, names after &END",
       "&FORCE_EVAL\n  &SUBSYS\n    &CELL\n    &END CELL\n    &COORD\n    &END COORD\n  &END SUBSYS\n&END FORCE_EVAL\n"
       "&MOTION\n  &CONSTRAINT\n    &FIXED_ATOMS\n    &END FIXED_ATOMS\n  &END CONSTRAINT\n&END MOTION\n"},
      {"lower case",
       "&force_eval\n  &subsys\n    &cell\n    &end cell\n    &coord\n    &end coord\n  &end subsys\n&end force_eval\n"
       "&motion\n  &constraint\n    &fixed_atoms\n    &end fixed_atoms\n  &end constraint\n&end motion\n"},
      {"comments after the names",
       "&FORCE_EVAL ! the model\n  &SUBSYS # atoms\n    &CELL ! the program writes the cell\n    &END CELL\n"
       "    &COORD# in.xyz\n    &END COORD\n  &END SUBSYS\n&END FORCE_EVAL\n&MOTION\n  &CONSTRAINT\n"
       "    &FIXED_ATOMS ! the program lists the held atoms\n    &END FIXED_ATOMS\n  &END CONSTRAINT\n&END MOTION\n"},
      {"tabs",
       "&FORCE_EVAL\n\t&SUBSYS\n\t\t&CELL\t\n\t\t&END CELL\n\t\t&COORD\n\t\t&END COORD\n\t&END SUBSYS\n&END FORCE_EVAL\n"
       "&MOTION\n\t&CONSTRAINT\n\t\t&FIXED_ATOMS\n\t\t&END\tFIXED_ATOMS\n\t&END CONSTRAINT\n&END MOTION\n"},
      {"mixed case, &END without names, look-alikes",
       "&Force_Eval\n  &SubSys\n    ! &CELL\n    &Cell\n    &End\n    # &COORD\n    &Coord\n    &END\n  &END\n&END\n"
       "&MOTION\n  &PRINT\n    &CELL\n    &END\n  &END\n  &CELL_OPT\n  &END\n  &Constraint\n    &Fixed_Atoms\n"
       "    &end\n  &end\n&end\n"},
  };
  for (const auto& [what, text] : forms) {
    SCOPED_TRACE(what);
    TempDir dir;
    fs::create_directories(kCand);
    dir.write(kTemplates + "/cp2k.inp_1", text);
    dir.write(kTemplates + "/cp2k.inp_2", text);
    for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) dir.write(kTemplates + "/" + f, f);
    surface s = candidate(true);
    s.lat_matrix = {{{10.0, 0.0, 0.0}, {0.0, 10.0, 0.0}, {0.0, 0.0, 10.0}}};
    auto inp = templates_input();
    inp.twin_surface = 1;
    inp.relax_code = "CP2K";
    type_surface::prepare_locopt(s, inp, kCand);
    for (const char* name : {"/cp2k.inp-1", "/cp2k.inp-2"}) {
      const std::string got = dir.read(kCand + name);
      const auto once = [&](const std::string& part) {
        const size_t at = got.find(part);
        EXPECT_NE(at, std::string::npos) << part << "\n" << got;
        EXPECT_EQ(got.find(part, at + 1), std::string::npos) << part << "\n" << got;
      };
      once("     &CELL\n      ABC 10.00000000 10.00000000 10.00000000\n"
           "      ALPHA_BETA_GAMMA 90.00000000 90.00000000 90.00000000\n");
      once("     &COORD\n@INCLUDE 'in.xyz'\n");
      // merged order Si(T) O(F) Si'(T) O'(F) Si(F) Si(T) Al(T): fixed 2, 4..5
      once("   &FIXED_ATOMS\n   LIST 2\n   LIST 4..5\n");
      EXPECT_EQ(got.find("ABC", got.find("ABC") + 1), std::string::npos) << got;
      EXPECT_EQ(got.find("LIST", got.find("4..5")), std::string::npos) << got;
    }
  }
}

// A CP2K template that lacks a section the program fills, as CP2K reads it,
// is refused at start, naming the file and the section: CP2K would run the
// candidates with no cell or atoms, or move the atoms the substrate file holds.
TEST(SurfaceCp2kInputs, ATemplateWithoutASectionIsRefusedNamingItAndTheSection) {
  const std::string whole =
      "&FORCE_EVAL\n  &SUBSYS\n    &CELL\n    &END CELL\n    &COORD\n    &END COORD\n  &END SUBSYS\n&END FORCE_EVAL\n"
      "&MOTION\n  &CONSTRAINT\n    &FIXED_ATOMS\n    &END FIXED_ATOMS\n  &END CONSTRAINT\n&END MOTION\n";
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = whole;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* section;
  };
  const std::vector<Case> cases = {
      {"&FIXED_ATOMS left out", changed("    &FIXED_ATOMS\n    &END FIXED_ATOMS\n", ""), "&FIXED_ATOMS"},
      {"&FIXED_ATOMS commented out with '!'",
       changed("    &FIXED_ATOMS\n    &END FIXED_ATOMS\n", "   ! &FIXED_ATOMS\n   ! &END FIXED_ATOMS\n"), "&FIXED_ATOMS"},
      {"&FIXED_ATOMS outside &CONSTRAINT",
       changed("  &CONSTRAINT\n    &FIXED_ATOMS\n    &END FIXED_ATOMS\n  &END CONSTRAINT\n",
               "  &FIXED_ATOMS\n  &END FIXED_ATOMS\n"),
       "&FIXED_ATOMS"},
      {"&CELL commented out with '#'", changed("    &CELL\n    &END CELL\n", "#    &CELL\n#    &END CELL\n"), "&CELL"},
      {"only &CELL_OPT", changed("    &CELL\n    &END CELL\n", "    &CELL_OPT\n    &END CELL_OPT\n"), "&CELL"},
      {"&COORD left out", changed("    &COORD\n    &END COORD\n", ""), "&COORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(kTemplates);
    dir.write(kTemplates + "/cp2k.inp_1", whole);
    dir.write(kTemplates + "/cp2k.inp_2", c.text);
    for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) dir.write(kTemplates + "/" + f, f);
    auto inp = templates_input();
    inp.relax_code = "CP2K";
    try {
      type_surface::check_locopt_inputs(inp, {"Si"});
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& e) {
      EXPECT_EQ(e.status(), 1);
      EXPECT_NE(e.text().find("ERROR: '" + (fs::path(kTemplates) / "cp2k.inp_2").string() + "' holds no " +
                              c.section + " section"),
                std::string::npos)
          << e.text();
    }
  }
}

// A substrate file may hold its cell in any orientation, of either hand. CP2K
// is handed the cell as lengths and angles and builds it with a along x and b
// in the xy plane: in.xyz holds the atoms in that frame (ASE's cell from the
// written lengths and angles is the oracle), and a frame CP2K writes in it
// reads back as the candidate's fractions.
TEST(SurfaceCp2kInputs, AtomsGoAndComeBackInTheFrameOfTheWrittenCell) {
  // The rotation by t radians about the axis u (Rodrigues).
  const auto turn = [](Vec3 u, double t) {
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), c = std::cos(t), s = std::sin(t);
    for (double& x : u) x /= n;
    const Mat3 cross{{{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}}};
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1.0 - c) * u[i] * u[j] + s * cross[i][j];
    return r;
  };
  const std::vector<std::pair<const char*, Mat3>> turns = {
      {"as the candidate holds it", base::identity3()},
      {"turned 90 degrees about z", turn({0, 0, 1}, M_PI / 2)},
      {"turned about an oblique axis (a off x, b off the xy plane)", turn({0.3, -0.5, 0.7}, 0.9)},
      {"mirrored (a left-handed cell)", {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}},
  };
  TempDir dir;
  fs::create_directories(kCand);
  for (const char* f : {"cp2k.inp_1", "cp2k.inp_2"})
    dir.write(kTemplates + "/" + f, "&SUBSYS\n&CELL\n&END CELL\n&COORD\n&END COORD\n&END SUBSYS\n");
  for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) dir.write(kTemplates + "/" + f, f);
  auto inp = templates_input();
  inp.twin_surface = 1;
  inp.relax_code = "CP2K";
  std::string first_cell;
  for (const auto& [what, r] : turns) {
    SCOPED_TRACE(what);
    surface s = candidate(true);
    s.lat_matrix = base::matmul(r, s.lat_matrix);  // columns are the cell vectors
    const surface start = s;
    type_surface::prepare_locopt(s, inp, kCand);
    const std::string inp1 = dir.read(kCand + "/cp2k.inp-1");
    const size_t abc = inp1.find("ABC");
    ASSERT_NE(abc, std::string::npos) << inp1;
    const std::string cell = inp1.substr(abc, inp1.find("&END CELL") - abc);
    if (first_cell.empty()) first_cell = cell;
    EXPECT_EQ(cell, first_cell) << "the same lengths and angles in every orientation";
    // CP2K's frame from the written cell: in.xyz holds the atoms there; the
    // frame written back holds them moved by d (fractional).
    const auto o = oracle(dir, python_merged(start, true) +
                                   "from ase.geometry import cellpar_to_cell\n"
                                   "w = open(D + '/cp2k.inp-1').read().split()\n"
                                   "abc = [float(x) for x in w[w.index('ABC') + 1:][:3]]\n"
                                   "ang = [float(x) for x in w[w.index('ALPHA_BETA_GAMMA') + 1:][:3]]\n"
                                   "cell = cellpar_to_cell(abc + ang)\n"
                                   "rows = [l.split() for l in open(D + '/in.xyz')]\n"
                                   "xyz = np.array([[float(x) for x in r[1:]] for r in rows])\n"
                                   "print([r[0] for r in rows] == sym, np.allclose(xyz, frac @ cell, atol=2e-8, rtol=0))\n"
                                   "moved = (frac + [0.01, 0.02, 0.03]) @ cell\n"
                                   "with open(D + '/cp2k-pos-1.xyz', 'w') as f:\n"
                                   "    f.write('%d\\n i = 5, E = -1.0\\n' % len(sym))\n"
                                   "    for e, p in zip(sym, moved): f.write('%s %.10f %.10f %.10f\\n' % (e, *p))\n");
    EXPECT_EQ(o, "True True\n") << dir.read(kCand + "/in.xyz");
    bool ok = false;
    type_surface::readbk_cp2k(s, kCand, ok, 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.lat_matrix, start.lat_matrix) << "the record keeps the file's own cell";
    std::vector<Vec3> got = s.pos, want = start.pos;
    got.insert(got.end(), s.pos_twn.begin(), s.pos_twn.end());
    want.insert(want.end(), start.pos_twn.begin(), start.pos_twn.end());
    got.insert(got.end(), s.sub_pos.begin(), s.sub_pos.end());
    want.insert(want.end(), start.sub_pos.begin(), start.sub_pos.end());
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[k][i], want[k][i] + 0.01 * (i + 1), 1e-8) << "atom " << k + 1;
  }
}

TEST(SurfacePwscfInputs, CardsReadByAseWithFixedAtomsAndMeshes) {
  TempDir dir;
  fs::create_directories(kCand);
  // The template's nat is another slab's: the candidate's input counts its own seven atoms.
  dir.write(kTemplates + "/pw_input_1", "&CONTROL\n calculation = 'relax'\n/\n&SYSTEM\n ibrav = 0\n nat = 5\n ntyp = 3\n"
                                         " ecutwfc = 10\n/\n&ELECTRONS\n/\n&IONS\n/\nATOMIC_SPECIES\n Si 28.086 Si.UPF\n"
                                         " O 16.0 O.UPF\n Al 26.98 Al.UPF\n");
  dir.write(kTemplates + "/pw_input_2", "second\n");
  dir.write(kTemplates + "/Si.UPF", "si");
  dir.write(kTemplates + "/O.UPF", "o");
  dir.write(kTemplates + "/submit.sh", "submit");
  dir.write("surface_run.py", "run");
  dir.write(kTemplates + "/notes.txt", "not copied");
  dir.write("pwscf", "the working directory's file is no candidate's");
  dir.write(kCand + "/out.pw", "an earlier run");
  surface s = candidate(true);
  auto inp = templates_input();
  inp.twin_surface = 1;
  inp.kspacing = 0.3;
  inp.relax_code = "PWscf";
  type_surface::prepare_locopt(s, inp, kCand);
  EXPECT_EQ(dir.read("pwscf"), "the working directory's file is no candidate's");
  EXPECT_FALSE(fs::exists(kCand + "/out.pw"));
  for (const char* f : {"pw_input_2", "Si.UPF", "O.UPF", "submit.sh", "surface_run.py"})
    EXPECT_TRUE(fs::exists(kCand + "/" + f)) << f;
  EXPECT_FALSE(fs::exists(kCand + "/notes.txt"));
  EXPECT_EQ(dir.read(kCand + "/AtomNumInfo.dat"),
            " NumberOfAtoms =           2           1           4\n NameOfAtoms =O       Al      Si      \n"
            " NumberOfFormula = 1\n");
  const std::string k1 = dir.read(kCand + "/KPOINTS-1"), k2 = dir.read(kCand + "/KPOINTS-2");
  EXPECT_EQ(k1.substr(0, 21), "K_POINTS {automatic}\n");
  EXPECT_EQ(k2.substr(0, 22), " K_POINTS {automatic}\n");
  dir.write("pw.in", dir.read(kCand + "/pw_input_1") + dir.read(kCand + "/pwscf") + k2);
  // ASE: the cell in Angstrom, the merged atoms in order; the fixed atoms carry
// zero force factors (the real run shows PWscf holds them);
  // the meshes of the stepping rule, stage 1 at 0.6 times the density.
  const auto r = oracle(
      dir, python_merged(s, true) +
               "lines = open(D + '/pwscf').read().split('\\n')\n"
               "fixed = set(i for i, l in enumerate(lines[5:]) if l.split()[4:] == ['0', '0', '0'])\n"
               "a = ase.io.read('pw.in', format='espresso-in')\n"
               "rec = 2 * np.pi * np.linalg.inv(lat).T\n"
               "def mesh(sp): return [min(10, int(0.5 * np.linalg.norm(rec[:, j]) / (3.1415927410125732 * sp)) + 1) for j in range(3)]\n"
               "k = lambda name: [int(x) for x in open(D + '/' + name).read().split('\\n')[1].split()]\n"
               "print(list(a.get_chemical_symbols()) == sym, np.allclose(a.cell[:], lat.T, atol=2e-5),\n"
               "      np.allclose(a.get_scaled_positions(wrap=False), frac, atol=1e-6), sorted(fixed) == [1, 3, 4],\n"
               "      k('KPOINTS-2') == mesh(0.3) + [0, 0, 0], k('KPOINTS-1') == mesh(0.3 / 0.6000000238418579) + [0, 0, 0])\n");
  EXPECT_EQ(r, "True True True True True True\n");
}
