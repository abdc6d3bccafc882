// Conventional to primitive cell for the centring letters of the space-group table.
#pragma once
#include <vector>

#include "base/geometry.h"

// L table (rows: primitive vectors in terms of a, b, c) and T table (new
// fractional coordinates in terms of the old) of a centring letter.
void centring_tables(char centring, base::Mat3& l, base::Mat3& t);
// plat = L * lat.
void unit_lat_2_prim_lat(const base::Mat3& l, const base::Mat3& lat, base::Mat3& plat);
// Converts, wraps and de-duplicates utau[0..n) into ptau (first appearances in
// order); returns the number of distinct points. ptau must hold n entries.
int unit_tau_2_prim_tau(int n, const base::Mat3& t, const std::vector<base::Vec3>& utau,
                        std::vector<base::Vec3>& ptau);
// lat: conventional in, primitive out; utau: the natom * lattice-points atoms of
// the conventional cell (further columns are ignored); tau: the first natom
// distinct primitive positions (resized to natom). Returns the number of
// distinct points among the atoms: exactly natom for a sound cell.
int unit2prim(int natom, char centring, base::Mat3& lat, const std::vector<base::Vec3>& utau,
              std::vector<base::Vec3>& tau);
