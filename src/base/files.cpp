#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/fatal.h"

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
  if (st.type() == fs::file_type::directory) read_failure(path, "it is a directory");
  return true;
}

bool path_exists(const std::string& path) noexcept {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::ifstream open_input(const std::string& path) {
  if (!input_exists(path)) read_failure(path, std::strerror(ENOENT));
  errno = 0;
  std::ifstream in(path);
  if (!in) read_failure(path, std::strerror(errno ? errno : EIO));
  return in;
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
