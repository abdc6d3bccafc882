// Wyckoff occupation matrix, orbits of Wyckoff positions, distance checks and
// the placement of a composition on the current space group (spgmodule::spgdata).
//
// Indexing: Wyckoff entries are 0-based (0 = general position), species are
// 0-based; the occupation matrix has kMaxWyckoff rows and one column per species.
#pragma once
#include <array>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"
#include "spacegroup/spgdatainfo.h"

using OrbitBuffer = std::array<base::Vec3, spgdatainfo::kMaxOperations>;

// One placed atom of a conventional cell.
struct PlacedAtom {
  int species;
  base::Vec3 pos;
};

// Draws how the atoms of each species split over the Wyckoff positions of the
// current group. matrix is resized to kMaxWyckoff x nsp. A single-orbit
// position (no free parameter) is offered to no further orbit once taken.
// False when the split fails (a remainder that no free position fits).
bool genocmatrix(int nsp, const int* counts, base::Array2<int>& matrix);

namespace spgmodule {
struct ImageChecker;
}

// One random orbit of Wyckoff entry w of the current group: n distinct points.
// It draws x, y and z, in that order, and takes orbit_at(w, x, y, z).
void getcoords(int w, int& n, OrbitBuffer& points);
// The orbit of entry w for the free parameters (x, y, z): n distinct points.
void orbit_at(int w, double x, double y, double z, int& n, OrbitBuffer& points);
// The first point of that orbit alone, as orbit_at gives it, for tests that
// can refuse a draw before its whole orbit is made.
base::Vec3 orbit_first(int w, double x, double y, double z);
// The point of entry w for the free parameters (x, y, z), reduced into [0, 1).
base::Vec3 wyckoff_point(int w, double x, double y, double z);
// Images of p under every operation of the current group (before de-duplication).
void orbit_images(const base::Vec3& p, int& m, OrbitBuffer& raw);
// The same two steps for group record g of the built-in table, whatever group
// is current (the film generators draw from any group).
base::Vec3 wyckoff_point(const spgdatainfo::spacdata_type& g, int w, double x, double y, double z);
void orbit_images(const spgdatainfo::spacdata_type& g, const base::Vec3& p, int& m, OrbitBuffer& raw);
// Distinct points of raw[0..m), first occurrences in order; the rest of points zero.
void reduce_symmetry_pos(const OrbitBuffer& raw, int m, int& n, OrbitBuffer& points);

// True when no point of set1 is closer than dmin to any point of set2 or its
// periodic images (the 27 neighbouring cells, more for skewed cells), a point
// not compared with itself in its own cell.
bool dist_check_cry(const base::Mat3& lat, const base::Vec3* set1, int count1,
                    const base::Vec3* set2, int count2, double dmin);
// True when no new point of species s is closer to a placed atom (or its images)
// than dist(species of the placed atom, s).
bool dist_check_tau(const base::Array2<double>& dist, const base::Mat3& lat, int nplaced,
                    const PlacedAtom* list, int s, const base::Vec3* points, int n);
// The same two tests with the cell's checker made once by the caller.
bool dist_check_cry(const spgmodule::ImageChecker& img, const base::Vec3* set1, int count1,
                    const base::Vec3* set2, int count2, double dmin);
bool dist_check_tau(const base::Array2<double>& dist, const spgmodule::ImageChecker& img, int nplaced,
                    const PlacedAtom* list, int s, const base::Vec3* points, int n);

// Fills the conventional cell lat of the current group with the composition
// (counts per primitive cell, natom in total). positions receives the
// nconv = nlattice_points * natom placed atoms, species by species (it is
// resized to 4 * natom when smaller). False on failure.
bool setwyckoff(int nsp, const int* counts, int natom, const base::Mat3& lat,
                const base::Array2<double>& dist, int& nconv, base::Array2<int>& matrix,
                std::vector<base::Vec3>& positions);
