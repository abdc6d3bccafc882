// The lock of results/: one run at a time in a directory. The lock file
// results/veltris.lock holds the pid of the run that holds it; the hold itself
// is an advisory lock on the open file, which the system drops when the
// process ends, however it ends, so a lock left by a dead run is recognised
// and taken over. Owns the open lock file of this process.
#pragma once
#include <string>

namespace runlock {

inline constexpr const char* kLockFile = "results/veltris.lock";

// Takes the lock (creating results/ when missing and `create` is set; without
// it a missing results/ is left to the caller to report). Anything but a
// folder at results/ (a file of the user's) stops the start framed, naming
// it and how to go on. When a live process holds
// it, stops with a framed error naming the directory; a lock left by a dead
// process is taken over with a notice on standard output. Anything at
// results that is no folder (a file, a link to none) stops the start framed,
// whether or not `create` is set.
void take(bool create = true);

// results/ (with the lock file) has just been renamed to `moved_to`: says so
// in a NOTE (on standard output, and in the new run log), takes the lock of
// the new results/ and drops the moved one.
void moved(const std::string& moved_to);

// Drops the lock and removes its file (normal end, fatal stop, signal).
void release();

}  // namespace runlock
