// The one word on a run's output that is there but cannot be read as a file,
// shared by the member's judge, the NEB path's and the surface candidate's.
#pragma once
#include <optional>
#include <string>

namespace relax {

// Why what is at `path` cannot be read as a file ("Is a directory", "it is a
// FIFO (named pipe), not a regular file", "Permission denied", ...); nullopt
// when nothing is there (`there` false) or it is a regular file that opens.
// Nothing is opened that could hold the caller (a FIFO is judged by its kind).
std::optional<std::string> why_unreadable(const std::string& path, bool& there);

}  // namespace relax
