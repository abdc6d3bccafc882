// What each mode does to the run folder, held to the program's declaration
// of its names (runfolder::run_modes, from which README's list is made): a
// run with the stand-ins in a folder that holds a file of the user's at every
// name the modes of the run keep, and the run folder looked at before and
// after. Any name the run created, changed or removed must be one the
// declaration gives the program (written, cleared, appended to, moved aside);
// one it keeps, or gives no mode of the run, must be as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/runfolder.h"
#include "e2e/spoiled_codes.h"
#include "input/inputmodule.h"
#include "property/workflow_templates.h"
#include "support/run_program.h"
#include "support/si001_substrate.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using runfolder::Meets;
using spoiled_codes::Code;
using testing_support::RunResult;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

using testing_support::kFakes;

// A mode's search: its input and the user's files, the settings that pick
// the modes it uses, and how it is run (split mode: a start, the jobs, a
// start that collects).
struct Row {
  std::string name;
  std::function<void(const TempDir&)> write;
  std::function<void(inputmodule::input_paras_type&)> settings;
  int status = 0;
  std::string jobs = {};              // split mode: the user's jobs between the two starts
  std::vector<std::string> folders = {};  // kept names planted as a folder of the user's
  std::string path = {};                  // put first on PATH (a mode's stand-in tools)
  std::string mode = {};                  // a mode that input.dat's settings do not pick, by its title
  std::string env = {};                   // settings of the run's environment (a stand-in's)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// What stands at each name of the run folder: its kind and, for a file, its
// text, for a link, where it leads.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string what = "other";
    if (fs::is_symlink(st)) {
      what = "link " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(st)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      what = "file " + text.str();
    } else if (fs::is_directory(st)) {
      what = "folder";
    }
    s[e.path().filename().string()] = what;
  }
  return s;
}

// A declared name as a pattern of the names it stands for: member and job
// directory numbers and numbered copies as digits, a name the run picks as
// anything; a name moved aside also under its free name.
std::regex pattern_of(const runfolder::Name& n) {
  std::string name = n.name;
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::string re;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') {
      const size_t end = name.find('>', i);
      const std::string mark = name.substr(i, end - i + 1);
      re += mark == "<i>" || mark == "<n>" || mark == "<k>" ? "[0-9]+" : ".+";
      i = end;
      continue;
    }
    if (std::string(".^$|()[]{}*+?\\").find(name[i]) != std::string::npos) re += '\\';
    re += name[i];
  }
  if (n.meets == Meets::moved_aside) re += "([0-9]+|\\.old[0-9]+)?";
  return std::regex(re);
}

struct Declared {
  std::vector<std::pair<std::regex, Meets>> names;
  std::set<std::string> kept;     // names given only as kept
  std::set<std::string> written;  // names given otherwise
};

Declared declared(const std::vector<runfolder::Mode>& modes) {
  Declared d;
  for (const auto& m : modes)
    for (const auto& n : m.names) {
      d.names.emplace_back(pattern_of(n), n.meets);
      (n.meets == Meets::kept ? d.kept : d.written).insert(n.name);
    }
  for (const auto& n : d.written) d.kept.erase(n);
  return d;
}

// Every change between the two snapshots that the declaration does not give
// the program: "results2 (created): no mode of the run declares it".
std::vector<std::string> undeclared(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after, const Declared& d) {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (const auto& [n, w] : before) names.insert(n);
  for (const auto& [n, w] : after) names.insert(n);
  for (const auto& n : names) {
    const auto b = before.find(n), a = after.find(n);
    const bool was = b != before.end(), is = a != after.end();
    if (was && is && b->second == a->second) continue;
    // The stand-ins' own records of their runs are the user's job's.
    if (n.rfind("fake_", 0) == 0 || n.rfind(".fake_", 0) == 0) continue;
    const std::string change = !was ? "created" : !is ? "removed" : "changed";
    bool any = false, program = false;
    for (const auto& [re, meets] : d.names)
      if (std::regex_match(n, re)) {
        any = true;
        program = program || meets != Meets::kept;
      }
    if (!any) out.push_back(n + " (" + change + "): no mode of the run declares it");
    else if (!program) out.push_back(n + " (" + change + "): the run's modes keep it");
  }
  return out;
}

