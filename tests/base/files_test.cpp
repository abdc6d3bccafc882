// Checked writes of result files on a full disk: /dev/full fails every write
// with ENOSPC, and a file-size limit cuts an append off in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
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

  // The copy beside the file is cut off by a file-size limit: the old file
  // stays whole and the half copy goes.
  expect_write_error_past_size_limit(
      [] { base::write_file_checked("results/pso_sor_1", std::string(20000, 'n')); }, "results/pso_sor_1");
  EXPECT_EQ(dir.read("results/pso_sor_1"), "new ranking\n");
  EXPECT_FALSE(fs::exists("results/pso_sor_1.new"));

  // What a stopped write left beside the file does not stand in the way.
  dir.write("results/pso_sor_1.new", "half");
  base::write_file_checked("results/pso_sor_1", "third ranking\n");
  EXPECT_EQ(dir.read("results/pso_sor_1"), "third ranking\n");
  // No temporary is left beside it.
  for (const auto& e : fs::directory_iterator("results"))
    EXPECT_TRUE(e.path().filename() == "pso_sor_1" || e.path().filename() == "pso_sor_1.new") << e.path();

  // A directory that cannot be written at all.
  expect_write_error([] { base::write_file_checked("no/such/dir/file", "x"); }, "no/such/dir/file");
}

// Two processes writing one file at once each write it whole: neither takes
// the other's temporary, and the file is always one of the two whole texts.
TEST(CheckedWrites, TwoProcessesWritingOneFileNeverStopEachOther) {
  TempDir dir;
  const std::string a(3000, 'a'), b(5000, 'b');
  const auto writes = [](const std::string& text) {
    for (int k = 0; k < 300; ++k) {
      try {
        base::write_file_checked("shared", text);
      } catch (const base::ProgramStop&) {
        return false;
      }
    }
    return true;
  };
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(writes(b) ? 0 : 1);
  const bool mine = writes(a);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(mine);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string left = dir.read("shared");
  EXPECT_TRUE(left == a || left == b) << left.size();
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename(), "shared") << "left behind";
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

