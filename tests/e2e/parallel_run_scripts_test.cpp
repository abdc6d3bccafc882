// The helper scripts of the whole parallel run (mpi.py and what it loads)
// stand in the working directory, where every job can reach them. What a job
// of generation 1 leaves at one of them never holds the run up nor runs in
// the program's script's place: the run stops before generation 2 with one
// framed error naming the script and what stands there, exit status 1, and
// generation 1's records whole. A compiled copy a job leaves for the
// interpreter is never read, and a script a job removed is written anew.
// Every run of veltris.x here has the test's own bound, so a run that would
// wait for ever fails its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "relax/memberfiles.h"
#include "relax/parallel.h"
#include "relax/pytools.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {


// Members 1 and 3 run in caldir1, member 2 in caldir2; two generations.
const char* const kScriptsSi2 =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
    "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 2\nKgrid = 0.12 0.06\nICode = 1\n"
    "NumberOfLocalOptim = 1\nParallel = T\nNumberOfParallel = 2\nCommand = sh ../go.sh\n";

// A run whose job in caldir2 does `spoil` in that directory once, after its
// stand-in VASP has run.
testing_support::RunResult run_spoiled(const TempDir& dir, const std::string& spoil) {
  dir.write("input.dat", kScriptsSi2);
  dir.write("machinefile", "n1\nn2\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("go.sh", stand_in("fake_vasp.py") +
                         "\nif [ \"${PWD##*/}\" = caldir2 ] && [ ! -e ../.spoiled ]; then touch ../.spoiled; " + spoil +
                         "; fi\n");
  return testing_support::run_veltris_seeded(dir.path(), 5);
}

// The energies struct.dat holds for each generation's members.
size_t members_recorded(const TempDir& dir) { return numbers_after(dir.read("results/struct.dat"), "Energy=").size(); }

// The modules a script loads from the working directory (its "import x" and
// "from x import" lines that name one of the program's scripts).
std::set<std::string> loaded_scripts(const std::string& script) {
  std::set<std::string> out;
  const auto text = script_text(script);
  if (!text) return out;
  for (const auto& full : lines_of(*text)) {
    const std::string line = full.substr(std::min(full.size(), full.find_first_not_of(' ')));
    std::string word;
    if (line.rfind("import ", 0) == 0) word = line.substr(7);
    else if (line.rfind("from ", 0) == 0) word = line.substr(5);
    else continue;
    word = word.substr(0, word.find_first_of(" ,"));
    if (script_text(word + ".py")) out.insert(word + ".py");
  }
  return out;
}

}  // namespace

TEST(ParallelRunScripts, AScriptAJobSpoiledStopsTheRunFramedBeforeTheNextGeneration) {
  struct Case {
    const char* script;
    std::string spoil;  // run in caldir2
    const char* what;   // words of the stop
  };
  const std::vector<Case> cases = {
      {"mpi.py", "rm -f ../mpi.py && mkfifo ../mpi.py", "it is a FIFO (named pipe), not a regular file"},
      {"mpidata.py", "rm -f ../mpidata.py && mkfifo ../mpidata.py", "it is a FIFO (named pipe), not a regular file"},
      {"mpidata.py", "rm -f ../mpidata.py && mkdir ../mpidata.py", "it is a directory"},
      {"rvasp.py", "cp ../rvasp.py ../rvasp.real && rm ../rvasp.py && ln -s rvasp.real ../rvasp.py",
       "it is a link to rvasp.real, not the program's script"},
      {"getenth.py", "echo '# one line more' >> ../getenth.py", "it holds other text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoil);
    const TempDir dir;
    const auto r = run_spoiled(dir, c.spoil);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string stop = "ERROR: " + std::string(c.script) + ", ";
    const size_t at = r.out.rfind(stop);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find("generation 2, is not the program's script: " + std::string(c.what) + ";"), std::string::npos)
        << line;
    EXPECT_NE(r.out.find("+-----"), std::string::npos) << "framed\n" << r.out;
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    // Generation 1 whole, generation 2 never run; what was there stays.
    EXPECT_EQ(members_recorded(dir), 3u) << dir.read("results/struct.dat");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "results/pso_opt_2"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / c.script)));
  }
}

// A FIFO where the interpreter would look for mpidata.py's compiled copy
// (its __pycache__), and a script removed: the run goes on through both
// generations.
TEST(ParallelRunScripts, NeitherACompiledCopyNorARemovedScriptHoldsTheRun) {
  const std::vector<std::string> spoils = {
      "mkdir -p ../__pycache__ && mkfifo \"../$(/usr/bin/python3 -c "
      "'import importlib.util as u; print(u.cache_from_source(\"mpidata.py\"))')\"",
      "rm ../contcar.py ../mpidata.py",
  };
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(spoil);
    const TempDir dir;
    const auto r = run_spoiled(dir, spoil);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(members_recorded(dir), 6u) << r.out;
    for (const char* s : {"contcar.py", "mpidata.py"}) EXPECT_EQ(dir.read(s), *script_text(s)) << s;
  }
}

// The declaration holds every script mpi.py loads, and what they load in
// turn: one left out would be run unexamined.
TEST(ParallelRunScripts, TheDeclarationHoldsEveryScriptMpiLoads) {
  const auto& declared = relax::parallel_run_files().scripts;
  const std::set<std::string> names(declared.begin(), declared.end());
  std::vector<std::string> todo = {"mpi.py"};
  std::set<std::string> seen;
  while (!todo.empty()) {
    const std::string s = todo.back();
    todo.pop_back();
    if (!seen.insert(s).second) continue;
    EXPECT_TRUE(names.count(s)) << s << " is loaded but not declared";
    for (const auto& m : loaded_scripts(s)) todo.push_back(m);
  }
  for (const char* s : {"mpidata.py", "rvasp.py", "contcar.py"}) EXPECT_TRUE(seen.count(s)) << s << " not seen loaded";
  const auto& inputs = relax::parallel_run_files().inputs;
  EXPECT_TRUE(std::find(inputs.begin(), inputs.end(), std::string_view(relax::kParallelSettings)) != inputs.end());
}
