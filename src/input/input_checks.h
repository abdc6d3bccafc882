// Input-time checks of what a run can hold and of values the generators rely
// on: atom counts and population records that fit in memory, finite
// positive minimum distances, a volume that can hold the atoms and the
// prototype directory.
#pragma once
#include <string_view>

#include "input/inputmodule.h"

namespace inputmodule {

// Most atoms of one cell: every per-structure buffer is sized from it.
inline constexpr long long kMaxAtomsPerCell = 100000;

// Per-species sizes of one population record, for the memory estimate of
// check_run_sizes: degrees of the bond-characterisation fingerprint and
// Wyckoff positions of a space group. The fingerprint and space-group areas
// assert that their own constants agree.
inline constexpr int kRecordFingerprintDegrees = 11;
inline constexpr int kRecordWyckoffSlots = 27;

// Atoms per cell (NumberOfAtoms x the largest NumberOfFormula) and the
// population records of PopSize members must fit what this run can hold.
// Stops with a framed error naming the keys otherwise.
void check_run_sizes(const input_paras_type& p);

// True when a run's records of this many bytes leave half of the machine's memory free.
bool fits_in_memory(double bytes);

// Every entry of a given minimum-distance matrix must be a finite number > 0.
void check_distances(const input_paras_type& p);

// Crystal searches: a cell of Volume per formula unit must hold the atoms of each
// species as spheres of their own minimum distance at the densest packing of
// equal spheres; otherwise no lattice can ever be made.
void check_volume_holds_atoms(const input_paras_type& p);

// Three-dimensional crystal and variable-composition searches: an atom of one
// species must find a spot at least its distance from every atom of another
// (with their periodic images) in the largest cell the run makes of Volume;
// a distance no such cell can hold is refused before any generation starts.
void check_distances_fit_cell(const input_paras_type& p);

// Molecular crystals: the molecules of a cell are DistOfMol apart from one
// another and from their own periodic images, so one atom of each is the centre
// of a sphere of diameter DistOfMol that no other such sphere overlaps. When
// those spheres cannot be packed into the largest cell the generator tries
// (its volume steps end at 21 times the target volume) no crystal can ever be
// made: the distance is refused before any generation starts, as is a
// negative (or not a number) DistOfMol.
void check_molecule_distance(const input_paras_type& p);
// The largest cell of the molecular generator, in target volumes (its volume
// steps run 1.02, 1.04, ..., 21.0; the generator asserts that they agree).
inline constexpr double kMolLargestCellFactor = 21.0;

// Ialgo 3, the bee colony, is refused in cluster, layer, film, molecular-crystal
// and adsorption searches, which it would not renew.
void check_bee_colony_mode(const input_paras_type& p);

// DBP must name a directory when prototypes are generated (GenType 5 of a
// crystal search); otherwise a name that is no directory gets a notice.
void check_prototype_directory(const input_paras_type& p);

// Stops with a framed error naming key when v is not a finite number.
void require_finite(double v, std::string_view key);

}  // namespace inputmodule
