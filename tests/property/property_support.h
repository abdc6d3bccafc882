// Shared pieces of the property tests: small crystals and a way to run the
// Python oracles (Debian's python3 with numpy, scipy, gemmi, pymatgen).
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "population/structmodule.h"
#include "property/xrd.h"
#include "support/run_program.h"

namespace proptest {

inline const std::string kTestDir = std::string(VELTRIS_SOURCE_DIR) + "/tests/property";

// A record with the given species counts, cell and fractional positions.
inline struct_type crystal(const std::vector<int>& counts, const base::Mat3& lat,
                           const std::vector<base::Vec3>& pos) {
  struct_type s;
  int n = 0;
  for (int c : counts) n += c;
  create_struct(static_cast<int>(counts.size()), n, 1, s);
  s.type_num = counts;
  s.atomid.assign(1, 0);
  for (int c : counts) s.atomid.push_back(s.atomid.back() + c);
  s.lat_matrix = lat;
  s.pos = pos;
  return s;
}

inline base::Mat3 cubic(double a) { return {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}; }

// The eight atoms of the diamond (zinc-blende) cell, first species on the fcc sites.
inline std::vector<base::Vec3> diamond_sites() {
  return {{0, 0, 0},          {0, .5, .5},        {.5, 0, .5},        {.5, .5, 0},
          {.25, .25, .25},    {.25, .75, .75},    {.75, .25, .75},    {.75, .75, .25}};
}

// Runs a Python oracle with the system interpreter; returns its standard output.
inline std::string python(const std::string& args) {
  const auto r = testing_support::run_command("PATH=/usr/bin:/bin /usr/bin/python3 " + args);
  return r.status == 0 ? r.out : "FAILED(" + std::to_string(r.status) + "): " + r.out;
}

// A measured pattern of diamond silicon on a sloped background, written to
// XRD.data in `dir` (the file a search matched against powder XRD reads).
inline void write_xrd_data(const std::filesystem::path& dir) {
  const auto si = crystal({8}, cubic(5.431), diamond_sites());
  xrdmodule::Profile prof;
  xrdmodule::xrdbroad(xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 30.0), 0.02,
                      {0.05, -0.03, 0.04, 0.03, 0.05, 0.5}, 10.0, 30.0, prof);
  std::ofstream out(dir / "XRD.data");
  out.precision(17);
  for (int k = 2; k + 1 < prof.n; ++k)
    out << prof.x[static_cast<size_t>(k)] << ' '
        << 20.0 + 0.5 * prof.x[static_cast<size_t>(k)] + 1e6 * prof.y[static_cast<size_t>(k)] << '\n';
}

}  // namespace proptest
