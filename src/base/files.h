// File handling shared by every writer of results/: moving earlier files
// aside, and writes that are checked to the end so that a full disk or a
// failed write never passes unnoticed or leaves a half file behind.
#pragma once
#include <string>
#include <string_view>

namespace base {

// Nothing already in results/ is overwritten: an existing file of this name
// moves to the first free <name>.old<k> (k = 1, 2, ...). A move that fails
// stops the run rather than let the old file be written over.
void move_aside(const std::string& path);

// An earlier run's tree (results/) moves whole to the first <path><k>
// (k = 1, 2, ...) that does not exist, whose name is returned; a move that
// fails stops the run.
std::string move_aside_numbered(const std::string& path);

// Writes a whole file: the text goes to "<path>.new" beside it, the stream is
// checked after flush and close, and only then is it renamed over `path`, so a
// reader meets either the old file or the whole new one. Any failure is a
// framed error naming `path` (exit status 1); the half-written copy is removed.
void write_file_checked(const std::string& path, std::string_view text);

// Appends text to a file (created when missing), checked the same way. When
// the write fails the file is cut back to its length before the call, so it
// never ends in half a block, and the run stops with a framed error naming it.
void append_checked(const std::string& path, std::string_view text);

}  // namespace base
