// Bond characterisation matrix: for every ordered species pair (i, j) the
// Steinhardt bond-orientational order parameters Q_l (l = 0, 2, ..., 10) of all
// bonds from an atom of species i to an atom of species j whose length lies in
// (0.1, 3.5) angstrom, all bonds of the pair averaged together.
//
// Layout of a matrix: base::Array3<double> of extents (11, nsp, nsp), entry
// (l, i, j) holds Q_l for centre species i and neighbour species j (0-based
// species, l = degree). Odd degrees are always 0.
#pragma once
#include <complex>
#include <span>

#include "base/array.h"
#include "base/geometry.h"
#include "input/input_checks.h"

namespace bondcharmatrix {

inline constexpr int kDegrees = 11;              // l = 0 .. 10
static_assert(kDegrees == inputmodule::kRecordFingerprintDegrees, "the input-time memory estimate");
inline constexpr double kBondMin = 0.10000000149011612;  // exclusive, single-precision 0.1
inline constexpr double kBondMax = 3.5;                  // exclusive
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kAxisTol = 0.009999999776482582;  // single-precision 0.01

// Length, polar angle and azimuth (in [0, 2pi)) of a Cartesian vector; a vector
// within the tolerance of the z axis gets theta 0 or pi and phi 0.
void bondcharmatrix_car2sphe(double x, double y, double z, double& r, double& theta, double& phi);

// Orthonormal complex spherical harmonic with the Condon-Shortley phase, rounded
// to single precision. For l outside 0..10 or |m| > l, y is left unchanged.
void bondcharmatrix_sphericalharmonic(int l, int m, double theta, double phi, std::complex<float>& y);
// The same harmonic in double precision; 0 for l outside 0..10 or |m| > l.
std::complex<double> spherical_harmonic(int l, int m, double theta, double phi);

// flag 1: periodic structure (bonds to periodic images counted, however many
// cells the bond window needs); flag 2: isolated cluster (the cell's atoms only).
// ele_num: atoms per species; pos: fractional coordinates grouped by species;
// lat: lattice vectors as rows. sim_func is resized to (11, nsp, nsp) when its
// shape differs and every entry is written. A cell without positive finite
// volume (flag 1) yields an all-zero matrix.
void bondcharmatrix_calbcm(int flag, int nsp, int natom, std::span<const int> ele_num,
                           const base::Mat3& lat, std::span<const base::Vec3> pos,
                           base::Array3<double>& sim_func);

}  // namespace bondcharmatrix

// Distance of two matrices over the even degrees: sqrt of the summed squared
// differences, accumulated in single precision. 0 for equal matrices.
double bondcharmatrix_caldis(int nsp, const base::Array3<double>& sim_func1,
                             const base::Array3<double>& sim_func2);
