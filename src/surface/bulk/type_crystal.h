// The bulk crystal record of the surface mode and what works on it: CIF, POSCAR
// and DFTB+ geometry readers, the P1 CIF writer, the expansion of an asymmetric
// unit to the primitive cell, placement transforms for interface substrates and
// the bond-length measures of the slab generator's inner swarm.
// The record owns its arrays; the module keeps no state between calls.
// Lattices hold the cell vectors as COLUMNS (the surface side's convention).
#pragma once
#include <string>
#include <vector>

#include "base/geometry.h"
#include "spacegroup/image_checker.h"

namespace type_crystal {

using base::Mat3;
using base::Vec3;

// A symmetry operation listed by a CIF, in the coordinates of the file's cell.
struct SymOp {
  Mat3 R;
  Vec3 t;
};

struct crystal {
  int spg = 0;                    // 1..230 (1 = P1)
  Mat3 lat{};                     // columns a, b, c in Angstrom
  std::vector<std::string> ele;   // atom names, at most 8 characters
  std::vector<Vec3> pos;          // fractional coordinates
  // Operations the CIF listed (empty when it listed none). When present they
  // expand the crystal instead of the group's table: they are in the file's
  // own setting and origin.
  std::vector<SymOp> ops;
};

// Readers. A CIF that cannot be opened prints "File does not exist:<name>" and
// leaves the record as it was; malformed CIF content is a framed error naming
// the file and the tag.
void readcif_crystal(crystal& c, const std::string& file);
void readposcar_crystal(crystal& c, const std::string& file, bool& ok);
void readdftb_crystal(crystal& c, const std::string& file, bool& ok);
// A P1 CIF of the crystal titled "crystalob2cif" (kCrystalCifTitle).
inline constexpr const char* kCrystalCifTitle = "crystalob2cif";
void cif_crystal(const crystal& c, const std::string& file);
void release_crystal(crystal& c);

// Parses one CIF operation such as "-x+1/2, y-x, z+0.25"; false when it is not one.
bool parse_xyz_operation(const std::string& text, SymOp& op);

// Centring matrix C (p' = C p) used for the expansion: the group's centring
// matrix, or for an R group given on hexagonal axes (a = b, gamma = 120 deg) the
// matrix to its rhombohedral primitive cell.
Mat3 centring_matrix(const crystal& c);

// Expansion of the asymmetric unit to all atoms of the primitive cell.
void makep1_prim(crystal& c);     // names cut to 4 characters
void makep1_crystal(crystal& c);  // names kept at 8 characters
void con2prim();                  // does nothing

// Placement transforms (heights along c in Angstrom).
void offset_crystal(crystal& c, double dx, double dy, double dz);
void setz_crystal(crystal& c, double t);
void mirror_crystal(crystal& c, int axis);

// Mean deviation of near-neighbour distances from the ideal r_i + r_j
// (elementconst::ele_radii must be filled): pairs closer than 1.5 L are
// counted, and add |d - L| when d > 1.2 L or d < 0.7 L. The defects form takes
// unordered pairs without images; the crystal form ordered pairs with their
// in-plane images (images along a and b, none along c; an atom meets its own
// images), through the one in-plane kernel.
void bond_length_tar_defects(const crystal& c, double& measure);
void bond_length_tar_crystal(const crystal& c, double& measure);
// The terms of one pair at distance d (defects form).
void bond_term(double d, double L, double& sum, double& count);
// The terms of one ordered pair with fractional difference df over its in-plane
// images (its own cell skipped when self); img is `xtools::in_plane_checker`.
void bond_terms_in_plane(const spgmodule::ImageChecker& img, const Vec3& df, double L, bool self, double& sum,
                         double& count);

// The element symbol at the start of an atom name ("Si1" -> "Si", "O2-" -> "O");
// a name with no element symbol at its start is a framed error naming it.
std::string leading_element(const std::string& name);

}  // namespace type_crystal

namespace type_crystal {

// Bond statistics over the 27 cell translations with fixed cutoffs (2.4 for
// bonddev_crystal, 1.848 for the others). Angles are between FRACTIONAL
// difference vectors. With no atoms, no neighbours or no angles the results are 0.
void bonddev_crystal(const crystal& c, double& cn_sd, double& len_sd, double& len_mean);
void bondtar_crystal(const crystal& c, double& cn_dev, double cn_target, double& len_dev, double len_target);
void bondangledev_crystal(const crystal& c, double& angle_sd);
void bondangle_crystal(const crystal& c, double& angle_dev, double angle_target);

}  // namespace type_crystal
