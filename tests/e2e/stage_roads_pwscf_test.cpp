// The pwscf road's rows of the stage-roads table (stage_roads.h): PWscf with
// its stand-in (tests/fakes/fake_pwscf.py), serial and split, MgO, three
// members of which member 2 is spoiled. On the serial road the stages name
// themselves in their templates (title = 'stage<k>'), and go.sh counts the
// members by their first stages; on the split road each member's job runs
// pw.x once on the whole input the program wrote for it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/stage_roads.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::stand_in;

namespace stage_roads {

namespace {

const std::string kFakePw = stand_in("fake_pwscf.py");

const char* const kMgO =
    "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
    "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n"
    "Kgrid = 0.12 0.06\nICode = 4\n";

std::string pw_template(int k) {
  return "&CONTROL\n  calculation = 'vc-relax'\n  title = 'stage" + std::to_string(k) +
         "'\n/\n&SYSTEM\n  ibrav = 0, nat = 4, ntyp = 2\n/\n&ELECTRONS\n/\n&IONS\n/\n&CELL\n/\n"
         "ATOMIC_SPECIES\nMg 24.305 Mg.UPF\nO 15.999 O.UPF\n";
}

// Spoils an out.pw in place as pw.x stopped while writing it would leave it:
// "cut" ends the file halfway through atom row 2 of its final coordinates,
// "nan" writes nan for that row's first coordinate (the rest stands),
// "short" leaves out the last atom row (every line whole), "other-counts"
// relabels the first O row Mg (as many atoms, 3 Mg 1 O for 2 Mg 2 O).
const char* const kSpoilPw =
    "import sys\n"
    "how, name = sys.argv[1], sys.argv[2]\n"
    "lines = open(name).read().split('\\n')\n"
    "begin = next(i for i, l in enumerate(lines) if 'Begin final coordinates' in l)\n"
    "pos = next(i for i in range(begin, len(lines)) if 'ATOMIC_POSITIONS' in lines[i])\n"
    "row = pos + 2\n"
    "if how == 'cut':\n"
    "    open(name, 'w').write('\\n'.join(lines[:row] + [lines[row][:len(lines[row]) // 2]]))\n"
    "elif how == 'short':\n"
    "    last = pos + 1\n"
    "    while len(lines[last + 1].split()) >= 4:\n"
    "        last += 1\n"
    "    open(name, 'w').write('\\n'.join(lines[:last] + lines[last + 1:]))\n"
    "elif how == 'other-counts':\n"
    "    k = next(i for i in range(pos + 1, len(lines)) if lines[i].split()[:1] == ['O'])\n"
    "    lines[k] = lines[k].replace('O', 'Mg', 1)\n"
    "    open(name, 'w').write('\\n'.join(lines))\n"
    "else:\n"
    "    w = lines[row].split()\n"
    "    lines[row] = ' '.join([w[0], 'nan'] + w[2:])\n"
    "    open(name, 'w').write('\\n'.join(lines))\n";

// What a run of a row recorded and said of member 2.
Outcome pwscf_outcome(const testing_support::RunResult& r, const testing_support::TempDir& dir) {
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  const auto e = testing_support::numbers_after(dir.read("results/struct.dat"), "Energy=");
  o.spoiled_failed = e.size() == 3 && e[1] == 610612509.0;
  o.others_recorded = e.size() == 3 && e[0] != 610612509.0 && e[2] != 610612509.0;
  for (const auto& l : testing_support::lines_of(r.out))
    if (l.find("NOTICE: generation 1, member 2:") != std::string::npos) o.notices.push_back(l);
  return o;
}

// The serial road with `stages` stages; member 2's stage `at` is spoiled:
// `how` "nothing" (its job exits 1 before pw.x starts), "cut" or "nan"
// (kSpoilPw, after pw.x wrote out.pw).
Outcome pwscf_serial(int stages, int at, const std::string& how) {
  testing_support::TempDir dir;
  for (int k = 1; k <= stages; ++k) dir.write("pw_input_" + std::to_string(k), pw_template(k));
  dir.write("spoil_pw.py", kSpoilPw);
  const std::string k = std::to_string(at);
  dir.write("go.sh",
            "stage=$(sed -n \"s/.*title = 'stage\\([0-9]\\)'.*/\\1/p\" pw_input)\n"
            "[ \"$stage\" = 1 ] && echo x >> members\n"
            "m=$(wc -l < members)\n"
            "if [ \"$m\" = 2 ] && [ \"$stage\" = " + k + " ]; then\n" +
                (how == "nothing" ? "  exit 1\nfi\n" + kFakePw + "\n"
                                  : "  " + kFakePw + " && /usr/bin/python3 spoil_pw.py " + how + " out.pw\n  exit 0\nfi\n" +
                                        kFakePw + "\n"));
  dir.write("input.dat", std::string(kMgO) + "NumberOfLocalOptim = " + std::to_string(stages) + "\nCommand = sh go.sh\n");
  return pwscf_outcome(testing_support::run_veltris_seeded(dir.path(), 11), dir);
}

// The split road: the first start writes each member's whole input, the jobs
// run pw.x on it, the second start collects; member 2's job leaves `how`:
// "nothing" (pw.x exited 1 before it started: the redirect left out.pw_2
// empty) or "cut" (out.pw_2 cut in its final coordinates).
Outcome pwscf_split(const std::string& how) {
  testing_support::TempDir dir;
  dir.write("pw_input_1", pw_template(1));
  dir.write("spoil_pw.py", kSpoilPw);
  dir.write("input.dat", std::string(kMgO) + "NumberOfLocalOptim = 1\nSplit = T\nCommand = true\n");
  const auto first = testing_support::run_veltris_seeded(dir.path(), 11);
  if (first.status != 0) return Outcome{.status = first.status, .out = first.out};
  std::string jobs;
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    jobs += "rm -rf j && mkdir j && cp pwscf.in_" + n + " j/pw_input\n";
    if (i == 2 && how == "nothing")
      jobs += ": > out.pw_2\n";
    else
      jobs += "(cd j && " + kFakePw + ") && cp j/out.pw out.pw_" + n + "\n";
  }
  if (how == "cut") jobs += "/usr/bin/python3 spoil_pw.py cut out.pw_2\n";
  dir.write("jobs.sh", jobs + "rm -rf j\n");
  const auto ran = testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
  if (ran.status != 0) return Outcome{.status = ran.status, .out = ran.out};
  return pwscf_outcome(testing_support::run_veltris_seeded(dir.path(), 11), dir);
}

}  // namespace

