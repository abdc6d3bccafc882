// File handling shared by every reader of input files and every writer of
// results/: input files examined and opened with a framed error naming the file
// and the reason when that fails, earlier files moved aside, and writes that
// are checked to the end so that a full disk or a failed write never passes
// unnoticed or leaves a half file behind.
#pragma once
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One open path per direction. Every file the program reads or writes is
// opened without waiting (a FIFO, a terminal or a device in its place could
// hold the run for ever) and refused unless it is a regular file, with a framed
// error naming it and what it is. A file that is there but cannot be read is
// always a framed error naming it and the reason; only a name that holds
// nothing may count as absent, and only where the reader says so.

// How a file is read: the few real differences between readers.
struct ReadAs {
  // Nothing at the name gives nullopt instead of a framed error.
  bool may_be_absent = false;
  // The bytes as they stand (another program's output, a template passed on)
  // instead of input text: a leading byte-order mark dropped and every line
  // end (LF, CRLF, or a CR alone) made LF (textio::input_text).
  bool raw = false;
  // At most this many bytes from the start of the file (0: all of it): a look
  // at the head of a file that may be large.
  size_t at_most = 0;
  // When given, a file that cannot be opened or read is no framed error: its
  // error number goes here and the result is nullopt (a check that words the
  // reason itself). 0 here after a read that worked.
  int* error = nullptr;
};

// The whole content of a file read as `as` says. Missing (unless it may be
// absent), not a regular file, or unreadable: a framed error naming it and the
// reason.
std::optional<std::string> read_file(const std::string& path, ReadAs as = {});

// What a name holds when it is not a regular file, worded for a message
// ("it is a directory", "it is a FIFO (named pipe), not a regular file", ...);
// for a name that cannot be examined, the reason.
std::string kind_of(const std::string& path);

// A folder the program makes for its jobs and empties or removes whole is
// known by a mark file it leaves in it: a folder without the mark is the
// user's, never emptied. Why what stands at `folder` is not such a folder:
// "it is a link" (never followed), "it is a file", what else it is, "it is a
// folder <maker> did not make (it holds no <mark>)", or why it cannot be
// examined; nullopt when nothing stands there or the folder holds the mark,
// or, given `earlier`, when the folder is one an earlier version made before
// it left the mark (not_earlier_folder).
struct EarlierFolder;
std::optional<std::string> not_marked_folder(const std::string& folder, const std::string& mark,
                                             const std::string& maker, const EarlierFolder* earlier = nullptr);

// What an earlier version of the program, from before it marked such a
// folder, left in one it made: the folder is known by holding nothing else.
struct EarlierFolder {
  // The regular files it put there first: one that holds anything holds them.
  std::vector<std::string_view> first;
  // Whether a regular file of this name at its top is one it or its jobs left.
  bool (*file)(std::string_view name);
  // Whether a folder of this name at its top is one it made, and a regular
  // file of this name in such a folder one that it or its jobs left; none
  // where `folder` is null.
  bool (*folder)(std::string_view name) = nullptr;
  bool (*folder_file)(std::string_view name) = nullptr;
};
// Why the folder `folder` (a directory) is not one that `earlier` describes:
// "there is no snodefile in it", "it holds notes.txt, which no earlier version
// left there", or why it cannot be listed; nullopt when it is, or is empty.
// Links are never followed: one in it is no file it left.
std::optional<std::string> not_earlier_folder(const std::string& folder, const EarlierFolder& earlier);

// Takes away what is at `path` (a file, a link, never its target, a FIFO, a
// directory even one holding files): removed whole, or, where something in it
// may not be removed (a folder the user may not write), moved aside whole to
// the first free "<path>.left<k>" (a rename needs only the write right of the
// folder it stands in, and replaces nothing). Says which: "removed before the
// next member", or "it could not be removed (...), so it was moved aside to
// <path>.left1".
std::string take_away(const std::string& path);

// Renames `from` to `to` only where nothing (no file, link or folder) stands
// at `to`: 0, or -1 with errno (EEXIST where something stands there). Where
// the file system has no such rename, what stands at `to` is looked at first.
int rename_noreplace(const std::string& from, const std::string& to);

