// Shared set-up of the LAMMPS, CP2K and PWscf candidate tests: a small slab
// record, quoted candidate and template directories, and an ASE/numpy oracle.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"
#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"

namespace relax_b_testing {

using base::Mat3;
using base::Vec3;

// Directory names with blanks and quotes: every command must quote them.
inline const std::string kCand = "results/Generation_1/Indv_1 'q'";
inline const std::string kTemplates = "tpl dir 'x'";

// Slab Si (moves), O (fixed) over the substrate Si (fixed), Si, Al (both move)
// in a cell with a tilted b; with twin copies at the bottom of the cell.
inline type_surface::surface candidate(bool twin) {
  type_surface::surface s;
  s.lat_matrix = {{{6.0, 1.0, 0.0}, {0.0, 5.0, 0.0}, {0.0, 0.0, 20.0}}};
  s.ele = {"Si", "O"};
  s.pos = {{0.1, 0.2, 0.6}, {0.3, 0.4, 0.65}};
  s.sub_ele = {"Si", "Si", "Al"};
  s.sub_pos = {{0.0, 0.0, 0.3}, {0.5, 0.5, 0.35}, {0.25, 0.75, 0.4}};
  s.relaxed = {true, false, false, true, true};
  if (twin) {
    s.twin_surface = 1;
    s.pos_twn = {{0.9, 0.8, 0.05}, {0.7, 0.6, 0.1}};
  }
  return s;
}

// The candidate's atoms in merged order as Python lists (symbols, fractions).
inline std::string python_merged(const type_surface::surface& s, bool twin) {
  std::ostringstream o;
  o.precision(17);
  std::vector<std::string> sym;
  std::vector<Vec3> pos;
  for (size_t i = 0; i < s.ele.size(); ++i) sym.push_back(s.ele[i]), pos.push_back(s.pos[i]);
  if (twin)
    for (size_t i = 0; i < s.ele.size(); ++i) sym.push_back(s.ele[i]), pos.push_back(s.pos_twn[i]);
  for (size_t j = 0; j < s.sub_ele.size(); ++j) sym.push_back(s.sub_ele[j]), pos.push_back(s.sub_pos[j]);
  o << "sym = [";
  for (const auto& e : sym) o << "'" << e << "',";
  o << "]\nfrac = np.array([";
  for (const auto& p : pos) o << "[" << p[0] << "," << p[1] << "," << p[2] << "],";
  o << "])\nlat = np.array([";
  for (int i = 0; i < 3; ++i) o << "[" << s.lat_matrix[i][0] << "," << s.lat_matrix[i][1] << "," << s.lat_matrix[i][2] << "],";
  o << "])  # columns are the cell vectors\n";
  return o.str();
}

// Runs a Python program with Debian's interpreter (numpy, ASE) in the test's
// working directory; its standard output.
inline std::string oracle(const testing_support::TempDir& dir, const std::string& program) {
  dir.write("oracle.py", "import numpy as np\nimport ase.io\nD = \"" + kCand + "\"\n" + program);
  return testing_support::run_command("cd " + testing_support::sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 2>&1").out;
}

}  // namespace relax_b_testing
