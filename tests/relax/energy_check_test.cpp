// Energies that cannot be results (a diverged run printing -1e300, nan, or a
// magnitude of 1e6 per atom or more) fail their member like a crashed run,
// with a notice naming the member, whatever the code; and every result file
// holds energies per atom, in the code's own unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <regex>

#include "base/energycheck.h"
#include "base/runlog.h"
#include "population/ranking.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;
using testing_support::stand_in;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {


// The command of a run whose code printed `value` in place of its energy.
std::string spoiled(const std::string& good, const std::string& file, const std::string& tag, int field,
                    const std::string& value) {
  return good + "; " + stand_in("spoil_energy.py") + " " + file + " " + sh_quote(tag) + " " + std::to_string(field) +
         " " + sh_quote(value);
}

struct CodeCase {
  const char* name;
  int icode;
  std::string good;
  std::string file, tag;  // where the code prints its energy
  int field;
  std::function<void()> setup;  // run record, members and stage files
};

void silicon(int icode, const std::string& command, int atoms) {
  set_run(icode, command, 2, {"Si"}, {14}, {atoms});
  if (atoms == 8) {
    for (int i = 0; i < 2; ++i) set_member(i, cubic(5.43 + 0.1 * i), {8}, diamond(0.04, 5 + i));
  } else {
    const std::vector<base::Vec3> tetra = {{0.40, 0.40, 0.40}, {0.60, 0.60, 0.40}, {0.60, 0.40, 0.60}, {0.40, 0.61, 0.60}};
    for (int i = 0; i < 2; ++i) set_member(i, cubic(12.0 + i), {4}, tetra);
  }
}

void silicon_oxide(int icode, const std::string& command) {
  set_run(icode, command, 2, {"Si", "O"}, {14, 8}, {1, 1});
  inputmodule::t_input_paras.vacancy = {10, 10, 10};
  for (int i = 0; i < 2; ++i) set_member(i, cubic(8.0), {1, 1}, {{0.45, 0.5, 0.5}, {0.6, 0.5, 0.5}});
}

std::vector<CodeCase> code_cases() {
  const std::string pwfix = kFixtures + "/pwscf/out.pw";
  return {
      {"LAMMPS", code_lammps, "lmp -in in.relax -screen none", "log.lammps", "Enthalpy =", 3,
       [] { fs::copy_file(kFixtures + "/lammps/in.relax", "in.relax"); }},
      {"VASP", code_vasp, stand_in("fake_vasp.py"), "OUTCAR", "enthalpy is", 5,
       [] { std::ofstream("INCAR_1") << "FAKE = ok\n"; }},
      {"GULP", code_gulp, stand_in("fake_gulp.py"), "gulpopt", "totalenergy", 2,
       [] { std::ofstream("ginput_1") << "species\nSi core 0.0\ndump gulpopt\n"; }},
      {"Gaussian", code_gaussian, stand_in("fake_gaussian.py"), "gsoutput", "SCF Done", 5,
       [] {
         inputmodule::t_input_paras.vacancy = {10.0, 10.0, 10.0};
         std::ofstream("gsinput_1") << "%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n";
         std::ofstream("gen_1") << "\n";
       }},
      {"SIESTA", code_siesta, stand_in("fake_siesta.py"), "siesta.out", "Total =", 4,
       [] { std::ofstream("sinput_1") << "MD.TypeOfRun CG\n"; }},
      {"CASTEP", code_castep, stand_in("fake_castep.py"), "castep.castep", "with enthalpy", 7,
       [] {
         std::ofstream("cinput_1") << "kpoints_mp_spacing 0.07\n";
         std::ofstream("castep.param_1") << "task : geometryoptimization\n";
       }},
      {"DFTB+", code_dftbplus, stand_in("fake_dftb.py"), "detailed.out", "Total energy:", 5,
       [] {
         std::ofstream("dftb_in_1.hsd") << "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nHamiltonian = DFTB {\n"
                                           "####\n}\n#####\n";
       }},
      {"PWscf", code_pwscf, "cp " + sh_quote(pwfix) + " out.pw", "out.pw", "!    total energy", 5,
       [] { std::ofstream("pw_input_1") << "&CONTROL\n/\n"; }},
      {"CP2K", code_cp2k,
       "printf ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.003\\n PROGRAM ENDED AT now\\n' > out.cp2k; "
       "printf '2\\nf\\n Si 1 1 1\\n O 3 1 1\\n' > cp2k-pos-1.xyz",
       "out.cp2k", "ENERGY|", 9,
       [] {
         inputmodule::t_input_paras.cluster = true;
         std::ofstream("cp2k.inp_1") << "&FORCE_EVAL\n########\n&END MOTION\n";
       }},
  };
}

void prepare(const CodeCase& c, const std::string& command) {
  if (c.icode == code_lammps || c.icode == code_vasp || c.icode == code_gulp)
    silicon(c.icode, command, 8);
  else if (c.icode == code_gaussian)
    silicon(c.icode, command, 4);
  else
    silicon_oxide(c.icode, command);
  fs::create_directory("results");
  install_scripts();
  c.setup();
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
}

// A test name for the code of a parameter.
std::string code_param_name(const ::testing::TestParamInfo<int>& info) {
  std::string n = code_cases()[static_cast<size_t>(info.param)].name;
  if (n == "DFTB+") n = "DFTB";
  return n;
}

// Runs two members of one generation: the first with `first_command`, the
// second with the code's good run; reads them back and returns what was
// printed. The caller's temporary directory holds the run.
std::string run_spoiled_and_good(const CodeCase& c, const std::string& first_command,
                                 const std::function<void()>& adjust = {}) {
  prepare(c, first_command);
  if (adjust) adjust();
  testing::internal::CaptureStdout();
  writefiles(1, 1, c.icode);
  inputmodule::t_input_paras.command = c.good;
  writefiles(1, 2, c.icode);
  readoptdata(1, c.icode);
  const std::string out = testing::internal::GetCapturedStdout();
  runlog::close();
  return out;
}

}  // namespace

