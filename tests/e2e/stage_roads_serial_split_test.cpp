// The serial and split road's rows of the stage-roads table (stage_roads.h):
// every code but PWscf, with the codes' set-up of the spoiled-output table
// (spoiled_codes.h). Serial: member 2's first of two stages leaves its
// structure output cut inside its last atom row, holding "nan" in its last
// atom row, short of that row, or of one atom fewer (LAMMPS runs one stage: no
// row). Split: member 2's job exits 1 before the code starts, its outputs
// left empty (as the collect asks of a job that died: "make the missing
// ones empty files").
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/spoiled_codes.h"
#include "e2e/stage_roads.h"
#include "relax/memberfiles.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace stage_roads {

namespace {

using spoiled_codes::Code;
using testing_support::sh_quote;
using testing_support::TempDir;

// What a run of three members recorded of member 2 and said of it.
Outcome outcome_of(const TempDir& dir, const testing_support::RunResult& r) {
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  const auto got = testing_support::numbers_after(dir.read("results/struct.dat"), "Energy=");
  if (got.size() == 3) {
    o.spoiled_failed = got[1] == 610612509.0;
    o.others_recorded = std::abs(got[0]) < 1e5 && std::abs(got[2]) < 1e5;
  }
  const auto notices = spoiled_codes::notices_by_member(r.out);
  if (const auto at = notices.find(2); at != notices.end()) o.notices = at->second;
  return o;
}

// Real programs a row runs must be there: a row without one fails.
bool installed(const Code& c, std::string& out) {
  const char* program = c.icode == 6 ? "cp2k" : c.icode == 9 ? "lmp" : nullptr;
  if (!program || std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0) return true;
  out = std::string(program) + " is not installed";
  return false;
}

// Member 2's first of two stages leaves its structure spoiled by
// spoil_output.py's `kind` ("cut", "nan", "short").
Outcome serial_spoiled_before_last(const Code& c, const std::string& kind) {
  Outcome o;
  if (!installed(c, o.out)) return o;
  TempDir dir;
  dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 2\nCommand = sh go.sh\n");
  for (const auto& [name, content] : c.files(2)) dir.write(name, content);
  const relax::MemberFiles& f = *relax::member_files(c.icode);
  std::string plan = "2 1 " + std::to_string(c.icode) + " " + kind + " " + spoiled_codes::plan_file(f, f.structure, f.structure);
  for (const char* name : relax::read_outputs(f))
    if (std::string(name) != f.structure) plan += " " + spoiled_codes::plan_file(f, name, name);
  dir.write("plan", plan + "\n");
  // The stage is read from the stage's input where it names it; Gaussian's
  // stage-1 gsinput names none, so its third run (member 2's stage 1) is
  // spoiled by count.
  const std::string spoil = spoiled_codes::kSpoil + "--plan plan ";
  dir.write("go.sh", c.stage_in ? c.run + "; " + spoil + "--stage-in " + c.stage_in + "\n"
                                : "n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n" + c.run +
                                      "\nif [ $n -eq 3 ]; then " + spoil + "--member 2; fi\n");
  o = outcome_of(dir, spoiled_codes::run_seeded(dir));
  // spoil_output.py counts the stages it saw in .spoil_runs, a member's
  // first stage opening its run: member 2's run is the second such.
  if (c.stage_in) {
    int member = 0;
    for (const auto& stage : testing_support::lines_of(dir.read(".spoil_runs"))) {
      if (stage == "1") ++member;
      else if (member == 2) o.later_stage_ran = true;
    }
  }
  return o;
}

Outcome split_last_writes_nothing(const Code& c) {
  TempDir dir;
  dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) +
                             "\nNumberOfLocalOptim = 1\nSplit = T\nCommand = true\n" + c.split_extra);
  for (const auto& [name, content] : spoiled_codes::split_files(c)) dir.write(name, content);
  const auto first = spoiled_codes::run_seeded(dir);
  if (first.status != 0) return Outcome{first.status, false, false, {}, first.out};
  std::string jobs;
  for (int m = 1; m <= 3; ++m) {
    if (m == 2) {
      // The job's wrapper opened its outputs and stopped before the code ran.
      for (const auto& out : relax::job_files(c.icode, m).outputs) jobs += ": > " + sh_quote(out) + "\n";
      continue;
    }
    jobs += "rm -rf j; mkdir j\n" + testing_support::with_i(c.split_job, m);
  }
  dir.write("jobs.sh", jobs + "rm -rf j\n");
  const auto ran = testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
  if (ran.status != 0) return Outcome{ran.status, false, false, {}, ran.out};
  return outcome_of(dir, spoiled_codes::run_seeded(dir));
}

}  // namespace

std::vector<Row> serial_split_rows() {
  std::vector<Row> rows;
  for (const Code& c : spoiled_codes::codes()) {
    if (c.icode == 4) continue;  // PWscf's rows are its own
    const relax::MemberFiles& f = *relax::member_files(c.icode);
    // Every NOTICE names the file and the stage that left it.
    const std::vector<std::string> named = {f.structure, "stage 1"};
    if (c.icode != 9)
      rows.push_back({std::string("Serial_") + c.name + "_CutStructureBeforeLast", Spoil::cut_structure_before_last,
                      named, 0, [&c] { return serial_spoiled_before_last(c, "cut"); }});
    // A structure whole in form that no stage may go on from: every code
    // names the file, the stage that left it and why, by the one judge of a
    // carried structure. Gaussian's later stages go on from its checkpoint,
    // not from the geometry its listing prints.
    if (c.icode != 9 && c.icode != 7) {
      rows.push_back({std::string("Serial_") + c.name + "_NanStructureBeforeLast", Spoil::nan_structure_before_last,
                      {f.structure, "stage 1", "nan", "finite number"}, 0,
                      [&c] { return serial_spoiled_before_last(c, "nan"); }});
      // Why, as the row where the last atom stood reads in the code's form:
      // rows that stop short, the lines after them (a gen file's origin), a
      // cell of fewer atoms, or no whole structure.
      const std::string short_why = c.icode == 1   ? "holds 3 whole atom rows of its 4 atoms"
                                    : c.icode == 8 ? "is no atom row"
                                    : c.icode == 5 || c.icode == 3 ? "counts the atoms"
                                                   : "holds no whole structure";
      rows.push_back({std::string("Serial_") + c.name + "_ShortStructureBeforeLast", Spoil::short_structure_before_last,
                      {f.structure, "stage 1", short_why}, 0,
                      [&c] { return serial_spoiled_before_last(c, "short"); }});
    }
    // A whole structure of one atom fewer than the member's: every code whose
    // later stage goes on from the structure it printed holds it to the one
    // rule of a carried structure's atoms, per species.
    if (c.icode != 9 && c.icode != 7)
      rows.push_back({std::string("Serial_") + c.name + "_FewerAtomsBeforeLast", Spoil::fewer_atoms_before_last,
                      {f.structure, "stage 1", "which stage 2 would go on from, counts the atoms"}, 0,
                      [&c] { return serial_spoiled_before_last(c, "fewer-atoms"); }});
    if (const auto* s = relax::member_files(c.icode, relax::MemberRoad::split))
      rows.push_back({std::string("Split_") + c.name + "_LastStageWritesNothing", Spoil::last_stage_writes_nothing,
                      {std::string(s->structure) + (s->job_mark) + "2", "after its job"}, 0,
                      [&c] { return split_last_writes_nothing(c); }});
  }
  return rows;
}

}  // namespace stage_roads
