#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/fatal.h"
#include "base/textio.h"

namespace base {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void read_failure(const std::string& path, const std::string& why) {
  fatal("ERROR: cannot read '" + path + "': " + why);
}

// What a name holds when it is not a regular file, worded for a message.
std::string kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode)) return "it is a character device, not a regular file";
  if (S_ISBLK(mode)) return "it is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// The refusal of a name that holds no regular file, in the words of its direction.
[[noreturn]] void refuse(const std::string& path, mode_t mode, bool for_write) {
  if (for_write) fatal("ERROR: cannot write " + path + ": " + kind_of_mode(mode));
  read_failure(path, kind_of_mode(mode));
}

// The one open path, for both directions. The open never waits: with
// O_NONBLOCK a FIFO opens at once (or, for writing with no reader, fails with
// ENXIO) and a device does not hold it; what was opened is then refused by its
// kind unless it is a regular file, naming it. A regular file's reads and
// writes never block, so the flag is cleared again. -1 with errno kept when
// the file cannot be opened for another reason.
int open_regular(const std::string& path, int flags, bool for_write) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A socket cannot be opened at all, nor a FIFO for writing without a
    // reader; each is still named for what it is.
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(path, st.st_mode, for_write);
    errno = err;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd);
    refuse(path, mode, for_write);
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Writes all of `text` to fd; the error number of the first failure, 0 when
// everything reached the file (a write cut short, as at a file-size limit, is
// retried and then reports its error).
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno ? errno : EIO;
    }
  }
  return 0;
}

// Closes a descriptor that was written to; the close's own error, 0 when none.
int close_written(int fd) { return ::close(fd) != 0 && errno != EINTR ? errno : 0; }

// Reads fd to its end, handing each piece to `take`; the error number of a
// failed read, 0 at the end of the file.
template <class Take>
int read_all(int fd, Take&& take) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (const int err = take(std::string_view(buf, static_cast<size_t>(n)))) return err;
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno ? errno : EIO;
    }
  }
}

// A name that is there and is no regular file is refused before anything is
// written over it (the rename of a whole-file write would replace it unseen).
void refuse_unless_regular_or_absent(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(path, st.st_mode, true);
}

}  // namespace

void write_failed(const std::string& path, int err) {
  std::string why = err ? std::string(": ") + std::strerror(err) : std::string();
  fatal("ERROR: cannot write " + path + why);
}

std::optional<std::string> read_file(const std::string& path, ReadAs as) {
  if (as.error) *as.error = 0;
  const int fd = open_regular(path, O_RDONLY, false);
  if (fd < 0) {
    const int err = errno ? errno : EIO;
    if (err == ENOENT && as.may_be_absent) return std::nullopt;
    if (as.error) {
      *as.error = err;
      return std::nullopt;
    }
    read_failure(path, std::strerror(err));
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    text.reserve(as.at_most ? std::min(as.at_most, static_cast<size_t>(st.st_size)) : static_cast<size_t>(st.st_size));
  // A piece past at_most ends the read (ECANCELED is no error here).
  int err = read_all(fd, [&](std::string_view piece) {
    if (as.at_most && text.size() + piece.size() >= as.at_most) {
      text.append(piece.substr(0, as.at_most - text.size()));
      return ECANCELED;
    }
    text.append(piece);
    return 0;
  });
  ::close(fd);
  if (err == ECANCELED) err = 0;
  if (err && as.error) {
    *as.error = err;
    return std::nullopt;
  }
  if (err) read_failure(path, std::strerror(err));
  if (as.raw) return text;
  return textio::input_text(std::move(text), path);
}

std::string kind_of(const std::string& path) {
  struct stat raw {};
  if (::stat(path.c_str(), &raw) != 0) return std::strerror(errno);
  return kind_of_mode(raw.st_mode);
}

std::optional<std::string> not_marked_folder(const std::string& folder, const std::string& mark,
                                             const std::string& maker, const EarlierFolder* earlier) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) return "it cannot be examined (" + ec.message() + ")";
  if (fs::is_symlink(st)) return std::string("it is a link");
  if (fs::is_regular_file(st)) return std::string("it is a file");
  if (!fs::is_directory(st)) return kind_of(folder);
  if (fs::is_regular_file(fs::symlink_status(folder + "/" + mark, ec))) return std::nullopt;
  const std::string unmarked = "it is a folder " + maker + " did not make (it holds no " + mark + ")";
  if (!earlier) return unmarked;
  const auto why = not_earlier_folder(folder, *earlier);
  if (!why) return std::nullopt;
  return unmarked + ", nor one an earlier version made (" + *why + ")";
}

