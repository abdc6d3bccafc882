// Whether the atoms of a relaxed structure stand apart. A relaxation can end
// in a cell that collapsed (a lattice vector shorter than a bond, atoms on top
// of one another or of their own periodic images); whatever energy or property
// its code printed, such a structure is no crystal, and ranked by a hardness
// estimate or likeness to a pattern it would lead the run. The judge is half
// the smallest distance '@DistanceOfIon' allows for a pair of species: the
// generators place atoms at that distance in full and the swarm moves keep
// 0.65 to 0.7 of it, so a relaxation that ends below half of it has pushed
// two atoms into one another.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace inputmodule {
struct input_paras_type;
}

namespace relax {

// Which periodic images of an atom are its neighbours: all of them (crystals),
// those along the first two lattice vectors (layers and films, whose third
// vector spans the vacuum), or none (a cluster in its box).
enum class Images { periodic, in_plane, none };

// Two atoms that stand too close: 0-based atom numbers, first <= second (equal
// for an atom and one of its own images), their 0-based species, the distance
// between them and the smallest distance the table allows for their pair.
struct Overlap {
  int first = 0, second = 0;
  int first_species = 0, second_species = 0;
  double distance = 0.0, least = 0.0;
};

// The closest pair of atoms of a structure (lattice rows, fractional
// positions; counts[s] atoms of species s, in order) that stand closer than
// half the distance `dist` gives their species pair, the smaller of its two
// entries (the table need not be symmetric); the periodic images `images`
// says are counted (through spgmodule::ImageChecker). nullopt when every pair
// stands far enough apart, and where nothing can be judged: counts that do
// not place every atom, a species pair outside the table or with no distance
// in it (0), a cell with no volume (base::structure_fault judges that).
// Runs once per member, over all pairs; no allocation.
std::optional<Overlap> closest_overlap(const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                                       const std::vector<int>& counts, const base::Array2<double>& dist,
                                       Images images);

// The images a run's relaxed structures have: none in a cluster search, in
// plane in a layer or film search, all of them otherwise.
Images images_of(const inputmodule::input_paras_type& p);

// The notice's words for an overlap found in the relaxed structure read from
// `file`: "atoms 1 (Si) and 2 (Si) of the relaxed structure in CONTCAR are
// 0.530 Å apart (periodic images counted), closer than half the 2 Å
// '@DistanceOfIon' allows for Si-Si".
std::string overlap_text(const Overlap& o, const std::string& file, Images images);

// The one verdict on the atoms of a relaxed structure of the current run's
// settings ('@DistanceOfIon', the kind of search): false when two of them
// overlap, after the NOTICE naming `who`, the pair, the distance and `file`
// (base::note_failed_run). Searches whose cells '@DistanceOfIon' shapes
// nowhere (adsorption on a substrate, molecular crystals, which keep
// @DistanceOfAdatom and DistOfMol) are not judged by it.
bool relaxed_atoms_apart(const std::string& who, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                         const std::vector<int>& counts, const std::string& file);

}  // namespace relax