// Member 1's code prints a value that cannot be an energy, member 2's a good
// one. Member 1 is recorded with the failure value (in pso_opt_1 too), ranks
// last, and the notice on standard output and in the log names it. One test
// per code; nan as well where the code's value passes through a reader of its own.
class NonPhysicalEnergy : public ::testing::TestWithParam<int> {};

TEST_P(NonPhysicalEnergy, FailsTheMemberWithANoticeNamingIt) {
  const auto cases = code_cases();
  const CodeCase& c = cases[static_cast<size_t>(GetParam())];
  std::vector<std::string> values = {"-1e300"};
  if (c.icode == code_lammps || c.icode == code_pwscf || c.icode == code_gaussian || c.icode == code_dftbplus ||
      c.icode == code_gulp)
    values.push_back("nan");
  if (c.icode == code_dftbplus) values.push_back("-inf");
  // The failure value per atom of its two atoms, a total that reads as an
  // energy: not physical, said as any other such value.
  const std::string failure_per_atom = "1221225018";
  if (c.icode == code_dftbplus) values.push_back(failure_per_atom);
  for (const auto& value : values) {
    SCOPED_TRACE(std::string(c.name) + " " + value);
    testing_support::TempDir dir;
    const std::string out = run_spoiled_and_good(c, spoiled(c.good, c.file, c.tag, c.field, value));
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    EXPECT_EQ(slurp("results/pso_opt_1").rfind("610612509\n", 0), 0u) << "the file records the failure";
    const std::string notice = " NOTICE: generation 1, member 1: ";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    // A finite value beyond the bound is not physical; nan and inf are no
    // finite number, refused where the reader takes the energy line.
    const bool finite = value == "-1e300" || value == failure_per_atom;
    const std::string said = finite ? " is not physical; it counts as a failed run (610612509)"
                                    : "\"" + value + "\" is not a finite number";
    if (value == failure_per_atom) {
      EXPECT_NE(out.find("energy 610612509 per atom"), std::string::npos) << out;
    }
    EXPECT_NE(out.find(said), std::string::npos) << out;
    // The file the energy was read from is named, and its line.
    if (c.icode == code_gulp) {
      EXPECT_NE(out.find(" gulpopt, line "), std::string::npos) << out;
    }
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    std::vector<double> sorted, values_in_order;
    energy_fitness_and_fingerprints(sorted, values_in_order);
    EXPECT_GT(values_in_order[0], values_in_order[1]) << "the failed member ranks behind the good one";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCode, NonPhysicalEnergy, ::testing::Range(0, 9),
                         code_param_name);

// A run that its code stopped has total energies in its output, but no
// relaxed structure: PWscf's own error (a vc-relax whose cell grew past the
// room of its basis), or a relaxation stopped at its step limit, which PWscf
// and CP2K close as one that converged. The member fails, and the notice
// names it, the cause and what to change; the other member records.
TEST(StoppedRuns, FailTheMemberWithANoticeNamingTheCause) {
  const auto cases = code_cases();
  struct Case {
    size_t code;
    std::string command;
    double good;  // member 2's energy per atom
    std::string notice;
  } stopped[] = {
      {7, "cp " + sh_quote(kFixtures + "/pwscf/out_stopped_on_error.pw") + " out.pw", -31.5 / 2,
       "PWscf stopped with \"Error in routine scale_h (1): Not enough space allocated for radial FFT: try "
       "restarting with a larger cell_factor.\" in out.pw (pwscf.py)"},
      {7, "cp " + sh_quote(kFixtures + "/pwscf/out_steps_exhausted.pw") + " out.pw", -31.5 / 2,
       "out.pw says \"The maximum number of steps has been reached.\": PWscf stopped before it converged; "
       "raise nstep in &CONTROL of the pw.x input (pw_input_<k>) (pwscf.py)"},
      {7, "cp " + sh_quote(kFixtures + "/pwscf/out_final_scf_never_ran.pw") + " out.pw", -31.5 / 2,
       "out.pw says \"Final scf calculation at the relaxed structure.\" but no total energy follows: PWscf ran "
       "out of steps before its final scf; raise nstep in &CONTROL of the pw.x input (pw_input_<k>) (pwscf.py)"},
      {8,
       "cp " + sh_quote(kFixtures + "/cp2k/out_steps_exhausted.cp2k") + " out.cp2k; "
       "printf '2\\nf\\n Si 1 1 1\\n O 3 1 1\\n' > cp2k-pos-1.xyz",
       -0.003 * 27.2113845 / 2,
       "out.cp2k says \"*** MAXIMUM NUMBER OF OPTIMIZATION STEPS REACHED ***\": CP2K stopped before it converged; "
       "raise MAX_ITER of &GEO_OPT (&CELL_OPT) in the CP2K input (cp2k.inp_<k>) (cp2k.py)"},
  };
  for (const auto& s : stopped) {
    const CodeCase& c = cases[s.code];
    SCOPED_TRACE(std::string(c.name) + ": " + s.command);
    testing_support::TempDir dir;
    const std::string out = run_spoiled_and_good(c, s.command);
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_NEAR(P[1].energy, s.good, 1e-12);
    EXPECT_EQ(slurp("results/pso_opt_1").rfind("610612509\n", 0), 0u) << "the file records the failure";
    const std::string notice =
        " NOTICE: generation 1, member 1: " + s.notice + "; it counts as a failed run (610612509)\n";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
  }
}

// A VASP run stopped while it wrote CONTCAR (at MaxTime, on a full disk) left
// a relaxed energy beside a CONTCAR that holds no whole structure: cut to half
// its bytes or to half its lines (both inside the atom rows here). The
// member fails with one notice naming CONTCAR, and its block repeats the
// starting structure, never a made-up row or the start beside the energy;
// the other member records.
//
// Cut inside the last number of the last atom row (the row without its last
// 17 characters and its line end) the row still reads as three numbers; the
// rewrite that drops a "Selective" line after each stage keeps it without a
// line end, so it is judged as cut. A CONTCAR cut at a line end reads as a
// whole file: the notice says what was seen (too few atom rows), not that the
// run was cut; one with a value that is not a number is named as that.
TEST(StoppedRuns, AVaspRunWhoseContcarIsCutFailsWithANoticeNamingIt) {
  const auto cases = code_cases();
  const CodeCase& c = cases[1];
  ASSERT_STREQ(c.name, "VASP");
  const std::string cut_bytes = "t = open('CONTCAR').read(); open('CONTCAR', 'w').write(t[:len(t) // 2])";
  const std::string cut_lines =
      "t = open('CONTCAR').readlines(); open('CONTCAR', 'w').write(''.join(t[:len(t) // 2]))";
  // Lines 8 to 15 are the eight atom rows of the stand-in's CONTCAR.
  const std::string cut_in_number =
      "t = open('CONTCAR').readlines(); open('CONTCAR', 'w').write(''.join(t[:14]) + t[14][:-18])";
  const std::string not_a_number =
      "t = open('CONTCAR').readlines(); t[14] = ' 0.5 0.5 nan\\n'; open('CONTCAR', 'w').write(''.join(t))";
  const std::string lost =
      ": the run stopped while writing it, so its relaxed structure is lost";
  const struct {
    std::string script;
    std::string why;
  } cuts[] = {{cut_bytes, "holds 5 whole atom rows of its 8 atoms" + lost},
              // whole lines: what was seen, not that the run was cut
              {cut_lines, "holds 5 whole atom rows of its 8 atoms: the run wrote no usable relaxed structure"},
              {cut_in_number, "holds 7 whole atom rows of its 8 atoms" + lost},
              {not_a_number,
               ", line 15 (atom 8): \"nan\" is not a finite number: the run wrote no usable relaxed structure"}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.script);
    testing_support::TempDir dir;
    const std::string out = run_spoiled_and_good(c, c.good + "; /usr/bin/python3 -c \"" + cut.script + "\"");
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    const std::string opt = slurp("results/pso_opt_1"), ini = slurp("results/pso_ini_1");
    ASSERT_EQ(opt.rfind("610612509\n", 0), 0u) << opt;
    EXPECT_EQ(opt.substr(10, 200), ini.substr(0, 200)) << "the block repeats the start";
    // a row is named after the file ("CONTCAR, line 15 ...")
    const std::string notice = std::string(" NOTICE: generation 1, member 1: CONTCAR") + (cut.why[0] == ',' ? "" : " ") + cut.why +
                               " (contcar.py); it counts as a failed run (610612509)\n";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
  }
}

