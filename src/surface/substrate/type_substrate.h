// The substrate builder's slab record and the steps that make a substrate slab
// from a bulk crystal and a Miller index: the in-plane cell of the plane, the
// cut, the reflection for negative four-index components, the surface
// supercell, the height sort and layering, hydrogen caps on the bonds broken at
// the bottom, and the two CIF writers of a slab record.
//
// `sur_share` holds the cut state: one process-wide set of variables through
// which the cutting steps pass the bulk cell, the plane, its in-plane vectors and
// the intermediate atom lists. `build_substrate` runs the cutting steps in order
// and leaves the six atom lists released. Single-threaded.
// Lattices hold the cell vectors as COLUMNS; atom indices are 0-based.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "surface/substrate/type_surfgin.h"

namespace type_substrate {

using base::Mat3;
using base::Vec3;

struct substrate {
  Mat3 lattice{};
  std::vector<std::string> ele;
  std::vector<Vec3> sub_pos;        // fractional
  std::vector<Vec3> sub_pos_extra;  // sized with the atoms by the passivation; values unused
  int num_relaxed_atoms = 0;        // leading atoms of the relaxed layers
  std::vector<int> subpos_index;
  std::vector<int> subpos_type;     // 1 relaxed layer, 2 fixed layer, 3 passivating hydrogen
};

void dealloc_substrate(substrate& s);
void alloc_substrate();  // does nothing
void copy_substrate();   // does nothing
void surface_build_clear();

// Cutting steps (in the order build_substrate runs them).
void surfgin_surshare(const type_surfgin::surfgin& settings);
// In-plane cell of the plane, printed as u= and v=. No in-plane pair (a zero
// Miller index, an odd shortest shell) is a framed error naming MILLER_INDEX.
void find_uv(int spg0);
// The text of "uv.dat" for the pair find_uv chose: u and v in units of the
// conventional cell's vectors (group spg0), one line each. The builder
// writes it with its other files once the whole substrate is built.
std::string uv_text(int spg0);
void find_vertex();
void cut_surface();
void surshare_sub(const type_surfgin::surfgin& settings, substrate& s);
void minus_miller(const type_surfgin::surfgin& settings, substrate& s);
void build_substrate(const type_surfgin::surfgin& settings, substrate& s, int spg0);

// Most candidate atoms the supercell step may build.
inline constexpr long long kMaxSupercellCandidates = 100000;

// Surface supercell from the 2 x 2 matrix; ok false (slab unchanged) when the
// candidates would pass kMaxSupercellCandidates (after the "LIMIT" and
// "Too large" lines) or the new vectors enclose no area.
void reconstruct_base(const type_surfgin::surfgin& settings, substrate& s, bool& ok);

// Atoms by descending height (ties within 0.001 A: lighter element first).
void sort_substrate(substrate& s);
// Keeps the top SLAB_NUM_LAYERS layers in a cell with vacuum, counts and tags the
// relaxed ones, caps broken bonds with hydrogen when asked. A slab with fewer
// layers than asked for is a framed error naming SLAB_NUM_LAYERS and SLAB_TOTAL_THICK.
void multi_substrate(const type_surfgin::surfgin& settings, substrate& whole, substrate& layered);
void capbond_with_h(const substrate& whole, substrate& layered);

// Label of a passivating hydrogen carrying charge q ("H_s" when no entry fits).
std::string hydrogen_label(double q);

// Writers: a plain P1 CIF ("substrate") and one with relax flags ("Surf"); the
// first num_relaxed_atoms atoms (at most all of them) are free.
void cif_substrate(const substrate& s, const std::string& file);
void surf_substrate(const substrate& s, const std::string& file);

}  // namespace type_substrate

namespace sur_share {

using base::Vec3;

extern double cell_a, cell_b, cell_c, cell_alpha, cell_beta, cell_gamma;
extern std::array<int, 3> miller_index;
extern int cry_symetry;
extern double top_depth, slab_thick;
extern Vec3 u_car, v_car, n_car;
extern std::array<int, 3> u_crystal_base, v_crystal_base;
extern double length_u, length_v, angle_gamma;
extern std::vector<Vec3> atoms_position;             // bulk atoms, fractional
extern std::vector<std::string> element_name;
extern std::vector<Vec3> atoms_position_suppercell;  // covering block (fractional, then Cartesian)
extern std::vector<std::string> element_name_expanded;
extern std::vector<Vec3> atoms_position_slab;        // fraction along u, along v, height (A)
extern std::vector<std::string> element_name_slab;
extern std::string input_name;
extern double region1_thick;

}  // namespace sur_share
