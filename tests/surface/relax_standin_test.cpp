// Surface candidates relaxed end to end through the job script surface_run.py
// and the stand-ins of VASP, GULP and DFTB+: the relaxed structure comes back
// through posindex, fixed atoms stay where they were, and a missing,
// truncated or stale result fails that candidate only.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/services.h"
#include "base/shell.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "surface/relax_support.h"
#include "support/quoting.h"

using testing_support::py_quote;
using testing_support::sh_quote;
using testing_support::stand_in;

namespace fs = std::filesystem;
using namespace surface_testing;
using base::Vec3;
using type_surface::surface;

namespace {


// A Si(001)-like slab of two atoms (one fixed) above four substrate atoms,
// close enough for the stand-ins' pair potential to move them.
surface slab() {
  surface s;
  s.lat_matrix = cols({5.4, 0, 0}, {0, 5.4, 0}, {0, 0, 18.0});
  s.ele = {"Si", "O"};
  s.pos = {{0.1, 0.1, 0.42}, {0.55, 0.5, 0.45}};
  s.pos_twn = {{0.9, 0.9, 0.12}, {0.45, 0.5, 0.1}};
  s.sub_ele = {"Si", "Si", "O", "Si"};
  s.sub_pos = {{0.0, 0.0, 0.3}, {0.5, 0.5, 0.3}, {0.0, 0.5, 0.25}, {0.5, 0.0, 0.25}};
  s.relaxed = {true, false, true, false, true, true};
  s.posindex.assign(6, -1);
  return s;
}

void templates(const std::string& code_script) {
  writepytools();  // the job script surface_run.py in the working directory
  put("submit.sh", stand_in(code_script) + "\n");
  put("submit2.sh", stand_in("fake_vasp.py") + "\n");
  put("INCAR-1", "ISIF = 2\n");
  put("INCAR-2", "ISIF = 2\n");
  put("POTCAR-O", "O\n");
  put("POTCAR-Si", "Si\n");
  put("gulp.gin", "lennard 12 6\n");
  for (int st : {1, 2})
    put("dftb_in.hsd_PRE-" + std::to_string(st), "Driver = {\n  MovedAtoms\n}\nKPointsAndWeights\n");
  for (const char* p : {"O-O", "O-Si", "Si-O", "Si-Si"}) put(std::string(p) + ".skf", "<Shells>s p</Shells>\n");
}

void run_job(const std::string& dir, const std::string& code) {
  base::run_shell("PATH=/usr/bin:/bin:$PATH python " + base::shell_quote(dir + "/surface_run.py") + " " +
                  base::shell_quote(code) + " >/dev/null 2>&1");
}

Vec3 merged(const surface& s, int k) { return k < 2 ? s.pos[k] : s.sub_pos[k - 2]; }

double frac_gap(const Vec3& a, const Vec3& b) {
  double g = 0;
  for (int i = 0; i < 3; ++i) {
    double d = a[i] - b[i];
    d -= std::round(d);
    g = std::max(g, std::abs(d));
  }
  return g;
}

}  // namespace

struct Code {
  const char* name;
  const char* script;
  const char* result;  // the structure file the reader takes
  const char* crash_file;
  const char* crash_line;
};

void PrintTo(const Code& c, std::ostream* os) { *os << c.name; }

class SurfaceStandins : public testing::TestWithParam<Code> {};

INSTANTIATE_TEST_SUITE_P(Codes, SurfaceStandins,
                         testing::Values(Code{"VASP", "fake_vasp.py", "CONTCAR", "INCAR-1", "FAKE = crash\n"},
                                         Code{"GULP", "fake_gulp.py", "gulp.grs", "gulp.gin", "fake crash\n"},
                                         Code{"DFTB+", "fake_dftb.py", "geom.out.gen", "dftb_in.hsd-1",
                                              "fake crash\n"}),
                         [](const testing::TestParamInfo<Code>& i) { return std::string(i.param.script).substr(5, 4); });