// A VASP job that left neither OUTCAR nor CONTCAR (it failed at once, or was
// ended at MaxTime before VASP wrote anything) fails its member with a notice
// naming the missing files and why; the other member records.
TEST(StoppedRuns, AVaspRunThatLeftNoOutputFailsWithANoticeNamingTheMissingFiles) {
  const auto cases = code_cases();
  const CodeCase& c = cases[1];
  ASSERT_STREQ(c.name, "VASP");
  const struct {
    std::string command;
    int max_time;
    std::string why;
  } runs[] = {
      {"exit 1", 600, "OUTCAR and CONTCAR are missing after stage 1: the run ended with exit status 1 without writing them"},
      {c.good + "; rm CONTCAR", 600, "CONTCAR is missing after stage 1: the run ended with exit status 0 without writing it"},
      {"sleep 600", 1,
       "OUTCAR and CONTCAR are missing after stage 1: the run was ended at the time limit, MaxTime = 1 s, before "
       "writing them"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.command);
    testing_support::TempDir dir;
    prepare(c, r.command);
    inputmodule::t_input_paras.max_time = r.max_time;
    testing::internal::CaptureStdout();
    writefiles(1, 1, c.icode);
    inputmodule::t_input_paras.command = c.good;
    inputmodule::t_input_paras.max_time = 600;  // ample for the good run on a busy machine
    writefiles(1, 2, c.icode);
    readoptdata(1, c.icode);
    const std::string out = testing::internal::GetCapturedStdout();
    runlog::close();
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    const std::string notice =
        " NOTICE: generation 1, member 1: " + r.why + "; it counts as a failed run (610612509)\n";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
  }
}

