// CP2K (ICode 6): a cluster member relaxed by the real cp2k (Lennard-Jones
// argon, FIST), and the stage rebuild from the trajectory with its faults.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/helperscript.h"
#include "base/textio.h"
#include "relax/codes.h"
#include "relax/cp2k_sections.h"
#include "relax/memberfiles.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/tempdir.h"

using namespace relax_test;
namespace fs = std::filesystem;
using base::operator-;

namespace {

base::Mat3 box(double a, double b, double c) { return base::Mat3{{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }

base::Vec3 cart(const struct_type& s, int a) {
  return {s.pos[a][0] * s.lat_matrix[0][0], s.pos[a][1] * s.lat_matrix[1][1], s.pos[a][2] * s.lat_matrix[2][2]};
}

void argon_run(const std::string& command, int pop, int stages) {
  set_run(code_cp2k, command, pop, {"Ar"}, {18}, {3});
  auto& p = inputmodule::t_input_paras;
  p.cluster = true;
  p.vacancy = {10, 10, 10};
  p.number_of_local_optim = stages;
  fs::copy_file(kFixtures + "/cp2k/lj_ar.inp", "cp2k.inp_1");
  fs::copy_file(kFixtures + "/cp2k/lj_ar.inp", "cp2k.inp_2");
  fs::create_directory("results");
  install_scripts();
}

// Runs `command` for two argon members of one stage, the first in a 12 A box
// and the second in a 13 A box (a fake Command tells them apart by its ABC
// line), and reads both back; what the run printed.
std::string two_argon_members(const std::string& command) {
  argon_run(command, 2, 1);
  set_member(0, box(12, 12, 12), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  set_member(1, box(13, 13, 13), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 2; ++i) writefiles(1, i, code_cp2k);
  readoptdata(1, code_cp2k);
  return testing::internal::GetCapturedStdout();
}

// Runs the Command for one argon member in a 12 A box and reads it back;
// what the run printed.
std::string one_argon_member() {
  set_member(0, box(12, 12, 12), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  testing::internal::CaptureStdout();
  writefiles(1, 1, code_cp2k);
  readoptdata(1, code_cp2k);
  return testing::internal::GetCapturedStdout();
}

// A trajectory of `frames` frames of the given Cartesian positions.
void trajectory(const std::vector<base::Vec3>& r, int frames) {
  std::string t;
  for (int f = 0; f < frames; ++f) {
    t += "       " + std::to_string(r.size()) + "\n i = " + std::to_string(f) + ", E = -0.001\n";
    for (const auto& v : r)
      t += " Ar " + std::to_string(v[0] + (frames - 1 - f)) + " " + std::to_string(v[1]) + " " +
           std::to_string(v[2]) + "\n";
  }
  std::ofstream("cp2k-pos-1.xyz") << t;
}

}  // namespace

// Three argon atoms relax to an equilateral triangle at the pair minimum
// 2^(1/6) sigma; cp2k shifts the potential to zero at the cut-off, so each
// atom's share of the energy is -epsilon - V(rc). Two stages: the second starts
// from the first one's last frame, re-boxed. The second stage's template is
// in the order of CP2K's own inputs, &GLOBAL first, with comments of '#'
// signs that are no marker: CP2K reads every section of it.
TEST(Cp2kRun, ArgonTriangleRelaxedWithRealCp2k) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  testing_support::TempDir dir;
  argon_run("OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k; echo run >> runs.log", 1, 2);
  {
    std::string t = slurp("cp2k.inp_2");
    const auto global = t.find("&GLOBAL"), motion = t.find("&MOTION");
    t = "####################\n# argon, Lennard-Jones\n####################\n" + t.substr(global, motion - global) +
        t.substr(0, global) + t.substr(motion);
    t.replace(t.find("  &SUBSYS\n"), 0, "  ####################\n");
    std::ofstream("cp2k.inp_2") << t;
  }
  set_member(0, box(24, 24, 24), {3}, {{0.40, 0.50, 0.50}, {0.56, 0.50, 0.50}, {0.48, 0.64, 0.50}});
  writefiles(1, 1, code_cp2k);
  readoptdata(1, code_cp2k);
  EXPECT_EQ(slurp("runs.log"), "run\nrun\n");
  const auto& o = structmodule::t_pstruct[0];
  const double sigma = 3.4, eps = 0.0104, rc = 8.0;
  const double s6 = std::pow(sigma / rc, 6);
  EXPECT_NEAR(o.energy, -eps - 4 * eps * (s6 * s6 - s6), 1e-6);
  ASSERT_EQ(o.natom, 3);
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      EXPECT_NEAR(base::length(cart(o, a) - cart(o, b)), std::pow(2.0, 1.0 / 6) * sigma, 1e-3);
  // The relaxed cluster comes back in a box of its extent plus the margins.
  for (int c = 0; c < 2; ++c) {
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < 3; ++a) {
      lo = std::min(lo, cart(o, a)[c]);
      hi = std::max(hi, cart(o, a)[c]);
    }
    EXPECT_NEAR(o.lat_matrix[c][c], hi - lo + 10.0, 1e-4);
  }
  EXPECT_NEAR(o.lat_matrix[2][2], 10.0, 1e-4) << "a planar cluster: no extent along z";
  // The trial member reads back as the structure handed to cp2k.
  EXPECT_NEAR(structmodule::t_gstruct[0].pos[1][0], 0.56, 1e-8);
  EXPECT_EQ(structmodule::t_gstruct[0].lat_matrix, box(24, 24, 24));
}

TEST(Cp2kRebuild, LastFrameReboxedWithTheMembersOwnComposition) {
  testing_support::TempDir dir;
  argon_run("true", 2, 2);
  // A member whose box edge is above 50 A keeps it: nothing is squeezed.
  set_member(0, box(60, 20, 20), {3}, {{0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  writecp2k(1);
  EXPECT_NE(slurp("cp2k.inp").find("      ABC   60.00000   20.00000   20.00000\n"), std::string::npos);
  EXPECT_NE(slurp("cp2k.inp").find("Ar   0.55000000   0.50000000   0.50000000\n"), std::string::npos);
  EXPECT_EQ(count_of(slurp("cp2k.inp"), "########"), 2);
  // The last of three frames, 3 A wide along x: edge 13, centred fractions.
  trajectory({{1.0, 2.0, 2.0}, {4.0, 2.0, 2.0}, {2.5, 4.0, 2.0}}, 3);
  ASSERT_TRUE(writecp2k2(2, 1));
  const std::string in = slurp("cp2k.inp");
  EXPECT_NE(in.find("      ABC   13.00000   12.00000   10.00000\n"), std::string::npos) << in;
  EXPECT_NE(in.find("Ar " + textio::fmt_f(0.5 - 1.5 / 13, 12, 8)), std::string::npos) << in;
  EXPECT_NE(in.find(" 0.50000000\n"), std::string::npos) << "no extent along z: one half, no division by zero";
  // No trajectory, a short one, or a frame of another atom count: no rebuild.
  for (const std::string& t : {std::string(), std::string("3\nx\n Ar 1 1 1\n"), std::string("2\nx\n Ar 1 1 1\n Ar 2 2 2\n")}) {
    relax::remove_files({"cp2k-pos-1.xyz"});
    if (!t.empty()) std::ofstream("cp2k-pos-1.xyz") << t;
    EXPECT_FALSE(writecp2k2(2, 1)) << t;
  }
  // The rebuild is made of the relaxed member's own atoms, whatever member 1 holds.
  set_member(1, box(20, 20, 20), {2}, {{0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}});
  std::ofstream("cp2k-pos-1.xyz") << "2\nx\n Ar 1 1 1\n Ar 4.8 1 1\n";
  ASSERT_TRUE(writecp2k2(1, 2));
  EXPECT_EQ(count_of(slurp("cp2k.inp.opt"), "\nAr "), 2);
}

// A last frame a later stage would go on from holds the member's atoms per
// species (2 Ar 2 Kr here), counted of the element its rows name in whatever
// order: as many atoms of other counts, in order or not, are not gone on
// from, said in the words of the one rule of a carried structure's atoms.
// Only a frame whose rows name an atom of no species of the member (which
// cannot be counted per species) is said by its total.
TEST(Cp2kRebuild, ALastFrameOfOtherCountsPerSpeciesIsNotGoneOnFrom) {
  testing_support::TempDir dir;
  argon_run("true", 1, 2);
  set_run(code_cp2k, "true", 1, {"Ar", "Kr"}, {18, 36}, {2, 2});
  auto& p = inputmodule::t_input_paras;
  p.cluster = true;
  p.vacancy = {10, 10, 10};
  p.number_of_local_optim = 2;
  set_member(0, box(20, 20, 20), {2, 2}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}, {0.5, 0.4, 0.5}});
  const std::string rule =
      "cp2k-pos-1.xyz of stage 1, which stage 2 would go on from, counts the atoms '3 1' where the member has '2 2' "
      "(Ar Kr)";
  struct Frame {
    const char* rows;
    std::string said;
  };
  for (const Frame& f : {Frame{" Ar 1 1 1\n Ar 4 1 1\n Ar 2 3 1\n Kr 2 1 3\n", rule},
                         Frame{" Kr 1 1 1\n Ar 4 1 1\n Ar 2 3 1\n Ar 2 1 3\n", rule},
                         Frame{" Ar 1 1 1\n Ar 4 1 1\n Xe 2 3 1\n", "holds 3 atoms where the member has 4"}}) {
    const std::string rows = f.rows;
    std::ofstream("cp2k-pos-1.xyz") << std::to_string(count_of(rows, "\n")) << "\nx\n" << rows;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writecp2k2(2, 1)) << rows;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(f.said), std::string::npos) << out;
  }
}

// A member that cannot run (an edge that is not a number) fails without the
// command being run and without waiting; a run that leaves no trajectory or
// no energy fails; the others keep their results.
TEST(Cp2kRebuild, MembersWithoutAResultFailAlone) {
  testing_support::TempDir dir;
  // The "cp2k" here writes the energy and a frame for member 1 only.
  std::ofstream("fake.sh") << "echo run >> runs.log\n"
                              "if grep -q '12.00000' cp2k.inp; then\n"
                              "  echo ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.003' > out.cp2k\n"
                              "  echo ' **** **** ******  **  PROGRAM ENDED AT  2026-12-13 04:00:00.000' >> out.cp2k\n"
                              "  printf '3\\nframe\\n Ar 1 1 1\\n Ar 4 1 1\\n Ar 2.5 3 1\\n' > cp2k-pos-1.xyz\n"
                              "fi\n";
  argon_run("sh fake.sh", 3, 1);
  set_member(0, box(12, 12, 12), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  set_member(1, box(NAN, 12, 12), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  set_member(2, box(13, 13, 13), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  for (int i = 1; i <= 3; ++i) writefiles(1, i, code_cp2k);
  readoptdata(1, code_cp2k);
  EXPECT_EQ(count_of(slurp("runs.log"), "run"), 2) << "member 2 is not run";
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -0.003 * 27.2113845 / 3, 1e-9);
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[2].energy, failure_value);
  EXPECT_NEAR(structmodule::t_pstruct[0].lat_matrix[0][0], 13.0, 1e-9);
}

// The cluster check of the README's CP2K recipe (isolated.py after cp2k) in a
// box too small for the cluster: in stage 1 of 2 it drops that stage's energy
// and the member goes on to stage 2 in a fresh box, where it is recorded with
// that stage's energy; in a one-stage run the same check fails the member,
// and the member's NOTICE says that the check refused it, and why. Its standard error says both outcomes,
// since the script cannot tell which stage it follows.
TEST(Cp2kRun, ImageCheckDropsTheStageEnergyAndFailsOnlyALastStage) {
  // Three atoms 11 A along x; in the 12 A box of stage 1 the end atoms are 1 A
  // apart across the box edge, in the re-boxed stage 2 (21 x 10 x 10) 10 A.
  const std::string fake =
      "echo run >> runs.log\n"
      "e=-0.002; if grep -q 'ABC   12.00000' cp2k.inp; then e=-0.001; fi\n"
      "echo \" ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  $e\" > out.cp2k.unchecked\n"
      "echo ' **** **** ******  **  PROGRAM ENDED AT  2026-12-13 04:00:00.000' >> out.cp2k.unchecked\n"
      "printf '3\\nframe\\n Ar 0.5 1 1\\n Ar 6 1 1\\n Ar 11.5 1 1\\n' > cp2k-pos-1.xyz\n";
  const std::string command = "sh fake.sh && /usr/bin/python3 isolated.py 8.0 2>> notes.log";
  const std::string reason =
      "the relaxed cluster came within 1.000 A of a periodic image of itself (cut-off 8.000 A), so its energy is "
      "not that of the isolated cluster (CP2K's listing is kept as out.cp2k.images); give a larger Vacancy";
  for (const int stages : {2, 1}) {
    testing_support::TempDir dir;
    std::ofstream("fake.sh") << fake;
    fs::copy_file(kFixtures + "/cp2k/isolated.py", "isolated.py");
    argon_run(command, 1, stages);
    const std::string out = one_argon_member();
    const std::string notes = slurp("notes.log");
    // Stage 1 alone met its images, whatever the number of stages.
    EXPECT_EQ(count_of(notes, "isolated.py: " + reason + "; after the last stage the member fails, after an "
                                  "earlier one the next stage starts from this cluster in a fresh box\n"),
              1)
        << notes;
    EXPECT_EQ(count_of(slurp("runs.log"), "run"), stages);
    if (stages == 2) {
      EXPECT_NEAR(structmodule::t_pstruct[0].energy, -0.002 * 27.2113845 / 3, 1e-9);
      EXPECT_EQ(out.find("NOTICE"), std::string::npos) << out;
    } else {
      EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
      // The check refused the result: CP2K wrote its listing, kept as
      // out.cp2k.images, so no word says the run left none.
      EXPECT_EQ(count_of(out, "NOTICE: generation 1, member 1: the check after stage 1 refused its result: "
                              "out.cp2k.refused says: " + reason + "; it counts as a failed run"),
                1)
          << out;
      EXPECT_EQ(out.find("missing"), std::string::npos) << out;
    }
  }
}

// The Command ends without its check passing CP2K's listing on: the NOTICE
// says where the listing stands and what it shows. A listing that stops
// before CP2K's "PROGRAM ENDED AT" (CP2K killed by a signal or for want of
// memory: no abort box) sends the user to CP2K; a finished one to the check.
TEST(Cp2kRun, AListingTheCheckNeverTookIsNamedInTheNotice) {
  const std::string banner = "echo ' **** **** ******  **  PROGRAM STARTED AT  2026-12-13 04:00:00.000' > out.cp2k.unchecked\n"
                             "echo ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.002' >> out.cp2k.unchecked\n";
  struct Case {
    const char* what;
    std::string fake, command, said;
  };
  const Case cases[] = {
      {"CP2K killed in its run", banner + "kill -KILL $$\n", "sh fake.sh && /usr/bin/python3 isolated.py 8.0",
       "the run was ended by signal 9 (SIGKILL) before writing them; the code's listing stands as out.cp2k.unchecked, "
       "which ends before CP2K finished (no \"PROGRAM ENDED AT\"); it counts as a failed run"},
      {"the check cannot run after a finished CP2K",
       banner + "echo ' **** **** ******  **  PROGRAM ENDED AT  2026-12-13 04:00:01.000' >> out.cp2k.unchecked\n",
       "sh fake.sh && /usr/bin/python3 no_such_check.py",
       "the run ended with exit status 2 without writing them; the code's listing stands as out.cp2k.unchecked: the "
       "check after it did not pass it on; it counts as a failed run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    std::ofstream("fake.sh") << c.fake;
    fs::copy_file(kFixtures + "/cp2k/isolated.py", "isolated.py");
    argon_run(c.command, 1, 1);
    const std::string out = one_argon_member();
    EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
    EXPECT_EQ(count_of(out, " NOTICE: generation 1, member 1: out.cp2k and cp2k-pos-1.xyz are missing after stage 1: " +
                                c.said),
              1)
        << out;
  }
}

// Four stages: the energy after the second one comes from cp2k.py. When that
// script fails, the member fails with the notice naming the script and the
// last line of its standard error, as for every other script.
TEST(Cp2kRun, AFailedEnergyCheckAfterTheSecondStageSaysWhatTheScriptSaid) {
  testing_support::TempDir dir;
  std::ofstream("fake.sh")
      << "echo run >> runs.log\n"
         "echo ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.003' > out.cp2k\n"
         "echo ' **** **** ******  **  PROGRAM ENDED AT  2026-12-13 04:00:00.000' >> out.cp2k\n"
         "printf '3\\nframe\\n Ar 1 1 1\\n Ar 4 1 1\\n Ar 2.5 3 1\\n' > cp2k-pos-1.xyz\n";
  argon_run("sh fake.sh", 1, 4);
  // A cp2k.py that cannot write its file, as the program's script (a job
  // that changed the program's script would be named for that instead).
  base::write_program_script("cp2k.py", "cp2k.py",
                             "import sys\nsys.stderr.write(\"cp2k.py: no room for enth.tmp\\n\")\nsys.exit(1)\n");
  fs::copy_file(kFixtures + "/cp2k/lj_ar.inp", "cp2k.inp_3");
  fs::copy_file(kFixtures + "/cp2k/lj_ar.inp", "cp2k.inp_4");
  set_member(0, box(12, 12, 12), {3}, {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}, {0.5, 0.6, 0.5}});
  testing::internal::CaptureStdout();
  writefiles(1, 1, code_cp2k);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(slurp("runs.log"), "run"), 2) << "the later stages ran";
  EXPECT_NE(out.find("the helper script cp2k.py failed with exit status 1: cp2k.py: no room for enth.tmp; "
                     "it counts as a failed run (610612509)"),
            std::string::npos)
      << out;
}

// The relaxed structure is the frame whose energy is recorded: a trajectory
// that lost its last frames (member 2's ends after frame 2 of 3 while out.cp2k
// is whole) would put frame 2 under the final energy. That member fails,
// named; member 1's whole trajectory gives its last frame and energy.
TEST(Cp2kRun, ATrajectoryWithoutTheFinalEnergysFrameFailsItsMember) {
  testing_support::TempDir dir;
  std::ofstream("fake.sh")
      << "rm -f out.cp2k; : > cp2k-pos-1.xyz\n"
         "for f in 1 2 3; do\n"
         "  if [ $f -eq 3 ] && grep -q 'ABC   13.00000' cp2k.inp; then break; fi\n"
         "  echo \" ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.00$((2 * f - 1))\" >> out.cp2k\n"
         "  printf '3\\n i =        %d, E =       -0.00%d0000000\\n Ar 1 1 1\\n Ar %d 1 1\\n Ar 2.5 3 1\\n' "
         "$f $((2 * f - 1)) $((f + 1)) >> cp2k-pos-1.xyz\n"
         "done\n"
         "echo ' ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  -0.005' >> out.cp2k\n"
         "echo ' **** **** ******  **  PROGRAM ENDED AT  2026-12-13 04:00:00.000' >> out.cp2k\n";
  const std::string out = two_argon_members("sh fake.sh");
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -0.005 * 27.2113845 / 3, 1e-9);
  EXPECT_NEAR(structmodule::t_pstruct[0].lat_matrix[0][0], 3.0 + 10.0, 1e-9) << "frame 3: 3 A along x";
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_NE(out.find(" NOTICE: generation 1, member 2: the last frame of cp2k-pos-1.xyz (line 7) gives "
                     "E = -0.0030000000 where out.cp2k's last energy is -0.005"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_of(out, " NOTICE: "), 1) << out;
}

// A Command that runs cp2k twice with one "-o out.cp2k" leaves both runs'
// listings in it (cp2k appends), each begun with CP2K's banner: only the last
// run's part is judged. Member 1's first run stopped at its step limit and
// its last converged: it is recorded with the last run's energy. Member 2's
// last run never reached its end (killed): it fails, named, although the
// first run's closing line stands in the file.
TEST(Cp2kRun, OnlyTheLastRunOfAnAppendedListingIsJudged) {
  testing_support::TempDir dir;
  std::ofstream("fake.sh")
      << "run() {\n"
         "  echo '  **** **** ******  **  PROGRAM STARTED AT               2026-12-13 04:00:00.000' >> out.cp2k\n"
         "  echo \" ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:  $1\" >> out.cp2k\n"
         "  [ -z \"$2\" ] || echo \" *** $2 ***\" >> out.cp2k\n"
         "  [ -n \"$3\" ] || echo '  **** **** ******  **  PROGRAM ENDED AT   2026-12-13 04:00:01.000' >> out.cp2k\n"
         "  printf '3\\n i =        1, E =       %s\\n Ar 1 1 1\\n Ar 4 1 1\\n Ar 2.5 3 1\\n' $1 > cp2k-pos-1.xyz\n"
         "}\n"
         "if grep -q 'ABC   12.00000' cp2k.inp; then\n"
         "  run -0.001 'MAXIMUM NUMBER OF OPTIMIZATION STEPS REACHED'; run -0.003 'GEOMETRY OPTIMIZATION COMPLETED'\n"
         "else\n"
         "  run -0.001 'GEOMETRY OPTIMIZATION COMPLETED'; run -0.002 '' killed\n"
         "fi\n";
  const std::string out = two_argon_members("sh fake.sh");
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -0.003 * 27.2113845 / 3, 1e-9) << out;
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_NE(out.find(" NOTICE: generation 1, member 2: out.cp2k never reached CP2K's closing \"PROGRAM ENDED AT\""),
            std::string::npos)
      << out;
  EXPECT_EQ(count_of(out, " NOTICE: "), 1) << out;
}