// Whether an input file of this name is there to be read: false when nothing
// has the name. A name that cannot be examined (a symbolic-link loop, a
// directory that may not be searched) or that names anything but a regular
// file stops the run with a framed error naming it and what it is. The caller
// keeps its own message for a missing file.
bool input_exists(const std::string& path);

// Whether anything is at `path`, for files that programs we run leave behind:
// never throws, and a name that cannot be examined counts as absent.
bool path_exists(const std::string& path) noexcept;

// The shapes of read_file that readers use by name:
// an input file that must be there, as text;
std::string read_input_text(const std::string& path);
// its lines, each without its line end;
std::vector<std::string> read_input_lines(const std::string& path);
// a stream over it;
std::istringstream open_input(const std::string& path);
// another program's output (or a template copied as it stands), raw, that may
// be absent;
std::optional<std::string> read_file_if_there(const std::string& path);
// an input file that may be absent, as text.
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

// Writes a whole file: the text goes to a temporary of its own beside it
// ("<path>.new-<process>-<k>", opened by the one open path, as is `path` when
// it is there), every write is checked, and only then is it renamed over
// `path`, so a reader meets either the old file or the whole new one, and two
// processes writing one file never share a temporary. Any failure (a failed
// rename too) is a framed error naming `path` and its cause (exit status 1);
// the half-written copy is removed.
void write_file_checked(const std::string& path, std::string_view text);

// write_file_checked taken piece by piece, for a text too large to hold (what
// a command prints): the pieces go to the temporary as they come, and commit
// renames it over `path`. A failed write is kept and reported by commit (the
// later pieces are dropped), so a caller that feeds it while a command runs
// needs no way out in between. The temporary goes when the writer does
// unless it was committed.
class WholeFileWriter {
 public:
  // Opens the temporary; a framed error naming `path` when it cannot.
  explicit WholeFileWriter(const std::string& path);
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;
  ~WholeFileWriter();
  void write(std::string_view piece);
  // Whether a write has failed (the rest is then dropped).
  bool failed() const { return err_ != 0; }
  // The permissions the file gets.
  void set_mode(unsigned mode);
  // Closes and renames; the framed error of the first failure otherwise.
  void commit();

 private:
  std::string path_, tmp_;
  int fd_ = -1;
  int err_ = 0;
  bool done_ = false;
};

// Appends text to a file (created when missing), checked the same way. When
// the write fails the file is cut back to its length before the call, so it
// never ends in half a block, and the run stops with a framed error naming it.
// Nothing is appended through a link: as write_file_checked, a link at `path`
// to a file anywhere, or to nothing, is replaced by a file of its own (what it
// pointed to is left as it was), and one to anything else is refused.
void append_checked(const std::string& path, std::string_view text);

// Copies a file through the same checks: it either copies or stops. The
// source is read by the one open path (missing, not a regular file or
// unreadable: a framed error naming it); the copy goes to a temporary of its
// own beside `to` (as write_file_checked) and is renamed over `to` only when
// whole, so a copy that fails or falls short is a framed error naming `to`
// that leaves the earlier `to` as it was. The copy keeps its source's permissions (a job script stays executable).
void copy_checked(const std::string& from, const std::string& to);

// The copy of a file the user or the run may leave out: false, and nothing
// copied, when nothing has the name `from`; otherwise as copy_checked (a
// source that is there but is no regular file or cannot be read stops the run).
bool copy_if_there(const std::string& from, const std::string& to);

// A file kept open for appending while the run goes on (a log that a user may
// follow): every write is flushed and checked, and a failed write cuts the file
// back to its length before that write, closes it and stops the run with the
// framed error naming it.
class AppendStream {
 public:
  AppendStream() = default;
  AppendStream(const AppendStream&) = delete;
  AppendStream& operator=(const AppendStream&) = delete;
  ~AppendStream() { close(); }
  // Opens (creating when missing) through the one open path: a name that holds
  // anything but a regular file is a framed error naming it; false when the
  // file cannot be opened for another reason.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  void close();
  void write(std::string_view text);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace base