// Whatever the code, a run that left none of the files its reader takes, or
// one of them that is there but cannot be read, fails that member alone: one
// NOTICE names the files and how the Command ended (its exit status, the
// signal that ended it), or the file and the reason it cannot be read, and
// nothing reads them; the next member runs and records.
class UnusableOutput : public ::testing::TestWithParam<int> {};

TEST_P(UnusableOutput, FailsTheMemberAloneWithANoticeNamingTheFiles) {
  const auto cases = code_cases();
  const CodeCase& c = cases[static_cast<size_t>(GetParam())];
  // What the code's reader takes of its run.
  const std::map<int, std::vector<std::string>> outputs = {
      {code_vasp, {"OUTCAR", "CONTCAR"}},          {code_siesta, {"siesta.out", "siesta.STRUCT_OUT"}},
      {code_gulp, {"gulpopt"}},                    {code_pwscf, {"out.pw"}},
      {code_castep, {"castep.castep", "castep-out.cell"}}, {code_cp2k, {"out.cp2k", "cp2k-pos-1.xyz"}},
      {code_gaussian, {"gsoutput"}},               {code_dftbplus, {"detailed.out", "geom.out.gen"}},
      {code_lammps, {"log.lammps", "relax.lammpstrj"}}};
  const auto& files = outputs.at(c.icode);
  const std::string all = files.size() > 1 ? files[0] + " and " + files[1] + " are" : files[0] + " is";
  const std::string them = files.size() > 1 ? "them" : "it";
  struct Run {
    std::string command;
    std::string why;
    std::string left = {};  // what stands in place of an output, as the line that clears it says
  };
  std::vector<Run> runs = {
      {"exit 1", all + " missing after stage 1: the run ended with exit status 1 without writing " + them},
      {"true", all + " missing after stage 1: the run ended with exit status 0 without writing " + them},
      {"kill -9 $$", all + " missing after stage 1: the run was ended by signal 9 (SIGKILL) before writing " + them},
      {c.good + "; rm -f " + files.back() + "; mkfifo " + files.back(),
       "cannot read " + files.back() + ": it is a FIFO (named pipe), not a regular file",
       files.back() + ", left by generation 1, member 1's stage 1, is a FIFO (named pipe), not a regular file"},
  };
  // A directory stands for any reason (the tests run as root, who reads any
  // file); a file without read permission is shown end to end. It holds a
  // file, so that nothing but removing it whole clears it for the next member.
  for (const auto& f : files)
    runs.push_back({c.good + "; rm -f " + f + "; mkdir " + f + "; touch " + f + "/left",
                    "cannot read " + f + ": Is a directory",
                    f + ", left by generation 1, member 1's stage 1, is a directory"});
  // A run that wrote one of two outputs is named like one that wrote none.
  if (files.size() > 1)
    for (const auto& f : files)
      runs.push_back({c.good + "; rm -f " + f,
                      f + " is missing after stage 1: the run ended with exit status 0 without writing it"});
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(c.name) + ": " + r.command);
    testing_support::TempDir dir;
    const std::string out = run_spoiled_and_good(c, r.command);
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    EXPECT_EQ(slurp("results/pso_opt_1").rfind("610612509\n", 0), 0u) << "the file records the failure";
    const std::string notice =
        " NOTICE: generation 1, member 1: " + r.why + "; it counts as a failed run (610612509)\n";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    // What stood in place of an output is gone before the next member ran, and said so.
    if (!r.left.empty()) {
      EXPECT_NE(out.find("      " + r.left + ": removed before the next member\n"), std::string::npos) << out;
    }
    for (const auto& f : files) EXPECT_FALSE(fs::is_directory(f)) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCode, UnusableOutput, ::testing::Range(0, 9),
                         code_param_name);

