// The substrate of the surface search: its record, the readers of the two
// substrate file forms (POSCAR with selective flags, P1 CIF with a "_selective"
// column) and the interface builder that stacks two substrates into one cell.
// The record owns its arrays; lattices hold the cell vectors as COLUMNS.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace type_subs {

using base::Mat3;
using base::Vec3;

struct subs_type {
  Mat3 subs_lat{};
  std::vector<std::string> subele;
  std::vector<Vec3> subpos;     // fractional, stored as read
  std::vector<bool> relaxed;    // true: free to move
  std::vector<int> line;        // 1-based line of each atom in a POSCAR-form file; 0 otherwise
  double zero1 = 0.0, zero2 = 0.0, shift_x = 0.0, shift_y = 0.0;
};

// POSCAR form first, then the CIF form. A file that cannot be opened prints
// "Substrate file <name> not read." (once per reader) and gives false.
void read_subs(subs_type& sub, const std::string& file, bool& ok);
// The same; when the file exists but neither form reads, `problem` says where
// and why ("line 9: ..."); it is empty when the file could not be opened.
void read_subs(subs_type& sub, const std::string& file, bool& ok, std::string& problem);
void read_subs(subs_type& sub, const std::string& file);
// A substrate the search can use, checked before anything runs: a cell that
// spans a volume, finite fractional coordinates near the cell, no two atoms
// closer than kMinSubstrateDistance over the periodic images. A framed error
// naming the file, the line(s) and what is wrong otherwise.
inline constexpr double kMinSubstrateDistance = 0.5;  // angstrom
void check_subs(const subs_type& sub, const std::string& file);
// POSCAR form: direct or Cartesian positions (VASP's rule: a coordinate line
// starting with C or K is Cartesian). False on any line that does not read
// (the scale, a cell vector, a species, a count, a position or a relax flag).
void vasp_subs(subs_type& sub, const std::string& file, bool& ok);
// CIF form: false when a cell tag or the atom loop is missing.
void cif_subs(subs_type& sub, const std::string& file, bool& ok);
void dealloc_subs(subs_type& sub);

using Box = std::array<std::array<double, 2>, 3>;  // rows x, y, z; lower, upper

// Joins sub1 (bottom) and sub2 (turned upside down above it) into `sub`, and
// sets the search boxes. A twin cell (twin_interface 1) whose in-plane vectors
// sum to zero along x or y stops with a framed error naming TWIN_INTERFACE.
void gen_interf_sub(const subs_type& sub1, const subs_type& sub2, double trans_a, double trans_b,
                    double interface_thickness, double forbi_thickness, double internal_thickness,
                    int twin_interface, subs_type& sub, Box& sch_box, Box& sch_box_twn, bool limit_2d);

}  // namespace type_subs
