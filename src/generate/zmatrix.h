// Placing atoms from internal coordinates (bond length, bond angle, dihedral),
// measuring dihedral angles, and turning the molecules of a molecular crystal
// into Cartesian coordinates. Lengths in angstrom, angles in radians.
#pragma once
#include <array>

#include "base/geometry.h"

// Reference points of one placement: ref[0] the atom bonded to, ref[1] the atom
// closing the bond angle, ref[2] the atom closing the dihedral.
using zmat_refs = std::array<base::Vec3, 3>;

// Places atom number n of a z-matrix (1-based):
//   n <= 0: nothing is written;
//   n == 1: (x, y, z) = (r, theta, phi);
//   n == 2: ref[0] + r (sin theta cos phi, sin theta sin phi, cos theta);
//   n == 3: ref[2] becomes (0, 0, 1) in the caller's block, then as n >= 4;
//   n >= 4: distance r from ref[0], angle theta at ref[0] towards ref[1], and
//           the dihedral ref[2]-ref[1]-ref[0]-new equal to phi (as dihedral()
//           measures it).
// When ref[2] lies on the line through ref[0] and ref[1] the dihedral has no
// reference plane; a plane through that line is chosen so that the bond length
// and angle still hold. Coinciding ref[0] and ref[1] give non-finite results,
// which callers must reject.
void spherical2cartesian(double r, double theta, double phi, zmat_refs& ref, double& x, double& y, double& z,
                         int n);

// Dihedral angle of a-b-c-d in [0, 2 pi) (IUPAC sense).
double dihedral(const base::Vec3& a, const base::Vec3& b, const base::Vec3& c, const base::Vec3& d);

// Cartesian coordinates of every molecule of a structure (lattice rows lat) in
// molinfomodule::tau_car, from the type z-matrices and the molecule positions
// in molinfomodule::mol_tau (component, type, molecule), fractional. Free angles
// and dihedrals are drawn anew in [0, pi) and kept in the type's table; a free
// bond length is drawn as a fraction of the length the table gives, which the
// table keeps. The per-molecule tables zmats, constraints and optflags record
// the values each molecule was built with.
void zmatrix2cartesian(const base::Mat3& lat);