std::optional<std::string> not_earlier_folder(const std::string& folder, const EarlierFolder& earlier) {
  namespace fs = std::filesystem;
  // What stands in `dir` that is not a regular file `file` takes, nor a
  // folder `sub` takes whose own entries all are; the names seen go to `seen`.
  std::vector<std::string> seen;
  const auto stray = [&](const fs::path& dir, bool (*file)(std::string_view), bool (*sub)(std::string_view),
                         const std::string& under, auto& self) -> std::optional<std::string> {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string shown = under + name;
      const fs::file_status st = it->symlink_status(ec);
      if (ec) return "cannot examine " + shown + ": " + ec.message();
      if (under.empty()) seen.push_back(name);
      if (fs::is_regular_file(st) && file(name)) continue;
      if (fs::is_directory(st) && sub && sub(name)) {
        if (auto why = self(it->path(), earlier.folder_file, nullptr, shown + "/", self)) return why;
        continue;
      }
      return "it holds " + shown + ", which no earlier version left there";
    }
    if (ec) return "cannot list " + dir.string() + ": " + ec.message();
    return std::nullopt;
  };
  if (auto why = stray(folder, earlier.file, earlier.folder, "", stray)) return why;
  if (seen.empty()) return std::nullopt;
  for (const std::string_view first : earlier.first) {
    const bool there = std::find(seen.begin(), seen.end(), first) != seen.end();
    if (!there) return "there is no " + std::string(first) + " in it";
  }
  return std::nullopt;
}

std::string take_away(const std::string& f) {
  std::error_code ec;
  std::filesystem::remove_all(f, ec);
  if (!ec) return "removed before the next member";
  const std::string why = "it could not be removed (" + ec.message() + ")";
  for (int k = 1; k < 1000; ++k) {
    const std::string aside = f + ".left" + std::to_string(k);
    if (rename_noreplace(f, aside) == 0) return why + ", so it was moved aside to " + aside;
    if (errno == EEXIST) continue;
    return why + ", nor moved aside (" + std::strerror(errno) + ")";
  }
  return why + ", nor moved aside (every name up to " + f + ".left999 is taken)";
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the no-replace rename: only a name that holds nothing.
  std::error_code there;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, there)) || there) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

bool input_exists(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) read_failure(path, ec.message());
  if (st.type() != fs::file_type::regular) read_failure(path, kind_of(path));
  return true;
}