// A link at an appended name (11.dat, hse.data, a result file) is replaced by
// a file of the run's own: neither the file it points to outside the run nor
// the place a dangling one names is written.
TEST(CheckedWrites, AnAppendNeverGoesThroughALink) {
  TempDir outside;
  outside.write("shared.dat", "the user's own lines\n");
  TempDir dir;
  fs::create_symlink(outside.path() / "shared.dat", "11.dat");
  fs::create_symlink(outside.path() / "absent.dat", "hse.data");
  for (const char* name : {"11.dat", "hse.data"}) {
    SCOPED_TRACE(name);
    base::append_checked(name, "block 1\n");
    base::append_checked(name, "block 2\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(dir.read(name), "block 1\nblock 2\n");
  }
  EXPECT_EQ(outside.read("shared.dat"), "the user's own lines\n");
  EXPECT_FALSE(fs::exists(outside.path() / "absent.dat"));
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
      // Half the release time: a reader that waits on the FIFO meets the bound
      // however busy the machine, and one that refuses it at once never does.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
  close(sock);
}

// The text of an input as its readers take it: a byte-order mark dropped and
// every line end (LF, CRLF, a CR alone) ending a line, for input text, for the
// lines of a raw file and for a list-directed read over a stream alike. A CR
// alone is never white space that joins two lines.
TEST(InputFiles, TextIsReadWithoutItsByteOrderMarkAndACrAloneEndsALine) {
  TempDir dir;
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xEF\xBB\xBFKey = 1\r\nOther = 2\r\n", {"Key = 1", "Other = 2"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"NumberOfLbest = 1\rPopSize = 3\r", {"NumberOfLbest = 1", "PopSize = 3"}},
      {"x\r\r\ny\n\rz", {"x", "", "y", "", "z"}},
      {"plain\nlines\n", {"plain", "lines"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("in.dat", c.text);
    EXPECT_EQ(base::read_input_lines("in.dat"), c.lines);
    // Input text holds LF line ends only, so any reader of it meets the lines.
    for (const std::string& text : {base::read_input_text("in.dat"), base::read_input_if_there("in.dat").value_or("")}) {
      EXPECT_EQ(text.find('\r'), std::string::npos);
      std::istringstream in(text);
      std::vector<std::string> got;
      for (std::string l; std::getline(in, l);) got.push_back(l);
      EXPECT_EQ(got, c.lines);
    }
    // Raw bytes (another program's output) split the same way.
    const std::string raw = base::read_file_if_there("in.dat").value_or("");
    EXPECT_EQ(textio::split_lines(textio::without_bom(raw)), c.lines);
    // A read record by record over the raw bytes meets the same lines.
    std::istringstream stream(textio::without_bom(raw));
    textio::RecordSource src(stream);
    std::vector<std::string> records;
    for (std::string r; src.next_record(r);) records.push_back(r);
    EXPECT_EQ(records, c.lines);
  }
  // Two keys on CR-only lines are two values, not one line.
  dir.write("keys.dat", "1\r3\r");
  std::istringstream in(base::read_file_if_there("keys.dat").value_or(""));
  textio::RecordSource src(in);
  int first = 0, second = 30;
  textio::ListRead{src}(first);
  textio::ListRead{src}(second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);
  // A file that may be absent.
  EXPECT_FALSE(base::read_input_if_there("absent.dat").has_value());
  EXPECT_FALSE(base::read_file_if_there("absent.dat").has_value());
}

// A file that is there but cannot be read (a read that fails even for root:
// /proc/self/mem at offset 0) stops every reader and every copy with a framed
// error naming it; being allowed to be absent does not make it absent.
TEST(InputFiles, AFileThatCannotBeReadIsAlwaysAnError) {
  TempDir dir;
  fs::create_symlink("/proc/self/mem", "INCAR_1");
  const std::function<void()> readers[] = {
      [] { base::read_input_text("INCAR_1"); },
      [] { base::read_input_lines("INCAR_1"); },
      [] { base::read_file_if_there("INCAR_1"); },
      [] { base::read_input_if_there("INCAR_1"); },
      [] { base::read_file("INCAR_1", {.may_be_absent = true, .raw = true}); },
      [] { base::copy_checked("INCAR_1", "nebcal_INCAR"); },
      [] { base::copy_if_there("INCAR_1", "nebcal_INCAR"); },
  };
  for (size_t k = 0; k < std::size(readers); ++k) {
    SCOPED_TRACE("reader " + std::to_string(k));
    try {
      readers[k]();
      ADD_FAILURE() << "no error";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u) << stop.text();
      EXPECT_NE(stop.text().find("ERROR: cannot read 'INCAR_1': Input/output error"), std::string::npos)
          << stop.text();
    }
    EXPECT_FALSE(fs::exists("nebcal_INCAR"));
    EXPECT_FALSE(fs::exists("nebcal_INCAR.new"));
  }
}

// A copy either copies or stops: a missing source is a framed error naming it
// (copy_if_there says "nothing there" instead), a copy cut short is refused
// naming the target and the earlier target stays, a source or target that is
// no regular file is refused without waiting (a FIFO, /dev/zero that would be
// copied until the disk fills), and a job script copied stays executable.
TEST(CheckedWrites, CopiesArriveWholeOrStop) {
  TempDir dir;
  dir.write("WAVECAR", std::string(20000, 'w'));
  dir.write("WAVECAR_scf", "earlier\n");
  try {
    base::copy_checked("missing", "anything");
    ADD_FAILURE() << "a missing source copied nothing without a word";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("ERROR: cannot read 'missing': No such file or directory"), std::string::npos)
        << stop.text();
  }
  EXPECT_FALSE(base::copy_if_there("missing", "anything"));
  EXPECT_FALSE(fs::exists("anything"));

  expect_write_error_past_size_limit([] { base::copy_checked("WAVECAR", "WAVECAR_scf"); }, "WAVECAR_scf");
  EXPECT_EQ(dir.read("WAVECAR_scf"), "earlier\n");
  EXPECT_FALSE(fs::exists("WAVECAR_scf.new"));

  base::copy_checked("WAVECAR", "WAVECAR_scf");
  EXPECT_EQ(dir.read("WAVECAR_scf"), std::string(20000, 'w'));
  EXPECT_TRUE(base::copy_if_there("WAVECAR", "WAVECAR_2"));
  EXPECT_EQ(dir.read("WAVECAR_2"), std::string(20000, 'w'));
  dir.write("submit2.sh", "#!/bin/sh\ntrue\n");
  fs::permissions("submit2.sh", fs::perms::owner_all);
  base::copy_checked("submit2.sh", "submit.sh");
  EXPECT_EQ(fs::status("submit.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  fs::create_directory("PDB");
  fs::create_symlink("/dev/zero", "PDB/1abc.pdb");
  ASSERT_EQ(mkfifo("PDB/2abc.pdb", 0600), 0);
  ASSERT_EQ(mkfifo("target.fifo", 0600), 0);
  const struct {
    const char* from;
    const char* to;
    const char* message;
  } refused[] = {
      {"PDB/1abc.pdb", "template.pdb", "ERROR: cannot read 'PDB/1abc.pdb': it is a character device"},
      {"PDB/2abc.pdb", "template.pdb", "ERROR: cannot read 'PDB/2abc.pdb': it is a FIFO"},
      {"submit2.sh", "target.fifo", "ERROR: cannot write target.fifo: it is a FIFO"},
  };
  // A FIFO that a copy waited on would hold the test: its other ends are
  // opened in time, so that such a copy ends and fails.
  const testing_support::FifoRelease release(std::vector<std::string>{"PDB/2abc.pdb", "target.fifo"});
  for (const auto& r : refused) {
    for (const bool optional : {false, true}) {
      SCOPED_TRACE(std::string(r.from) + (optional ? " (if there)" : ""));
      try {
        if (optional)
          base::copy_if_there(r.from, r.to);
        else
          base::copy_checked(r.from, r.to);
        ADD_FAILURE() << "no error";
      } catch (const base::ProgramStop& stop) {
        EXPECT_EQ(stop.status(), 1);
        EXPECT_NE(stop.text().find(r.message), std::string::npos) << stop.text();
      }
      EXPECT_FALSE(fs::exists("template.pdb"));
    }
  }
}

// Every file written (whole, appended, or kept open as a log) is opened
// without waiting and refused unless it is a regular file, naming it: a FIFO
// in the place of results/VELTRIS.log must not hold the run.
TEST(CheckedWrites, AFifoOrADeviceInPlaceOfAWrittenFileIsRefusedWithoutWaiting) {
  TempDir dir;
  fs::create_directory("results");
  ASSERT_EQ(mkfifo("results/VELTRIS.log", 0600), 0);
  fs::create_symlink("/dev/null", "results/null.dat");
  const testing_support::FifoRelease release(std::vector<std::string>{"results/VELTRIS.log"});
  const std::function<void(const std::string&)> writers[] = {
      [](const std::string& f) { base::append_checked(f, "line\n"); },
      [](const std::string& f) { base::write_file_checked(f, "line\n"); },
      [](const std::string& f) {
        base::AppendStream log;
        if (log.open(f)) log.write("line\n");
      },
  };
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"results/VELTRIS.log", "it is a FIFO"}, {"results/null.dat", "it is a character device"}};
  for (const auto& c : cases) {
    for (size_t k = 0; k < std::size(writers); ++k) {
      SCOPED_TRACE(std::string(c.name) + ", writer " + std::to_string(k));
      try {
        writers[k](c.name);
        ADD_FAILURE() << "no error";
      } catch (const base::ProgramStop& stop) {
        EXPECT_EQ(stop.status(), 1);
        EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u) << stop.text();
        EXPECT_NE(stop.text().find(std::string("ERROR: cannot write ") + c.name + ": " + c.kind), std::string::npos)
            << stop.text();
      }
    }
  }
  // A regular log is written and kept open.
  base::AppendStream log;
  ASSERT_TRUE(log.open("results/run.log"));
  log.write("one\n");
  log.write("two\n");
  log.close();
  EXPECT_EQ(dir.read("results/run.log"), "one\ntwo\n");
}
