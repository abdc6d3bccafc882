// File handling shared by every reader of input files and every writer of
// results/: input files examined and opened with a framed error naming the file
// and the reason when that fails, earlier files moved aside, and writes that
// are checked to the end so that a full disk or a failed write never passes
// unnoticed or leaves a half file behind.
#pragma once
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Whether an input file of this name is there to be read: false when nothing
// has the name. A name that cannot be examined (a symbolic-link loop, a path
// through something that is not a directory, a directory that may not be
// searched) or that names anything but a regular file (a directory, a FIFO, a
// device, a socket) stops the run with a framed error naming it and what it
// is: reading a FIFO or a terminal would wait for ever. The caller keeps its
// own message for a missing file.
bool input_exists(const std::string& path);

// Whether anything is at `path`, for files that programs we run leave behind:
// never throws, and a name that cannot be examined counts as absent.
bool path_exists(const std::string& path) noexcept;

// The whole text of an input file that must be read, as the shared tokenizer
// takes it (textio::input_text): a leading byte-order mark dropped, a file
// whose lines end in CR alone refused. The file is opened without waiting (a
// FIFO put there after the check cannot hold the run) and must be a regular
// file. Missing, not a regular file, or unreadable: a framed error naming it
// and the reason.
std::string read_input_text(const std::string& path);

// The lines of an input file read as read_input_text does, each without its
// line end (LF or CRLF).
std::vector<std::string> read_input_lines(const std::string& path);

// A stream over an input file read as read_input_text does.
std::istringstream open_input(const std::string& path);

// The raw bytes of a file that another program left (or a template copied as
// it stands): nullopt when nothing is there or it cannot be read. Opened
// without waiting; a name that holds anything but a regular file is a framed
// error naming it, since nothing we run leaves a FIFO or a device behind.
std::optional<std::string> read_file_if_there(const std::string& path);

// An input file that may be absent, read as read_input_text does (mark
// dropped, CR-only lines refused): nullopt when nothing is there or it cannot
// be read; a framed error when it is not a regular file.
std::optional<std::string> read_input_if_there(const std::string& path);

// Nothing already in results/ is overwritten: an existing file of this name
// moves to the first free <name>.old<k> (k = 1, 2, ...). A move that fails
// stops the run rather than let the old file be written over.
void move_aside(const std::string& path);

// An earlier run's tree (results/) moves whole to the first <path><k>
// (k = 1, 2, ...) that does not exist, whose name is returned; a move that
// fails stops the run.
std::string move_aside_numbered(const std::string& path);

// The framed error of a failed write, naming the file and, when known, the
// reason (an errno value; 0 for none). Exit status 1.
[[noreturn]] void write_failed(const std::string& path, int err);

// Writes a whole file: the text goes to "<path>.new" beside it, the stream is
// checked after flush and close, and only then is it renamed over `path`, so a
// reader meets either the old file or the whole new one. Any failure is a
// framed error naming `path` (exit status 1); the half-written copy is removed.
void write_file_checked(const std::string& path, std::string_view text);

// Appends text to a file (created when missing), checked the same way. When
// the write fails the file is cut back to its length before the call, so it
// never ends in half a block, and the run stops with a framed error naming it.
void append_checked(const std::string& path, std::string_view text);

// Copies a file through the same check: the copy goes to "<to>.new" and is
// renamed over `to` only when whole; a copy that fails or falls short is a
// framed error naming `to`. A missing source copies nothing (false).
bool copy_checked(const std::string& from, const std::string& to);

// A file kept open for appending while the run goes on (a log that a user may
// follow): every write is flushed and checked, and a failed write cuts the file
// back to its length before that write, closes it and stops the run with the
// framed error naming it.
class AppendStream {
 public:
  // Opens (creating when missing); false when the file cannot be opened.
  bool open(const std::string& path);
  bool is_open() const { return out_.is_open(); }
  void close();
  void write(std::string_view text);

 private:
  std::ofstream out_;
  std::string path_;
};

}  // namespace base
