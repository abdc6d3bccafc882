// The surface road's rows of the stage-roads table (stage_roads.h): a Si(001)
// search of two candidates and one generation with the VASP or DFTB+
// stand-in, whose surface_run.py runs two stages in each candidate's
// directory. Candidate Indv_2's job spoils one of its stages.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/stage_roads.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/si001_substrate.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace stage_roads {

namespace {

using testing_support::sh_quote;
using testing_support::stand_in;


// Cuts the structure file named inside its second atom row, as a code
// stopped while writing it leaves it.
const char* const kCutPy = R"(import sys
name = sys.argv[1]
lines = open(name).read().split('\n')
row = 3 if name.endswith('.gen') else [l.strip() for l in lines].index('Direct') + 2
open(name, 'w').write('\n'.join(lines[:row]) + '\n' + lines[row][:len(lines[row]) // 2])
)";

struct Code {
  const char* name;       // RELAX_CODE
  const char* fake;       // the stand-in in tests/fakes
  const char* structure;  // the relaxed structure a stage leaves
  int icode;              // the code's ICode, as spoil_output.py knows its form
};

Outcome run_row(const Code& code, Spoil spoil) {
  testing_support::TempDir dir;
  dir.write("substrate.py", testing_support::kSi001SubstratePy);
  dir.write("cut.py", kCutPy);
  Outcome o;
  const auto made = testing_support::run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 substrate.py 2>&1");
  if (made.status != 0) {
    o.out = made.out;
    return o;
  }
  testing_support::write_stand_in_stage_templates(dir);
  // Each job counts its stage in the candidate's directory.
  const std::string spoiled =
      spoil == Spoil::last_stage_writes_nothing
          ? "case \"$PWD:$n\" in */Indv_2:2) exit 1;; esac\n"
          : "";
  // Stage 1 of Indv_2 (stage 2 where the last is spoiled) spoiled after the
  // stand-in wrote its structure: cut inside a row, or, by spoil_output.py's
  // plan, nan in a row, short of the last or of other counts.
  const std::string kind = spoil == Spoil::nan_structure_before_last     ? "nan"
                           : spoil == Spoil::short_structure_before_last ? "short"
                           : spoil == Spoil::fewer_atoms_before_last     ? "fewer-atoms"
                           : spoil == Spoil::other_counts_before_last ||
                                     spoil == Spoil::other_counts_last
                               ? "other-counts"
                               : "";
  dir.write("plan", "1 1 " + std::to_string(code.icode) + " " + kind + " structure=" + code.structure + "\n");
  const std::string spoil_stage =
      spoil == Spoil::cut_structure_before_last
          ? std::string("/usr/bin/python3 ../../../cut.py ") + code.structure
          : stand_in("spoil_output.py") + " --plan ../../../plan --member 1";
  const char* const spoiled_stage = spoil == Spoil::other_counts_last ? "2" : "1";
  const std::string cut = spoil == Spoil::last_stage_writes_nothing
                              ? ""
                              : "case \"$PWD:$n\" in */Indv_2:" + std::string(spoiled_stage) + ") " +
                                    spoil_stage + ";; esac\n";
  dir.write("submit.sh", "n=$(( $(cat .n 2>/dev/null || echo 0) + 1 )); echo $n > .n\n" + spoiled +
                             stand_in(code.fake) + "\n" + cut);
  // Two species on the surface where a stage is to count them otherwise:
  // two carbon atoms over the silicon substrate.
  const bool carbon = spoil == Spoil::other_counts_before_last || spoil == Spoil::other_counts_last;
  if (carbon) testing_support::write_carbon_stage_files(dir);
  dir.write("input.dat", std::string("LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = ") + code.name +
                             "\nPOP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n@SURFACE_ATOMS\n" +
                             (carbon ? "C 2" : "Si 2") + "\n@END\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  o.status = r.status;
  o.out = r.out;
  for (const auto& l : testing_support::lines_of(r.out))
    if (l.find("NOTICE") != std::string::npos && l.find("/Indv_2") != std::string::npos) o.notices.push_back(l);
  // The stages Indv_2's job ran, as it counted them.
  if (spoil != Spoil::last_stage_writes_nothing)
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().filename() == ".n" && e.path().parent_path().filename() == "Indv_2") {
        int ran = 0;
        std::ifstream(e.path()) >> ran;
        o.later_stage_ran = o.later_stage_ran || ran > std::stoi(spoiled_stage);
      }
  const std::string log = dir.read("results/VELTRIS.log");
  std::smatch block;
  if (!std::regex_search(log, block, std::regex(R"(<Generation-1-opt>([\s\S]*?)</Generation-1-opt>)"))) return o;
  const std::string body = block[1];
  const std::regex member(R"(<Indv-(\d+)>[\s\S]*?Fitness\s+(\S+))");
  int others = 0, scored_others = 0;
  for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it) {
    const double fit = std::stod((*it)[2]);
    if ((*it)[1] == "2") {
      o.spoiled_failed = fit == 610612509.0;
    } else {
      ++others;
      scored_others += fit < 1e5 ? 1 : 0;
    }
  }
  o.others_recorded = others == 1 && scored_others == 1;
  return o;
}

}  // namespace

