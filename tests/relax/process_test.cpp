// The time-limited runner: a command within its limit runs to its end; one
// that outlives it is ended with every process of its group, and no other
// process is touched. The MaxTime bound of external runs, and what a command
// inherits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/process.h"
#include "base/shell.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Running (not a zombie, not gone).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(stat, s)) return false;
  const auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

// Whether a killed process ends: the signal may take a moment to act on a
// busy machine, so it is waited for (up to a bound that only a process that
// outlives its kill reaches).
bool ends(pid_t pid) {
  const auto t0 = Clock::now();
  while (alive(pid)) {
    if (Clock::now() - t0 > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t read_pid(const char* path) {
  std::ifstream in(path);
  pid_t p = 0;
  in >> p;
  return p;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A limit that a command which must end by itself never meets, however busy
// the machine: when it does end, the limit costs nothing.
constexpr int kAmple = 600;
// The limit of a command that is to be cut: what it does before it hangs (a
// shell starting, a child started and its pid written, a line printed) takes
// milliseconds, and a fraction of this on a loaded machine.
constexpr int kCut = 5;

}  // namespace

TEST(Rvasp, CommandWithinLimitRunsToItsEnd) {
  testing_support::TempDir dir;
  // Surrounding blanks and tabs of the command field are not the shell's.
  EXPECT_EQ(base::rvasp("  \t echo done > out; exit 3 \t  ", kAmple), 0);
  EXPECT_EQ(dir.read("out"), "done\n");
}

TEST(Rvasp, TimeOutKillsTheWholeGroupAndNothingElse) {
  testing_support::TempDir dir;
  // A process of the test's own, outside the runner's group.
  const pid_t sibling = fork();
  ASSERT_GE(sibling, 0);
  if (sibling == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      // a child in the background and one in the foreground
      {"children", "sleep 600 & echo $! > child.pid; sleep 600"},
      // a code that ignores SIGTERM still ends, by SIGKILL
      {"ignores SIGTERM", "trap '' TERM; sh -c 'trap \"\" TERM; echo $$ > child.pid; sleep 600'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("child.pid");
    const auto t0 = Clock::now();
    EXPECT_EQ(base::rvasp(c.command, kCut), 1);
    const double took = seconds_since(t0);
    EXPECT_GT(took, kCut);
    EXPECT_LT(took, 60.0) << "the run was waited for";
    const pid_t child = read_pid("child.pid");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ends(child));
  }
  EXPECT_TRUE(alive(sibling));
  kill(sibling, SIGKILL);
  waitpid(sibling, nullptr, 0);
}

TEST(Rvasp, NoLimitLeftKillsAtOnce) {
  testing_support::TempDir dir;
  const auto t0 = Clock::now();
  EXPECT_EQ(base::rvasp("sleep 600", 0), 1);
  EXPECT_LT(seconds_since(t0), 60.0);
}

TEST(Rvasp2, PastTheLimitAsksTheCodeToStopThroughStopcar) {
  testing_support::TempDir dir;
  EXPECT_EQ(base::rvasp2("sleep 1.5", 0), 1);
  EXPECT_EQ(dir.read("STOPCAR"), "LABORT=.TRUE. ");
  std::remove("STOPCAR");
  EXPECT_EQ(base::rvasp2("true", kAmple), 0);
  EXPECT_FALSE(std::ifstream("STOPCAR").good());
}

// MaxTime bounds the external runs only when the input gives it: without a
// bound a run goes on past any time, with one its whole group is ended, the
// cut is counted and the program's own helpers (run_shell) stay unbounded.
TEST(RunBound, ExternalRunsEndAtTheBoundOnlyWhenOneIsSet) {
  testing_support::TempDir dir;
  struct Restore {
    ~Restore() { base::set_run_bound(-1); }
  } restore;
  const long cut0 = base::runs_cut();
  base::set_run_bound(-1);
  auto t0 = Clock::now();
  EXPECT_EQ(base::run_external("sleep 1.5; exit 3"), 3);
  EXPECT_GT(seconds_since(t0), 1.4);
  EXPECT_EQ(base::runs_cut(), cut0);

  base::set_run_bound(kCut);
  t0 = Clock::now();
  EXPECT_EQ(base::run_external("sleep 600 & echo $! > child.pid; sleep 600"), base::kCutStatus);
  EXPECT_LT(seconds_since(t0), 60.0);
  EXPECT_EQ(base::runs_cut(), cut0 + 1);
  const pid_t child = read_pid("child.pid");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ends(child));

  t0 = Clock::now();
  EXPECT_EQ(base::run_shell("sleep 1.5; exit 4"), 4);
  EXPECT_GT(seconds_since(t0), 1.4);
  EXPECT_EQ(base::runs_cut(), cut0 + 1);
}

// A command inherits the standard streams and nothing else: a file the
// program holds open for writing (the run log, a result file) can neither be
// written through nor seen in the command's descriptor table.
TEST(Commands, SeeOnlyTheStandardStreams) {
  testing_support::TempDir dir;
  const int held = ::open("held.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(held, 3);
  std::ofstream log("log.txt");
  log << "kept\n";
  log.flush();
  const std::string n = std::to_string(held);
  EXPECT_EQ(base::run_shell("for n in 3 4 5 6 7 8 9 " + n + "; do (echo LEAK >&$n) 2>/dev/null; done; "
                            "ls /proc/self/fd > fds"),
            0);
  EXPECT_EQ(base::rvasp("(echo LEAK >&" + n + ") 2>/dev/null", kAmple), 0);
  ::close(held);
  log.close();
  EXPECT_EQ(dir.read("held.txt"), "");
  EXPECT_EQ(dir.read("log.txt"), "kept\n");
  // ls itself holds one more: the directory it lists.
  std::istringstream fds(dir.read("fds"));
  std::set<std::string> seen;
  for (std::string f; fds >> f;) seen.insert(f);
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3"}));
}

// What a command prints comes back whole to the caller, which writes it
// through the checked writers: more than a pipe holds, with no line end at
// its close; its standard error is not taken, its exit status is returned, it
// sees only the standard streams (the pipe's other end is not left to it), and
// under the run bound a command that runs past it is ended like any external
// run, with what it printed before kept.
TEST(Commands, PrintedOutputIsCapturedWhole) {
  testing_support::TempDir dir;
  struct Restore {
    ~Restore() { base::set_run_bound(-1); }
  } restore;
  std::string out = "stale";
  EXPECT_EQ(base::run_shell_capture("head -c 1000000 /dev/zero | tr '\\0' a; printf end; echo noise >&2; exit 5", out),
            5);
  ASSERT_EQ(out.size(), 1000003u);
  EXPECT_EQ(out.find_first_not_of('a'), 1000000u);
  EXPECT_EQ(out.substr(1000000), "end");

  EXPECT_EQ(base::run_shell_capture("true", out), 0);
  EXPECT_EQ(out, "");

  EXPECT_EQ(base::run_shell_capture("ls /proc/self/fd", out), 0);
  std::istringstream fds(out);
  std::set<std::string> seen;
  for (std::string f; fds >> f;) seen.insert(f);
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3"}));

  const long cut0 = base::runs_cut();
  base::set_run_bound(kCut);
  EXPECT_EQ(base::run_shell_capture("echo early; sleep 30", out, true), base::kCutStatus);
  EXPECT_EQ(out, "early\n");
  EXPECT_EQ(base::runs_cut(), cut0 + 1);
}

// What a reader takes of a command's output is kept up to
// base::kCaptureLimit (past it the command still runs to its end, and its
// output is no result), and output that is only kept goes straight into its
// file, whatever its size.
TEST(Commands, MuchOutputIsKeptUpToTheLimitOrStreamedIntoItsFile) {
  testing_support::TempDir dir;
  std::string out;
  static_assert(base::kCaptureLimit < 70000000);
  EXPECT_EQ(base::run_shell_capture("head -c 70000000 /dev/zero; exit 3", out), base::kTooMuchOutput);
  EXPECT_EQ(out.size(), base::kCaptureLimit);
  EXPECT_LE(out.capacity(), base::kCaptureLimit) << "the buffer grew past the limit";

  EXPECT_EQ(base::run_shell_to_file("head -c 20000000 /dev/zero | tr '\\0' b; exit 4", "kept.txt"), 4);
  EXPECT_EQ(std::filesystem::file_size("kept.txt"), 20000000u);
  std::ifstream kept("kept.txt");
  std::string head(4, '\0');
  kept.read(head.data(), 4);
  EXPECT_EQ(head, "bbbb");
}

// A capture's buffer stays within its limit whatever the sizes of the reads
// that fill it (they follow the machine's timing): a string's own doubling
// would take a first read of 800 KiB to 100 MiB for a 64 MiB limit, and a
// string reused from an earlier capture to twice its size, past the limit.
// What fits is kept in order, and a piece that does not fit whole says so.
TEST(Commands, CaptureBufferGrowsToItsLimitAndNoFurtherWhateverTheReadSizes) {
  constexpr size_t KiB = 1024, MiB = KiB * KiB;
  const struct Case {
    const char* name;
    size_t limit, first, rest, reused;  // reused: the capacity the string had from an earlier capture
  } cases[] = {
      {"first read of 800 KiB", base::kCaptureLimit, 800 * KiB, MiB, 0},
      // The same proportions at a sixteenth of the size.
      {"first read of 600/16 KiB, then small ones", 4 * MiB, 600 * KiB / 16, 4 * KiB, 0},
      {"a string reused from a capture of 40/16 MiB", 4 * MiB, MiB / 16, MiB / 16, 40 * MiB / 16},
      {"reads that end exactly at the limit", 3 * MiB, MiB, MiB, 0},
      {"one read far beyond the limit", 100 * KiB, 5 * MiB, 1, 0},
      {"a limit that is no power of two", 5 * MiB + 3, 700 * KiB, 300 * KiB + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    if (c.reused) {
      text.assign(c.reused, 'x');
      text.clear();
    }
    std::string expected;  // what was offered, cut at the limit
    bool all_fitted = true;
    size_t offered = 0;
    for (int k = 0; offered <= c.limit; ++k) {
      const std::string piece(k == 0 ? c.first : c.rest, static_cast<char>('a' + k % 26));
      const bool fits = offered + piece.size() <= c.limit;
      EXPECT_EQ(base::append_within(text, piece, c.limit), fits) << "piece " << k;
      all_fitted = all_fitted && fits;
      expected.append(piece, 0, std::min(piece.size(), c.limit - std::min(c.limit, expected.size())));
      offered += piece.size();
      ASSERT_LE(text.capacity(), std::max(c.limit, c.reused)) << "after piece " << k << " (" << offered << " bytes)";
    }
    EXPECT_FALSE(all_fitted);
    EXPECT_EQ(text.size(), c.limit);
    EXPECT_TRUE(text == expected) << "the kept bytes are not the first ones offered, in order";
    if (!c.reused) {
      EXPECT_LE(text.capacity(), c.limit);
    }
  }
}
