// The parallel run scripts: mpi.py with mpidata.py, rvasp.py and the loaded
// VASP scripts; gpid.py; remoteparallel.py; the whole-file writer they share.
// A small shell stand-in plays VASP. mpi.py takes its settings from the file
// the program writes (relax::parallel_settings_text).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/runlog.h"
#include "input/inputmodule.h"
#include "relax/parallel.h"
#include "relax/scripts_support.h"
#include "support/background.h"
#include "support/other_user.h"

namespace fs = std::filesystem;
using relax_testing::fixture;
using relax_testing::lines_of;
using relax_testing::ScriptDir;

namespace {

// Stand-in for VASP: logs what the stage saw; a structure titled FAIL writes nothing.
const char* const kFakeVasp =
    "title=$(head -1 POSCAR)\n"
    "echo \"$title $(head -1 INCAR) $(sed -n 4p KPOINTS)\" >> stages.log\n"
    "[ \"$title\" = FAIL ] && exit 0\n"
    "cp POSCAR CONTCAR\n"
    "sed \"s/ENTH/$title/\" ../OUTCAR.tmpl > OUTCAR\n";

std::string structure(const std::string& title) {
  return title + "\n1.0\n5 0 0\n0 5 0\n0 0 5\n2\nDirect\n0.0 0.0 0.0\n0.5 0.5 0.5\n";
}

std::string outcar_template() {
  std::string t = fixture("vasp/OUTCAR");
  return t.replace(t.rfind("-10.20000000"), 12, "ENTH");
}

// What the program decides for a generation, as it hands it to mpi.py.
struct Settings {
  int members = 0;
  int stages = 1;
  int maxtime = 7200;
  int directories = 1;
  std::array<double, 2> kgrid = {0.1, 0.06};
  std::string command = "sh ../fakevasp.sh";
  std::vector<std::string> hosts = {"n1", "n2", "n3", "n4", "n5", "n6", "n7"};
};

std::string settings_text(const Settings& s) {
  inputmodule::input_paras_type p;
  p.pop_size = s.members;
  p.number_of_local_optim = s.stages;
  p.max_time = s.maxtime;
  p.number_of_parallel = s.directories;
  p.kgrid = s.kgrid;
  p.command = s.command;
  return relax::parallel_settings_text(p, s.hosts);
}

void prepare(const ScriptDir& dir, const Settings& s) {
  dir.write(relax::kParallelSettings, settings_text(s));
  // The hosts come from the settings: the program alone reads machinefile.
  dir.write("machinefile", "not\nthe\nhosts\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("INCAR_1", "stage1\n");
  dir.write("INCAR_2", "stage2\n");
  dir.write("fakevasp.sh", kFakeVasp);
  dir.write("OUTCAR.tmpl", outcar_template());
  for (int n = 1; n <= s.directories; ++n) fs::create_directory(dir.path() / ("caldir" + std::to_string(n)));
}

std::vector<std::vector<std::string>> blocks(const std::string& text, size_t size) {
  const auto lines = lines_of(text);
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i + size <= lines.size(); i += size) {
    out.emplace_back(lines.begin() + i, lines.begin() + i + size);
  }
  EXPECT_EQ(lines.size() % size, 0u);
  return out;
}

// Running (not a zombie, not gone).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  return !text.empty() && text.substr(text.rfind(')') + 2, 1) != "Z";
}

