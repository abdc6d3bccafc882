// First-generation drivers of layer and film searches (2D; with LFilm films),
// the identity of a layer or film member, the fresh member the evolution
// builds for codes 40 and 50, and the input checks of these searches.
//
// Slot indices are 0-based (member i is structmodule::t_gstruct[i]); progress
// lines and messages give i + 1.
#pragma once
#include <vector>

#include "base/array.h"
#include "base/geometry.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

// Random-generator calls a driver makes for one member after the symmetric
// generator gave up, before it stops the run.
inline constexpr int kLayerRestarts = 20;
inline constexpr int kFilmRestarts = 2;

// Identity of member i: species counts (the @LayerType rows summed over the
// layers), generation code 40, cell_volume = Area (the target in-plane area),
// thickness = Thickness, minimum distances, first-atom indices, atom elements.
void layerinitialgstruct(int i);
// Every member of the trial population as a symmetric layer stack (code 40),
// or, when that gives up, one without symmetry (41). Stops with a framed error
// naming Area and @DistanceOfIon when neither can build a member.
void layerstructgenerator();
// The same for films (codes 50 and 51).
void filmstructgenerator();

// A new structure for member m as the first generation builds it (symmetric,
// then without symmetry); used by the evolution for codes 40 and 50. sgid
// receives the group (1 for a structure without symmetry), wyc (27 x nsp) the
// Wyckoff occupation (zero for layers), lattice, positions and velocities the
// structure. False when no generator could build one.
bool layer_fresh_member(struct_type& m, int& sgid, base::Array2<int>& wyc, base::Mat3& lattice,
                        std::vector<base::Vec3>& positions, std::vector<base::Vec3>& velocities);

namespace layerdriver {
// Input checks of layer and film searches: Area positive, MultiLayer at least
// 1, VacuumGap positive, LayerGap and DeltaZ not negative, films with a
// positive Thickness, no negative @LayerType entry, and the layers of every
// species adding up to its NumberOfAtoms. Framed errors naming the key.
void check_input(const inputmodule::input_paras_type& p);
}  // namespace layerdriver