// Candidate 1 relaxes; 2 crashes (no output); 3 has its result cut short; 4
// holds candidate 1's results from before and its job never ran. Only
// candidate 1 reads back, and its positions are the code's.
TEST_P(SurfaceStandins, RoundTripsAndFailedCandidates) {
  {
    const Code c = GetParam();
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    templates(c.script);
    type_input::input inp;
    inp.relax_code = c.name;
    std::vector<surface> cand(4, slab());
    std::vector<std::string> dirs;
    for (int i = 0; i < 4; ++i) {
      dirs.push_back("results/Generation_1/Indv_" + std::to_string(i + 1));
      fs::create_directories(dirs.back());
    }
    for (int i = 0; i < 4; ++i) {
      if (i == 3)  // a stale result of another candidate sits in the directory
        for (const auto& f : fs::directory_iterator(dirs[0])) fs::copy_file(f.path(), dirs[3] / f.path().filename());
      type_surface::prepare_locopt(cand[i], inp, dirs[i]);
      if (i == 1) {
        std::ofstream(fs::path(dirs[i]) / c.crash_file, std::ios::app) << c.crash_line;
        if (std::string(c.name) == "DFTB+")  // both stages
          std::ofstream(fs::path(dirs[i]) / "dftb_in.hsd-2", std::ios::app) << c.crash_line;
        if (std::string(c.name) == "VASP") std::ofstream(fs::path(dirs[i]) / "INCAR-2", std::ios::app) << c.crash_line;
      }
      if (i != 3) run_job(dirs[i], c.name);
      if (i == 2) {  // cut the result after its first atoms
        const auto l = lines(slurp(fs::path(dirs[2]) / c.result));
        std::string cut;
        for (size_t k = 0; k < 5 && k < l.size(); ++k) cut += l[k] + "\n";
        put(fs::path(dirs[2]) / c.result, cut);
      }
    }
    const surface before = slab();
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i + 1);
      bool ok = false;
      std::string code = inp.relax_code;
      testing_support::CoutCapture quiet;
      type_surface::readbk_pos_surface(cand[i], code, inp.relax_code2, dirs[i], ok, 0);
      EXPECT_EQ(ok, i == 0);
      if (i > 0) {
        EXPECT_EQ(cand[i].pos, before.pos);
        EXPECT_EQ(cand[i].sub_pos, before.sub_pos);
      }
    }
    // candidate 1: fixed atoms did not move, a free one did; positions equal
    // ASE's reading of the code's own output file
    const surface& s = cand[0];
    // gulp.gin carries no fixed flags: every atom may move there
    for (int k = 0; k < 6 && std::string(c.name) != "GULP"; ++k)
      if (!before.relaxed[k]) {
        EXPECT_LT(frac_gap(merged(s, k), merged(before, k)), 1e-8) << "fixed atom " << k;
      }
    EXPECT_GT(frac_gap(s.pos[0], before.pos[0]), 1e-4) << "the free slab atom moved";
    const char* fmt = std::string(c.name) == "VASP" ? "vasp" : std::string(c.name) == "GULP" ? "" : "gen";
    if (*fmt) {
      const auto r = python("import ase.io\na = ase.io.read(" + py_quote(dirs[0] + "/" + c.result) + ", format='" + fmt +
                            "')\nfor p in a.get_scaled_positions(wrap=False): print('%.12f %.12f %.12f' % tuple(p))\n");
      std::istringstream in(r.out);
      for (int k = 0; k < 6; ++k) {
        Vec3 p;
        in >> p[0] >> p[1] >> p[2];
        ASSERT_TRUE(in) << r.out;
        EXPECT_LT(frac_gap(merged(s, s.posindex[k]), p), 1e-8) << "file atom " << k;
      }
    }
    double e = 0;
    bool eok = false;
    if (std::string(c.name) == "VASP") xtools::read_energy_vasp(e, dirs[0] + "/OUTCAR", eok);
    if (std::string(c.name) == "GULP") xtools::read_energy_gulp(e, dirs[0] + "/gulp.grs", eok);
    if (std::string(c.name) == "DFTB+") xtools::read_energy_dftb(e, dirs[0] + "/detailed.out", eok);
    EXPECT_TRUE(eok);
    EXPECT_NE(e, xtools::kFailure);
    for (int i = 1; i < 4; i += 2) {  // the crashed candidates have no energy of their own
      double e2 = 0;
      bool ok2 = false;
      testing_support::CoutCapture quiet;
      if (std::string(c.name) == "VASP") xtools::read_energy_vasp(e2, dirs[i] + "/OUTCAR", ok2);
      if (std::string(c.name) == "GULP") xtools::read_energy_gulp(e2, dirs[i] + "/gulp.grs", ok2);
      if (std::string(c.name) == "DFTB+") xtools::read_energy_dftb(e2, dirs[i] + "/detailed.out", ok2);
      EXPECT_TRUE(!ok2 || e2 == xtools::kFailure) << "candidate " << i + 1;
    }
  }
}