// Whether a killed process ends; a kill may take a moment to act on a busy
// machine, so it is waited for, up to a bound only a survivor reaches.
bool gone(int pid) {
  const auto t0 = std::chrono::steady_clock::now();
  while (running(pid)) {
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A command line run as a user to whom a file without read permission is
// unreadable: under root (which reads any file) as `other` (nobody), with the
// directory handed to that user; otherwise as the test's user.
std::string unprivileged(const testing_support::OtherUser* other, const fs::path& dir, const std::string& command) {
  if (!other) return command;
  other->hand_over(dir);
  return testing_support::OtherUser::as_user(command);
}

}  // namespace

// Exactly the members 1 ... PopSize run, in their order: a user's POSCAR_0,
// a POSCAR_5 left by a run with more members and a copy an earlier
// generation dealt to the job directory are neither run nor touched.
TEST(MpiPy, RunsEveryMemberAndPairsItsBlocksNeverWithStaleOutputsOrStrayFiles) {
  ScriptDir dir;
  prepare(dir, {.members = 4, .stages = 2, .maxtime = 100, .kgrid = {0.1, 0.05}});
  for (const auto& [i, title] :
       std::map<int, std::string>{{0, "STRAY0"}, {1, "-4.0"}, {2, "FAIL"}, {3, "-6.0"}, {4, "-8.0"}, {5, "STRAY5"}}) {
    dir.write("POSCAR_" + std::to_string(i), structure(title));
  }
  // left by an earlier generation in the job directory
  dir.write("caldir1/POSCAR_9", structure("OLD"));
  dir.write("caldir1/CONTCAR", structure("OLD"));
  dir.write("caldir1/OUTCAR", relax_testing::replaced(outcar_template(), "ENTH", "-2.0"));
  const auto r = dir.run("python mpi.py 7");
  EXPECT_EQ(r.status, 0) << dir.read(".stderr");
  EXPECT_EQ(r.out, "");

  const auto ini = blocks(dir.read("results/pso_ini_7"), 9);
  const auto opt = blocks(dir.read("results/pso_opt_7"), 10);
  ASSERT_EQ(ini.size(), 4u);
  ASSERT_EQ(opt.size(), 4u);
  const char* const titles[] = {"-4.0", "FAIL", "-6.0", "-8.0"};
  for (size_t k = 0; k < ini.size(); ++k) {
    const std::string title = ini[k][0];
    SCOPED_TRACE(title);
    EXPECT_EQ(title, titles[k]) << "member " << k + 1 << "'s own structure";
    EXPECT_EQ(opt[k][1], title) << "the relaxed structure belongs to the same member";
    if (title == "FAIL") {
      EXPECT_EQ(opt[k][0], "610612509");
    } else {
      EXPECT_EQ(std::stod(opt[k][0]), std::stod(title) / 2);
    }
  }
  // two stages per structure, the first spacing, then the second; a stage
  // that left nothing fails its member, whose later stage does not run
  EXPECT_EQ(lines_of(dir.read("caldir1/stages.log")),
            (std::vector<std::string>{"-4.0 stage1  2  2  2", "-4.0 stage2  4  4  4", "FAIL stage1  2  2  2",
                                      "-6.0 stage1  2  2  2", "-6.0 stage2  4  4  4", "-8.0 stage1  2  2  2",
                                      "-8.0 stage2  4  4  4"}));
  EXPECT_EQ(dir.read(".stderr"),
            "member 2: mpi.py: caldir1/OUTCAR and caldir1/CONTCAR are missing after stage 1: the run ended with exit "
            "status 0 without writing them; printing 610612509\n");
  EXPECT_EQ(dir.read("caldir1/snodefile"), "n1\nn2\nn3\nn4\nn5\nn6\nn7\n");
  EXPECT_EQ(dir.read("caldir1/POTCAR"), "potcar\n");
  for (const char* stray : {"POSCAR_0", "POSCAR_5", "POSCAR_9"}) EXPECT_FALSE(dir.exists(std::string("caldir1/") + stray));
  EXPECT_EQ(dir.read("POSCAR_0"), structure("STRAY0"));
  EXPECT_EQ(dir.read("POSCAR_5"), structure("STRAY5"));

  // run again for the same generation: a second set of blocks is appended
  dir.run("python mpi.py 7");
  EXPECT_EQ(blocks(dir.read("results/pso_opt_7"), 10).size(), 8u);
}

// The machines are split over the NumberOfParallel job directories and the
// members dealt round robin. Every copy keeps its source's mode, with read
// and write for its owner: a job script run as ./submit.sh stays executable.
TEST(MpiPy, SplitsTheMachinesDealsTheMembersRoundRobinAndCopiesKeepTheirModes) {
  ScriptDir dir;
  // a host keeps the words of its line
  prepare(dir, {.members = 10,
                .directories = 3,
                .command = "./submit.sh",
                .hosts = {"n1 slots=4", "n2", "n3", "n4", "n5", "n6", "n7"}});
  dir.write("submit.sh", "sh ../fakevasp.sh\n");
  fs::permissions(dir.path() / "submit.sh", fs::perms(0750));
  fs::permissions(dir.path() / "POTCAR", fs::perms(0444));
  dir.write("INCAR_1", "only\n");
  for (int i = 1; i <= 10; ++i) dir.write("POSCAR_" + std::to_string(i), structure(std::to_string(-i)));
  // Each share goes straight into its job directory: the user's files of the
  // names snodefile<n> in the working directory stay as they were.
  dir.write("snodefile1", "mine\n");
  dir.write("snodefile2/keep", "mine\n");
  const auto r = dir.run("umask 077 && python mpi.py 2");
  EXPECT_EQ(r.status, 0) << dir.read(".stderr");
  EXPECT_EQ(dir.read("caldir1/snodefile"), "n1 slots=4\nn2\n");
  EXPECT_EQ(dir.read("caldir2/snodefile"), "n3\nn4\n");
  EXPECT_EQ(dir.read("caldir3/snodefile"), "n5\nn6\n");
  EXPECT_EQ(dir.read("snodefile1"), "mine\n");
  EXPECT_EQ(dir.read("snodefile2/keep"), "mine\n");
  EXPECT_FALSE(dir.exists("snodefile3"));
  for (int n = 1; n <= 3; ++n) {
    const fs::path d = dir.path() / ("caldir" + std::to_string(n));
    EXPECT_EQ(mode_of(d / "submit.sh"), 0750u);
    EXPECT_EQ(mode_of(d / "POTCAR"), 0644u);
    EXPECT_EQ(mode_of(d / "snodefile"), 0600u) << "a file of the script's own: 0666 less the umask";
  }
  // members 1, 4, 7, 10 in caldir1; 2, 5, 8 in caldir2; 3, 6, 9 in caldir3
  for (int n = 1; n <= 3; ++n) {
    std::string expected;
    for (int i = n; i <= 10; i += 3) expected += std::to_string(-i) + "\n";
    std::string titles;
    for (const auto& b : blocks(dir.read("caldir" + std::to_string(n) + "/ini"), 9)) titles += b[0] + "\n";
    EXPECT_EQ(titles, expected);
    // one stage only: with INCAR_1 and the second spacing
    for (const auto& line : lines_of(dir.read("caldir" + std::to_string(n) + "/stages.log"))) {
      EXPECT_EQ(line.substr(line.find(' ')), " only  4  4  4");
    }
  }
  // the result files hold the members in their order, whatever directory ran them
  const auto ini = blocks(dir.read("results/pso_ini_2"), 9);
  const auto opt = blocks(dir.read("results/pso_opt_2"), 10);
  ASSERT_EQ(ini.size(), 10u);
  ASSERT_EQ(opt.size(), 10u);
  for (size_t k = 0; k < ini.size(); ++k) {
    EXPECT_EQ(ini[k][0], std::to_string(-static_cast<int>(k) - 1));
    EXPECT_EQ(opt[k][1], ini[k][0]);
    EXPECT_NE(opt[k][0], "610612509");
  }
}

// A failure of the run as a whole ends the script with status 1 and its
// reason as the last line of standard error, without a traceback and before
// any result is appended: a file every member needs that is missing (the
// program's settings among them, as when the script is run by hand without
// them), a stage template among them (before any job runs), or a record of
// the run it cannot write, also inside a job thread.
TEST(MpiPy, FailuresOfTheRunEndItWithStatusOneNamingTheReason) {
  const struct {
    const char* what;
    std::function<void(const ScriptDir&)> spoil;
    const char* last;  // the last line of standard error
  } cases[] = {
      {"no settings from the program", [](const ScriptDir& d) { fs::remove(d.path() / "mpi_settings"); },
       "mpi.py: cannot read mpi_settings: No such file or directory; veltris.x writes it for every generation "
       "of a run with Parallel = T before it runs this script"},
      {"settings without a command",
       [](const ScriptDir& d) {
         d.write("mpi_settings", settings_text({.members = 3, .stages = 2, .directories = 2, .command = " "}));
       },
       "mpi.py: mpi_settings holds no valid 'command' line; veltris.x writes it for every generation of a run "
       "with Parallel = T"},
      {"fewer hosts than job directories",
       [](const ScriptDir& d) {
         d.write("mpi_settings", settings_text({.members = 3, .stages = 2, .directories = 2, .hosts = {"n1"}}));
       },
       "mpi.py: mpi_settings hands 1 host, but the 2 job directories need at least 2, one each"},
      {"no INCAR_2", [](const ScriptDir& d) { fs::remove(d.path() / "INCAR_2"); },
       "mpi.py: cannot read INCAR_2: No such file or directory"},
      {"a FIFO for INCAR_2",
       [](const ScriptDir& d) {
         fs::remove(d.path() / "INCAR_2");
         ASSERT_EQ(mkfifo((d.path() / "INCAR_2").c_str(), 0644), 0);
       },
       "mpi.py: cannot read INCAR_2: it is a FIFO (named pipe), not a regular file"},
      {"no POTCAR", [](const ScriptDir& d) { fs::remove(d.path() / "POTCAR"); },
       "mpi.py: cannot copy POTCAR to caldir1/POTCAR: No such file or directory"},
      {"no POSCAR of member 3", [](const ScriptDir& d) { fs::remove(d.path() / "POSCAR_3"); },
       "mpi.py: cannot copy POSCAR_3 to caldir1/POSCAR_3: No such file or directory"},
      {"fewer job directories than NumberOfParallel", [](const ScriptDir& d) { fs::remove(d.path() / "caldir2"); },
       "mpi.py: there is no job directory caldir2 (veltris.x makes caldir1 to caldir2 at its start)"},
      {"a job thread's own file", [](const ScriptDir& d) { fs::create_directory(d.path() / "caldir2/ini"); },
       "mpi.py: cannot write caldir2/ini: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    prepare(dir, {.members = 3, .stages = 2, .directories = 2});
    for (int i = 1; i <= 3; ++i) dir.write("POSCAR_" + std::to_string(i), structure("-" + std::to_string(i) + ".0"));
    c.spoil(dir);
    const auto r = dir.run("python mpi.py 1");
    EXPECT_EQ(r.status, 1);
    const auto errors = lines_of(dir.read(".stderr"));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), c.last);
    EXPECT_EQ(dir.read(".stderr").find("Traceback"), std::string::npos) << dir.read(".stderr");
    EXPECT_FALSE(dir.exists("results/pso_opt_1"));
  }
}

