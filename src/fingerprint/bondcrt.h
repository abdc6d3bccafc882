// CFR fingerprint: for every unordered species pair a smoothed, weighted
// distribution of interatomic distances up to 9 angstrom (periodic images
// included), sampled at 400 points from 0 to 10 angstrom; its distance; and the
// cell-vector helpers the distance searches use.
//
// Layout of a fingerprint: npair = nsp(nsp+1)/2 sections of 400 values, section
// k for the species pair i <= j in the order (0,0), (0,1), ..., (0,nsp-1),
// (1,1), ... (0-based species); value m of a section belongs to the distance
// m * 10/399 angstrom.
#pragma once
#include <span>
#include <vector>

#include "base/geometry.h"

namespace bondcrt {

inline constexpr double rcut = 9.0;
inline constexpr double dr = 0.006000000052154064;  // single-precision 0.006
inline constexpr double inr = 0.5;
inline constexpr double outr = 1.0;
inline constexpr int ifr = 2;  // weight kind: 1 ratio weight, otherwise cut-off damping
inline constexpr double pi = 3.141592653589793;
inline constexpr int kGridPoints = 400;
inline constexpr double kGaussA = 60.0;
inline constexpr double kWfa = 2.200000047683716;  // single-precision 2.2
inline constexpr double kWfb = 1.0;
// Duplicate threshold of the CFR distance (strictly below counts as a repeat).
inline constexpr double kSimilarThreshold = 0.075;

// Number of histogram bins: int(rcut/dr + 2.0) = 1501.
int nbin();
inline int npair(int nsp) { return nsp * (nsp + 1) / 2; }
// 0-based section of the species pair i <= j.
inline int pair_index(int i, int j, int nsp) { return i * nsp - i * (i - 1) / 2 + (j - i); }

// Values of the last fingerprint computed (module state).
extern int etypenub;   // species
extern int atomnub;    // atoms
extern double dr2;     // bin width actually used, rcut/(nbin-1)
// Output grid mtr[m] = m * (rcut+outr)/399, built on first use.
const std::vector<double>& mtr();

// lat: lattice vectors as rows; pos: fractional coordinates grouped by species;
// atomid: nsp+1 0-based first-atom indices, atomid[nsp] = number of atoms.
// cfr is resized to npair*400 when shorter and its first npair*400 values are
// overwritten.
void storecfr(const base::Mat3& lat, std::span<const base::Vec3> pos, std::span<const int> atomid,
              std::vector<double>& cfr);

// Distance histogram of one structure: per pair and bin the number of unordered
// site pairs per atom (bondinf). Used by storecfr; exposed for tests.
void calcbond(const base::Mat3& lat, std::span<const base::Vec3> pos, std::span<const int> atomid);
// bondinf of the last calcbond, bins 0..nbin-1 of section k.
const double* bondinf(int k);

// Weights of a bin at distance r (rmin = first occupied distance of the pair).
double funcwr2(double r, double rmin);
double funcwr3(double r);

// One minus the area-weighted mean correlation of the sections of two
// fingerprints; in [0, 2]. Tags that differ and are both outside {0, 999} give 1.
double calstrdis(std::span<const double> cfr1, std::span<const double> cfr2, int tag1, int tag2,
                 int nsp);
// Correlation coefficient of two series (1 when both are constant, 0 when one is).
double scc(const double* xi, const double* yi, int n);

// Cell-vector helpers. A lattice matrix is read by its columns where that matters.
double vectorlength(const base::Vec3& v);
base::Vec3 crossp(const base::Vec3& a, const base::Vec3& b);
double volume(const base::Mat3& lat);  // |det|
// Column k of the result is 2pi (c_{k+1} x c_{k+2}) / V for the columns c of lat;
// for a lattice stored by rows, the rows of the result are its reciprocal vectors.
base::Mat3 recipvector(const base::Mat3& lat);
inline void recipvector(base::Mat3& rec, const base::Mat3& lat) { rec = recipvector(lat); }

}  // namespace bondcrt
