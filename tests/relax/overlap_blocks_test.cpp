// The parallel road's judgement of the blocks that mpi.py wrote itself: a
// member whose relaxed atoms overlap gets the failure block, and that block
// holds the member's starting structure as the reader took it, written anew,
// never the text of its pso_ini block.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/tempdir.h"

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> file_lines(const std::string& path) { return *relax::read_lines(path); }

}  // namespace

TEST(OverlappingBlocks, AFailedBlockIsTheStartingStructureNotThePsoIniText) {
  testing_support::TempDir dir;
  fs::create_directory("results");
  set_run(1, "true", 2, {"Si"}, {14}, {2});
  auto& p = inputmodule::t_input_paras;
  p.parallel = true;
  p.system_name = "Si2";
  p.distance_atoms.resize(1, 1, 2.0);
  const std::vector<base::Vec3> start = {{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}};
  for (int i = 0; i < 2; ++i) set_member(i, cubic(5.43), {2}, start);

  // Member 2's pso_ini block holds what its reader passes over: a title of
  // its own, a scale line, a line of species symbols, a "Selective" line and
  // remarks after the coordinates. Its cell is 5.43 Å once scaled.
  const std::string plain = " Si2\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\n2\nDirect\n0 0 0\n0.25 0.25 0.25\n";
  const std::string odd =
      " an odd title ! kept by nobody\n2.0\n2.715 0 0\n0 2.715 0\n0 0 2.715\nSi\n2\nSelective dynamics\nDirect\n"
      "0 0 0 T T T ! first\n0.25 0.25 0.25 F F F ! second\n";
  dir.write("results/pso_ini_1", plain + odd);
  // Member 1 relaxed well; member 2's atoms ended 0.1 Å apart.
  const std::string good = "-5.0\n Si2\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\n2\nDirect\n0 0 0\n0.25 0.25 0.25\n";
  const std::string overlapping = "-40.0\n Si2\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\n2\nDirect\n0 0 0\n0.01 0.01 0.01\n";
  dir.write("results/pso_opt_1", good + overlapping);

  testing::internal::CaptureStdout();
  relax::settle_parallel_blocks(1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("generation 1, member 2: "), std::string::npos) << out;
  EXPECT_EQ(out.find("member 1:"), std::string::npos) << out;

  const auto opt = file_lines("results/pso_opt_1");
  size_t at = 0;
  ASSERT_EQ(opt.at(at++), "-5.0");
  ASSERT_TRUE(relax::parse_poscar(opt, at));
  ASSERT_EQ(opt.at(at++), "610612509");
  const size_t failed_at = at;
  const auto failed = relax::parse_poscar(opt, at);
  ASSERT_TRUE(failed);
  EXPECT_EQ(at, opt.size()) << "nothing follows the failed block";
  // The same structure: the cell as scaled, the counts and the positions.
  EXPECT_EQ(failed->counts, std::vector<int>{2});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(failed->lat[r][c], r == c ? 5.43 : 0.0, 1e-12);
  ASSERT_EQ(failed->pos.size(), 2u);
  for (int a = 0; a < 2; ++a)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(failed->pos[a][c], start[a][c], 1e-12);
  // In the start files' layout: the run's title, a scale of one, the counts
  // line right after the cell, and no word of the pso_ini block's own.
  EXPECT_EQ(opt[failed_at], " Si2");
  EXPECT_EQ(opt[failed_at + 1], "1.0");
  EXPECT_EQ(opt[failed_at + 5].find_first_not_of(' '), opt[failed_at + 5].size() - 1);
  EXPECT_EQ(opt[failed_at + 5].back(), '2');
  EXPECT_EQ(opt[failed_at + 6], "Direct");
  for (size_t k = failed_at; k < opt.size(); ++k)
    for (const char* word : {"odd", "!", "Si ", "Selective", "T T T", "F F F", "2.715"})
      EXPECT_EQ(opt[k].find(word), std::string::npos) << "line " << k + 1 << ": " << opt[k];
}