bool path_exists(const std::string& path) noexcept {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string read_input_text(const std::string& path) { return *read_file(path); }

std::vector<std::string> read_input_lines(const std::string& path) {
  return textio::split_lines(read_input_text(path));
}

std::istringstream open_input(const std::string& path) { return std::istringstream(read_input_text(path)); }

std::optional<std::string> read_file_if_there(const std::string& path) {
  return read_file(path, {.may_be_absent = true, .raw = true});
}

std::optional<std::string> read_input_if_there(const std::string& path) {
  return read_file(path, {.may_be_absent = true});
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

namespace {

// A temporary beside `path` that no other writer uses: "<path>.new-<process>-<k>",
// created by the one open path (O_EXCL, so a name some other writer holds is
// passed over). -1 with errno kept when none can be made.
int open_temporary(const std::string& path, std::string& tmp) {
  static std::atomic<unsigned long> next{0};
  for (int tries = 0; tries < 100; ++tries) {
    tmp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    const int fd = open_regular(tmp, O_WRONLY | O_CREAT | O_EXCL, true);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

WholeFileWriter::WholeFileWriter(const std::string& path) : path_(path) {
  refuse_unless_regular_or_absent(path);
  fd_ = open_temporary(path, tmp_);
  if (fd_ < 0) write_failed(path, errno ? errno : EIO);
}

WholeFileWriter::~WholeFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  if (!done_) fs::remove(tmp_, ec);
}

void WholeFileWriter::write(std::string_view piece) {
  if (!err_) err_ = write_all(fd_, piece);
}

void WholeFileWriter::set_mode(unsigned mode) {
  if (!err_ && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) err_ = errno ? errno : EIO;
}

void WholeFileWriter::commit() {
  const int cerr = close_written(fd_);
  fd_ = -1;
  if (!err_) err_ = cerr;
  std::error_code ec;
  if (!err_) {
    fs::rename(tmp_, path_, ec);
    if (ec) err_ = ec.value();
  }
  if (err_) write_failed(path_, err_);  // the destructor removes the temporary
  done_ = true;
}

void write_file_checked(const std::string& path, std::string_view text) {
  WholeFileWriter out(path);
  out.write(text);
  out.commit();
}

void append_checked(const std::string& path, std::string_view text) {
  // What write_file_checked refuses is refused alike (a link to a device or
  // a FIFO included); a link to a file or to nothing goes, and O_NOFOLLOW
  // keeps one made after that from being written through.
  refuse_unless_regular_or_absent(path);
  int fd = -1;
  for (int tries = 0; tries < 3 && fd < 0; ++tries) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, true);
    if (fd < 0 && errno != ELOOP) break;
  }
  if (fd < 0) write_failed(path, errno ? errno : EIO);
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  int err = write_all(fd, text);
  // Cut back before closing: the file never keeps half a block.
  if (err && known) (void)!::ftruncate(fd, st.st_size);
  const int cerr = close_written(fd);
  if (!err) err = cerr;
  if (err) write_failed(path, err);
}

namespace {

// The copy behind copy_checked and copy_if_there: `in` is the source opened
// by the one open path, closed here.
void copy_from(int in, const std::string& from, const std::string& to) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  // Copied by reads and writes rather than the system's file copy, which can
  // stop at a file-size limit with a short file and no error.
  WholeFileWriter out(to);
  const int read_err = read_all(in, [&](std::string_view piece) {
    out.write(piece);
    return out.failed() ? -1 : 0;  // a failed write ends the copy; commit names it
  });
  if (read_err > 0) read_failure(from, std::strerror(read_err));
  // The copy keeps its source's permissions (a job script stays executable).
  struct stat src {};
  if (::fstat(in, &src) == 0) out.set_mode(src.st_mode & 07777);
  out.commit();
}

}  // namespace

void copy_checked(const std::string& from, const std::string& to) {
  const int in = open_regular(from, O_RDONLY, false);
  if (in < 0) read_failure(from, std::strerror(errno ? errno : EIO));
  copy_from(in, from, to);
}

bool copy_if_there(const std::string& from, const std::string& to) {
  const int in = open_regular(from, O_RDONLY, false);
  if (in < 0) {
    const int err = errno ? errno : EIO;
    if (err == ENOENT) return false;
    read_failure(from, std::strerror(err));
  }
  copy_from(in, from, to);
  return true;
}

bool AppendStream::open(const std::string& path) {
  close();
  path_ = path;
  fd_ = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, true);
  return fd_ >= 0;
}

void AppendStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void AppendStream::write(std::string_view text) {
  if (fd_ < 0) return;
  struct stat st {};
  const bool known = ::fstat(fd_, &st) == 0;
  const int err = write_all(fd_, text);
  if (!err) return;
  // Cut back and closed before the stop, so that the stop's own message is
  // not written to the file that has just failed.
  if (known) (void)!::ftruncate(fd_, st.st_size);
  close();
  write_failed(path_, err);
}

}  // namespace base
