// The adsorption search after the first generation: the ranking of every
// relaxed generation, the local-best list the swarm steers by, and the swarm
// move of the adsorbates.
//
// The local-best list is group 0 of psomodule::pso_struct and pso_num[0] is its
// true length: up to NumberOfLbest usable relaxed structures of low energy per
// atom whose energies are pairwise distinct. Failed members never enter it.
//
// results/Local_Structure_List.dat in the adsorption layout (free-format lines
// begin with a blank): the group count "1"; the number of entries; then per
// entry its energy, its atoms per species, three lattice lines (line j holds
// component j of the three cell vectors), one line per atom of the structure
// (the run's atom capacity), the SimType of the writing run and, always, the
// bond characterisation matrix of the species pairs s <= t as lines of eleven
// F8.5 fields.
//
// Indexing is 0-based: members, adsorbates, points, list entries.
#pragma once
#include <vector>

#include "base/geometry.h"

namespace adsorption {

// Below this the tolerance between kept energies is not halved again: a list
// that cannot be filled with energies this far apart stays short.
inline constexpr double kLbestToleranceFloor = 1e-8;
// Attempts of one swarm move; the attempt after the last one is never taken.
inline constexpr int kMoveAttempts = 1000;

// Rebuilds the list from the n ranked members of generation step (together
// with the entries kept so far, after the first generation) and writes the
// list file. Prints "ddd" after the first generation, then "local".
void buildpsodataadsor(int step, int n);
// Writes the list file from entries 0 .. pso_num[0]-1 of group 0.
void savepsodataadsor();
// Reads the list file when it exists into group 0 and pso_num[0]; a short,
// garbled or oversized file stops the run with a framed error naming it.
void readdataadsor();

// The swarm move of member i (0-based) in generation step: every adsorbate's
// reference point is pulled in the plane towards the member's relaxed
// structure and the local best it steers to (minimum-image differences),
// the step limited per axis, and the result accepted by the distance checks
// (style 1) or snapped to the nearest free adsorption point of its type
// (style 2). On success lat is the substrate supercell, pos the new structure
// (substrate from the input, adsorbates re-expanded) and velocity the step
// taken (entry k for adsorbate k, height component 0, the other entries 0).
// ok is false, and nothing written, when no attempt passed.
void lpso_adsor(int step, int i, int natom, base::Mat3& lat, std::vector<base::Vec3>& pos,
                std::vector<base::Vec3>& velocity, bool& ok);

}  // namespace adsorption

// Ranking of an adsorption generation: fitness, rank order, pso_sor file and
// the adsorption list.
void sortresultsadsor(int step);

// Inertia weight of the adsorbate swarm, over a fixed horizon of 1000 steps
// whatever MaxStep is: 0.9 at step 0 falling linearly to 0.4 at step 1000
// (single-precision constants widened), below 0.4 after it.
double weight(int step);
