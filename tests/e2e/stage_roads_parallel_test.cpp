// The parallel road's rows of the stage-roads table (stage_roads.h): VASP's
// stand-in run by mpi.py in two job directories, two stages a member.
// Members 1 and 3 run in caldir1, member 2 alone in caldir2, whose job is
// spoiled at the stage the row names. The NOTICE of a stage that left
// nothing holds the serial road's words for it, with the job directory's
// paths.
#include <string>
#include <vector>

#include "e2e/stage_roads.h"
#include "relax/relax.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace stage_roads {

namespace {

using testing_support::numbers_after;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::stand_in;


const char* const kSi2TwoStages =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
    "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 1\nKgrid = 0.12 0.06\nICode = 1\n"
    "NumberOfLocalOptim = 2\nParallel = T\nNumberOfParallel = 2\nCommand = sh ../go.sh\n";

// Cuts CONTCAR inside its first atom row, as a VASP stopped while writing
// it leaves it.
const char* const kCutContcar =
    "/usr/bin/python3 -c \"t = open('CONTCAR').read().split('\\n')\n"
    "k = next(j for j in range(5, len(t)) if t[j].strip()[:1] in 'DdCcKk' and t[j].strip())\n"
    "r = t[k + 1]\n"
    "open('CONTCAR', 'w').write('\\n'.join(t[:k + 1]) + '\\n' + r[:len(r) // 2])\"\n";

// spoil_output.py, spoiling its job directory's CONTCAR by the plan ../plan.
const std::string kSpoilContcar = stand_in("spoil_output.py") + " --plan ../plan --member 1\n";

// One run in which member 2's job (caldir2) does `spoil` at stage `stage`
// ("before" the stand-in VASP runs, or after it); `plan` is spoil_output.py's.
Outcome run_spoiled(int stage, const std::string& spoil, bool before, const std::string& plan = "") {
  const TempDir dir;
  dir.write("plan", plan);
  dir.write("input.dat", kSi2TwoStages);
  dir.write("machinefile", "n1\nn2\n");
  dir.write("INCAR_1", "SYSTEM = stage1\n");
  dir.write("INCAR_2", "SYSTEM = stage2\n");
  dir.write("POTCAR", "potcar\n");
  const std::string when = "[ \"${PWD##*/}\" = caldir2 ] && grep -q 'stage" + std::to_string(stage) + "' INCAR";
  const std::string fake = stand_in("fake_vasp.py") + "\n";
  // Member 2's job counts its stages in ../stages2.
  const std::string count = "[ \"${PWD##*/}\" = caldir2 ] && sed -n 's/.*stage\\([0-9]\\).*/\\1/p' INCAR >> ../stages2\n";
  dir.write("go.sh", count + (before ? "if " + when + "; then " + spoil + "; fi\n" + fake
                                     : fake + "if " + when + "; then\n" + spoil + "fi\n"));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 17);
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  const auto e = numbers_after(dir.read("results/struct.dat"), "Energy=");
  o.spoiled_failed = e.size() == 3 && e[1] == 610612509.0;
  o.others_recorded = e.size() == 3 && e[0] < 0.0 && e[2] < 0.0;
  for (const auto& line : testing_support::lines_of(r.out))
    if (line.find("NOTICE: generation 1, member 2:") != std::string::npos) o.notices.push_back(line);
  for (const auto& ran : testing_support::lines_of(dir.read("stages2")))
    o.later_stage_ran = o.later_stage_ran || std::stoi(ran) > stage;
  return o;
}

}  // namespace

std::vector<Row> parallel_rows() {
  // The serial road's words for outputs a stage did not write, here with the
  // job directory's paths.
  const std::string missing = relax::missing_after_run("caldir2/OUTCAR and caldir2/CONTCAR", true, "stage 2",
                                                       relax::CommandEnd{.status = 1});
  return {
      {"Parallel_VASP_LastStageWritesNothing", Spoil::last_stage_writes_nothing,
       {"stage 2", "caldir2/CONTCAR", missing}, 0, [] { return run_spoiled(2, "exit 1", true); }},
      {"Parallel_VASP_CutStructureBeforeLast", Spoil::cut_structure_before_last,
       {"stage 1", "caldir2/CONTCAR", "the run stopped while writing it"}, 0,
       [] { return run_spoiled(1, kCutContcar, false); }},
      {"Parallel_VASP_NanStructureBeforeLast", Spoil::nan_structure_before_last,
       {"stage 1", "caldir2/CONTCAR", "\"nan\" is not a finite number"}, 0,
       [] { return run_spoiled(1, kSpoilContcar, false, "1 1 1 nan structure=CONTCAR\n"); }},
      {"Parallel_VASP_ShortStructureBeforeLast", Spoil::short_structure_before_last,
       {"stage 1", "caldir2/CONTCAR", "holds 1 whole atom row of its 2 atoms"}, 0,
       [] { return run_spoiled(1, kSpoilContcar, false, "1 1 1 short structure=CONTCAR\n"); }},
      // A whole structure of fewer atoms than the member's (its count line lowered with them).
      {"Parallel_VASP_FewerAtomsBeforeLast", Spoil::fewer_atoms_before_last,
       {"stage 1", "caldir2/CONTCAR", "counts the atoms '1' where the member has '2'"}, 0,
       [] { return run_spoiled(1, kSpoilContcar, false, "1 1 1 fewer-atoms structure=CONTCAR\n"); }},
  };
}

}  // namespace stage_roads