// A failure of the run stops it promptly: the jobs of the other directories
// are ended then, not waited for. Member 2's directory loses its record
// (a directory in place of its ini) while member 1's job sleeps.
TEST(MpiPy, AFailureOfTheRunEndsTheOtherDirectoriesJobsAtOnce) {
  ScriptDir dir;
  prepare(dir, {.members = 2,
                .directories = 2,
                .command = "if [ \"${PWD##*/}\" = caldir1 ]; then sleep 600 & echo $! > sleeper.pid; wait; else "
                           "for k in $(seq 1 600); do [ -s ../caldir1/sleeper.pid ] && break; sleep 0.1; done; "
                           "sh ../fakevasp.sh; rm ini; mkdir ini; fi"});
  for (int i = 1; i <= 2; ++i) dir.write("POSCAR_" + std::to_string(i), structure("-" + std::to_string(i) + ".0"));
  const auto start = std::chrono::steady_clock::now();
  const auto r = dir.run("python mpi.py 1");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 300.0)
      << "the sleeping job was waited for";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(dir.read(".stderr")).back(), "mpi.py: cannot read caldir2/ini: Is a directory");
  ASSERT_TRUE(dir.exists("caldir1/sleeper.pid"));
  EXPECT_TRUE(gone(std::stoi(dir.read("caldir1/sleeper.pid"))));
  EXPECT_FALSE(dir.exists("results/pso_opt_1"));
}