// Of a relaxation in two stages the first must leave what the second starts
// from (the structure the code printed); its log is read by nothing. A first
// stage without its log goes on and records; one without its structure fails
// the member naming it. The codes whose runs leave both.
TEST(TwoStageOutputs, TheFirstStageMustLeaveTheStructureTheSecondStartsFrom) {
  const auto cases = code_cases();
  const struct {
    const char* code;
    std::string log, structure;
  } codes[] = {{"SIESTA", "siesta.out", "siesta.STRUCT_OUT"},
               {"CASTEP", "castep.castep", "castep-out.cell"},
               {"CP2K", "out.cp2k", "cp2k-pos-1.xyz"},
               {"DFTB+", "detailed.out", "geom.out.gen"}};
  for (const auto& k : codes) {
    const auto c = *std::find_if(cases.begin(), cases.end(), [&](const CodeCase& x) { return x.name == std::string(k.code); });
    // Stage templates of the second stage: those of the first.
    const auto two_stages = [] {
      inputmodule::t_input_paras.number_of_local_optim = 2;
      for (const auto& e : fs::directory_iterator("."))
        for (const char* t : {"sinput_1", "cinput_1", "castep.param_1", "cp2k.inp_1", "dftb_in_1.hsd"})
          if (e.path().filename() == t) {
            std::string two = t;
            two[two.find('1')] = '2';
            fs::copy_file(t, two, fs::copy_options::overwrite_existing);
          }
    };
    for (const auto& [gone, fails] : {std::pair{k.log, false}, std::pair{k.structure, true}}) {
      SCOPED_TRACE(std::string(k.code) + " without " + gone);
      testing_support::TempDir dir;
      const std::string first = "n=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $n > runs; " + c.good +
                                "; if [ $n -eq 1 ]; then rm -f " + gone + "; fi";
      const std::string out = run_spoiled_and_good(c, first, two_stages);
      const auto& P = structmodule::t_pstruct;
      EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
      if (!fails) {
        EXPECT_TRUE(base::physical_energy_per_atom(P[0].energy)) << P[0].energy << out;
        EXPECT_EQ(slurp("runs"), "2\n") << "both stages ran";
        EXPECT_EQ(count_of(out, "NOTICE"), 0) << out;
        continue;
      }
      EXPECT_EQ(P[0].energy, failure_value);
      EXPECT_EQ(slurp("runs"), "1\n") << "the second stage never ran";
      const std::string notice = " NOTICE: generation 1, member 1: " + gone +
                                 " is missing after stage 1: the run ended with exit status 0 without writing it; "
                                 "it counts as a failed run (610612509)\n";
      EXPECT_NE(out.find(notice), std::string::npos) << out;
      EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    }
  }
}

