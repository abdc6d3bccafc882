// The local-best lists every swarm search keeps (crystal, layer, cluster,
// adsorption, molecular): one short list of kept structures per formula group,
// their storage and their file results/Local_Structure_List.dat. They sit with
// the population so that every mode's moves can use them. Indexing is 0-based:
// pso_struct(g, r) is rank r of group g.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

// One kept structure of a local-best list. Copies copy the arrays.
struct pso_struct_type {
  int natom = 0;
  int formula_units = 0;
  double energy = 0.0;              // the member's fitness when it was kept
  base::Mat3 lat_matrix{};          // rows are the cell vectors
  std::vector<base::Vec3> pos;      // fractional coordinates
  base::Array3<double> simf1;       // (11, nsp, nsp)
  std::vector<int> type_num;        // atoms of each species
  std::vector<int> atomid;          // nsp+1 first-atom indices
};

namespace psomodule {

extern base::Array2<pso_struct_type> pso_struct;  // (group, rank)
extern std::vector<int> pso_num;                  // kept entries per group
extern double lgap;

// Sets natom and gives the record zero-filled storage for natom positions
// (none when natom <= 0) and for its per-species fields.
void create_psostruct(int nsp, int natom, pso_struct_type& entry);
void destroy_psostruct(pso_struct_type& entry);

// Start-up: creates the lists for the kind of run in the run record (groups
// and atoms per group as the first kind set decides; molecular and adsorption
// runs also store their group count as formula_choices) and empties every
// group. Does nothing when the lists already exist or no kind is set.
void allocate_psolists();

}  // namespace psomodule

// Replaces results/Local_Structure_List.dat by text, through a temporary file.
void replace_localbest_file(const std::string& text);
// One fixed F8.5 fingerprint field of a list-file line from column col (0-based);
// a blank or missing field reads as zero, anything else unreadable is a framed
// error naming the list file.
double localbest_fixed_field(const std::string& line, size_t col);
// The list file, and a framed error naming it for a file that cannot be read.
inline constexpr const char* kLocalBestFile = "results/Local_Structure_List.dat";
[[noreturn]] void localbest_read_failure(const std::string& why);

// The file the lists are read back from: kLocalBestFile, unless a pick-up has
// named the lists as they stood after the generation before the picked one
// (another file, or none when there were no lists yet). Every reader of the
// lists reads it and names it when it cannot; writing is always to
// kLocalBestFile.
const std::string& localbest_source();
void set_localbest_source(std::string path);
// The text of the source, or nothing when it names no file or its file is missing.
std::optional<std::string> localbest_source_text();

// The rank (0-based) in group g (0-based) that member i (0-based slot) steers
// to: with SimType 1 the kept structure nearest by bond characterisation
// matrix (ties to the lower rank; 0 for an empty group), otherwise rank 0.
void getlpsoinfo(int i, int g, int& lbest);
