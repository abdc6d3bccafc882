#include "app/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "base/fatal.h"
#include "base/textio.h"

namespace fs = std::filesystem;

namespace runlock {
namespace {

int g_fd = -1;

std::string read_all(int fd) {
  std::string text;
  char buf[64];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return textio::trim(text);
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

}  // namespace

void take(bool create) {
  if (g_fd >= 0) return;
  std::error_code ec;
  if (create) fs::create_directory("results", ec);
  else if (!fs::is_directory("results", ec)) return;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) base::fatal("ERROR: cannot create the run lock " + std::string(kLockFile));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const std::string holder = read_all(fd);
      close(fd);
      base::fatal_framed(base::frame_centred("ERROR: another run is working in this directory"),
                         "ERROR: process " + (holder.empty() ? std::string("?") : holder) + " holds " +
                             kLockFile + "; wait for it to end before starting a run in " + where());
    }
    if (!still_named(fd)) {
      close(fd);
      continue;
    }
    const std::string old = read_all(fd);
    if (!old.empty() && old != std::to_string(getpid()))
      std::cout << " NOTICE: taking over the lock of " << where() << " left by process " << old
                << ", which has ended" << std::endl;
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
