// Checked writes of result files on a full disk: /dev/full fails every write
// with ENOSPC, and a file-size limit cuts an append off in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/fatal.h"
#include "base/files.h"
#include "support/fifo_release.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// The framed stop of a failed write: status 1, the frame, the file named.
void expect_write_error(const std::function<void()>& write, const std::string& name) {
  try {
    write();
    ADD_FAILURE() << "the write of " << name << " did not fail";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u) << stop.text();
    EXPECT_NE(stop.text().find("ERROR: cannot write " + name), std::string::npos) << stop.text();
  }
}

// Runs a write under a file-size limit of 4096 bytes, which lets part of a
// larger text through before the write fails: the framed stop naming `name`.
void expect_write_error_past_size_limit(const std::function<void()>& write, const std::string& name) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  expect_write_error(write, name);
  setrlimit(RLIMIT_FSIZE, &old);
}

}  // namespace

TEST(CheckedWrites, WholeFilesAreReplacedOnlyByWholeFiles) {
  TempDir dir;
  dir.write("results/pso_sor_1", "old ranking\n");
  base::write_file_checked("results/pso_sor_1", "new ranking\n");
  EXPECT_EQ(dir.read("results/pso_sor_1"), "new ranking\n");
  EXPECT_FALSE(fs::exists("results/pso_sor_1.new"));

  // The copy beside the file lands on a full disk: the old file stays whole.
  fs::create_symlink("/dev/full", "results/pso_sor_1.new");
  expect_write_error([] { base::write_file_checked("results/pso_sor_1", "never\n"); }, "results/pso_sor_1");
  EXPECT_EQ(dir.read("results/pso_sor_1"), "new ranking\n");

  // A directory that cannot be written at all.
  expect_write_error([] { base::write_file_checked("no/such/dir/file", "x"); }, "no/such/dir/file");
}

TEST(CheckedWrites, AFailedAppendLeavesTheFileAsItWas) {
  TempDir dir;
  base::append_checked("results.dat", "block 1\n");
  base::append_checked("results.dat", "block 2\n");
  EXPECT_EQ(dir.read("results.dat"), "block 1\nblock 2\n");

  fs::create_symlink("/dev/full", "full.dat");
  expect_write_error([] { base::append_checked("full.dat", std::string(100000, 'x')); }, "full.dat");

  // A file-size limit lets part of the text through before the write fails;
  // that part is taken back off.
  expect_write_error_past_size_limit(
      [] { base::append_checked("results.dat", std::string(20000, 'y') + "\n"); }, "results.dat");
  EXPECT_EQ(dir.read("results.dat"), "block 1\nblock 2\n");
}

// What an input file's name can stand for: nothing (the caller's own message
// follows), a file, or something that cannot be read, which is a framed error
// naming the file and the reason.
TEST(InputFiles, ExaminedAndOpenedWithTheReasonWhenTheyCannotBeRead) {
  TempDir dir;
  dir.write("plain.dat", "1 2 3\n");
  fs::create_directory("folder");
  fs::create_symlink("loop.b", "loop.a");
  fs::create_symlink("loop.a", "loop.b");
  EXPECT_FALSE(base::input_exists("missing.dat"));
  EXPECT_FALSE(base::input_exists("plain.dat/below"));  // a path through a file names nothing
  EXPECT_TRUE(base::input_exists("plain.dat"));
  std::string first;
  base::open_input("plain.dat") >> first;
  EXPECT_EQ(first, "1");

  const struct {
    const char* name;
    const char* reason;
  } faults[] = {{"loop.a", "Too many levels of symbolic links"},
                {"folder", "it is a directory"},
                {"missing.dat", "No such file or directory"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string message = std::string("ERROR: cannot read '") + f.name + "': " + f.reason;
    for (const bool open : {false, true}) {
      if (!open && std::string(f.name) == "missing.dat") continue;
      try {
        if (open)
          base::open_input(f.name);
        else
          base::input_exists(f.name);
        ADD_FAILURE() << "no error for " << f.name;
      } catch (const base::ProgramStop& stop) {
        EXPECT_EQ(stop.status(), 1);
        EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u) << stop.text();
        EXPECT_NE(stop.text().find(message), std::string::npos) << stop.text();
      }
    }
  }
}

