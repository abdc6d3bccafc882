// The population log of the surface search (results/VELTRIS.log): its layout
// is defined here once. A version line, then per generation an "ini" block
// (members as made) and an "opt" block (relaxed, scored, ranked). The log is
// both the record of the search and the file a run resumes from.
//
// Atom lines are (A10, 6F9.4, L5, 2I5): symbol, position, velocity, relax flag,
// bond count and the 1-based file-order entry of `posindex` (0-based in the
// record). The reader takes the same fixed columns, so numbers that fill their
// whole field and touch the one before still read back.
#pragma once
#include <iosfwd>
#include <memory>
#include <string>

#include "surface/driver/type_popu.h"

namespace popu_log {

inline const std::string parse_version = "1.1";

// "Parse_Version = 1.1", the first line of a new log.
void write_version_line(std::ostream& log);
// Appends the block "ini" or "opt" of the node, unless its stage says the
// block is already in the log (stage >= 1 for "ini", >= 2 for "opt") and the
// run is not a split run. A written block is announced on standard output.
void write_log(std::ostream& log, const type_popu::popu_type& node, const type_input::input& inp,
               const std::string& name);
// Rebuilds the list from the log (rewound first). The tail on return is the
// generation the run goes on from. A log that holds no block of generation 1
// (only its version line, or nothing) leaves the fresh first node: the run
// starts afresh at generation 1.
void read_log(std::istream& log, std::unique_ptr<type_popu::popu_type>& head, type_popu::popu_type*& tail,
              const type_input::input& inp, const type_subs::subs_type& sub);

}  // namespace popu_log
