// Crystals from a user's database of prototype structures (generation code 5).
//
// The database named by DBP holds one directory per species count N, inside it
// one directory per reduced composition (N ascending positive integers joined by
// underscores: 1_1, 1_2, 1_1_3), and inside those the prototype files, each named
// by one leading character, the formula-unit count Z and an underscore
// (A4_rocksalt). A file is a POSCAR with a species-count line; its coordinates are
// always read as fractional.
//
// load_rivo indexes D/N once; get_rivo_structure draws a prototype of a member's
// reduced composition and Z, scales it to the target volume, hands the member's
// species the prototype's species in order of their counts and keeps it when no
// two atoms are too close. Every file drawn is used up for the rest of the
// process, accepted or not.
//
// Indexing: species, atoms, directories, runs and files are 0-based; fnid[j].zid
// holds 0-based indices into afn.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace rivo {

// Listings written under results/ by every build (base::write_scratch: the
// last build's listing stays there for the user to inspect; a file of the
// user's of either name in the run folder is never touched).
inline constexpr const char* kDirListFile = "dir_list.dat";
inline constexpr const char* kStructureNameFile = "structure_name.dat";

// Longest accepted file-name prefix up to and including its first underscore.
inline constexpr int kMaxPrefixLength = 40;

// Image translations check_distance is willing to visit; a cell that needs more
// is too degenerate to be a candidate.
inline constexpr long long kMaxImageCells = 1000000;

// One composition directory of the index.
struct rivo_dir_type {
  std::string name;             // directory path followed by a colon (D/2/1_2:)
  std::filesystem::path path;   // the directory itself
  std::vector<int> z;           // Z of each run, ascending; {0} for a directory without prototypes
  std::vector<int> zid;         // first afn index of each run, plus one past the last; empty with z = {0}
  std::vector<int> ne;          // the N counts of the directory name
};

extern int nt;       // species count of the index; 0 before any build
extern bool lnull;   // true when the last build found no prototype file
extern int ndir;     // number of composition directories
extern std::vector<rivo_dir_type> fnid;
extern std::vector<std::string> afn;  // prototype file names, each directory a contiguous range

// Builds the index of dbp/<nsp> (a new build replaces the previous index). A
// missing dbp/<nsp> leaves the index empty, so every request answers -1; a
// blank dbp, a missing or unreadable dbp, or an unreadable directory inside the
// database stops the program with a framed error naming it. Writes the two
// scratch listings and prints the equivalent listing commands.
void load_rivo(std::string_view dbp, int nsp);

// Sorts nele ascending and divides it by its greatest common divisor, which
// multiplies nf. A list with a non-positive count is only sorted.
void classify_str(std::vector<int>& nele, int& nf);

// A member from the prototype database. elenum: atoms per species of the member;
// volume: target cell volume; dist: minimum distances (nsp x nsp). On success lat
// holds the scaled cell (rows a1, a2, a3), pos the natom fractional positions
// species by species (as read, not wrapped), and flag the number of prototypes
// still unused in the chosen run (0 or more). flag = -1 when no prototype could
// be used; lat and pos are then unspecified.
void get_rivo_structure(std::span<const int> elenum, double volume, base::Mat3& lat,
                        std::vector<base::Vec3>& pos, const base::Array2<double>& dist, int& flag);

// True when no two atoms of the periodic crystal, an atom and its own images
// included, are closer than dist of their species pair (a distance equal to the
// minimum passes). cell holds a1, a2, a3 as its COLUMNS; atomid has nsp + 1
// 0-based first-atom indices (atomid[nsp] = natom); pos are fractional. False
// also for a degenerate cell.
bool check_distance(const base::Mat3& cell, std::span<const int> atomid, std::span<const base::Vec3> pos,
                    const base::Array2<double>& dist);

}  // namespace rivo