// A cell the code printed after a stage that the next stage's Kgrid spacing
// cannot make a grid of (a collapsed cell: ceil(1 / (c s)) divisions along the
// short vector c) fails that member alone, before the next stage runs on it:
// its record is the failure value with the structure handed to the code, one
// NOTICE names the file, the stage, the count and the spacing, and the next
// member runs and records.
TEST(PrintedCells, ACellNoGridFitsFailsTheMemberBeforeTheNextStage) {
  const auto cases = code_cases();
  const struct {
    const char* code;
    std::string spoil, why;
  } runs[] = {
      // The DFTB+ cell is the member's 8 A cube: a third row of 0.008 A gives ceil(1 / (0.008 * 0.06)) = 2084.
      {"DFTB+",
       "; /usr/bin/python3 -c \"t = open('geom.out.gen').readlines(); "
       "t[-1] = ' '.join(str(float(x) * 1e-3) for x in t[-1].split()) + '\\n'; "
       "open('geom.out.gen', 'w').write(''.join(t))\"",
       "geom.out.gen after stage 1 holds a cell that gives 2084 k-point divisions along reciprocal vector 3 for "
       "'Kgrid' value 2 = 0.06; no code can run more than 1000"},
      // PWscf's last cell, third row 0.001 Bohr = 5.2918e-4 A: ceil(1 / (5.2918e-4 * 0.06)) = 31496.
      {"PWscf",
       "; " + stand_in("spoil_energy.py") + " out.pw '0.000000000   0.000000000  10.000000000' 3 0.001000000",
       "out.pw after stage 1 holds a cell that gives 31496 k-point divisions along reciprocal vector 3 for "
       "'Kgrid' value 2 = 0.06; no code can run more than 1000"},
  };
  for (const auto& r : runs) {
    const auto c = *std::find_if(cases.begin(), cases.end(), [&](const CodeCase& x) { return x.name == std::string(r.code); });
    SCOPED_TRACE(r.code);
    testing_support::TempDir dir;
    const auto two_stages = [] {
      auto& p = inputmodule::t_input_paras;
      p.number_of_local_optim = 2;
      p.kgrid = {0.12, 0.06};
      for (const char* t : {"pw_input_1", "dftb_in_1.hsd"})
        if (fs::exists(t)) {
          std::string two = t;
          two[two.find('1')] = '2';
          fs::copy_file(t, two);
        }
    };
    const std::string out = run_spoiled_and_good(c, "echo run >> runs; " + c.good + r.spoil, two_stages);
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_EQ(P[0].lat_matrix, structmodule::t_gstruct[0].lat_matrix) << "the failed member keeps its start";
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    EXPECT_EQ(slurp("runs"), "run\n") << "the second stage never ran on the printed cell";
    const std::string notice =
        " NOTICE: generation 1, member 1: " + r.why + "; it counts as a failed run (610612509)\n";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    EXPECT_EQ(slurp("results/pso_opt_1").rfind("610612509\n", 0), 0u) << "the file records the failure";
  }
}