// What concerns one member (a file of its stages that cannot be written, an
// output of its run that is missing, cannot be read or is not a regular
// file, a structure its code printed that no code can make or on which the
// next stage could not run) fails that member alone, and what the script
// says of it starts with "member <i>: " and names the file and the reason,
// so that the program names that member. Member 2 runs in caldir2; members 1
// and 3 in caldir1 are recorded. The directory's own record agrees. A FIFO
// would hold a reader that opens it for ever: every run is bounded.
TEST(MpiPy, WhatConcernsOneMemberFailsThatMemberAloneNamingTheFile) {
  const std::string spoil_member_2 = "sh ../fakevasp.sh; if [ \"$(head -1 POSCAR)\" = -6.0 ]; then ";
  const std::string after_stage_1 = spoil_member_2 + "[ \"$(head -1 INCAR)\" = stage1 ] && ";
  const struct {
    const char* what;
    std::string command;                            // "" : the stand-in alone
    std::function<void(const ScriptDir&)> prepare;  // more files before the run
    bool unprivileged;                              // run as a user root's reads do not show
    std::string said;                               // what standard error says of member 2
    int stages = 1;
  } cases[] = {
      {"a POSCAR whose lattice cannot be read", "",
       [](const ScriptDir& d) {
         std::string bad = structure("-6.0");
         d.write("POSCAR_2", bad.replace(bad.find("5 0 0"), 5, "x 0 0"));
       },
       false,
       "mpi.py: no KPOINTS for stage 1 in caldir2: the lattice of POSCAR cannot be read: it has no readable lattice "
       "(line 3: \"x 0 0\")"},
      // what stood there before is the program's to clear; what member 2's
      // run left there fails member 2
      {"a directory its run left in KPOINTS's place", spoil_member_2 + "rm KPOINTS; mkdir KPOINTS; fi",
       [](const ScriptDir& d) { fs::create_directories(d.path() / "caldir2/KPOINTS/left"); }, false,
       "mpi.py: cannot write caldir2/KPOINTS, which its run left behind: it is a directory"},
      {"a directory its run left in INCAR's place", spoil_member_2 + "rm INCAR; mkdir INCAR; fi", nullptr, false,
       "mpi.py: cannot write caldir2/INCAR, which its run left behind: it is a directory"},
      {"a CONTCAR that is a directory", spoil_member_2 + "rm CONTCAR; mkdir CONTCAR; fi", nullptr, false,
       "mpi.py: cannot read caldir2/CONTCAR: Is a directory"},
      {"a CONTCAR that cannot be read", spoil_member_2 + "chmod 000 CONTCAR; fi", nullptr, true,
       "mpi.py: cannot read caldir2/CONTCAR: Permission denied"},
      {"an OUTCAR that cannot be read", spoil_member_2 + "chmod 000 OUTCAR; fi", nullptr, true,
       "mpi.py: cannot read caldir2/OUTCAR: Permission denied"},
      {"a run that left no output", spoil_member_2 + "rm -f OUTCAR CONTCAR; fi", nullptr, false,
       "mpi.py: caldir2/OUTCAR and caldir2/CONTCAR are missing after stage 1: the run ended with exit status 0 without "
       "writing them"},
      {"a run that left no OUTCAR", spoil_member_2 + "rm -f OUTCAR; fi", nullptr, false,
       "mpi.py: caldir2/OUTCAR is missing after stage 1: the run ended with exit status 0 without writing it"},
      // judged before it becomes stage 2's POSCAR, in the words of the serial road
      {"a stage-1 CONTCAR cut inside its last number",
       spoil_member_2 + "[ \"$(head -1 INCAR)\" = stage1 ] && head -c -2 CONTCAR > cut && mv cut CONTCAR; fi", nullptr,
       false,
       "contcar.py: caldir2/CONTCAR after stage 1 holds 1 whole atom row of its 2 atoms: the run stopped while writing it, so its "
       "relaxed structure is lost",
       2},
      // a whole file says what was seen, never that the run was cut
      {"a CONTCAR row whose numbers ran together",
       spoil_member_2 + "sed -i '9s/.*/0.1234567890123456E+05-0.9876543210987654E+05  0.5/' CONTCAR; fi", nullptr,
       false,
       "contcar.py: caldir2/CONTCAR after stage 1 holds an atom row that does not read as three numbers (line 9: "
       "\"0.1234567890123456E+05-0.9876543210987654E+05 0.5\"): the run wrote no usable relaxed structure"},
      {"a stage-1 CONTCAR that is a FIFO", after_stage_1 + "rm CONTCAR && mkfifo CONTCAR; fi", nullptr, false,
       "mpi.py: cannot read caldir2/CONTCAR: it is a FIFO (named pipe), not a regular file", 2},
      {"a last CONTCAR that is a FIFO", spoil_member_2 + "rm CONTCAR; mkfifo CONTCAR; fi", nullptr, false,
       "mpi.py: cannot read caldir2/CONTCAR: it is a FIFO (named pipe), not a regular file"},
      {"an OUTCAR that is a FIFO", spoil_member_2 + "rm OUTCAR; mkfifo OUTCAR; fi", nullptr, false,
       "mpi.py: cannot read caldir2/OUTCAR: it is a FIFO (named pipe), not a regular file"},
      {"an OUTCAR that links to nothing", spoil_member_2 + "rm OUTCAR; ln -s nowhere OUTCAR; fi", nullptr, false,
       "mpi.py: cannot read caldir2/OUTCAR: it is a symbolic link to 'nowhere', which does not exist"},
      // the cell the next stage would run on, with the second spacing
      // (0.06) of the last stage: 1 / (5e-6 * 0.06) divisions along c*
      {"a stage-1 cell whose third row collapsed", after_stage_1 + "sed -i '5s/.*/0 0 5e-06/' CONTCAR; fi", nullptr,
       false,
       "mpi.py: caldir2/CONTCAR after stage 1 holds a cell that gives 3333334 k-point divisions along reciprocal "
       "vector 3 for 'Kgrid' value 2 = 0.06; no code can run more than 1000",
       2},
      // judged as printed: the conversion would move it to -999.5
      {"a coordinate printed as -1000.5", spoil_member_2 + "sed -i '8s/.*/-1000.5 0.0 0.0/' CONTCAR; fi", nullptr,
       false,
       "mpi.py: the relaxed position of atom 1 in caldir2/CONTCAR (fractional coordinate -1000.5) is not physical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing_support::OtherUser> other;
    if (c.unprivileged && testing_support::OtherUser::needed()) other.emplace();
    const testing_support::OtherUser* as = other ? &*other : nullptr;
    ScriptDir dir(other ? other->place() : fs::temp_directory_path());
    prepare(dir, {.members = 3,
                  .stages = c.stages,
                  .directories = 2,
                  .command = c.command.empty() ? std::string("sh ../fakevasp.sh") : c.command});
    dir.write("POSCAR_1", structure("-4.0"));
    dir.write("POSCAR_2", structure("-6.0"));
    dir.write("POSCAR_3", structure("-8.0"));
    if (c.prepare) c.prepare(dir);
    const std::string command = c.unprivileged ? unprivileged(as, dir.path(), "python3 mpi.py 1") : "python3 mpi.py 1";
    const auto r = dir.run(command, 120);
    EXPECT_EQ(r.status, 0) << dir.read(".stderr");
    const auto said = lines_of(dir.read(".stderr"));
    ASSERT_EQ(said.size(), 1u) << dir.read(".stderr");
    EXPECT_EQ(said[0], "member 2: " + c.said + "; printing 610612509");
    const auto ini = blocks(dir.read("results/pso_ini_1"), 9);
    const auto opt = blocks(dir.read("results/pso_opt_1"), 10);
    ASSERT_EQ(opt.size(), 3u);
    ASSERT_EQ(ini.size(), 3u);
    EXPECT_EQ(opt[0][0], "-2.0");
    EXPECT_EQ(opt[1][0], "610612509");
    EXPECT_EQ(opt[1][1], "-6.0") << "the failed member's block holds its own structure";
    EXPECT_EQ(opt[2][0], "-4.0");
    EXPECT_EQ(blocks(dir.read("caldir2/opt"), 10), std::vector<std::vector<std::string>>{opt[1]})
        << "the job directory's record agrees";
    if (c.stages > 1) {
      EXPECT_EQ(dir.read("caldir2/stages.log").find("-6.0 stage2"), std::string::npos) << "member 2 ran on";
      EXPECT_NE(dir.read("caldir1/stages.log").find("-8.0 stage2"), std::string::npos);
    }
  }
}

// What a member's job left at the name of an output (a directory holding a
// file, a FIFO) fails that member alone and is cleared whole before the next
// member runs in the same job directory: members 1 and 3 are recorded, and a
// CONTCAR_PSO directory an earlier run left there holds up nobody. A FIFO
// left as CONTCAR would hold the next job's writer for ever: the run is
// bounded.
TEST(MpiPy, WhatAJobLeftAtAnOutputsNameIsClearedBeforeTheNextMemberRuns) {
  const std::string member_2 = "sh ../fakevasp.sh; if [ \"$(head -1 POSCAR)\" = -6.0 ]; then ";
  const struct {
    const char* what;
    std::string leave;  // what member 2's job does after the stand-in
    std::string said;   // "" : member 2 is recorded too
  } cases[] = {
      {"a CONTCAR directory holding a file", "rm CONTCAR; mkdir CONTCAR; echo x > CONTCAR/x; fi",
       "mpi.py: cannot read caldir1/CONTCAR: Is a directory"},
      {"an OUTCAR directory holding a file", "rm OUTCAR; mkdir OUTCAR; echo x > OUTCAR/x; fi",
       "mpi.py: cannot read caldir1/OUTCAR: Is a directory"},
      {"a CONTCAR FIFO", "rm CONTCAR; mkfifo CONTCAR; fi",
       "mpi.py: cannot read caldir1/CONTCAR: it is a FIFO (named pipe), not a regular file"},
      {"a CONTCAR_PSO directory an earlier run left", "true; fi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    prepare(dir, {.members = 3, .directories = 1, .command = member_2 + c.leave});
    fs::create_directories(dir.path() / "caldir1/CONTCAR_PSO/old");
    dir.write("POSCAR_1", structure("-4.0"));
    dir.write("POSCAR_2", structure("-6.0"));
    dir.write("POSCAR_3", structure("-8.0"));
    const auto r = dir.run("python3 mpi.py 1", 120);
    EXPECT_EQ(r.status, 0) << dir.read(".stderr");
    EXPECT_EQ(dir.read(".stderr"), c.said.empty() ? "" : "member 2: " + c.said + "; printing 610612509\n");
    const auto opt = blocks(dir.read("results/pso_opt_1"), 10);
    ASSERT_EQ(opt.size(), 3u);
    EXPECT_EQ(opt[0][0], "-2.0");
    EXPECT_EQ(opt[1][0], c.said.empty() ? "-3.0" : "610612509");
    EXPECT_EQ(opt[2][0], "-4.0") << "the next member in the directory is recorded";
    EXPECT_EQ(opt[2][1], "-8.0");
  }
}

TEST(MpiPy, NoStructureGivesEmptyResults) {
  ScriptDir dir;
  prepare(dir, {.members = 0, .stages = 2, .directories = 4});
  EXPECT_EQ(dir.run("python mpi.py 1").status, 0);
  EXPECT_EQ(dir.read("caldir4/snodefile"), "n4\n");
  EXPECT_TRUE(dir.exists("results/pso_ini_1"));
  EXPECT_EQ(dir.read("results/pso_ini_1"), "");
  EXPECT_EQ(dir.read("results/pso_opt_1"), "");
  EXPECT_NE(dir.run("python mpi.py").status, 0) << "no generation number";
}

TEST(MpiPy, TheLastStageIsKilledAtTheTimeLimitWithItsWholeProcessGroup) {
  // the second job ignores SIGTERM and needs the SIGKILL that follows
  for (const std::string command : {"sleep 600 & echo $! > sleeper.pid; wait",
                                    "trap '' TERM; sleep 600 & echo $! > sleeper.pid; wait"}) {
    SCOPED_TRACE(command);
    ScriptDir dir;
    // MaxTime leaves the job ample time to start its child and note its pid
    // on a busy machine.
    prepare(dir, {.members = 1, .maxtime = 5, .command = command});
    dir.write("INCAR_1", "x\n");
    dir.write("POSCAR_1", structure("-4.0"));
    const auto start = std::chrono::steady_clock::now();
    const auto r = dir.run("python mpi.py 3");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, "job is killed\n");
    EXPECT_LT(seconds, 120.0) << "the killed stage was waited for";
    const int sleeper = std::stoi(dir.read("caldir1/sleeper.pid"));
    EXPECT_TRUE(gone(sleeper));
    const auto opt = lines_of(dir.read("results/pso_opt_3"));
    ASSERT_FALSE(opt.empty());
    EXPECT_EQ(opt[0], "610612509");
    EXPECT_EQ(opt[1], "-4.0") << "the structure given to the killed stage";
    EXPECT_EQ(dir.read(".stderr"),
              "member 1: mpi.py: vasp is killed by veltris.x: stage 1 in caldir1 was ended at the time limit, MaxTime = 5 s\n"
              "member 1: mpi.py: caldir1/OUTCAR and caldir1/CONTCAR are missing after stage 1: the run was ended at "
              "the time limit, MaxTime = 5 s, before writing them; printing 610612509\n");
  }
}

// MaxTime bounds every stage: a first stage that wrote
// its results and then hangs is killed and the later stage never runs. What
// the killed stage left is judged like any run's output: a complete result
// keeps its enthalpy, also when the kill came in the middle of a later line,
// and one cut inside its force block fails. MaxTime leaves the stage ample
// time to write before it hangs, on a busy machine too.
TEST(MpiPy, MaxTimeBoundsEveryStageAndAKilledOneIsJudgedByItsOutput) {
  struct Case {
    const char* what;
    const char* cut;
    const char* energy;
  } cases[] = {{"a complete result, cut inside the next line", "printf '  FORCE on cell' >> OUTCAR; ", "-2.0"},
               {"half the last force block", "head -n 28 OUTCAR > cut; mv cut OUTCAR; ", "610612509"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    prepare(dir, {.members = 1,
                  .stages = 2,
                  .maxtime = 10,
                  .command = std::string("sh ../fakevasp.sh; if grep -q stage1 INCAR; then ") + c.cut +
                             "sleep 600 & echo $! > sleeper.pid; wait; fi"});
    dir.write("POSCAR_1", structure("-4.0"));
    const auto start = std::chrono::steady_clock::now();
    const auto r = dir.run("python mpi.py 2");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 120.0);
    EXPECT_EQ(r.out, "job is killed\n");
    EXPECT_TRUE(gone(std::stoi(dir.read("caldir1/sleeper.pid"))));
    EXPECT_EQ(lines_of(dir.read("caldir1/stages.log")).size(), 1u) << "the second stage ran";
    const auto opt = lines_of(dir.read("results/pso_opt_2"));
    ASSERT_GE(opt.size(), 2u);
    EXPECT_EQ(opt[0], c.energy);
    EXPECT_EQ(opt[1], "-4.0");
  }
}

// The program's one reading of machinefile: a byte-order mark, blank lines
// and '#' remarks are no hosts, whatever the line ends; a host keeps the
// words of its line. mpi.py deals exactly these.
TEST(ParallelHosts, BlankLinesRemarksAndAByteOrderMarkAreNoHosts) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> hosts;
  } cases[] = {
      {"plain", "n1\nn2\nn3\n", {"n1", "n2", "n3"}},
      {"a blank line", "n1\n\nn2\n", {"n1", "n2"}},
      {"a remark line", "# our hosts\nn1\n   # more\nn2\n", {"n1", "n2"}},
      {"a byte-order mark, CRLF and tabs", "\xEF\xBB\xBFn1\r\n\t\r\n\tn2 \t\r\n", {"n1", "n2"}},
      {"CR line ends, a remark after a host, words of a host", "n1 slots=4 # big\rn2\r", {"n1 slots=4", "n2"}},
      {"nothing but remarks", "#\n\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("machinefile", c.text);
    EXPECT_EQ(relax::machinefile_hosts("machinefile"), c.hosts);
  }
}