std::vector<Row> pwscf_rows() {
  return {
      {"Serial_PWscf_LastStageWritesNothing", Spoil::last_stage_writes_nothing, {"stage 2", "out.pw"}, 0,
       [] { return pwscf_serial(2, 2, "nothing"); }},
      {"Serial_PWscf_CutStructureBeforeLast", Spoil::cut_structure_before_last, {"stage 1", "out.pw"}, 0,
       [] { return pwscf_serial(2, 1, "cut"); }},
      // Three stages, the middle one cut: stage 3 is not handed stage 2's input.
      {"Serial_PWscf_ThreeStagesCutStructureInStage2", Spoil::cut_structure_before_last, {"stage 2", "out.pw"}, 0,
       [] { return pwscf_serial(3, 2, "cut"); }},
      // nan where a coordinate stands is no structure to go on from either.
      {"Serial_PWscf_NanStructureBeforeLast", Spoil::cut_structure_before_last, {"stage 1", "out.pw", "nan"}, 0,
       [] { return pwscf_serial(2, 1, "nan"); }},
      {"Serial_PWscf_ShortStructureBeforeLast", Spoil::short_structure_before_last, {"stage 1", "out.pw"}, 0,
       [] { return pwscf_serial(2, 1, "short"); }},
      // As many atoms as the member's, of other counts per species: the one
      // rule of a carried structure's atoms, in its words.
      {"Serial_PWscf_OtherCountsBeforeLast", Spoil::other_counts_before_last,
       {"out.pw of stage 1, which stage 2 would go on from, counts the atoms '3 1' where the member has '2 2' (Mg O)"},
       0, [] { return pwscf_serial(2, 1, "other-counts"); }},
      {"Split_PWscf_LastStageWritesNothing", Spoil::last_stage_writes_nothing, {"out.pw_2"}, 0,
       [] { return pwscf_split("nothing"); }},
      {"Split_PWscf_CutStructureBeforeLast", Spoil::cut_structure_before_last, {"out.pw_2"}, 0,
       [] { return pwscf_split("cut"); }},
  };
}

}  // namespace stage_roads