// A relaxed cell or position that no code can make (a diverged run printing
// -1.0E+300 where a number stands, which still reads as one) fails its member
// with a notice naming what is wrong and where the code printed it, whatever
// the code: the lattice of VASP's CONTCAR, a coordinate there, PWscf's last
// CELL_PARAMETERS, a scaled coordinate of a LAMMPS dump (judged as LAMMPS
// printed it, before its converter wraps it into the cell: 5000 fails as
// -1e300 does). The verdict is reached before the member's block is written:
// pso_opt_1 records the failure value and the structure handed to the code,
// as for any failed run, never the structure itself. The other member records.
TEST(UnphysicalStructures, ACellOrPositionNoCodeCanMakeFailsTheMember) {
  const auto cases = code_cases();
  const auto edit = [](const std::string& file, int line, int field, const std::string& value) {
    return "; /usr/bin/python3 -c \"t = open('" + file + "').readlines(); f = t[" + std::to_string(line) +
           "].split(); f[" + std::to_string(field) + "] = '" + value + "'; t[" + std::to_string(line) +
           "] = ' '.join(f) + '\\n'; open('" + file + "', 'w').write(''.join(t))\"";
  };
  const struct {
    size_t code;
    std::string spoil;
    std::string what;
  } spoiled_runs[] = {
      {0, edit("relax.lammpstrj", 9, 2, "-1.0E+300"),
       "the relaxed position of atom 1 in relax.lammpstrj (fractional coordinate -1e+300)"},
      {0, edit("relax.lammpstrj", 10, 4, "5000"),
       "the relaxed position of atom 2 in relax.lammpstrj (fractional coordinate 5000)"},
      {1, edit("CONTCAR", 3, 0, "-1.0E+300"), "the relaxed cell in CONTCAR (lattice vector 2 of length 1e+300)"},
      {1, edit("CONTCAR", 14, 2, "-1.0E+300"),
       "the relaxed position of atom 8 in CONTCAR (fractional coordinate -1e+300)"},
      {7, "; " + stand_in("spoil_energy.py") + " out.pw '  10.000000000   0.000000000   0.000000000' 1 -1.0E+300",
       "the relaxed cell in out.pw (lattice vector 1 of length"},
  };
  for (const auto& s : spoiled_runs) {
    const CodeCase& c = cases[s.code];
    SCOPED_TRACE(std::string(c.name) + s.spoil);
    testing_support::TempDir dir;
    const std::string out = run_spoiled_and_good(c, c.good + s.spoil);
    const auto& P = structmodule::t_pstruct;
    EXPECT_EQ(P[0].energy, failure_value);
    EXPECT_EQ(P[0].lat_matrix, structmodule::t_gstruct[0].lat_matrix) << "the failed member keeps its start";
    EXPECT_TRUE(base::physical_energy_per_atom(P[1].energy)) << P[1].energy;
    const std::string notice = " NOTICE: generation 1, member 1: " + s.what;
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(out.find(" is not physical; it counts as a failed run (610612509)\n"), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
    // The block says what every other record says, in the layout of the code.
    const std::string opt = slurp("results/pso_opt_1");
    EXPECT_EQ(opt.substr(0, opt.find('\n')), "610612509") << opt;
    std::istringstream lines(opt);
    for (std::string l; std::getline(lines, l);) EXPECT_LT(l.size(), 100u) << l;
    if (c.icode != code_pwscf) {
      EXPECT_EQ(opt.substr(10, 200), slurp("results/pso_ini_1").substr(0, 200)) << "the start";
    }
  }
}

// The bounds pass every kind of cell a search makes or a code returns, and
// fail only what no code can make.
TEST(UnphysicalStructures, BoundsPassSolidsFilmsMoleculesAndClustersInABox) {
  const std::vector<base::Vec3> one = {{0.0, 0.0, 0.0}};
  const std::vector<base::Vec3> two = {{0.1, 0.2, 0.3}, {-0.4, 1.3, 0.9}};
  const base::Mat3 hex{{{2.46, 0, 0}, {-1.23, 2.1304, 0}, {0, 0, 30.0}}};  // graphene, 30 A of vacuum
  struct Case {
    const char* what;
    base::Mat3 lat;
    std::vector<base::Vec3> pos;
    std::optional<std::string> fault;  // "part: detail"
  } cases[] = {
      {"diamond Si", cubic(5.43), two, std::nullopt},
      {"a film with vacuum", hex, two, std::nullopt},
      {"one atom in a 60 A box (a cluster run)", cubic(60.0), one, std::nullopt},
      {"hydrogen at 500 GPa, 1.2 A^3 per atom", cubic(1.34), two, std::nullopt},
      {"Lennard-Jones reduced units, 0.8 sigma^3 per atom", cubic(1.17), two, std::nullopt},
      {"a molecule drifted two cells away", cubic(10.0), {{2.3, -1.7, 0.5}}, std::nullopt},
      {"a lattice row of -1e300", base::Mat3{{{5, 0, 0}, {-1e300, 5, 0}, {0, 0, 5}}}, two,
       "cell: lattice vector 2 of length 1e+300"},
      {"a lattice row of infinity", base::Mat3{{{5, 0, 0}, {0, 5, 0}, {0, 0, INFINITY}}}, two,
       "cell: a lattice component of inf"},
      {"a cell of 1e9 A^3 per atom", cubic(1000.0), one, "cell: a volume of 1e+09 per atom"},
      {"a flat cell", base::Mat3{{{5, 0, 0}, {0, 5, 0}, {5, 5, 0}}}, two, "cell: a volume of 0 per atom"},
      {"a coordinate of -1e300", cubic(5.0), {{0.1, 0.1, 0.1}, {0.2, -1e300, 0.2}},
       "position of atom 2: fractional coordinate -1e+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = base::structure_fault(c.lat, c.pos, static_cast<int>(c.pos.size()));
    ASSERT_EQ(f.has_value(), c.fault.has_value());
    if (f) {
      EXPECT_EQ(f->part + ": " + f->detail, *c.fault);
    }
  }
}

// Result files written elsewhere (an earlier program, a hand-edited file, a
// pick-up) are judged when read: the member fails with a notice naming it;
// the failure value itself fails silently; a good energy stays.
TEST(NonPhysicalEnergies, ResultFilesReadBackAreJudged) {
  testing_support::TempDir dir;
  set_run(code_lammps, "true", 5, {"Si"}, {14}, {8});
  for (int i = 0; i < 5; ++i) set_member(i, cubic(5.43), {8}, diamond());
  fs::create_directory("results");
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  const std::string block = relax::poscar_f20_text(" lammps", "1.0", cubic(5.43), {8}, "Direct", diamond(), 8);
  std::string ini, opt;
  for (const char* e : {"-1e300", "2.5e7", "610612509", "-4.3", "-1000000"}) {
    ini += block;
    opt += std::string(e) + "\n" + block;
  }
  std::ofstream(relax::pso_ini_file(1)) << ini;
  std::ofstream(relax::pso_opt_file(1)) << opt;
  testing::internal::CaptureStdout();
  readoptdata(1, code_lammps);
  const std::string out = testing::internal::GetCapturedStdout();
  runlog::close();
  const auto& P = structmodule::t_pstruct;
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(P[i].energy, failure_value) << "member " << i + 1;
  EXPECT_EQ(P[3].energy, -4.3);
  for (int m : {1, 2, 5}) {
    const std::string notice = " NOTICE: generation 1, member " + std::to_string(m) + ": ";
    EXPECT_NE(out.find(notice), std::string::npos) << out;
    EXPECT_NE(slurp("results/VELTRIS.log").find(notice), std::string::npos);
  }
  EXPECT_EQ(count_of(out, "NOTICE"), 3) << out;
}

// The last number matching `pattern` (its first group) in a file, or NaN.
double last_match(const std::string& file, const std::string& pattern) {
  const std::string text = slurp(file);
  const std::regex re(pattern);
  double v = std::nan("");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) v = std::stod((*it)[1]);
  return v;
}

// Every code's optimised block holds the energy per atom, so a resumed run
// reads what struct.dat and the ranking hold. PWscf prints the whole cell in
// Ry; the block holds Ry per atom. SIESTA's and Gaussian's stand-ins relax the
// member themselves, and their own totals in eV over the member's atoms are
// what the block must hold: SIESTA's as it logs it, Gaussian's from its last
// SCF energy, which the stand-in prints in hartree (its eV / 27.211).
TEST(EnergyUnits, ResultFilesHoldEnergiesPerAtom) {
  for (const auto& c : code_cases()) {
    if (c.icode != code_pwscf && c.icode != code_siesta && c.icode != code_cp2k && c.icode != code_gaussian)
      continue;  // the codes whose own output is a total
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    prepare(c, c.good);
    // The pair 1.2 A apart flies apart to no energy at all, where a total and
    // its share per atom agree: here it starts near the pair potential's minimum.
    if (c.icode == code_siesta)
      for (int i = 0; i < 2; ++i) set_member(i, cubic(8.0), {1, 1}, {{0.40, 0.5, 0.5}, {0.68, 0.5, 0.5}});
    writefiles(1, 1, c.icode);
    double own_total = std::nan("");
    if (c.icode == code_siesta) own_total = last_match("fake_energies.log", R"((\S+)\n)");
    if (c.icode == code_gaussian) own_total = last_match("gsoutput", R"(SCF Done:  E\(RB3LYP\) =\s+(\S+))");
    writefiles(1, 2, c.icode);
    readoptdata(1, c.icode);
    runlog::close();
    const auto lines = relax::read_lines("results/pso_opt_1");
    ASSERT_TRUE(lines && !lines->empty());
    const double recorded = std::stod((*lines)[0]);
    EXPECT_DOUBLE_EQ(recorded, structmodule::t_pstruct[0].energy) << "the file and the record agree";
    if (c.icode == code_pwscf) {
      EXPECT_DOUBLE_EQ(recorded, -31.5 / 2);
    }
    if (c.icode == code_cp2k) {
      EXPECT_NEAR(recorded, -0.003 * 27.2113845 / 2, 1e-12);
    }
    if (c.icode == code_siesta) {
      ASSERT_TRUE(std::isfinite(own_total));
      ASSERT_GT(std::fabs(own_total), 1e-3);
      EXPECT_NEAR(recorded, own_total / 2, 1e-6);  // an Si-O pair; siesta.out prints six decimals
    }
    if (c.icode == code_gaussian) {
      ASSERT_TRUE(std::isfinite(own_total));
      EXPECT_NEAR(recorded, own_total * 27.211 / 4, 1e-7);  // an Si4 cluster; nine decimals of hartree
    }
    // Read again (a pick-up), the record is the same.
    structmodule::t_pstruct[0].energy = 0.0;
    readoptdata(1, c.icode);
    EXPECT_DOUBLE_EQ(structmodule::t_pstruct[0].energy, recorded);
  }
}