// The job directories: only caldir<n> directories holding the program's mark
// are the program's. A start removes those of earlier runs and makes caldir1
// ... caldir<NumberOfParallel>, each marked; before a generation a missing one
// is made and the others keep what they hold. Any other name, and a caldir<n>
// beyond the run's without the mark, is left alone; at a caldir<n> the run
// uses, a folder without the mark, a file or a symbolic link (never followed)
// stops the run naming it, and nothing is removed.
TEST(ParallelJobDirectories, OnlyTheProgramsOwnGoAndAMissingOneIsMade) {
  inputmodule::input_paras_type p;
  p.number_of_parallel = 2;
  {
    ScriptDir dir;
    dir.write("caldir_backup/OUTCAR", "old outcar\n");
    dir.write("caldirs.txt", "notes\n");
    for (const char* d : {"caldir0", "caldir007", "caldir7", "caldir1"}) {
      dir.write(std::string(d) + "/old", "x\n");
      dir.write(std::string(d) + "/" + relax::kJobDirectoryMark, "");
    }
    dir.write("caldir8/mine", "the user's\n");
    dir.write("caldir9", "a file\n");
    relax::prepare_job_directories(p, true);
    EXPECT_EQ(dir.read("caldir_backup/OUTCAR"), "old outcar\n");
    EXPECT_EQ(dir.read("caldirs.txt"), "notes\n");
    EXPECT_TRUE(dir.exists("caldir0/old"));
    EXPECT_TRUE(dir.exists("caldir007/old"));
    EXPECT_EQ(dir.read("caldir8/mine"), "the user's\n");
    EXPECT_EQ(dir.read("caldir9"), "a file\n");
    EXPECT_FALSE(dir.exists("caldir7"));
    EXPECT_FALSE(dir.exists("caldir1/old"));
    for (const char* d : {"caldir1", "caldir2"})
      EXPECT_TRUE(fs::is_regular_file(dir.path() / d / relax::kJobDirectoryMark)) << d;
    // before a later generation
    dir.write("caldir1/POSCAR", "kept\n");
    fs::remove_all(dir.path() / "caldir2");
    relax::prepare_job_directories(p, false);
    EXPECT_EQ(dir.read("caldir1/POSCAR"), "kept\n");
    EXPECT_TRUE(fs::is_directory(dir.path() / "caldir2"));
  }
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link caldir2" : "a file caldir2");
    ScriptDir dir;
    dir.write("caldir1/old", "x\n");
    dir.write(std::string("caldir1/") + relax::kJobDirectoryMark, "");
    dir.write("mine/data", "the user's\n");
    dir.write(std::string("mine/") + relax::kJobDirectoryMark, "");
    const std::string name = "caldir2";
    if (link)
      fs::create_directory_symlink(dir.path() / "mine", dir.path() / name);
    else
      dir.write(name, "a file\n");
    std::string said;
    try {
      relax::prepare_job_directories(p, true);
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      said = stop.text();
    }
    EXPECT_NE(said.find("'" + name + "' is not one it made (it is a " + std::string(link ? "link" : "file") + ")"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("+----"), std::string::npos) << said;
    EXPECT_EQ(dir.read("mine/data"), "the user's\n");
    EXPECT_TRUE(fs::is_symlink(dir.path() / name) == link);
    if (!link) {
      EXPECT_EQ(dir.read(name), "a file\n");
    }
    EXPECT_TRUE(dir.exists("caldir1/old")) << "nothing is removed";
  }
}

