// The parallel run scripts: mpi.py with mpidata.py, rvasp.py and the loaded
// VASP scripts; gpid.py; remoteparallel.py. A small shell stand-in plays VASP.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "relax/scripts_support.h"
#include "support/background.h"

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

void prepare(const ScriptDir& dir, const std::string& settings, int ndirs) {
  dir.write("input.dat", "SystemName = x\n" + settings);
  dir.write("machinefile", "n1\nn2\nn3\nn4\nn5\nn6\nn7\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("INCAR_1", "stage1\n");
  dir.write("INCAR_2", "stage2\n");
  dir.write("fakevasp.sh", kFakeVasp);
  dir.write("OUTCAR.tmpl", outcar_template());
  for (int n = 1; n <= ndirs; ++n) fs::create_directory(dir.path() / ("caldir" + std::to_string(n)));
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

}  // namespace

TEST(MpiPy, RunsEveryStructureAndPairsItsBlocksNeverWithStaleOutputs) {
  ScriptDir dir;
  prepare(dir,
          "Kgrid = 0.1 0.05\nNumberOfLocalOptim = 2\nCommand = sh ../fakevasp.sh\n"
          "MaxTime = 100\nNumberOfParallel = 1\n",
          1);
  for (const auto& [i, title] : std::map<int, std::string>{{1, "-4.0"}, {2, "FAIL"}, {3, "-6.0"}, {4, "-8.0"}}) {
    dir.write("POSCAR_" + std::to_string(i), structure(title));
  }
  // left by an earlier generation in the job directory
  dir.write("caldir1/POSCAR_9", structure("OLD"));
  dir.write("caldir1/CONTCAR", structure("OLD"));
  dir.write("caldir1/OUTCAR", relax_testing::replaced(outcar_template(), "ENTH", "-2.0"));
  const auto r = dir.run("python mpi.py 7");
  EXPECT_EQ(r.out, "");

  const auto ini = blocks(dir.read("results/pso_ini_7"), 9);
  const auto opt = blocks(dir.read("results/pso_opt_7"), 10);
  ASSERT_EQ(ini.size(), 4u);
  ASSERT_EQ(opt.size(), 4u);
  for (size_t k = 0; k < ini.size(); ++k) {
    const std::string title = ini[k][0];
    SCOPED_TRACE(title);
    EXPECT_EQ(opt[k][1], title) << "the relaxed structure belongs to the same member";
    if (title == "FAIL") {
      EXPECT_EQ(opt[k][0], "610612509");
    } else {
      EXPECT_EQ(std::stod(opt[k][0]), std::stod(title) / 2);
    }
  }
  // two stages per structure, the first spacing, then the second
  const auto log = lines_of(dir.read("caldir1/stages.log"));
  ASSERT_EQ(log.size(), 8u);
  for (size_t k = 0; k < log.size(); k += 2) {
    EXPECT_EQ(log[k].substr(log[k].find(' ')), " stage1  2  2  2");
    EXPECT_EQ(log[k + 1].substr(log[k + 1].find(' ')), " stage2  4  4  4");
  }
  EXPECT_EQ(dir.read("snodefile1"), "n1\nn2\nn3\nn4\nn5\nn6\nn7\n");
  EXPECT_EQ(dir.read("caldir1/POTCAR"), "potcar\n");

  // run again for the same generation: a second set of blocks is appended
  dir.run("python mpi.py 7");
  EXPECT_EQ(blocks(dir.read("results/pso_opt_7"), 10).size(), 8u);
}

TEST(MpiPy, SplitsTheMachinesAndDealsTheStructuresRoundRobin) {
  ScriptDir dir;
  prepare(dir,
          "Kgrid = 0.1 0.06 # remark\nNumberOfLocalOptim = 1\nCommand = sh ../fakevasp.sh\n"
          "NumberOfParallel = 3\n",
          4);
  dir.write("submit.sh", "true\n");
  dir.write("INCAR_1", "only\n");
  for (int i = 1; i <= 10; ++i) dir.write("POSCAR_" + std::to_string(i), structure(std::to_string(-i)));
  // the machine split follows NumberOfParallel
  dir.run("python mpi.py 2");
  EXPECT_EQ(dir.read("snodefile1"), "n1\nn2\n");
  EXPECT_EQ(dir.read("snodefile2"), "n3\nn4\n");
  EXPECT_EQ(dir.read("snodefile3"), "n5\nn6\n");
  EXPECT_EQ(dir.read("caldir3/snodefile"), "n5\nn6\n");
  EXPECT_TRUE(dir.exists("caldir2/submit.sh"));
  // the structures go to all four directories: 3, 3, 2 and 2
  std::vector<size_t> per_dir;
  for (int n = 1; n <= 4; ++n) {
    per_dir.push_back(blocks(dir.read("caldir" + std::to_string(n) + "/ini"), 9).size());
    // one stage only: the timed one, with INCAR_1 and the second spacing (0.1 0.06 falls back)
    for (const auto& line : lines_of(dir.read("caldir" + std::to_string(n) + "/stages.log"))) {
      EXPECT_EQ(line.substr(line.find(' ')), " only  4  4  4");
    }
  }
  std::sort(per_dir.begin(), per_dir.end());
  EXPECT_EQ(per_dir, (std::vector<size_t>{2, 2, 3, 3}));
  // the result files hold the members in their order, whatever directory ran them
  const auto ini = blocks(dir.read("results/pso_ini_2"), 9);
  const auto opt = blocks(dir.read("results/pso_opt_2"), 10);
  ASSERT_EQ(ini.size(), 10u);
  ASSERT_EQ(opt.size(), 10u);
  for (size_t k = 0; k < ini.size(); ++k) {
    EXPECT_EQ(ini[k][0], std::to_string(-static_cast<int>(k) - 1));
    EXPECT_EQ(opt[k][1], ini[k][0]);
  }
}

// A failure of the script itself ends it with status 1 and its reason as
// the last line of standard error, without a traceback: a file it needs that
// is missing, a stage template among them (before any job runs), or a file it
// cannot write, also inside a job thread.
TEST(MpiPy, ItsOwnFailuresEndItWithStatusOneNamingTheReason) {
  const char* const settings = "NumberOfLocalOptim = 2\nCommand = sh ../fakevasp.sh\nNumberOfParallel = 2\n";
  const struct {
    const char* what;
    std::function<void(const ScriptDir&)> spoil;
    const char* last;  // the last line of standard error
  } cases[] = {
      {"no input.dat", [](const ScriptDir& d) { fs::remove(d.path() / "input.dat"); },
       "mpi.py: cannot read input.dat: No such file or directory"},
      {"no machinefile", [](const ScriptDir& d) { fs::remove(d.path() / "machinefile"); },
       "mpi.py: cannot read machinefile: No such file or directory"},
      {"no INCAR_2", [](const ScriptDir& d) { fs::remove(d.path() / "INCAR_2"); },
       "mpi.py: cannot read INCAR_2: No such file or directory"},
      {"a FIFO for INCAR_2",
       [](const ScriptDir& d) {
         fs::remove(d.path() / "INCAR_2");
         ASSERT_EQ(mkfifo((d.path() / "INCAR_2").c_str(), 0644), 0);
       },
       "mpi.py: cannot read INCAR_2: it is not a regular file"},
      {"no POTCAR", [](const ScriptDir& d) { fs::remove(d.path() / "POTCAR"); },
       "mpi.py: cannot copy POTCAR to caldir1/POTCAR: No such file or directory"},
      {"fewer job directories than NumberOfParallel", [](const ScriptDir& d) { fs::remove(d.path() / "caldir2"); },
       "mpi.py: cannot write caldir2/snodefile: No such file or directory"},
      {"a job thread's own file", [](const ScriptDir& d) { fs::create_directory(d.path() / "caldir2/ini"); },
       "mpi.py: cannot write caldir2/ini: Is a directory"},
      {"a member's relaxed structure",
       [](const ScriptDir& d) { fs::create_directory(d.path() / "caldir1/CONTCAR_PSO"); },
       "mpi.py: cannot write caldir1/CONTCAR_PSO: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    prepare(dir, settings, 2);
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

// A member whose own run failed fails alone; what the script says of it
// starts with "member <i>: ", so that the program names that member.
TEST(MpiPy, WhatItSaysOfOneMemberNamesThatMember) {
  ScriptDir dir;
  prepare(dir, "NumberOfLocalOptim = 1\nCommand = sh ../fakevasp.sh\nNumberOfParallel = 2\n", 2);
  dir.write("POSCAR_1", structure("-4.0"));
  std::string bad = structure("-6.0");
  dir.write("POSCAR_2", bad.replace(bad.find("5 0 0"), 5, "x 0 0"));  // no KPOINTS can be made
  dir.write("POSCAR_3", structure("-8.0"));
  const auto r = dir.run("python mpi.py 1");
  EXPECT_EQ(r.status, 0);
  const auto said = lines_of(dir.read(".stderr"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("member 2: mpi.py: no KPOINTS for stage 1 in caldir2: ", 0), 0u) << said[0];
  EXPECT_TRUE(said[0].ends_with("; printing 610612509")) << said[0];
  const auto opt = blocks(dir.read("results/pso_opt_1"), 10);
  ASSERT_EQ(opt.size(), 3u);
  EXPECT_EQ(opt[1][0], "610612509");
  EXPECT_EQ(opt[0][0], "-2.0");
  EXPECT_EQ(opt[2][0], "-4.0");
}

TEST(MpiPy, NoStructureGivesEmptyResults) {
  ScriptDir dir;
  dir.write("input.dat", "NumberOfParallel = 4\n");
  dir.write("machinefile", "n1\nn2\n");
  dir.write("POTCAR", "potcar\n");
  for (int n = 1; n <= 4; ++n) fs::create_directory(dir.path() / ("caldir" + std::to_string(n)));
  for (int k = 1; k <= 4; ++k) dir.write("INCAR_" + std::to_string(k), "x\n");
  EXPECT_EQ(dir.run("python mpi.py 1").status, 0);
  EXPECT_EQ(dir.read("snodefile4"), "");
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
    prepare(dir, "NumberOfLocalOptim = 1\nMaxTime = 5\nNumberOfParallel = 1\nCommand = " + command + "\n",
            1);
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
  }
}

// A MaxTime given in input.dat bounds every stage: a first stage that wrote
// its results and then hangs is killed and the later stage never runs. What
// the killed stage left is judged like any run's output: a complete result
// keeps its enthalpy, also when the kill came in the middle of a later line,
// and one cut inside its force block fails. MaxTime leaves the stage ample
// time to write before it hangs, on a busy machine too.
TEST(MpiPy, AGivenMaxTimeBoundsEveryStageAndAKilledOneIsJudgedByItsOutput) {
  struct Case {
    const char* what;
    const char* cut;
    const char* energy;
  } cases[] = {{"a complete result, cut inside the next line", "printf '  FORCE on cell' >> OUTCAR; ", "-2.0"},
               {"half the last force block", "head -n 28 OUTCAR > cut; mv cut OUTCAR; ", "610612509"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    prepare(dir,
            std::string("NumberOfLocalOptim = 2\nMaxTime = 10\nNumberOfParallel = 1\nCommand = sh ../fakevasp.sh; ") +
                "if grep -q stage1 INCAR; then " + c.cut + "sleep 600 & echo $! > sleeper.pid; wait; fi\n",
            1);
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
