// Shared set-up of the local-optimisation tests: a run record, a small
// population in t_gstruct, the helper scripts and a PATH that finds Debian's
// python3 with numpy and ASE first.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/runlog.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/relax.h"
#include "support/result_text.h"
#include "support/stand_in.h"

namespace relax_test {

inline const std::string kFixtures = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax";
using testing_support::kFakes;

// For the rest of the test: the environment is put back at each test's end
// (support/environment.h).
inline void use_system_python() {
  const char* old = std::getenv("PATH");
  const std::string first = "/usr/bin:/bin:";
  if (old && std::string(old).rfind(first, 0) == 0) return;
  setenv("PATH", (first + (old ? old : "")).c_str(), 1);
}

// The helper scripts the program writes; where one is not built yet, the test
// fixture of the same name stands in for it.
inline void install_scripts() {
  namespace fs = std::filesystem;
  writepytools();
  for (const auto& e : fs::directory_iterator(kFixtures + "/scripts")) {
    const auto name = e.path().filename();
    if (!fs::exists(name)) fs::copy_file(e.path(), name);
    fs::permissions(name, fs::perms::owner_all, fs::perm_options::add);
  }
}

// A run record for one species and a population of `pop` members.
inline void set_run(int icode, const std::string& command, int pop,
                    const std::vector<std::string>& symbols, const std::vector<int>& z,
                    const std::vector<int>& per_formula) {
  auto& p = inputmodule::t_input_paras;
  p = inputmodule::input_paras_type{};
  p.icode = icode;
  p.command = command;
  p.pop_size = pop;
  p.number_of_species = static_cast<int>(symbols.size());
  p.element_name = symbols;
  p.element_index = z;
  p.number_elements = per_formula;
  p.number_of_local_optim = 1;
  p.max_time = 7200;
  p.number_of_formula = {1, 1};
  p.system_name = "test";
  structmodule::t_gstruct.assign(pop, struct_type{});
  structmodule::t_pstruct.assign(pop, struct_type{});
  relax::set_pauses(false);
  use_system_python();
}

// Puts a structure into trial member i (0-based) and gives the optimised
// member stale values that must never survive a collection.
inline void set_member(int i, const base::Mat3& lat, const std::vector<int>& counts,
                       const std::vector<base::Vec3>& pos) {
  const auto& p = inputmodule::t_input_paras;
  auto& g = structmodule::t_gstruct[i];
  int n = 0;
  for (int c : counts) n += c;
  create_struct(static_cast<int>(counts.size()), n, 1, g);
  g.type_num = counts;
  int a = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int c = 0; c < counts[s]; ++c) g.atomictype[a++] = p.element_index[s];
  g.atomid[0] = 0;
  for (size_t s = 0; s < counts.size(); ++s) g.atomid[s + 1] = g.atomid[s] + counts[s];
  g.lat_matrix = lat;
  g.pos = pos;
  g.space_group = 1;
  g.gen_code = 1;
  auto& o = structmodule::t_pstruct[i];
  create_struct(static_cast<int>(counts.size()), n, 1, o);
  o.energy = -99.0;
  o.lat_matrix = base::Mat3{{{9, 0, 0}, {0, 9, 0}, {0, 0, 9}}};
}

inline base::Mat3 cubic(double a) { return base::Mat3{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}; }

// The eight atoms of the conventional diamond cell, optionally displaced.
inline std::vector<base::Vec3> diamond(double shake = 0.0, unsigned seed = 1) {
  std::vector<base::Vec3> p = {{0, 0, 0},       {0, 0.5, 0.5},     {0.5, 0, 0.5},     {0.5, 0.5, 0},
                               {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75}, {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25}};
  unsigned s = seed;
  for (auto& v : p)
    for (double& x : v) {
      s = s * 1103515245u + 12345u;
      x += shake * ((s >> 8) % 1000 / 1000.0 - 0.5);
    }
  return p;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using testing_support::slurp;

// Runs a shell command and returns its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace relax_test