// CP2K stops with its abort box where it cannot read a stage's input (an
// unknown keyword), before its banner. That stage fails its member, the
// NOTICE quoting CP2K's abort, and the listing stays to be looked at; where
// README's check follows CP2K in the Command, the NOTICE says that CP2K
// aborted, not that the check did not pass the listing on.
TEST(Cp2kRun, AStageThatCp2kAbortsFailsItsMemberQuotingTheAbort) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  const std::string abort_said =
      "[ABORT] found an unknown keyword BOGUS_KEY in section GEO_OPT (input/input_parsing.F:246), before CP2K's "
      "banner: it stopped while reading its input";
  struct Case {
    const char* what;
    std::string command;
    int stages;
    std::string listing, said;
  };
  const std::vector<Case> cases = {
      {"README's command, stage 2 aborted", "OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k", 2, "out.cp2k",
       "cp2k-pos-1.xyz is missing after stage 2: the run ended with exit status 1 without writing it; out.cp2k "
       "says: " + abort_said + "; it counts as a failed run"},
      {"README's check after cp2k", "OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k.unchecked && python3 isolated.py 8.0",
       1, "out.cp2k.unchecked",
       "the run ended with exit status 1 without writing them; the code's listing stands as out.cp2k.unchecked, "
       "which says: " + abort_said + "; it counts as a failed run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    use_system_python();
    fs::copy_file(kFixtures + "/cp2k/isolated.py", "isolated.py");
    argon_run(c.command, 1, c.stages);
    {
      std::string t = slurp("cp2k.inp_" + std::to_string(c.stages));
      t.replace(t.find("    MAX_ITER"), 0, "    BOGUS_KEY 1\n");
      std::ofstream("cp2k.inp_" + std::to_string(c.stages)) << t;
    }
    const std::string out = one_argon_member();
    EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
    EXPECT_NE(out.find(" NOTICE: generation 1, member 1: "), std::string::npos) << out;
    EXPECT_EQ(count_of(out, c.said), 1) << out;
    EXPECT_EQ(count_of(out, "did not pass it on"), 0) << out;
    EXPECT_NE(slurp(c.listing).find("BOGUS_KEY"), std::string::npos) << "the failed member's listing is kept";
  }
}

