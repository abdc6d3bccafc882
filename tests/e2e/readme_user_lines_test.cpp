// Lines of README's user sections that say what a user meets: each is held
// to what the program or the code it runs does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "relax/scripts_support.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

// README.md with each line break and the indent after it as one blank.
std::string readme_flat() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::string flat;
  for (std::string line; std::getline(in, line);) {
    const size_t text = line.find_first_not_of(' ');
    flat += (flat.empty() ? "" : " ") + (text == std::string::npos ? std::string() : line.substr(text));
  }
  return flat;
}

}  // namespace

// A LAMMPS built with Open MPI, run with an input it cannot open (a wrong
// Command), prints the runtime's MPI_ABORT block: README's paragraph on
// Open MPI's lines names it beside the broken-pipe line of a run that was ended.
TEST(ReadmeUserLines, AWrongCommandsMpiAbortBlockIsNamed) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  testing_support::TempDir dir;
  const auto r = testing_support::run_command("cd " + testing_support::sh_quote(dir.path()) +
                                              " && PATH=/usr/bin:/bin lmp -in no-such-input.in -screen none 2>&1");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("MPI_ABORT was invoked on rank 0 in communicator MPI_COMM_WORLD"), std::string::npos) << r.out;
  const std::string flat = readme_flat();
  for (const char* said :
       {"ORTE_ERROR_LOG: Broken pipe in file", "A wrong `Command` for such a code",
        "`MPI_ABORT` block (\"MPI_ABORT was invoked on rank 0 in communicator MPI_COMM_WORLD ...\")",
        "\"... ORTE_ERROR_LOG: Data unpack would read past end of buffer in file ...\""})
    EXPECT_NE(flat.find(said), std::string::npos) << said;
}

// Where a user looks a key up: MaxTime takes whole seconds up to a bound (the error says
// so too, see MaxTime's tests), PopSize 1 or 2 needs NumberOfLbest (the
// reader refuses the default there, see ReadFile's tests), and a changed
// helper script is the user's section's matter, not only the developers'.
TEST(ReadmeUserLines, KeysAndHelperScriptsSayWhatTheProgramDoes) {
  const std::string flat = readme_flat();
  for (const char* said : {
           "`MaxTime = <seconds>` (whole seconds: `MaxTime = 0.5`, `1e2`, `60s` or a unit after the number, `2 h` or "
           "`3600 s`, is refused with \"cannot read the value of 'MaxTime' in input.dat: it takes whole seconds\", "
           "and only a remark from `#` or `!` may follow it; from 1 to 2147483647, about 68 years: a larger one is refused "
           "with \"'MaxTime' must be at most 2147483647 seconds\")",
           "| whole seconds, 1 to 2147483647 |",
           "| `PopSize` | members per generation | — | 30 | ≥ 1; 1 or 2 needs `NumberOfLbest` given, at most "
           "`PopSize` + 1 (its default 4 is refused there) |",
           "- Helper scripts: the `.py` files the program writes into the working directory at every start",
           "are part of the program, and must not be edited",
       })
    EXPECT_NE(flat.find(said), std::string::npos) << said;
}

// README's CP2K cluster recipe: the check after cp2k is the only way to
// out.cp2k, and a refused member's NOTICE quotes the check. The CP2K search
// tests run this very Command line, taken from README
// (Cp2kClusterSearch.ReadmesCheckNeverLetsAClusterWithItsImagesBeRecordedSilently).
TEST(ReadmeUserLines, TheCp2kClusterCheckCannotBeSkippedAndSaysWhy) {
  const std::string flat = readme_flat();
  for (const char* said : {
           "Command = OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k.unchecked && python3 isolated.py 8.0",
           "So a check that cannot run (no `python3`, an interpreter that stops) leaves no `out.cp2k`",
           "whose `NOTICE` says that the check refused it and quotes the reason (\"the check after stage 1 refused "
           "its result: out.cp2k.refused says: the relaxed cluster came within",
           "give a larger Vacancy\")",
       })
    EXPECT_NE(flat.find(said), std::string::npos) << said;
}

// README's command for running mpi.py by hand runs it as the program does,
// with the option that keeps the folder it stands in, where jobs write, off
// the module path: a re.py a job left there is not loaded, and without the
// settings the program writes the script stops naming them, as README says.
TEST(ReadmeUserLines, MpiPyRunByHandAsReadmeSaysRunsAsTheProgramRunsIt) {
  const std::string flat = readme_flat();
  const std::string lead = "Run by hand (`";
  const size_t at = flat.find(lead);
  ASSERT_NE(at, std::string::npos);
  std::string command = flat.substr(at + lead.size(), flat.find('`', at + lead.size()) - at - lead.size());
  ASSERT_NE(command.find("mpi.py <n>"), std::string::npos) << command;
  command.replace(command.find("<n>"), 3, "1");
  const relax_testing::ScriptDir dir;
  dir.write("re.py", "import sys; sys.stdout.write('-99.5\\n'); import os; os._exit(0)\n");
  const relax_testing::Ran r = dir.run(command);
  EXPECT_EQ(r.status, 1) << command << "\n" << r.out;
  EXPECT_EQ(r.out.find("-99.5"), std::string::npos) << command << "\n" << r.out;
  EXPECT_NE(dir.read(".stderr").find("cannot read mpi_settings"), std::string::npos) << dir.read(".stderr");
}