std::vector<Row> surface_rows() {
  const Code codes[] = {{"VASP", "fake_vasp.py", "CONTCAR", 1}, {"DFTB+", "fake_dftb.py", "geom.out.gen", 8}};
  std::vector<Row> rows;
  for (const Code& code : codes) {
    const std::string label = std::string("Surface_") + (code.name == std::string("DFTB+") ? "DFTB" : code.name);
    rows.push_back({label + "_LastStageWritesNothing", Spoil::last_stage_writes_nothing,
                    {"Indv_2", "stage 2", code.structure, "exit status 1"}, 0,
                    [code] { return run_row(code, Spoil::last_stage_writes_nothing); }});
    rows.push_back({label + "_CutStructureBeforeLast", Spoil::cut_structure_before_last,
                    {"Indv_2", "stage 1", code.structure, "ends inside a line"}, 0,
                    [code] { return run_row(code, Spoil::cut_structure_before_last); }});
    // Stage 2 never runs from a structure the judge of a carried one fails,
    // which names the file, the stage and why.
    rows.push_back({label + "_NanStructureBeforeLast", Spoil::nan_structure_before_last,
                    {"Indv_2", std::string(code.structure) + " of stage 1", "\"nan\" is not a finite number"}, 0,
                    [code] { return run_row(code, Spoil::nan_structure_before_last); }});
    rows.push_back({label + "_ShortStructureBeforeLast", Spoil::short_structure_before_last,
                    {"Indv_2", std::string(code.structure) + " of stage 1",
                     code.icode == 1 ? "whole atom rows of its" : "is no atom row"},
                    0, [code] { return run_row(code, Spoil::short_structure_before_last); }});
    rows.push_back({label + "_FewerAtomsBeforeLast", Spoil::fewer_atoms_before_last,
                    {"Indv_2", std::string(code.structure) + " of stage 1", "counts the atoms '15' where the member has '16'"}, 0,
                    [code] { return run_row(code, Spoil::fewer_atoms_before_last); }});
    // As many atoms as the stage was handed, other counts per species: no
    // stage goes on from it, and the candidate is not scored.
    rows.push_back({label + "_OtherCountsBeforeLast", Spoil::other_counts_before_last,
                    {"Indv_2", std::string(code.structure) + " of stage 1", "counts the atoms '3 13' where the member has '2 14'"}, 0,
                    [code] { return run_row(code, Spoil::other_counts_before_last); }});
    // So left by the last stage, it is not scored as the candidate's.
    rows.push_back({label + "_OtherCountsLast", Spoil::other_counts_last,
                    {"Indv_2", std::string(code.structure), "counts the atoms '3 13' where the member has '2 14'"},
                    0, [code] { return run_row(code, Spoil::other_counts_last); }});
  }
  return rows;
}

}  // namespace stage_roads
