// Inner-swarm slab generator: a particle swarm of its own (50 particles, at
// most 300 iterations) in which every particle is one placement of all slab
// atoms inside the candidate's search box, driven towards bulk-like bond
// lengths: the fitness is the mean deviation |d - (r_i + r_j)| of the slab
// atoms and the relaxed substrate atoms (`type_crystal::bond_length_tar_*`).
// All swarm state lives for one call; the fitness keeps the substrate-only
// pairs, which never move, as one precomputed sum.
#pragma once
#include <iostream>
#include <string>
#include <vector>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/substrate/type_subs.h"

namespace type_surface {

inline constexpr int kSwarmParticles = 50;
inline constexpr int kSwarmIterations = 300;

// Fills the slab positions of `cand` (prepared by init_surface) with the best
// placement the swarm found, writes that placement with the relaxed substrate
// atoms to "global_best.cif" (P1, title "crystalob2cif") and prints one line
// " <iteration> <best fitness>" per iteration on `out`. The fitness is the
// in-plane periodic form for SURFACE and INTERFACE, the form without images for
// DEFECT(S). Nothing else of the candidate changes. False, with the candidate
// untouched and no file written, when the counts of `cntarr` do not sum to the
// candidate's slab atoms, the search box is not a finite box (lower above
// upper), or the cell has no volume. `sub` and `species` are not read.
bool intelligent_surface(surface& cand, const type_subs::subs_type& sub, const type_input::input& inp,
                         const std::vector<std::string>& species, const std::vector<int>& cntarr,
                         std::ostream& out = std::cout);

// The swarm's fitness of the candidate's current slab positions.
double inner_swarm_fitness(const surface& cand, const std::string& system_type);

}  // namespace type_surface