// A listing of README's surface job as real cp2k left it: stage 1's run,
// then stage 2 stopped by an unknown keyword before its banner, its abort
// box appended after stage 1's "PROGRAM ENDED AT". No reader takes stage 1's
// energy for the job's: cp2k.py and the program quote the abort alike, with a
// trajectory kept between the stages (the energy's reader) or without one
// (the judge of the run's outputs, on the surface road as on the serial).
TEST(Cp2kListing, AStageAbortedBeforeItsBannerIsNoResultOfTheRunBeforeIt) {
  testing_support::TempDir dir;
  install_scripts();
  use_system_python();
  const std::string listing = slurp(kFixtures + "/cp2k/out_stage2_aborted.cp2k");
  const auto lines = textio::split_lines(listing);
  const std::string box = "[ABORT] found an unknown keyword BOGUS_KEY in section GEO_OPT (input/input_parsing.F:246)";
  const std::string later = box + ", after the earlier run's \"PROGRAM ENDED AT\": a later run of CP2K stopped while "
                                  "reading its input, before its banner, and the earlier run's result is none of its own";
  size_t ended = 0;
  while (lines[ended].find("PROGRAM STOPPED IN") == std::string::npos) ++ended;
  const std::vector<std::string> first_run(lines.begin(), lines.begin() + static_cast<long>(ended) + 1);
  const std::vector<std::string> abort_alone(lines.begin() + static_cast<long>(ended) + 1, lines.end());
  EXPECT_EQ(relax::cp2k_abort(lines), later);
  EXPECT_EQ(relax::cp2k_abort(first_run), std::nullopt);
  EXPECT_EQ(relax::cp2k_abort(abort_alone), box + ", before CP2K's banner: it stopped while reading its input");
  // A message CP2K wraps over the box's lines (a missing file), as it printed it.
  EXPECT_EQ(relax::cp2k_abort(textio::split_lines(
                " *******************************************************************************\n"
                " *   ___                                                                       *\n"
                " *  /   \\                                                                      *\n"
                " * [ABORT]                                                                     *\n"
                " *  \\___/  The specified OLD file <missing_file.xyz> cannot be opened. It does *\n"
                " *    |               not exist. Data directory path: /usr/share/cp2k          *\n"
                " *  O/|                                                                        *\n"
                " * /| |                                                                        *\n"
                " * / \\                                                   common/cp_files.F:396 *\n"
                " *******************************************************************************\n")),
            "[ABORT] The specified OLD file <missing_file.xyz> cannot be opened. It does not exist. Data directory "
            "path: /usr/share/cp2k (common/cp_files.F:396), before CP2K's banner: it stopped while reading its input");
  std::ofstream("out.cp2k") << listing;
  std::ofstream("cp2k-pos-1.xyz") << "2\n i = 3, E = -0.000405780213\nAr 0 0 0\nAr 3.8 0 0\n";
  const std::string printed = capture("/usr/bin/python3 cp2k.py 2>err.txt");
  EXPECT_EQ(printed, "610612509\n");
  EXPECT_NE(slurp("err.txt").find("out.cp2k says: " + later), std::string::npos) << slurp("err.txt");
  fs::remove("cp2k-pos-1.xyz");
  for (const auto road : {relax::MemberRoad::serial, relax::MemberRoad::surface}) {
    const auto fault = relax::run_fault(*relax::member_files(code_cp2k, road), "", "its run", {.status = 1}, true);
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->why.find("cp2k-pos-1.xyz is missing after its run"), std::string::npos) << fault->why;
    EXPECT_NE(fault->why.find("; out.cp2k says: " + later), std::string::npos) << fault->why;
  }
}

