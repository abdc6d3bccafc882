// The codes the spoiled-output tests run, each with its input, its stage
// templates, its run and its split job, and the few steps every such test
// takes (a seeded run, a member's NOTICEs, a spoil plan's FILE words): shared
// by the spoiled-output table (spoiled_outputs_test.cpp, which defines them)
// and the stage-roads table's serial and split rows.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "relax/memberfiles.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace spoiled_codes {

struct Code {
  const char* name;
  int icode;
  std::string run;                     // the code's run in its directory (a stand-in or the real program)
  bool kgrid;                          // its k-points come from Kgrid (SIESTA and CASTEP take them from the templates)
  bool fractional;                     // prints fractional coordinates that a bound can judge
  std::string input;                   // input.dat without ICode, stages, Command
  std::vector<std::pair<std::string, std::string>> (*files)(int stages);  // the user's templates
  // The input a stage makes of the user's template, which names its stage
  // ("stage2"), where a run takes more than one stage.
  const char* stage_in;
  // Split mode: the job for member $i in directory j.
  std::string split_job;
  std::string split_extra;  // further input.dat lines for split mode
};

// VASP, SIESTA, GULP, PWscf, CASTEP, CP2K, Gaussian, DFTB+ and LAMMPS, in
// the order of their ICode.
const std::vector<Code>& codes();
// The user's files of split mode that the codes' split jobs take.
std::vector<std::pair<std::string, std::string>> split_files(const Code& c);

// spoil_output.py's command line up to its options.
extern const std::string kSpoil;
constexpr unsigned kSeed = 11;
// Runs veltris.x in dir, seeded; as `other` (nobody) where a row needs a user
// whom a folder's mode binds, which is handed the directory first.
testing_support::RunResult run_seeded(const testing_support::TempDir& dir,
                                      const testing_support::OtherUser* other = nullptr, unsigned seed = kSeed);
// A member's NOTICEs by member number (generation 1).
std::map<int, std::vector<std::string>> notices_by_member(const std::string& out);
// A FILE word of spoil_output.py's plan: what the program declares of the
// member file `name` (its roles, e.g. "energy,structure") and the name it
// has where it is spoiled (split: the member's own, `there`).
std::string plan_file(const relax::MemberFiles& f, const std::string& name, const std::string& there);

// A band-gap design's or TCO search's input.dat (the mode's lines `mode`):
// eight silicon atoms, two members, one generation, VASP's stages under a
// MaxTime far above any stand-in run.
inline std::string workflow_input(const std::string& mode, const std::string& command = "true") {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nVolume = 160.0\n"
         "@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 1\n"
         "NumberOfLocalOptim = 1\nMaxTime = 600\nCommand = " +
         command + "\n" + mode;
}

}  // namespace spoiled_codes
