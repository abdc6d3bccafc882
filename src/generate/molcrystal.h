// Molecular crystals: the population driver, the generator that packs rigid
// molecules (molinfomodule, read from MOL) into a cell with the symmetric
// copies of a random space group, and the asymmetric-unit box table.
//
// Slot indices are 0-based; progress lines give the member number i + 1.
#pragma once
#include <vector>

#include "base/geometry.h"

// Volume step of the retry frame (single-precision 0.02) and its bounds.
inline constexpr double kMolVolumeStep = 0.019999999552965164;
inline constexpr int kMolVolumeSteps = 1000;
inline constexpr int kMolLattices = 40;
inline constexpr int kMolBuilds = 50;
inline constexpr int kMolPlacements = 50;
// Step of the packing walk (single-precision 0.1 angstrom).
inline constexpr double kMolPackStep = 0.10000000149011612;
// Most crystals the driver builds for one member while each repeats a stored
// fingerprint; the last one is kept.
inline constexpr int kMolDuplicateAttempts = 200;

// Fills every member of the trial population with a molecular crystal; each
// crystal is tried over volume_steps volume steps (the bound of structmolsym).
void molstructgenerator(int volume_steps = kMolVolumeSteps);
// Identity fields of trial member i, natom included.
void molinitialgstruct(int i);

// One random molecular crystal for a member of natom atoms and target volume
// volume: the group sg, the lattice lat (rows) and tau, natom fractional
// positions in species order (tau is resized to natom). Returns false when a
// whole cycle of the retry frame (volume_steps volume steps, the cell growing
// by kMolVolumeStep x volume each) found no placement. Stops the run when no allowed group's copy count divides every
// NumberOfMolecule, or when the molecules do not hold natom atoms.
bool structmolsym(int i, double volume, int& sg, base::Mat3& lat, int natom, std::vector<base::Vec3>& tau,
                  int volume_steps = kMolVolumeSteps);

// Box of the asymmetric unit of group sg along the three lattice vectors (upper
// bound before lower). A number outside 1..230 sets the lower bounds to 0 only.
void accomm(int sg, double& xhigh, double& xlow, double& yhigh, double& ylow, double& zhigh, double& zlow);

namespace molcrystal {

// 0-based species of z-matrix line a of molecule type t, or -1 when it names none.
int line_species(int t, int a);
// Atoms of each species that the molecule table puts into one cell.
std::vector<int> species_counts();

// The steps of one build attempt, for copy count M (ntypmol / M independent
// molecules of each type): build the molecules and pack them into a cluster in
// molinfomodule::tau_car (false when a z-matrix yields non-finite coordinates),
// then place the cluster in lat and copy it with the first M operations of
// group sg (false when it does not fit or every placement meets a contact
// below DistOfMol). After a successful placement copy_position gives the
// fractional position of atom a of independent molecule m of type t in copy o.
bool build_cluster(int M);
bool place_cluster(int sg, int M, const base::Mat3& lat);
base::Vec3 copy_position(int t, int m, int a, int o);

}  // namespace molcrystal