std::string code_input(const Code& c, const std::string& extra) {
  return c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\n" + extra;
}

const Code& code(int icode) {
  for (const Code& c : spoiled_codes::codes())
    if (c.icode == icode) return c;
  throw std::runtime_error("no code " + std::to_string(icode));
}

// The transition-state search of two paths of three structures through a
// stand-in NEB job that relaxes nothing: the images come back as made.
const char* const kNebJob = R"SH(/usr/bin/python3 - <<'PY'
import os
for d in sorted(x for x in os.listdir(".") if x.isdigit())[1:-1]:
    text = open(d + "/POSCAR").read()
    open(d + "/CONTCAR", "w").write(text)
    natom = sum(int(c) for c in text.split("\n")[5].split())
    with open(d + "/OUTCAR", "w") as f:
        f.write(" POSITION                                       TOTAL-FORCE (eV/Angst)\n -----------\n")
        for a in range(natom):
            f.write("  0.0 0.0 0.0   0.010000 0.000000 0.000000\n")
        f.write(" -----------\n    total drift: 0.0 0.0 0.0\n")
        f.write("  energy  without entropy= -9.000000  energy(sigma->0) = -9.000000\n")
PY
)SH";

std::string end_state(double x) {
  return "Al2\n1.0\n4.0 0.0 0.0\n0.0 4.0 0.0\n0.0 0.0 4.0\n2\nDirect\n0.0 0.0 0.0\n" + std::to_string(x) +
         " 0.5 0.5\n";
}

std::string end_state_outcar() {
  return " POSITION                                       TOTAL-FORCE (eV/Angst)\n -----------\n"
         "  0.0 0.0 0.0   0.000000 0.000000 0.000000\n  0.0 0.0 0.0   0.000000 0.000000 0.000000\n"
         " -----------\n    total drift: 0.0 0.0 0.0\n  energy  without entropy= -10.0  energy(sigma->0) = -10.0\n";
}

