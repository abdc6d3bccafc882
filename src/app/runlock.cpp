#include "app/runlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/runlog.h"
#include "base/textio.h"

namespace fs = std::filesystem;

namespace runlock {
namespace {

int g_fd = -1;

// The process number the lock file names, or 0 when it holds anything else
// (nothing, text, control bytes): only a number ever reaches a message.
pid_t read_pid(int fd) {
  std::string text;
  char buf[64];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while (text.size() < 64 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  text = textio::trim(text);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(text));
}

std::string pid_text(pid_t pid) { return pid > 0 ? std::to_string(pid) : std::string("?"); }

// What is known of the run that left a free lock: the advisory lock is the
// truth (nobody holds it), the number in the file only a hint, since a number
// can be reused or the file written by hand.
std::string left_by(pid_t pid) {
  if (pid <= 0) return ", which names no process; no run holds it";
  const bool alive = kill(pid, 0) == 0 || errno == EPERM;
  return " left by process " + std::to_string(pid) +
         (alive ? ", which no longer holds it" : ", which has ended");
}

// The held file is still the one under kLockFile (not unlinked or replaced
// between our open and our lock).
bool still_named(int fd) {
  struct stat a {}, b {};
  if (fstat(fd, &a) != 0 || stat(kLockFile, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string where() {
  std::error_code ec;
  return (fs::current_path(ec) / "results").string();
}

// The program keeps its results in the folder results/: anything else of
// that name (a file, a FIFO, a link to no folder) is the user's, and the start
// stops naming it before it writes anything, rather than failing later at
// the lock or the log inside it.
void refuse_results_not_a_folder() {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status("results", ec);
  if (ec || !fs::exists(own) || fs::is_directory(fs::status("results", ec))) return;
  const std::string what = fs::is_regular_file(own) ? "is a file"
                           : fs::is_symlink(own)     ? "is a link that leads to no folder"
                                                     : "is not a folder (" + base::kind_of("results") + ")";
  base::fatal_framed(base::frame_centred("ERROR: 'results' " + what),
                     "ERROR: '" + where() + "' " + what +
                         ", where the program keeps its results folder (results/): move or rename it "
                         "(e.g. mv results results.txt) and start again.");
}

}  // namespace

void take(bool create) {
  if (g_fd >= 0) return;
  refuse_results_not_a_folder();
  std::error_code ec;
  if (create) fs::create_directory("results", ec);
  else if (!fs::is_directory("results", ec)) return;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Never waits in the open: a FIFO put in the lock's place is refused.
    const int fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) base::fatal("ERROR: cannot create the run lock " + std::string(kLockFile));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      base::fatal("ERROR: the run lock " + std::string(kLockFile) + " is not a regular file; remove it");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const pid_t holder = read_pid(fd);
      close(fd);
      base::fatal_framed(base::frame_centred("ERROR: another run is working in this directory"),
                         "ERROR: process " + pid_text(holder) + " holds " + kLockFile +
                             "; wait for it to end before starting a run in " + where());
    }
    if (!still_named(fd)) {
      close(fd);
      continue;
    }
    struct stat now {};
    const bool empty = fstat(fd, &now) == 0 && now.st_size == 0;
    const pid_t old = read_pid(fd);
    if (!empty && old != getpid())
      runlog::note(" NOTICE: taking over the lock of " + where() + left_by(old) + "\n");
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      close(fd);
      base::fatal("ERROR: cannot write the run lock " + std::string(kLockFile));
    }
    g_fd = fd;
    return;
  }
  base::fatal("ERROR: cannot take the run lock " + std::string(kLockFile));
}

void moved(const std::string& moved_to) {
  runlog::note(" NOTE: the earlier run's results/ was moved aside to " + moved_to +
               "/ (nothing in it is changed); this run writes a new results/\n");
  const int old = g_fd;
  g_fd = -1;
  take();
  if (old >= 0) {
    std::error_code ec;
    fs::remove(fs::path(moved_to) / fs::path(kLockFile).filename(), ec);
    close(old);
  }
}

void release() {
  if (g_fd < 0) return;
  if (still_named(g_fd)) unlink(kLockFile);
  close(g_fd);
  g_fd = -1;
}

}  // namespace runlock
