// Test support for the surface relaxation writers and readers: a small slab
// candidate over a substrate in a skewed cell, and file helpers.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/result_text.h"
#include "surface/relax/relax_surface.h"
#include "surface/xtools_support.h"

namespace surface_testing {

// Slab Si, O (relax flags T, F) over the substrate Si, O, Si (T, T, F).
// Merged order without twins: Si O | Si O Si; species order O, Si, so the
// grouped file order is merged 1, 3, 0, 2, 4. With twins: Si O | Si' O' | Si O Si
// and the file order 1, 3, 5, 0, 2, 4, 6.
inline type_surface::surface small_candidate(bool twin) {
  type_surface::surface s;
  s.lat_matrix = cols({5.0, 0.0, 0.0}, {-2.5, 4.330127018922193, 0.0}, {0.3, 0.2, 20.0});
  s.ele = {"Si", "O"};
  s.pos = {{0.1, 0.2, 0.55}, {0.3, 0.4, 0.6}};
  s.pos_twn = {{0.9, 0.8, 0.45}, {0.7, 0.6, 0.4}};
  s.sub_ele = {"Si", "O", "Si"};
  s.sub_pos = {{0.0, 0.0, 0.1}, {0.5, 0.5, 0.2}, {0.25, 0.75, 0.3}};
  s.relaxed = {true, false, true, true, false};
  s.twin_surface = twin ? 1 : 0;
  s.posindex.assign(twin ? 7 : 5, -1);
  return s;
}

inline std::vector<int> small_order(bool twin) {
  return twin ? std::vector<int>{1, 3, 5, 0, 2, 4, 6} : std::vector<int>{1, 3, 0, 2, 4};
}

using testing_support::slurp;

inline void put(const std::filesystem::path& p, const std::string& text) {
  if (!p.parent_path().empty()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline std::string replaced_text(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace surface_testing