std::vector<Row> rows() {
  std::vector<Row> v;
  for (const Code& c : spoiled_codes::codes()) {
    v.push_back({std::string(c.name) + "Serial",
                 [&c](const TempDir& dir) {
                   dir.write("input.dat", code_input(c, "Command = sh go.sh\n"));
                   dir.write("go.sh", c.run + "\n");
                   for (const auto& [name, text] : c.files(1)) dir.write(name, text);
                 },
                 [&c](inputmodule::input_paras_type& p) {
                   p.icode = c.icode;
                   p.cluster = c.icode == 6 || c.icode == 7;
                 }});
    if (!c.split_job.empty())
      v.push_back({std::string(c.name) + "Split",
                   [&c](const TempDir& dir) {
                     dir.write("input.dat", code_input(c, "Split = T\nCommand = true\n") + c.split_extra);
                     for (const auto& [name, text] : spoiled_codes::split_files(c)) dir.write(name, text);
                   },
                   [&c](inputmodule::input_paras_type& p) {
                     p.icode = c.icode;
                     p.split = true;
                     p.cluster = c.icode == 7;
                   },
                   0, "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + "done\nrm -rf j\n"});
  }
  v.push_back({"ParallelVasp",
               [](const TempDir& dir) {
                 dir.write("input.dat", code(1).input + "ICode = 1\nNumberOfLocalOptim = 1\nParallel = T\n"
                                                        "NumberOfParallel = 2\nCommand = sh ../go.sh\n");
                 dir.write("machinefile", "n1\nn2\n");
                 dir.write("INCAR_1", "SYSTEM = parallel\n");
                 dir.write("POTCAR", "potcar\n");
                 dir.write("go.sh", "/usr/bin/python3 " + sh_quote(kFakes + "/fake_vasp.py") + "\n");
               },
               [](inputmodule::input_paras_type& p) {
                 p.icode = 1;
                 p.parallel = true;
               }});
  // The workflows after each relaxation: a member's runs in the working directory.
  for (const bool band_gap : {true, false})
    v.push_back({band_gap ? "BandGapDesign" : "Tco",
                 [band_gap](const TempDir& dir) {
                   dir.write("input.dat", spoiled_codes::workflow_input(
                                              band_gap ? "BandGapDesign = T\nTarBandGap = 1.5\n" : "Tco = T\nTcoType = 2\n",
                                              "/usr/bin/python3 " + sh_quote(kFakes + "/fake_vasp.py")));
                   workflow_test::write_workflow_templates(kFakes, dir.path());
                 },
                 [band_gap](inputmodule::input_paras_type& p) {
                   p.icode = 1;
                   p.band_gap_design = band_gap;
                   p.tco = !band_gap;
                 }});
  // The modes whose set-up README's examples give, with real LAMMPS: the
  // example's files, one generation of two members.
  struct Example {
    std::string name, example, extra;
    std::function<void(inputmodule::input_paras_type&)> set;
  };
  // A measured pattern of one peak at 28.45 degrees on a sloped background.
  std::string pattern;
  for (int k = 0; k <= 200; ++k) {
    const double x = 20.0 + 0.1 * k;
    pattern += std::to_string(x) + " " + std::to_string(20.0 + 0.5 * x + (k == 85 ? 1000.0 : 0.0)) + "\n";
  }
  for (const Example& e : std::vector<Example>{
           {"VariableComposition", "AlCu_vsc", "", [](inputmodule::input_paras_type& p) { p.vsc = true; }},
           {"Cluster", "LJ13_lammps", "", [](inputmodule::input_paras_type& p) { p.cluster = true; }},
           {"Layer", "C_layer_lammps", "", [](inputmodule::input_paras_type& p) { p.two_d = true; }},
           {"Film", "Si_film_lammps", "",
            [](inputmodule::input_paras_type& p) {
              p.two_d = true;
              p.lfilm = true;
            }},
           {"MolecularCrystal", "CH4_mol_lammps", "", [](inputmodule::input_paras_type& p) { p.mol = true; }},
           {"Adsorption", "Al_Cu100_lammps", "", [](inputmodule::input_paras_type& p) { p.adsorption = true; }},
           {"GapFit", "Al_gap", "", [](inputmodule::input_paras_type& p) { p.mlp_imode = 2; }},
           {"Hardness", "Si_lammps", "Hardness = T\n", [](inputmodule::input_paras_type& p) { p.hardness = true; }},
           {"PowderXrd", "Si_lammps",
            "LXRD = T\nWaveLength = 1.54184\nRangeOf2Theta = 20 40\nStepOf2Theta = 0.1\n"
            "StandardPeakPosition = 28.2 28.7\n",
            [](inputmodule::input_paras_type& p) { p.lxrd = true; }}})
    v.push_back({e.name,
                 [e, pattern](const TempDir& dir) {
                   const fs::path from = std::string(VELTRIS_SOURCE_DIR) + "/examples/" + e.example;
                   for (const auto& f : fs::directory_iterator(from))
                     if (f.is_regular_file()) fs::copy_file(f.path(), dir.path() / f.path().filename());
                   std::ifstream in(from / "input.dat");
                   std::ostringstream text;
                   text << in.rdbuf();
                   const std::string small = std::regex_replace(
                       std::regex_replace(text.str(), std::regex("PopSize = [0-9]+"), "PopSize = 2"),
                       std::regex("MaxStep = [0-9]+"), "MaxStep = 1");
                   fs::remove(dir.path() / "input.dat");
                   dir.write("input.dat", small + "NumberOfLbest = 2\n" + e.extra);
                   if (e.name == "PowderXrd") dir.write("XRD.data", pattern);
                 },
                 [e](inputmodule::input_paras_type& p) {
                   p.icode = 9;
                   e.set(p);
                 }});
  // The surface search of two Si adatoms on Si(001) with the VASP stand-in.
  v.push_back({"Surface",
               [](const TempDir& dir) {
                 dir.write("substrate.py", testing_support::kSi001SubstratePy);
                 const RunResult made =
                     testing_support::run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 substrate.py 2>&1");
                 ASSERT_EQ(made.status, 0) << made.out;
                 testing_support::write_stand_in_stage_templates(dir);
                 dir.write("submit.sh", "/usr/bin/python3 " + sh_quote(kFakes + "/fake_vasp.py") + "\n");
                 dir.write("input.dat",
                           "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = VASP\nPOP_SIZE = 2\nMAX_ITERATION = 1\n"
                           "RAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n");
               },
               [](inputmodule::input_paras_type&) {},
               0,
               {},
               {},
               {},
               "Surface reconstruction (LSURFACE = T)"});
  // A relaxation on a GAP model (MLP_IMODE = 1), fitted first as README's
  // example does.
  v.push_back({"GapRelax",
               [](const TempDir& dir) {
                 const fs::path from = std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_gap";
                 for (const char* f : {"config", "test", "neural.in", "input.dat"}) fs::copy_file(from / f, dir.path() / f);
                 const RunResult fit =
                     testing_support::run_command("cd " + sh_quote(dir.path()) + " && " + testing_support::veltris_word() + " 2>&1");
                 ASSERT_EQ(fit.status, 0) << fit.out;
                 fs::remove_all(dir.path() / "results");
                 for (const char* f : {"input.dat", "gulpinput"}) {
                   fs::remove(dir.path() / f);
                   fs::copy_file(from / "relax" / f, dir.path() / f);
                 }
               },
               [](inputmodule::input_paras_type& p) { p.mlp_imode = 1; }});
  // Fresh structures for a training set (MLP_IMODE = 3) in split mode: the
  // start that collects the jobs hands out a fresh population. No helper
  // script is written, and DFTB+'s collect runs none: the user's files at
  // their names stay as they are.
  v.push_back({"GapTrainingSetSplit",
               [](const TempDir& dir) {
                 const Code& c = code(8);
                 dir.write("input.dat", code_input(c, "Split = T\nCommand = true\nMLP_IMODE = 3\n") + c.split_extra);
                 for (const auto& [name, text] : spoiled_codes::split_files(c)) dir.write(name, text);
               },
               [](inputmodule::input_paras_type& p) {
                 p.icode = 8;
                 p.split = true;
                 p.mlp_imode = 3;
               },
               0, "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + code(8).split_job + "done\nrm -rf j\n"});
  v.push_back({"TransitionStates",
               [](const TempDir& dir) {
                 dir.write("IF_struct.dat", end_state(0.5) + end_state(0.6));
                 dir.write("input.dat",
                           "SystemName = Al\nNumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 2\n"
                           "NumberOfFormula = 1 1\nVolume = 64.0\n@DistanceOfIon\n1.0\nPopSize = 3\nMaxStep = 2\n"
                           "ICode = 1\nLTranState = T\nNumberOfImages = 3\nCommand = true\n");
                 dir.write("POTCAR", "Al\n");
                 dir.write("INCAR_1", "IMAGES = 1\n");
                 dir.write("submit.sh", kNebJob);
                 dir.write("OUTCAR_m1", end_state_outcar());
                 dir.write("OUTCAR_m2", end_state_outcar());
               },
               [](inputmodule::input_paras_type& p) { p.ltranstate = true; },
               0,
               {},
               {"IS"},
               std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_vacancy_neb/bin"});
  // The protein search with the stand-ins of its tools. Its 50 models and
  // 1100 steps are fixed (the mode reads no key that makes them fewer), so
  // the user's job stops the search as a user would, by SIGTERM to the
  // program (its process number from the run lock), in its 51st run: after
  // the preparation, the first step of stage one (every model evaluated) and
  // the first model of the second.
  v.push_back({"ProteinStoppedInStageOne",
               [](const TempDir& dir) {
                 const RunResult made = testing_support::run_command(
                     "cd " + sh_quote(dir.path()) + " && /usr/bin/python3 " +
                     sh_quote(kFakes + "/protein/make_protein_db.py") + " 2>&1");
                 ASSERT_EQ(made.status, 0) << made.out;
                 dir.write("input.dat",
                           "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 1\nPopSize = 4\nMaxStep = 1\n"
                           "ICode = 9\nCommand = true\nLProtein = T\n");
                 // The run lock holds the program's process number.
                 dir.write("submit.sh", "n=$(( $(cat .fake_runs 2>/dev/null || echo 0) + 1 ))\necho $n > .fake_runs\n"
                                        "sh " + sh_quote(kFakes + "/protein/submit_fast.sh") + "\n"
                                        "[ $n -lt 51 ] || kill -TERM $(cat results/veltris.lock)\n");
                 fs::permissions(dir.path() / "submit.sh", fs::perms::owner_exec, fs::perm_options::add);
               },
               [](inputmodule::input_paras_type& p) { p.lprotein = true; },
               128 + SIGTERM,
               {},
               {},
               kFakes + "/protein",
               {},
               "VELTRIS_FAKE_FAST=1"});
  return v;
}

RunResult run(const fs::path& dir, const std::string& path, const std::string& env) {
  return testing_support::run_command("cd " + sh_quote(dir) + " && " + env + " " +
                                      testing_support::seed_setting(spoiled_codes::kSeed) + " PATH=" +
                                      (path.empty() ? std::string() : sh_quote(path) + ":") + "/usr/bin:/bin:\"$PATH\" " +
                                      testing_support::veltris_word() + " 2>&1");
}

class RunFolderSnapshots : public testing::TestWithParam<Row> {};

TEST_P(RunFolderSnapshots, EveryNameARunChangesIsOneItsModesDeclareAndNoKeptNameChanges) {
  const Row& row = GetParam();
  inputmodule::input_paras_type p;
  p.pop_size = 3;
  p.number_of_parallel = 2;
  row.settings(p);
  std::vector<runfolder::Mode> modes = runfolder::run_modes(p);
  for (runfolder::Mode& m : runfolder::modes())
    if (!row.mode.empty() && m.title == row.mode) modes.push_back(std::move(m));
  ASSERT_TRUE(row.mode.empty() || modes.back().title == row.mode) << row.mode;
  const Declared d = declared(modes);
  TempDir dir;
  row.write(dir);
  // A file of the user's at every name the run's modes keep; some as a folder.
  for (const auto& n : d.kept) {
    if (n.find('<') != std::string::npos || n.back() == '/' || fs::exists(fs::symlink_status(dir.path() / n)))
      continue;
    const bool folder = std::find(row.folders.begin(), row.folders.end(), n) != row.folders.end();
    dir.write(folder ? n + "/mine" : n, "the user's " + n + "\n");
  }
  const auto check = [&](const char* start) {
    const auto before = snapshot(dir.path());
    const RunResult r = run(dir.path(), row.path, row.env);
    EXPECT_EQ(r.status, row.status) << start << "\n" << r.out;
    for (const auto& u : undeclared(before, snapshot(dir.path()), d)) ADD_FAILURE() << start << ": " << u << "\n" << r.out;
  };
  check("the start");
  if (row.jobs.empty()) return;
  dir.write("jobs.sh", row.jobs);
  const RunResult jobs = testing_support::run_command("cd " + sh_quote(dir.path()) + " && sh jobs.sh 2>&1");
  ASSERT_EQ(jobs.status, 0) << jobs.out;
  check("the start that collects");
}

INSTANTIATE_TEST_SUITE_P(Modes, RunFolderSnapshots, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
