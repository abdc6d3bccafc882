// Start-up of veltris.x in a working directory: results/, the log, caldir<n>.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/earlier_release.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {
const char* const kInput =
    "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\n"
    "PopSize = 4\nMaxStep = 1\nICode = 9\nCommand = true\n";
}

TEST(Startup, FreshDirectoryGetsResultsAndALogWithHeader) {
  TempDir dir;
  dir.write("input.dat", kInput);
  // No part of the program writes or reads SG_List.dat or SG_dis.dat: files
  // of those names are the user's and stay as they were.
  dir.write("SG_List.dat", "mine");
  dir.write("SG_dis.dat", "mine too");
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(dir.read("SG_List.dat"), "mine");
  EXPECT_EQ(dir.read("SG_dis.dat"), "mine too");
  ASSERT_TRUE(fs::exists(dir.path() / "results/VELTRIS.log")) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  // Banner (8 lines of 60 characters), empty line, program line, date line, step line.
  const std::regex head(
      "((.{60})\n){8}\nProgram VELTRIS   v\\.7\\.0      starts \\.\\.\\.\n"
      "Today is [ 123][0-9](Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[0-9]{4} at "
      "[ 12][0-9]:[ 0-5][0-9]:[ 0-5][0-9] \n  Step :   1\n[^]*");
  EXPECT_TRUE(std::regex_match(log, head)) << log;
  EXPECT_NE(r.out.find(" step=           1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" !" + std::string(71, '-') + "\n !" + std::string(71, '-') + "\n"),
            std::string::npos);
}

TEST(Startup, EarlierResultsAreMovedAsideNeverOverwritten) {
  TempDir dir;
  dir.write("input.dat", kInput);
  run_veltris(dir.path());
  dir.write("results/keep.me", "first run");
  run_veltris(dir.path());
  EXPECT_EQ(dir.read("results1/keep.me"), "first run");
  EXPECT_TRUE(fs::exists(dir.path() / "results/VELTRIS.log"));
  // A results2/ without a log is someone's data: it is left alone and n moves on.
  dir.write("results2/mine", "x");
  run_veltris(dir.path());
  EXPECT_EQ(dir.read("results2/mine"), "x");
  EXPECT_FALSE(fs::exists(dir.path() / "results2/VELTRIS.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "results3/VELTRIS.log"));
  EXPECT_EQ(dir.read("results1/keep.me"), "first run");
}

TEST(Startup, SplitModeKeepsTheLogGrowing) {
  TempDir dir;
  dir.write("input.dat", std::string(kInput) + "Split = T\n");
  dir.write("results/VELTRIS.log", "earlier\n");
  run_veltris(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "results1"));
  EXPECT_EQ(dir.read("results/VELTRIS.log").rfind("earlier\n", 0), 0u);
}

TEST(Startup, APickUpWithNothingToPickLeavesTheLogAsItWas) {
  TempDir dir;
  dir.write("input.dat", std::string(kInput) + "PickUp = T\n");
  dir.write("results/VELTRIS.log", "earlier\n");
  // Nothing in results/ to pick up: the refusal leaves the log as it was,
  // with neither a header nor a step line.
  const auto refused = run_veltris(dir.path());
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(dir.read("results/VELTRIS.log"), "earlier\n");
  // Without results/ a pick-up run has no log to continue: a clear stop.
  TempDir empty;
  empty.write("input.dat", std::string(kInput) + "PickUp = T\n");
  const auto r = run_veltris(empty.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("VELTRIS.log"), std::string::npos) << r.out;
}

// A start that cannot use results/ says why and how to go on, before it
// writes anything: a pick-up where no search has run (or whose results/ holds
// no run) says there is no run to pick up and that PickUp = F starts one; a
// file, or anything else but a folder, named results is named as standing
// where the program keeps its results folder.
TEST(Startup, AStartThatCannotUseResultsSaysWhyAndHowToGoOn) {
  const std::string no_run = "ERROR: no run to pick up in this directory";
  const std::string resumes = " PickUp = T resumes the search from its run log 'results/VELTRIS.log', which does not "
                              "exist (";
  const std::string start_one = "); set PickUp = F to start a new search.\n";
  const std::string how = ", where the program keeps its results folder (results/): move or rename it (e.g. mv "
                          "results results.txt) and start again.\n";
  const struct {
    const char* what;
    const char* more;  // lines appended to input.dat
    std::function<void(const TempDir&)> make;
    std::vector<std::string> said;
  } cases[] = {
      {"a pick-up where no search has run", "PickUp = T\n", [](const TempDir&) {},
       {no_run, resumes + "no search has run in this directory" + start_one}},
      {"a pick-up over a results/ without a run", "PickUp = T\nPickStep = 1\n",
       [](const TempDir& d) { fs::create_directory(d.path() / "results"); },
       {no_run, resumes + "an earlier start ended before it wrote the log" + start_one}},
      {"a file named results", "", [](const TempDir& d) { d.write("results", "my notes\n"); },
       {"ERROR: 'results' is a file", "/results' is a file" + how}},
      {"a file named results, picked up", "PickUp = T\n", [](const TempDir& d) { d.write("results", "my notes\n"); },
       {"ERROR: 'results' is a file", "/results' is a file" + how}},
      {"a link named results that leads nowhere", "",
       [](const TempDir& d) { fs::create_symlink("gone", d.path() / "results"); },
       {"ERROR: 'results' is a link that leads to no folder", "/results' is a link that leads to no folder" + how}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("input.dat", std::string(kInput) + c.more);
    c.make(dir);
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path())) before.push_back(e.path().filename().string());
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // Nothing was written: the folder holds what it held (an empty results/ stays empty).
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    if (fs::is_directory(dir.path() / "results")) {
      EXPECT_TRUE(fs::is_empty(dir.path() / "results"));
    }
    if (fs::is_regular_file(dir.path() / "results")) {
      EXPECT_EQ(dir.read("results"), "my notes\n");
    }
  }
}

// Every start's log says when it began, below its own banner: a search's
// first start, a pick-up that goes on from a later generation and a split
// start that collects one alike.
TEST(Startup, EveryStartsLogSaysWhenItBegan) {
  const std::string gulp = "/usr/bin/python3 " + sh_quote(std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes/fake_gulp.py");
  const std::string mgo =
      "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nVolume = 70.0\n"
      "@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 2\nMaxStep = 2\nNumberOfLbest = 2\nICode = 3\n"
      "NumberOfLocalOptim = 1\n";
  const std::string banner = "|    V   V  EEEEE  L      TTTTT  RRRR   III   SSSS         |\n";
  const std::regex date("\nToday is [ 123][0-9](Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[0-9]{4} at "
                        "[ 12][0-9]:[ 0-5][0-9]:[ 0-5][0-9] \n");
  // Each start's part of the log (from its banner on) holds one date line.
  const auto each_start_dated = [&](const std::string& log, size_t starts) {
    std::vector<std::string> parts;
    for (size_t at = log.find(banner); at != std::string::npos;) {
      const size_t next = log.find(banner, at + 1);
      parts.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    EXPECT_EQ(parts.size(), starts) << log;
    for (const std::string& part : parts) {
      EXPECT_EQ(std::distance(std::sregex_iterator(part.begin(), part.end(), date), std::sregex_iterator()), 1)
          << part;
    }
  };
  TempDir serial;
  serial.write("ginput_1", "# the stand-in takes the structure alone\n");
  serial.write("input.dat", mgo + "Command = " + gulp + "\n");
  ASSERT_EQ(testing_support::run_veltris_seeded(serial.path(), 1).status, 0) << serial.read("results/VELTRIS.log");
  serial.write("input.dat", mgo + "Command = " + gulp + "\nPickUp = T\nPickStep = 2\n");
  const auto picked = testing_support::run_veltris_seeded(serial.path(), 1);
  ASSERT_EQ(picked.status, 0) << picked.out;
  ASSERT_NE(picked.out.find(" Picked up at generation 2"), std::string::npos) << picked.out;
  each_start_dated(serial.read("results/VELTRIS.log"), 2);

  TempDir split;
  split.write("ginput_1", "# the stand-in takes the structure alone\n");
  split.write("input.dat", mgo + "Split = T\nCommand = true\n");
  split.write("jobs.sh", "for i in 1 2; do rm -rf j; mkdir j; cp gulpinput_$i j/gulpinput; (cd j && " + gulp +
                             "); cp j/gulpopt gulpopt_$i; done; rm -rf j\n");
  // The first start writes generation 1, the second collects it.
  for (int start = 1; start <= 2; ++start) {
    ASSERT_EQ(testing_support::run_veltris_seeded(split.path(), 1).status, 0) << split.read("results/VELTRIS.log");
    ASSERT_EQ(testing_support::run_command("cd " + sh_quote(split.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1")
                  .status,
              0);
  }
  each_start_dated(split.read("results/VELTRIS.log"), 2);
}

// Every NOTE and NOTICE a start prints, also those printed while the input is
// read and before the log is open, is in the log of the run it concerns: with
// an earlier run in results/, the new results/VELTRIS.log (the earlier one,
// moved to results1/, keeps what it held).
TEST(Startup, EveryNoteOfTheStartIsInTheLogOfTheRunItConcerns) {
  const struct {
    const char* what;
    std::string more;      // lines appended to input.dat
    bool earlier_run;      // a run before, whose results/ moves aside
    std::string lock;      // a free lock left in results/ ("" : none)
    std::string printed;   // part of the NOTE or NOTICE the start prints
  } cases[] = {
      {"a key given twice", "PickUp = F\nPickUp = T\n", true, "",
       " NOTE: line 10 of input.dat ('PickUp = T') is not read: 'PickUp' is given on line 9 as well"},
      {"a key line not read as the key", " MaxStep = 3\n", false, "",
       " NOTE: line 9 of input.dat (' MaxStep = 3') is not read as the key 'MaxStep'"},
      {"a block header not read as one", "@ DistanceOfIon\n2.0\n", false, "", " NOTE: line 9 of input.dat"},
      {"a key this search does not use", "Vacancy = 10 10 10\n", true, "", " NOTE: 'Vacancy' is used only by"},
      {"a directory name that names none", "DBP = no-such-dir\n", false, "", " NOTE: 'DBP' names no directory"},
      {"a free lock taken over", "", false, "1\n", " NOTICE: taking over the lock of "},
      {"where the earlier results/ went", "", true, "",
       " NOTE: the earlier run's results/ was moved aside to results1/ (nothing in it is changed); this run writes "
       "a new results/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("input.dat", kInput);
    if (c.earlier_run) {
      run_veltris(dir.path());
      ASSERT_TRUE(fs::exists(dir.path() / "results/VELTRIS.log"));
    }
    const std::string earlier = c.earlier_run ? dir.read("results/VELTRIS.log") : "";
    if (!c.lock.empty()) dir.write("results/veltris.lock", c.lock);
    dir.write("input.dat", kInput + c.more);
    const auto r = run_veltris(dir.path());
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(dir.path() / "results/VELTRIS.log")) << r.out;
    const std::string log = dir.read("results/VELTRIS.log");
    EXPECT_NE(log.find(c.printed), std::string::npos) << log;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      if (line.find(" NOTE: ") != std::string::npos || line.find(" NOTICE: ") != std::string::npos) {
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\nis not in the log:\n" << log;
      }
    }
    if (c.earlier_run) {
      EXPECT_EQ(dir.read("results1/VELTRIS.log"), earlier);
    }
  }
}

namespace {
// A parallel run of two job directories. Parallel mode is for VASP only
// (other codes are refused at input); the four stage templates of the
// default NumberOfLocalOptim.
void parallel_input(const TempDir& dir) {
  std::string text = std::string(kInput) + "Parallel = T\nNumberOfParallel = 2\n";
  text.replace(text.find("ICode = 9"), 9, "ICode = 1");
  for (int k = 1; k <= 4; ++k) dir.write("INCAR_" + std::to_string(k), "SYSTEM = x\n");
  dir.write("input.dat", text);
}
}  // namespace

TEST(Startup, ParallelModeMakesFreshJobDirectories) {
  TempDir dir;
  parallel_input(dir);
  dir.write("caldir7/old", "x");
  dir.write("caldir7/.veltris-caldir", "");
  dir.write("caldir8/mine", "the user's\n");
  dir.write("caldir_backup/OUTCAR", "an old OUTCAR\n");
  dir.write("caldirs.txt", "notes\n");
  run_veltris(dir.path());
  EXPECT_TRUE(fs::is_directory(dir.path() / "caldir1"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "caldir2"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "caldir1/.veltris-caldir"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "caldir2/.veltris-caldir"));
  EXPECT_FALSE(fs::exists(dir.path() / "caldir3"));
  EXPECT_FALSE(fs::exists(dir.path() / "caldir7"));
  // only the job directories of earlier runs go, known by their mark
  EXPECT_EQ(dir.read("caldir8/mine"), "the user's\n");
  EXPECT_EQ(dir.read("caldir_backup/OUTCAR"), "an old OUTCAR\n");
  EXPECT_EQ(dir.read("caldirs.txt"), "notes\n");
}

// What stands at a job directory the run uses and that the program did not
// make is the user's: a folder without the program's mark (with the user's
// file in it), a file, a link (never followed). The start stops framed naming
// it before anything is written (the run folder is as it was, byte for
// byte); a job directory an earlier run made is emptied and used again.
TEST(Startup, ParallelModeRefusesACaldirItDidNotMakeAndReusesAnEarlierRunsOwn) {
  // every name below the run folder (links not followed) with its bytes (a
  // long file by its size and hash, so that a difference stays readable)
  const auto tree = [](const TempDir& dir) {
    std::vector<std::string> all;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), dir.path()).string();
      const auto st = it->symlink_status();
      const std::string bytes = fs::is_regular_file(st) ? dir.read(rel) : "";
      all.push_back(rel + (fs::is_symlink(st)          ? " -> " + fs::read_symlink(it->path()).string()
                           : !fs::is_regular_file(st) ? "/"
                           : bytes.size() <= 256      ? " = " + bytes
                                                      : " = " + std::to_string(bytes.size()) + " bytes, hash " +
                                                       std::to_string(std::hash<std::string>{}(bytes))));
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const struct {
    const char* what;
    const char* name;
    std::string why;
  } cases[] = {
      {"a folder of the user's", "caldir1",
       "it is a folder the program did not make (it holds no .veltris-caldir), nor one an earlier version made "
       "(there is no snodefile in it)"},
      {"an earlier version's with a file of the user's", "caldir2",
       "it is a folder the program did not make (it holds no .veltris-caldir), nor one an earlier version made "
       "(it holds notes.txt, which no earlier version left there)"},
      {"a file", "caldir2", "it is a file"},
      {"a link to a folder of the user's", "caldir2", "it is a link"},
      {"a link to a marked folder", "caldir1", "it is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    parallel_input(dir);
    dir.write("mine/OUTCAR", "the user's\n");
    dir.write("mine/.veltris-caldir", "");
    const std::string what = c.what;
    if (what == "a folder of the user's") {
      dir.write(std::string(c.name) + "/OUTCAR", std::string("the user's ") + '\0' + "\xff OUTCAR\n");
    } else if (what == "an earlier version's with a file of the user's") {
      testing_support::write_earlier_job_directory(dir, c.name);
      dir.write(std::string(c.name) + "/notes.txt", "the user's\n");
    } else if (what == "a file") {
      dir.write(c.name, "a file\n");
    } else {
      fs::create_directory_symlink("mine", dir.path() / c.name);
    }
    const auto before = tree(dir);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+------"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: a run with 'Parallel' = T runs its jobs in the folders caldir1 to caldir2, which "
                         "it makes itself and empties at every start, but '" +
                         std::string(c.name) + "' is not one it made (" + c.why + "): move it away"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tree(dir), before) << r.out;
  }
  // An earlier run's job directories (marked) are emptied and used again;
  // one beyond this run's without the mark is left as it is.
  TempDir dir;
  parallel_input(dir);
  dir.write("caldir3/mine", "the user's\n");
  run_veltris(dir.path());
  ASSERT_TRUE(fs::is_regular_file(dir.path() / "caldir1/.veltris-caldir"));
  dir.write("caldir1/OUTCAR", "left by the earlier run\n");
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.out.find("ERROR: 'caldir"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" NOTE: removed the job directories of an earlier run: caldir1 (1 file), caldir2 (empty)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "caldir1/OUTCAR"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "caldir1/.veltris-caldir"));
  EXPECT_EQ(dir.read("caldir3/mine"), "the user's\n");
}

// A folder an earlier release ran a parallel search in: its helper scripts,
// written without the program's last line, and its job directories, which it
// left without the mark: caldir1 as its jobs filled it, caldir2 as its start
// made it (empty), caldir3 beyond this run's. They are the program's own:
// the start writes the scripts over, removes the job directories, saying so,
// and makes its own.
TEST(Startup, ParallelModeGoesOnInAFolderAnEarlierReleaseRanIn) {
  TempDir dir;
  parallel_input(dir);
  testing_support::write_earlier_scripts(dir);
  testing_support::write_earlier_job_directory(dir, "caldir1");
  fs::create_directory(dir.path() / "caldir2");
  testing_support::write_earlier_job_directory(dir, "caldir3");
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.out.find("ERROR: 'caldir"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not the program's helper script"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" NOTE: removed the job directories of an earlier run: caldir1 (16 files), caldir2 (empty), "
                       "caldir3 (16 files)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "caldir3"));
  for (const char* d : {"caldir1", "caldir2"}) {
    EXPECT_TRUE(fs::is_regular_file(dir.path() / d / ".veltris-caldir")) << d;
    EXPECT_FALSE(fs::exists(dir.path() / d / "OUTCAR")) << d;
  }
}

TEST(Startup, FatalInputErrorsExitNonZeroWithTheFrame) {
  TempDir dir;
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "+----------------------------------------------------------+\n"
            "             ERROR: no input file: 'input.dat'              \n"
            "+----------------------------------------------------------+\n"
            " ERROR: no input file: 'input.dat' \n");
  EXPECT_FALSE(fs::exists(dir.path() / "results"));
}

namespace {

// veltris.x started on kInput in a new directory with the environment
// variable `name` set to `value`.
struct RunWith {
  TempDir dir;
  testing_support::RunResult r;
  RunWith(const std::string& name, const std::string& value, const std::string& input = kInput) {
    dir.write("input.dat", input);
    r = testing_support::run_command("cd " + sh_quote(dir.path()) + " && " + name + "=" + sh_quote(value) +
                                     " PATH=/usr/bin:/bin:\"$PATH\" " + veltris_word() + " 2>&1");
  }
  // The start stopped framed, saying `says`, before anything was written.
  void expect_refused(const std::string& says) const {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("+-----", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results"));
  }
  // The run went on to its members (`Command = true` then fails them all)
  // without a word of the variable `name`.
  void expect_run(const std::string& name) const {
    EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" step=           1\n"), std::string::npos) << r.out;
  }
};

}  // namespace

// A seed that is not a plain unsigned number stops the start, framed and
// naming VELTRIS_SEED and the value, before anything is written: a run asked
// to be repeatable is never seeded from the clock (nor, for " -5", wrapped
// round to 2^64 - 5). A good seed, and an empty one (as unset), start the run.
TEST(Startup, AVeltrisSeedThatIsNoPlainUnsignedNumberStopsFramed) {
  for (const std::string bad : {"42 ", " 42", "abc", "-5", " -5", "+5", "18446744073709551616", "0x2a", "1e3",
                                "4.2", " "}) {
    SCOPED_TRACE("'" + bad + "'");
    RunWith("VELTRIS_SEED", bad).expect_refused(" ERROR: VELTRIS_SEED is '" + bad + "', not a seed");
  }
  for (const std::string good : {"42", "18446744073709551615", ""}) {
    SCOPED_TRACE("'" + good + "'");
    RunWith("VELTRIS_SEED", good).expect_run("VELTRIS_SEED");
  }
}

// The switch that takes the pauses between a run's stages away is 0 or 1:
// anything else stops the start framed, naming it, before anything is written.
TEST(Startup, AVeltrisPausesOtherThanZeroOrOneStopsFramed) {
  for (const std::string value : {"no", "00", " 0", "true", "0 ", "2"}) {
    SCOPED_TRACE("'" + value + "'");
    RunWith("VELTRIS_PAUSES", value).expect_refused(" ERROR: VELTRIS_PAUSES is '" + value + "'");
  }
  for (const std::string value : {"1", "0", ""}) {
    SCOPED_TRACE("'" + value + "'");
    RunWith("VELTRIS_PAUSES", value).expect_run("VELTRIS_PAUSES");
  }
}

// The seconds between the lines that say a long build is still working are
// a number above 0, read whole; anything else (0 would print the line at
// every check; a value out of range, infinite or not a number, or with
// blanks or a unit, is no interval anyone asked for) stops the start framed,
// naming the variable and the value, before anything is written. The surface
// search, which takes over the run before its other start-up, reads it too.
TEST(Startup, AVeltrisProgressSecondsThatIsNoPositiveNumberStopsFramed) {
  for (const std::string value : {"0", "-0", "-1", "x", "1e9999", "1e-9999", "inf", "nan", " 3", "3 ", "3s", "+3",
                                  "0x10"}) {
    SCOPED_TRACE("'" + value + "'");
    RunWith("VELTRIS_PROGRESS_SECONDS", value)
        .expect_refused(" ERROR: VELTRIS_PROGRESS_SECONDS is '" + value + "'");
  }
  for (const std::string value : {"0.5", "1e3", ""}) {
    SCOPED_TRACE("'" + value + "'");
    RunWith("VELTRIS_PROGRESS_SECONDS", value).expect_run("VELTRIS_PROGRESS_SECONDS");
  }
  const RunWith surface("VELTRIS_PROGRESS_SECONDS", "0", std::string(kInput) + "LSURFACE = T\n");
  EXPECT_EQ(surface.r.status, 1) << surface.r.out;
  EXPECT_NE(surface.r.out.find(" ERROR: VELTRIS_PROGRESS_SECONDS is '0'"), std::string::npos) << surface.r.out;
}

TEST(Startup, SurfaceModeTakesOverTheRun) {
  // a crystal input with LSURFACE: the surface search reads it, finds no slab
  // atoms and stops with its framed error before the crystal search starts.
  // The LSURFACE line is seen behind a byte-order mark, with tabs, with CRLF.
  const std::string crlf = std::regex_replace(std::string(kInput) + "LSURFACE = T\n", std::regex("\n"), "\r\n");
  for (const std::string& text : {std::string(kInput) + "LSURFACE = T\n", "\xEF\xBB\xBFLSURFACE = T\n" + std::string(kInput),
                                  "LSURFACE\t=\tT\t\n" + std::string(kInput), crlf}) {
    SCOPED_TRACE(text);
    TempDir dir;
    dir.write("input.dat", text);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("SURFACE_ATOMS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+----"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not available yet"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results"));
  }
}

// A free lock whose file names a live process (1 is always alive) or holds
// no number: the run takes it over, says only what it knows, and never
// echoes the file's bytes.
TEST(Startup, AFreeLockIsTakenOverSayingOnlyWhatIsKnown) {
  const std::pair<std::string, std::string> cases[] = {
      {"1\n", " left by process 1, which no longer holds it"},
      {std::string("12\0\x1b[2J\x07", 7), ", which names no process; no run holds it"},
  };
  for (const auto& [content, notice] : cases) {
    TempDir dir;
    dir.write("input.dat", kInput);
    dir.write("results/veltris.lock", content);
    const auto r = run_veltris(dir.path());
    EXPECT_NE(r.out.find(" NOTICE: taking over the lock of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(notice + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("has ended"), std::string::npos) << r.out;
    for (const char c : r.out)
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c) << " in " << r.out;
  }
}

TEST(Startup, AbsurdSizesEndInAFramedErrorNotAnAbort) {
  const char* const cases[] = {
      "NumberOfSpecies = 100000\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nCommand = true\n",
      "PopSize = 100000000\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n",
      "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 2147483647 1\nCommand = true\n",
      "Volume = inf\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n",
  };
  for (const char* text : cases) {
    TempDir dir;
    dir.write("input.dat", text);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << text << r.out;
    EXPECT_NE(r.out.find("+----"), std::string::npos) << text << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results")) << text;
  }
}

// A PWscf search without a k-point spacing runs every member on one k-point;
// the start says so on standard output and in the log, and only then.
TEST(Startup, PwscfWithoutKgridSaysItRunsOneKPoint) {
  const std::string pw = "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\n"
                         "PopSize = 1\nNumberOfLbest = 1\nMaxStep = 1\nICode = 4\nNumberOfLocalOptim = 1\nCommand = true\n";
  const std::string note = "K_POINTS automatic 1 1 1";
  for (const std::string& kgrid : {std::string(), std::string("Kgrid = 0.3 0\n"), std::string("Kgrid = 0.3 0.25\n")}) {
    SCOPED_TRACE(kgrid);
    TempDir dir;
    dir.write("input.dat", pw + kgrid);
    dir.write("pw_input_1", "&CONTROL\n/\n");
    const auto r = run_veltris(dir.path());
    const bool one_point = kgrid.find("0.25") == std::string::npos;
    EXPECT_EQ(r.out.find(note) != std::string::npos, one_point) << r.out;
    ASSERT_TRUE(fs::exists(dir.path() / "results/VELTRIS.log")) << r.out;
    const std::string log = dir.read("results/VELTRIS.log");
    EXPECT_EQ(log.find("'Kgrid'") != std::string::npos, one_point) << log;
  }
}

// A Kgrid spacing from which no grid can be made of a member's starting cell
// is the user's to mend: the run stops framed before any member runs, naming
// the value, the member and the stages that use it (PWscf: the second value
// in every stage, so a one-stage run names stage 1; DFTB+: the first value in
// stage 1, the second in the later ones).
TEST(Startup, AKgridNoStartingCellTakesStopsNamingTheMemberAndItsStages) {
  const std::string common = "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\n"
                             "PopSize = 2\nNumberOfLbest = 1\nMaxStep = 1\nCommand = touch ran\n";
  const std::string dftb_in = "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nHamiltonian = DFTB {\n####\n}\n#####\n";
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> templates;
    std::string said;
  } cases[] = {
      {"PWscf in one stage", "ICode = 4\nNumberOfLocalOptim = 1\nKgrid = 1e-300 1e-300\n", {"pw_input_1"},
       "ERROR: 'Kgrid' value 2 = 1e-300 gives more than 10^9 k-point divisions along reciprocal vector 1 of member "
       "1's starting cell (generation 1) for stage 1; no code can run more than 1000"},
      {"DFTB+ in three stages, the later spacing", "ICode = 8\nNumberOfLocalOptim = 3\nKgrid = 0.1 1e-300\n",
       {"dftb_in_1.hsd", "dftb_in_2.hsd", "dftb_in_3.hsd"},
       "ERROR: 'Kgrid' value 2 = 1e-300 gives more than 10^9 k-point divisions along reciprocal vector 1 of member "
       "1's starting cell (generation 1) for stages 2 to 3; no code can run more than 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("input.dat", common + c.input);
    for (const auto& t : c.templates) dir.write(t, t[0] == 'p' ? std::string("&CONTROL\n/\n") : dftb_in);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "ran")) << "a member ran";
  }
}

// Every PWscf stage runs pw.x on the template pw_input_<k> with the structure
// after it; a template that is missing or no file stops the start with a
// framed error naming it, before any member runs; so does a NumberOfLocalOptim
// above the four stages PWscf takes.
TEST(Startup, PwscfStageTemplatesAreCheckedBeforeAnyRun) {
  const std::string pw = "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\n"
                         "PopSize = 1\nNumberOfLbest = 1\nMaxStep = 1\nICode = 4\nCommand = touch ran\n";
  struct Case {
    const char* what;
    std::string stages;
    std::vector<std::string> files, dirs;
    std::string named;  // "" when the run goes ahead
  };
  const std::vector<Case> cases = {
      {"no template", "1", {}, {}, "cannot read 'pw_input_1'"},
      {"the template a directory", "1", {}, {"pw_input_1"}, "cannot read 'pw_input_1': it is a directory"},
      {"the second stage's template missing", "2", {"pw_input_1"}, {}, "cannot read 'pw_input_2'"},
      {"four stages: four templates", "4", {"pw_input_1", "pw_input_2", "pw_input_3", "pw_input_4"}, {}, ""},
      // More stages than PWscf's templates are numbered: refused, never cut to four.
      {"six stages", "6", {"pw_input_1", "pw_input_2", "pw_input_3", "pw_input_4"}, {},
       "'NumberOfLocalOptim' must be 1 to 4 with ICode 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("input.dat", pw + "NumberOfLocalOptim = " + c.stages + "\n");
    for (const auto& f : c.files) dir.write(f, "&CONTROL\n/\n");
    for (const auto& d : c.dirs) fs::create_directory(dir.path() / d);
    const auto r = run_veltris(dir.path());
    if (c.named.empty()) {
      EXPECT_TRUE(fs::exists(dir.path() / "ran")) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+----"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: " + c.named), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
    EXPECT_FALSE(fs::exists(dir.path() / "results"));
  }
}

namespace {

// Copies these files of the checkout into `to`, at the same relative paths.
void copy_from_checkout(const TempDir& to, std::initializer_list<const char*> files) {
  for (const char* f : files) {
    fs::create_directories((to.path() / f).parent_path());
    fs::copy_file(std::string(VELTRIS_SOURCE_DIR) + "/" + f, to.path() / f);
  }
}

}  // namespace

// The counts of compile jobs and of tests at a time that setup.sh, run.sh and
// test.sh take from the environment are checked before anything is copied,
// installed or built: a refused value leaves no copy of an example under
// TMPDIR and starts no set-up. A count of 20 digits would overflow the shell's
// arithmetic. The set-up and the program are stand-ins that leave a mark.
TEST(Startup, AJobOrTestCountTheScriptsRefuseStopsThemBeforeAnythingIsDone) {
  TempDir checkout;
  copy_from_checkout(checkout, {"run.sh", "setup.sh", "test.sh", "tools/job_counts.sh"});
  checkout.write("stub/setup.sh", "#!/bin/sh\necho setup >> \"$(dirname \"$0\")/ran\"\n");
  checkout.write("build/veltris.x", "#!/bin/sh\necho program\n");
  for (const char* f : {"stub/setup.sh", "build/veltris.x"})
    fs::permissions(checkout.path() / f, fs::perms::owner_all, fs::perm_options::add);
  checkout.write("examples/demo/input.dat", "SystemName = demo\n");
  checkout.write("tmp/.keep", "");
  auto run = [&](const std::string& env, const std::string& script, bool stub_setup) {
    // The real setup.sh is run on its own; run.sh and test.sh call the stand-in.
    fs::remove(checkout.path() / "setup.sh");
    fs::copy_file(stub_setup ? checkout.path() / "stub/setup.sh" : fs::path(VELTRIS_SOURCE_DIR) / "setup.sh",
                  checkout.path() / "setup.sh");
    return testing_support::run_command("cd " + sh_quote(checkout.path()) + " && env " + env +
                                        " TMPDIR=" + sh_quote(checkout.path() / "tmp") + " bash " + script + " 2>&1");
  };
  auto tmp_entries = [&]() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(checkout.path() / "tmp")) left.push_back(e.path().filename().string());
    return left;
  };
  const struct {
    const char* script;
    const char* variable;
    const char* what;
    bool stub_setup;
  } scripts[] = {
      {"run.sh examples/demo", "VELTRIS_JOBS", "jobs", true},
      {"setup.sh", "VELTRIS_JOBS", "jobs", false},
      {"test.sh", "VELTRIS_JOBS", "jobs", true},
      {"test.sh", "VELTRIS_TESTS", "tests at a time", true},
  };
  for (const auto& c : scripts)
    for (const std::string value : {"x", "0", "-2", "3 ", "4097", "12345678901234567890"}) {
      SCOPED_TRACE(std::string(c.script) + ", " + c.variable + " = '" + value + "'");
      const auto r = run(std::string(c.variable) + "=" + sh_quote(value), c.script, c.stub_setup);
      EXPECT_EQ(r.status, 1) << r.out;
      const std::string name = std::string(c.script).substr(0, std::string(c.script).find(' '));
      EXPECT_EQ(r.out, name + ": " + c.variable + " = '" + value + "' is no number of " + c.what +
                           " (a whole number from 1 to 4096)\n");
      EXPECT_EQ(tmp_entries(), std::vector<std::string>{".keep"});
      EXPECT_FALSE(fs::exists(checkout.path() / "ran"));
    }
  // The bound itself is taken.
  const auto r = run("VELTRIS_JOBS=4096", "run.sh examples/demo", true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nprogram\n")) << r.out;
  EXPECT_TRUE(fs::exists(checkout.path() / "ran"));
}

// run.sh on an example copies it before the set-up runs, so that its first
// line names the copy (a first set-up prints the build's lines). The checkout
// here is run.sh with stand-ins for setup.sh and the program.
TEST(Startup, RunShNamesTheCopyInItsFirstLine) {
  TempDir checkout;
  copy_from_checkout(checkout, {"run.sh", "tools/job_counts.sh"});
  checkout.write("setup.sh", "#!/bin/sh\necho 'a build line'\n");
  checkout.write("build/veltris.x", "#!/bin/sh\necho \"program in $PWD\"\n");
  for (const char* f : {"run.sh", "setup.sh", "build/veltris.x"})
    fs::permissions(checkout.path() / f, fs::perms::owner_all, fs::perm_options::add);
  checkout.write("examples/demo/input.dat", "SystemName = demo\n");
  checkout.write("tmp/.keep", "");
  const auto r = testing_support::run_command("cd " + sh_quote(checkout.path()) + " && TMPDIR=" +
                                              sh_quote(checkout.path() / "tmp") +
                                              " bash run.sh examples/demo 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The checkout's path is no part of the pattern: it may hold a character
  // that means something to a regular expression.
  const std::regex expected(
      "running a copy of examples/demo in (.+/veltris-demo\\.[^ /]+) \\(look there for results/\\)\n"
      "a build line\nprogram in (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, expected)) << r.out;
  EXPECT_EQ(fs::path(m[1].str()).parent_path(), checkout.path() / "tmp") << r.out;
  EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(m[2].str()));
  EXPECT_TRUE(fs::exists(fs::path(m[1].str()) / "input.dat"));
}

// A tool a run needs beside its external code may come with the run directory
// in bin/ (the NEB example's nebmake.pl): run.sh puts that bin/ (of the copy
// it runs) at the end of PATH, so a tool of the same name earlier on the
// user's PATH still wins, and a directory without bin/ adds nothing. PATH
// splits at ':', so a copy whose path holds one (an example named so) gets a
// link to its bin/ from a directory without one, removed when the run ends.
// The stand-in program calls the tool by name from a subdirectory, as the
// program runs it in nebcal/, and the tool tells where it lies.
TEST(Startup, RunShPutsTheRunDirectorysBinLastOnPath) {
  struct Case {
    const char* what;
    std::string name;
    bool example_bin, user_tool;
    std::string found;  // which nebmake.pl the program runs, "copy" for the copy's bin/
  };
  for (const Case& c : {Case{"the example's own tool", "demo", true, false, "copy"},
                        Case{"a tool on the user's PATH wins", "demo", true, true, "user"},
                        Case{"no bin/, no tool", "demo", false, false, "none"},
                        Case{"a ':' in the copy's path", "de:mo", true, false, "copy"}}) {
    SCOPED_TRACE(c.what);
    TempDir checkout;
    copy_from_checkout(checkout, {"run.sh", "tools/job_counts.sh"});
    checkout.write("setup.sh", "#!/bin/sh\n");
    checkout.write("build/veltris.x",
                   "#!/bin/sh\nmkdir -p sub && cd sub && w=$(nebmake.pl 2>/dev/null) || { echo none; exit 0; }\n"
                   "case $w in \"$(cd .. && pwd -P)/bin\") echo copy;; */user) echo user;; *) echo \"$w\";; esac\n");
    const std::string tool = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && pwd -P\n";
    const std::string example = "examples/" + c.name;
    checkout.write(example + "/input.dat", "SystemName = demo\n");
    if (c.example_bin) checkout.write(example + "/bin/nebmake.pl", tool);
    if (c.user_tool) checkout.write("user/nebmake.pl", tool);
    for (const std::string f : {"run.sh", "setup.sh", "build/veltris.x", "user/nebmake.pl"})
      if (fs::exists(checkout.path() / f))
        fs::permissions(checkout.path() / f, fs::perms::owner_all, fs::perm_options::add);
    if (c.example_bin)
      fs::permissions(checkout.path() / example / "bin/nebmake.pl", fs::perms::owner_all, fs::perm_options::add);
    checkout.write("tmp/.keep", "");
    // Through a pipe, which the link's remover holds open until it is done:
    // the command ends only after it.
    const auto r = testing_support::run_command("cd " + sh_quote(checkout.path()) + " && { TMPDIR=" +
                                                sh_quote(checkout.path() / "tmp") + " PATH=" +
                                                sh_quote(checkout.path() / "user") +
                                                ":/usr/bin:/bin bash run.sh " + sh_quote(example) +
                                                " 2>&1; echo \"exit $?\"; } | cat");
    EXPECT_TRUE(r.out.ends_with(" (look there for results/)\n" + c.found + "\nexit 0\n")) << r.out;
    // Nothing is left in TMPDIR but the copy.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(checkout.path() / "tmp")) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 2u) << r.out;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left[0], ".keep");
    EXPECT_TRUE(left[1].starts_with("veltris-" + c.name + ".")) << left[1];
  }
}