// Names that hold something other than a regular file: reading a FIFO or a
// terminal would wait for ever, so each is refused at once by every way an
// input is read, naming the file and what it is. A reader that does wait is
// let go after a minute (and fails the test) instead of hanging it.
TEST(InputFiles, AFifoADeviceOrASocketIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo("pipe.dat", 0600), 0);
  fs::create_symlink("/dev/null", "null.dat");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "sock.dat");
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const testing_support::FifoRelease release("pipe.dat");
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"pipe.dat", "it is a FIFO"}, {"null.dat", "it is a character device"}, {"sock.dat", "it is a socket"}};
  const std::function<void(const std::string&)> readers[] = {
      [](const std::string& f) { base::input_exists(f); },
      [](const std::string& f) { base::read_input_text(f); },
      [](const std::string& f) { base::open_input(f); },
      [](const std::string& f) { base::read_file_if_there(f); },
      [](const std::string& f) { base::read_input_if_there(f); },
  };
  for (const auto& c : cases) {
    for (size_t k = 0; k < std::size(readers); ++k) {
      SCOPED_TRACE(std::string(c.name) + ", reader " + std::to_string(k));
      const auto start = std::chrono::steady_clock::now();
      try {
        readers[k](c.name);
        ADD_FAILURE() << "no error";
      } catch (const base::ProgramStop& stop) {
        EXPECT_EQ(stop.status(), 1);
        EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u) << stop.text();
        EXPECT_NE(stop.text().find(std::string("ERROR: cannot read '") + c.name + "': " + c.kind), std::string::npos)
            << stop.text();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
  }
  close(sock);
}

// The text of an input as its readers take it: a byte-order mark dropped,
// CRLF lines split as LF lines, a lone CR inside an LF file left to the
// tokenizer (white space), lines that end in CR alone refused naming them.
TEST(InputFiles, TextIsReadWithoutItsByteOrderMarkAndCrOnlyLinesAreRefused) {
  TempDir dir;
  dir.write("bom.dat", "\xEF\xBB\xBFKey = 1\r\nOther = 2\r\n");
  EXPECT_EQ(base::read_input_text("bom.dat"), "Key = 1\r\nOther = 2\r\n");
  EXPECT_EQ(base::read_input_lines("bom.dat"), (std::vector<std::string>{"Key = 1", "Other = 2"}));
  dir.write("lf.dat", "a\rb\nc");
  EXPECT_EQ(base::read_input_lines("lf.dat"), (std::vector<std::string>{"a\rb", "c"}));
  dir.write("cr.dat", "Key = 1\rOther = 2\r");
  try {
    base::read_input_lines("cr.dat");
    ADD_FAILURE() << "CR-only lines were read";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("'cr.dat' end in CR alone"), std::string::npos) << stop.text();
  }
  // A file that may be absent.
  EXPECT_FALSE(base::read_input_if_there("absent.dat").has_value());
  EXPECT_EQ(base::read_input_if_there("bom.dat").value_or(""), "Key = 1\r\nOther = 2\r\n");
}

// A copy reaches its target whole or not at all: under a file-size limit the
// copy is refused naming the target and the earlier target stays; a missing
// source copies nothing; a job script copied stays executable.
TEST(CheckedWrites, CopiesArriveWholeOrNotAtAll) {
  TempDir dir;
  dir.write("WAVECAR", std::string(20000, 'w'));
  dir.write("WAVECAR_scf", "earlier\n");
  EXPECT_FALSE(base::copy_checked("missing", "anything"));
  EXPECT_FALSE(fs::exists("anything"));

  expect_write_error_past_size_limit([] { base::copy_checked("WAVECAR", "WAVECAR_scf"); }, "WAVECAR_scf");
  EXPECT_EQ(dir.read("WAVECAR_scf"), "earlier\n");
  EXPECT_FALSE(fs::exists("WAVECAR_scf.new"));

  EXPECT_TRUE(base::copy_checked("WAVECAR", "WAVECAR_scf"));
  EXPECT_EQ(dir.read("WAVECAR_scf"), std::string(20000, 'w'));
  dir.write("submit2.sh", "#!/bin/sh\ntrue\n");
  fs::permissions("submit2.sh", fs::perms::owner_all);
  EXPECT_TRUE(base::copy_checked("submit2.sh", "submit.sh"));
  EXPECT_EQ(fs::status("submit.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}
