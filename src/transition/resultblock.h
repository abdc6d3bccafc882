// One result block of the transition-state mode (the energy line, the structure
// in POSCAR form, "Forces2" and one force row per atom), shared by the pass
// collectors, the pass reader and the single-slot update.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "relax/resultfiles.h"

namespace transtatemodule {

struct ResultBlock {
  double energy = 0.0;  // the failure value when the line holds no finite number
  relax::PoscarBlock structure;
  std::vector<base::Vec3> forces;
};

// The force rows of what getforce.py printed (a "Forces2" line, then one row
// per atom; blank lines passed over), when there is one row for each of natom
// atoms; nullopt otherwise (no output, another first line, too few or too many
// rows).
std::optional<std::string> force_rows_of(const std::optional<std::vector<std::string>>& printed, int natom);

// Appends the block of the structure now in `dir` ("" for the working
// directory), whose helper scripts read it there: POSCAR to
// results/pso_ini_<step>; the energy of OUTCAR, CONTCAR_PSO and the forces of
// OUTCAR to results/pso_opt_<step>. A failed structure, or one whose relaxed
// structure or forces cannot be read, gets the failure energy, its starting
// structure and zero forces, so that the file keeps one whole block per slot.
void append_result_block(int step, bool failed, const std::string& dir);

// Splits the lines of a result file into blocks: each ends with the force rows
// that follow its "Forces2" line. A trailing part without "Forces2" is a block too.
std::vector<std::pair<size_t, size_t>> result_blocks(const std::vector<std::string>& lines);
// Reads lines[begin, end) as one block; false when it is not one whole block.
bool parse_result_block(const std::vector<std::string>& lines, size_t begin, size_t end, ResultBlock& out);
// Stores a block into slot j (0-based) of the optimised population and its
// forces; a block that does not hold the mode's species counts marks the slot
// failed instead.
void store_result(int j, const ResultBlock* block);

}  // namespace transtatemodule
