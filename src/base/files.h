// File handling shared by every writer of results/.
#pragma once
#include <string>

namespace base {

// Nothing already in results/ is overwritten: an existing file of this name
// moves to the first free <name>.old<k> (k = 1, 2, ...). A move that fails
// stops the run rather than let the old file be written over.
void move_aside(const std::string& path);

}  // namespace base