// A stage before the last that CP2K aborted after its banner (a step whose
// atoms came too close) may have written frames: no later stage goes on from
// them, and the member fails, quoting the abort.
TEST(Cp2kRun, NoStageGoesOnFromAStageCp2kAborted) {
  testing_support::TempDir dir;
  std::ofstream("listing") << "  **** **** ******  **  PROGRAM STARTED AT               2026-12-17 09:43:53.000\n"
                              " ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]:             -0.000404466823038\n"
                              " *******************************************************************************\n"
                              " * [ABORT]                                                                     *\n"
                              " *  \\___/        GEOMETRY wrong or EMAX_SPLINE too small!                      *\n"
                              " * / \\                                         fist/fist_neighbor_lists.F:100 *\n"
                              " *******************************************************************************\n";
  argon_run("cp listing out.cp2k; printf '3\\nframe\\n Ar 1 1 1\\n Ar 4 1 1\\n Ar 2.5 3 1\\n' > cp2k-pos-1.xyz; "
            "echo run >> runs.log; exit 1",
            1, 2);
  const std::string out = one_argon_member();
  EXPECT_EQ(slurp("runs.log"), "run\n");
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  EXPECT_EQ(count_of(out, " NOTICE: generation 1, member 1: CP2K aborted stage 1: out.cp2k says: [ABORT] GEOMETRY "
                          "wrong or EMAX_SPLINE too small! (fist/fist_neighbor_lists.F:100); it counts as a failed run"),
            1)
      << out;
}