// A start names the job directories of an earlier run it removes and how
// many files each held (in directories below it too), on standard output and
// in the log, in the order of their numbers; a start that finds none and the
// check before a generation say nothing.
TEST(ParallelJobDirectories, AStartNamesTheJobDirectoriesItRemoves) {
  inputmodule::input_paras_type p;
  p.number_of_parallel = 2;
  ScriptDir dir;
  dir.write("caldir3/mywork.txt", "the user's\n");
  for (const char* f : {"caldir1/OUTCAR", "caldir1/CONTCAR", "caldir1/run/a", "caldir1/run/deep/b"}) dir.write(f, "x\n");
  for (const char* d : {"caldir10", "caldir3", "caldir1"}) dir.write(std::string(d) + "/" + relax::kJobDirectoryMark, "");
  dir.write("caldir_backup/OUTCAR", "kept\n");
  ASSERT_TRUE(runlog::open("VELTRIS.log"));
  std::string said;
  {
    testing_support::CoutCapture cap;
    relax::prepare_job_directories(p, true);
    relax::prepare_job_directories(p, false);
    said = cap.text();
  }
  runlog::close();
  const std::string note =
      " NOTE: removed the job directories of an earlier run: caldir1 (4 files), caldir3 (1 file), caldir10 (empty)\n";
  EXPECT_EQ(said, note);
  EXPECT_EQ(dir.read("VELTRIS.log"), note);
  EXPECT_FALSE(dir.exists("caldir3"));
  EXPECT_EQ(dir.read("caldir_backup/OUTCAR"), "kept\n");
  // A start that finds no job directory says nothing.
  testing_support::CoutCapture cap;
  fs::remove_all(dir.path() / "caldir1");
  fs::remove_all(dir.path() / "caldir2");
  relax::prepare_job_directories(p, true);
  EXPECT_EQ(cap.text(), "");
}