// A GULP first stage (no geom.out.gen anywhere), then the VASP single point
// on the structure GULP relaxed, written in posindex order with SD-1's flags.
TEST(SurfaceStandinStages, SecondStageStartsFromTheFirstStageResult) {
  testing_support::TempDir dir;
  templates("fake_gulp.py");
  type_input::input inp;
  inp.relax_code = "GULP";
  inp.relax_code2 = "VASP";
  surface s = slab();
  const std::string d = "results/Generation_1/Indv_1";
  fs::create_directories(d);
  type_surface::prepare_locopt(s, inp, d);
  run_job(d, "GULP");
  ASSERT_TRUE(fs::exists(d + "/gulp.grs"));
  ASSERT_TRUE(type_surface::prepare_vaspscf_structure(s, inp, d));
  const surface after_gulp = s;
  EXPECT_EQ(slurp(d + "/submit.sh"), slurp("submit2.sh"));
  run_job(d, "VASP1");
  ASSERT_TRUE(fs::exists(d + "/CONTCAR"));
  bool ok = false;
  type_surface::readbk_pos_surface(s, inp.relax_code, inp.relax_code2, d, ok, 0);
  ASSERT_TRUE(ok);
  // own flags in the single point: the fixed atoms keep GULP's places
  for (int k = 0; k < 6; ++k)
    if (!s.relaxed[k]) {
      EXPECT_LT(frac_gap(merged(s, k), merged(after_gulp, k)), 1e-8) << k;
    }
  // the stage's POSCAR is the GULP result in file order
  const auto r = python("import ase.io\na = ase.io.read(" + py_quote(d + "/POSCAR") + ", format='vasp')\n"
                        "print(' '.join(a.get_chemical_symbols()))\n");
  EXPECT_EQ(r.out, "O O Si Si Si Si\n") << "species grouped, O first";

  // a first stage that left nothing: no second-stage structure
  surface t = slab();
  const std::string d2 = "results/Generation_1/Indv_2";
  fs::create_directories(d2);
  type_surface::prepare_locopt(t, inp, d2);
  testing_support::CoutCapture quiet;
  EXPECT_FALSE(type_surface::prepare_vaspscf_structure(t, inp, d2));
  EXPECT_FALSE(fs::exists(d2 + "/POSCAR"));
}

// The potential-fitting hand-over: the whole candidate as POSCAR in the
// working directory, then vasp.py.
TEST(SurfaceStandinStages, PotentialFitRunHandsOverTheCandidate) {
  testing_support::TempDir dir;
  put("vasp.py", "import shutil\nshutil.copy('POSCAR', 'seen')\n");
  surface s = small_candidate(true);
  type_input::input inp;
  inp.twin_surface = 1;
  testing_support::CoutCapture cap;
  type_surface::vasp_potfit_surface(s, inp);
  EXPECT_EQ(cap.text(), "start vasp\n");
  EXPECT_EQ(s.posindex, small_order(true));
  const auto l = lines(slurp("seen"));
  ASSERT_EQ(l.size(), 15u);
  EXPECT_EQ(l[0], "O_Si");
  EXPECT_EQ(l[5], " 3   4");
}
