#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/fatal.h"
#include "base/textio.h"

namespace base {

namespace fs = std::filesystem;

namespace {

// Writes through a stream opened with `mode`; the error number of the first
// failure, 0 when everything reached the file.
int write_stream(const std::string& path, std::string_view text, std::ios::openmode mode) {
  errno = 0;
  std::ofstream out(path, mode | std::ios::binary);
  if (!out) return errno ? errno : EIO;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return errno ? errno : EIO;
  out.close();
  if (out.fail()) return errno ? errno : EIO;
  return 0;
}

[[noreturn]] void read_failure(const std::string& path, const std::string& why) {
  fatal("ERROR: cannot read '" + path + "': " + why);
}

// What a name holds when it is not a regular file, worded for a message.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode)) return "it is a character device, not a regular file";
  if (S_ISBLK(mode)) return "it is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// The whole content of a regular file. The open never waits (O_NONBLOCK: a
// FIFO that took the file's place after it was examined opens at once and is
// then refused by its kind), and a regular file's reads do not block. nullopt
// with errno set when the file is missing or cannot be read; a framed error
// when it is not a regular file.
std::optional<std::string> read_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all; it is still named for what it is.
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) read_failure(path, kind_of(st.st_mode));
    errno = err;
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    read_failure(path, kind_of(st.st_mode));
  }
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

void write_failed(const std::string& path, int err) {
  std::string why = err ? std::string(": ") + std::strerror(err) : std::string();
  fatal("ERROR: cannot write " + path + why);
}

bool input_exists(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) read_failure(path, ec.message());
  if (st.type() != fs::file_type::regular) {
    struct stat raw {};
    if (::stat(path.c_str(), &raw) != 0) read_failure(path, std::strerror(errno));
    read_failure(path, kind_of(raw.st_mode));
  }
  return true;
}

bool path_exists(const std::string& path) noexcept {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string read_input_text(const std::string& path) {
  if (!input_exists(path)) read_failure(path, std::strerror(ENOENT));
  errno = 0;
  auto text = read_regular(path);
  if (!text) read_failure(path, std::strerror(errno ? errno : EIO));
  return textio::input_text(std::move(*text), path);
}

std::vector<std::string> read_input_lines(const std::string& path) {
  return textio::split_lines(read_input_text(path));
}

std::istringstream open_input(const std::string& path) { return std::istringstream(read_input_text(path)); }

std::optional<std::string> read_file_if_there(const std::string& path) { return read_regular(path); }

std::optional<std::string> read_input_if_there(const std::string& path) {
  auto text = read_regular(path);
  if (!text) return std::nullopt;
  return textio::input_text(std::move(*text), path);
}

void move_aside(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  int k = 1;
  while (fs::exists(path + ".old" + std::to_string(k), ec)) ++k;
  fs::rename(path, path + ".old" + std::to_string(k), ec);
  if (ec) fatal("ERROR: cannot move " + path + " aside");
}

std::string move_aside_numbered(const std::string& path) {
  std::error_code ec;
  int k = 1;
  while (fs::exists(path + std::to_string(k), ec)) ++k;
  const std::string aside = path + std::to_string(k);
  fs::rename(path, aside, ec);
  if (ec) fatal("ERROR: cannot move '" + path + "' aside to '" + aside + "': " + ec.message());
  return aside;
}

void write_file_checked(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".new";
  std::error_code ec;
  const int err = write_stream(tmp, text, std::ios::trunc);
  if (err) {
    fs::remove(tmp, ec);
    write_failed(path, err);
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    write_failed(path, 0);
  }
}

void append_checked(const std::string& path, std::string_view text) {
  std::error_code ec;
  const auto before = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
  const int err = write_stream(path, text, std::ios::app);
  if (err) {
    if (fs::is_regular_file(path, ec)) fs::resize_file(path, before, ec);
    write_failed(path, err);
  }
}

bool copy_checked(const std::string& from, const std::string& to) {
  if (!path_exists(from)) return false;
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  // Copied through a stream rather than the system's file copy, which can stop
  // at a file-size limit with a short file and no error.
  const std::string tmp = to + ".new";
  std::error_code ec;
  int err = 0;
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) err = errno ? errno : EIO;
    std::vector<char> buf(1 << 16);
    while (!err && (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)) {
      errno = 0;
      out.write(buf.data(), in.gcount());
      if (!out) err = errno ? errno : EIO;
    }
    if (!err && in.bad()) err = EIO;
    if (!err) {
      errno = 0;
      out.flush();
      out.close();
      if (out.fail()) err = errno ? errno : EIO;
    }
  }
  if (!err) {
    // The copy keeps its source's permissions (a job script stays executable).
    const fs::perms perms = fs::status(from, ec).permissions();
    if (!ec) fs::permissions(tmp, perms, ec);
    fs::rename(tmp, to, ec);
    if (ec) err = ec.value();
  }
  if (err) {
    fs::remove(tmp, ec);
    write_failed(to, err);
  }
  return true;
}

bool AppendStream::open(const std::string& path) {
  close();
  out_.clear();
  path_ = path;
  out_.open(path, std::ios::app | std::ios::binary);
  return out_.is_open();
}

void AppendStream::close() {
  if (out_.is_open()) out_.close();
}

void AppendStream::write(std::string_view text) {
  if (!out_.is_open()) return;
  std::error_code ec;
  const std::uintmax_t before = fs::file_size(path_, ec);
  const bool known = !ec;
  errno = 0;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (out_) return;
  // Closed before the stop, so that the stop's own message is not written to
  // the file that has just failed.
  const int err = errno ? errno : EIO;
  out_.close();
  if (known && fs::is_regular_file(path_, ec)) fs::resize_file(path_, before, ec);
  write_failed(path_, err);
}

}  // namespace base
