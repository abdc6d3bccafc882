// The crystal generators the population drivers call, one per generation code,
// behind a table of function pointers. The table lets a driver be exercised
// with a generator that fails or repeats on purpose; the run itself never
// changes it.
//
// Every entry reports success through its result; its outputs are used only
// when it returns true. Lattices hold the cell vectors as rows, positions are
// fractional and grouped by species.
#pragma once
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace crystal_generators {

struct table_type {
  // Code 1: symmetric random crystal; wyc is the (27, species) occupation.
  bool (*sym)(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
              int& spg, base::Array2<int>& wyc, base::Mat3& lat, std::vector<base::Vec3>& pos,
              std::vector<base::Vec3>& vel);
  // Code 2: crystal on grid points; may enlarge volume.
  bool (*grid)(int nsp, const int* counts, int natom, double& volume, const base::Array2<double>& dist,
               base::Mat3& lat, std::vector<base::Vec3>& pos, std::vector<base::Vec3>& vel);
  // Code 3: crystal from sub-cells (NumberOfCell).
  bool (*sub)(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
              const std::array<int, 3>& ncell, base::Mat3& lat, std::vector<base::Vec3>& pos,
              std::vector<base::Vec3>& vel);
  // Code 4: random crystal without symmetry.
  bool (*random)(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                 base::Mat3& lat, std::vector<base::Vec3>& pos, std::vector<base::Vec3>& vel);
  // Code 5: loads the prototype index of a directory, then draws a prototype;
  // flag comes back -1 when no prototype fits.
  void (*load_dido)(std::string_view dir, int nsp);
  void (*get_dido)(std::span<const int> counts, double volume, base::Mat3& lat, std::vector<base::Vec3>& pos,
                   const base::Array2<double>& dist, int& flag);
};

// The table in use (the real generators unless a test replaced an entry).
table_type& table();
// The real generators.
table_type defaults();

}  // namespace crystal_generators
