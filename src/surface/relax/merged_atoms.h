// What every input writer and read-back of a surface candidate shares: the
// merged atom order (slab atoms, their twin copies when twin copies are in
// use, then the substrate atoms) with one relax flag per coordinate, the
// return of positions in that order to the slab record, the POSCAR-layout
// structure reader, and the clearing of a candidate's earlier outputs.
//
// Indices are 0-based; `posindex` entry k is the merged index of the k-th
// atom of the structure file written for the external code.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

// Twin copies are written when either twin key of the input is non-zero.
bool twin_in_use(const type_input::input& inp);
// N: n + m, or 2n + m with twin copies.
int merged_count(const surface& s, bool twin);

struct MergedAtoms {
  int n = 0;  // slab atoms; the atoms after them are twin copies and substrate
  std::vector<std::string> symbol;
  std::vector<Vec3> pos;               // fractional
  std::vector<xtools::Flags3> relax;   // the atom's own flag for x, y and z
};
// The candidate in merged order; twin copies take the flags of their slab atoms.
MergedAtoms merged_atoms(const surface& s, bool twin);
// Fixes every atom after the slab atoms (twin copies and substrate).
void fix_after_slab(MergedAtoms& m);

// Stores positions given in merged order: pos, pos_twn (twin only, as read)
// and sub_pos; pos and sub_pos are wrapped into [0, 1).
void store_merged(surface& s, const std::vector<Vec3>& tot, bool twin);

// The candidate directory with its surrounding blanks removed.
std::string trimmed_dir(const std::string& dir);
// Removes the named files of a candidate directory (missing ones are fine), so
// that what the next run leaves there can only be its own.
void remove_outputs(const std::string& dir, std::initializer_list<const char*> names);
// Copies the named files of the template directory into the candidate
// directory; a file missing from the templates is left out without a message.
void copy_templates(const std::string& tdir, const std::string& dir, std::initializer_list<const char*> names);


enum class PoscarRead { ok, missing, bad_head, no_direct, short_atoms };
// A structure file in POSCAR layout: title, scale, three cell vectors (scaled,
// into the columns of lat), lines up to the one whose first word is "Direct",
// then N atom records whose k-th goes to tot[posindex[k]]. lat is set once the
// head has been read; tot only when every record was read. `each` (when set)
// is called with k after record k was read.
PoscarRead read_poscar_layout(const std::string& path, int N, const std::vector<int>& posindex, Mat3& lat,
                              std::vector<Vec3>& tot, const std::function<void(int k, int merged)>& each = {});

}  // namespace type_surface
