// Surface-generation settings of the automatic substrate builder: the bulk
// crystal (keys or a CIF file), the Miller index, the surface supercell matrix,
// the cut thickness, vacuum, layers kept and relaxed, and hydrogen capping.
// The record owns the bulk crystal's arrays; everything else is plain values.
// The reader takes its own keys from the shared keyword file and passes over the
// surface search's keys and blocks without a message.
#pragma once
#include <array>
#include <string>

#include "surface/bulk/type_crystal.h"

namespace type_surfgin {

struct surfgin {
  std::string system_name = "SUBSTRATE.surf";
  bool use_cif_file = false;
  std::string cif_file_path = "NA";
  type_crystal::crystal bulk;               // spg 0, zero lattice, no atoms
  std::array<int, 3> miller_index{0, 0, 0};
  std::array<int, 4> miller4{0, 0, 0, 0};   // h k i l; also steers the reflection of the cut
  std::array<std::array<int, 2>, 2> matrix_notation{};  // row r: new vector r in a, b
  double slab_vacuum_thick = 20.0;
  double slab_depth = 0.0;
  double slab_total_thick = 100.0;
  int slab_num_layers = 6;
  int num_relaxed_layers = 4;
  double slab_tolerance = 0.5;
  bool cap_bonds_with_h = false;
  double passivation_bond = 1.57;
  std::string bond_type;                    // empty, COVALENT, IONIC or VDW
};

// Fills the record from the keyword file. A missing file prints one line and
// keeps the record. A block without its closing "@END", a blank line or an
// unreadable atom inside "@IRREDUCIBLE_ATOMS", unreadable numbers in
// "@MATRIX_NOTATION" and a BOND_TYPE that names no radius kind are framed
// errors naming the block or key.
void read_surfgin(surfgin& rec, const std::string& file);
// Echo of the settings ("wb-surfgin.dat"), created or overwritten.
void write_surfgin(const surfgin& rec, const std::string& file);
// The text write_surfgin writes.
std::string surfgin_text(const surfgin& rec);
void release_surfgin(surfgin& rec);

}  // namespace type_surfgin