// The shared whole-file writer gives every file 0666 less the umask without
// ever changing the umask to find it: mpi.py writes from several threads at
// once, and a thread that met the umask set to 0 by another would write a
// file 0666 (or leave the process umask at 0). Many threads write at once,
// switching as often as the interpreter allows; a spy notes any call that
// would set the umask.
TEST(WholeFileWriter, ManyThreadsWritingAtOnceEachGiveTheirFilesTheUmasksModeAndNeverChangeIt) {
  ScriptDir dir;
  dir.write("probe.py",
            "import os, sys, threading\n"
            "sys.path.insert(0, '.')\n"
            "import writekp\n"
            "calls = []\n"
            "real = os.umask\n"
            "def spy(mask):\n"
            "    calls.append(mask)\n"
            "    return real(mask)\n"
            "os.umask = spy\n"
            "sys.setswitchinterval(1e-6)\n"
            "os.mkdir('out')\n"
            "def work(t):\n"
            "    for n in range(400):\n"
            "        writekp.writewhole('out/%d_%d' % (t, n), 'x')\n"
            "threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]\n"
            "for t in threads: t.start()\n"
            "for t in threads: t.join()\n"
            "modes = set(os.stat('out/' + x).st_mode & 0o777 for x in os.listdir('out'))\n"
            "umask = [x.split()[1] for x in open('/proc/self/status') if x.startswith('Umask:')][0]\n"
            "print(len(os.listdir('out')), sorted(oct(m) for m in modes), len(calls), umask)\n");
  const auto r = dir.run("umask 027 && python3 probe.py");
  EXPECT_EQ(r.status, 0) << dir.read(".stderr");
  EXPECT_EQ(r.out, "3200 ['0o640'] 0 0027\n");
}