// Members dealt to two job directories, member 3 (the second of caldir1)
// relaxed onto overlapping atoms: it fails in results/pso_opt_1 and in
// caldir1/opt alike, the other blocks stand as mpi.py wrote them, and the
// NOTICE names a file that holds the structure judged: a copy kept under
// results/ with a name of its own, never caldir1/CONTCAR (by then the last
// member's of that directory) nor results/pso_opt_1 (now the member's
// start), at a free name where an earlier run's copy stands. The members
// are placed by the rule mpi.py deals them by, so a job that removed its
// start files changes nothing.
TEST(OverlappingBlocks, OnTheParallelRoadTheJobRecordGetsTheSameVerdict) {
  struct Case {
    const char* what;
    bool start_files;   // the POSCAR_<i> mpi.py copied into the job directories are there
    bool earlier_copy;  // an earlier run of the generation (before a pick-up) kept its copy there
  };
  for (const Case c : {Case{"as mpi.py left them", true, false}, Case{"start files removed", false, false},
                       Case{"an earlier run's copy at the name", true, true}}) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    fs::create_directory("results");
    set_run(1, "true", 3, {"Si"}, {14}, {2});
    auto& p = inputmodule::t_input_paras;
    p.parallel = true;
    p.number_of_parallel = 2;
    p.system_name = "Si2";
    p.distance_atoms.resize(1, 1, 2.0);
    const std::vector<base::Vec3> start = {{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}};
    for (int i = 0; i < 3; ++i) set_member(i, cubic(5.43), {2}, start);
    const std::string ini = " Si2\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\n2\nDirect\n0 0 0\n0.25 0.25 0.25\n";
    auto relaxed = [](const char* energy, const char* second) {
      return std::string(energy) + "\n Si2\n1.0\n5.43 0 0\n0 5.43 0\n0 0 5.43\n2\nDirect\n0 0 0\n" + second + "\n";
    };
    const std::string one = relaxed("-5.0", "0.25 0.25 0.25"), two = relaxed("-5.5", "0.26 0.25 0.25"),
                      three = relaxed("-40.0", "0.01 0.01 0.01");
    dir.write("results/pso_ini_1", ini + ini + ini);
    dir.write("results/pso_opt_1", one + two + three);
    for (const char* d : {"caldir1", "caldir2"}) fs::create_directory(d);
    if (c.start_files)
      for (const char* f : {"caldir1/POSCAR_1", "caldir2/POSCAR_2", "caldir1/POSCAR_3"}) dir.write(f, ini);
    if (c.earlier_copy) dir.write("results/CONTCAR_1_3", "earlier\n");
    const std::string kept = c.earlier_copy ? "results/CONTCAR_1_3.2" : "results/CONTCAR_1_3";
    // The code's own output in the directory: the last member's that ran there.
    const std::string last = relaxed("", "0.3 0.3 0.3").substr(1);
    dir.write("caldir1/CONTCAR", last);
    dir.write("caldir1/opt", one + three);
    dir.write("caldir2/opt", two);

    testing::internal::CaptureStdout();
    relax::settle_parallel_blocks(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("generation 1, member 3: atoms 1 (Si) and 2 (Si) of the relaxed structure in " + kept + " "),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("pso_opt"), std::string::npos) << out;
    // The file named holds the structure judged, as the job left it.
    EXPECT_EQ(dir.read(kept), three.substr(three.find('\n') + 1));
    if (c.earlier_copy) {
      EXPECT_EQ(dir.read("results/CONTCAR_1_3"), "earlier\n") << "nothing in results/ is replaced";
    }
    EXPECT_EQ(dir.read("caldir1/CONTCAR"), last);
    EXPECT_FALSE(fs::exists("results/CONTCAR_1_2") || fs::exists("results/CONTCAR_1_1"));

    const std::string results = dir.read("results/pso_opt_1");
    ASSERT_EQ(results.rfind(one + two, 0), 0u) << results;
    const std::string failed = results.substr(one.size() + two.size());
    EXPECT_EQ(failed.rfind("610612509\n", 0), 0u) << failed;
    EXPECT_EQ(dir.read("caldir1/opt"), one + failed);
    EXPECT_EQ(dir.read("caldir2/opt"), two);
  }
}