TEST(RvaspPy, ByItselfRunsTheJobScriptOfTheDirectory) {
  ScriptDir dir;
  dir.write("submit.sh", "echo ran > ran.txt\n");
  EXPECT_EQ(dir.run("python rvasp.py").out, "");
  EXPECT_EQ(dir.read("ran.txt"), "ran\n");
}

TEST(GpidPy, KillsAProcessAndItsChainOfOnlyChildren) {
  ScriptDir dir;
  const auto started = dir.run(
      "setsid sh -c 'sleep 60 & echo $! > child.pid; wait' >/dev/null 2>&1 & echo $!");
  const int parent = std::stoi(started.out);
  ASSERT_TRUE(testing_support::wait_for_text(dir.path() / "child.pid", "\n", 240));
  const int child = std::stoi(dir.read("child.pid"));
  EXPECT_TRUE(running(child));
  const auto r = dir.run("python gpid.py " + std::to_string(parent));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(gone(parent));
  EXPECT_TRUE(gone(child));
  EXPECT_EQ(dir.run("python gpid.py abc").status, 1);
  EXPECT_EQ(dir.run("python gpid.py").status, 1);
}

TEST(RemoteparallelPy, DirectoriesTakeTheNextStructureFromOneQueue) {
  ScriptDir dir;
  for (const char* d : {"caldir1", "caldir10"}) fs::create_directory(dir.path() / d);
  for (const char* f : {"submitremote.sh", "vasp.pbs", "INCAR_1", "POTCAR"}) dir.write(f, "x\n");
  dir.write("submitremote.sh",
            "sleep 1.5\nhead -1 POSCAR >> ini\necho \"-1.0\" >> opt\nhead -1 POSCAR >> opt\n");
  for (const char* f : {"POSCAR_10", "POSCAR_2", "POSCAR_1"}) dir.write(f, std::string(f) + "\n");
  const auto r = dir.run("python remoteparallel.py 5");
  const auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "['caldir1', 'caldir10']");
  EXPECT_EQ(out[1], "cp POSCAR_1  caldir1/POSCAR");
  EXPECT_EQ(out[2], "");
  EXPECT_EQ(out[3], "['POSCAR_2', 'POSCAR_10']");
  // worker 0 takes first; worker 1 takes the second while the first job runs
  EXPECT_EQ(dir.read("caldir1/ini"), "POSCAR_1\nPOSCAR_10\n");
  EXPECT_EQ(dir.read("caldir10/ini"), "POSCAR_2\n");
  for (const char* f : {"writekp.py", "getenth.py", "contcar.py", "vasp.pbs", "INCAR_1", "POTCAR"}) {
    EXPECT_TRUE(dir.exists(std::string("caldir10/") + f)) << f;
  }
  const std::string ini = dir.read("results/pso_ini_5");
  EXPECT_EQ(lines_of(ini).size(), 3u);
  EXPECT_EQ(lines_of(dir.read("results/pso_opt_5")).size(), 6u);
  EXPECT_NE(dir.run("python remoteparallel.py").status, 0) << "no generation number";
}
