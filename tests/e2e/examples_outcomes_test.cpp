// bench/examples_outcomes.py names what a run of each example ended in by that
// example's own outcomes (MgO's rock salt and wurtzite, graphene, the LJ13
// icosahedron, an adatom's site), not by bulk silicon's. Its --classify mode
// runs no search: here it classifies ideal structures written as a run's
// results, in a copy of each example's input.dat.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

using Vec = std::array<double, 3>;

struct Structure {
  std::string name;  // what the row shows
  std::array<Vec, 3> lattice;
  std::string counts;
  std::vector<Vec> fractional;
  std::string expected;  // the class the script must print last on its line
};

// One block of a results/pso_opt_<n> file.
std::string block(const Structure& s) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(8);
  o << "-1.0\n" << s.name << "\n1.0\n";
  for (const auto& r : s.lattice) o << r[0] << " " << r[1] << " " << r[2] << "\n";
  o << s.counts << "\nDirect\n";
  for (const auto& p : s.fractional) o << p[0] << " " << p[1] << " " << p[2] << "\n";
  return o.str();
}

std::vector<Structure> mgo() {
  const double h = std::sqrt(3.0) / 2;
  const auto hex = [h](double a, double c) { return std::array<Vec, 3>{Vec{a, 0, 0}, Vec{-a / 2, a * h, 0}, Vec{0, 0, c}}; };
  const double t = 1.0 / 3, u = 2.0 / 3;
  return {
      {"rock salt", {Vec{0, 2.1, 2.1}, Vec{2.1, 0, 2.1}, Vec{4.2, 4.2, 0}}, "2 2",
       {{0, 0, 0}, {0, 0, 0.5}, {0.5, 0.5, 0.25}, {0.5, 0.5, 0.75}}, "rock salt"},
      {"zinc blende", {Vec{0, 2.3, 2.3}, Vec{2.3, 0, 2.3}, Vec{4.6, 4.6, 0}}, "2 2",
       {{0, 0, 0}, {0, 0, 0.5}, {0.25, 0.25, 0.125}, {0.25, 0.25, 0.625}}, "zinc blende"},
      {"wurtzite", hex(3.3, 5.3), "2 2", {{t, u, 0}, {u, t, 0.5}, {t, u, 0.375}, {u, t, 0.875}}, "wurtzite"},
      {"5-5", hex(3.4, 4.1), "2 2", {{t, u, 0}, {u, t, 0.5}, {t, u, 0.5}, {u, t, 0}}, "hexagonal 5-5"},
  };
}

std::vector<Structure> lj13() {
  // Twelve vertices of an icosahedron (cyclic permutations of (0, +-1, +-phi))
  // and its centre, 1.1 from each; and the cuboctahedron (the fcc piece),
  // whose shell atoms have 5 neighbours, not 6.
  const double phi = (1 + std::sqrt(5.0)) / 2, box = 12.0;
  std::vector<Vec> ico{{0.5, 0.5, 0.5}}, cubo{{0.5, 0.5, 0.5}};
  for (double s1 : {-1.0, 1.0})
    for (double s2 : {-1.0, 1.0}) {
      const double k = 1.1 / std::sqrt(1 + phi * phi);
      const Vec v{0, s1 * k, s2 * phi * k};
      for (int c = 0; c < 3; ++c)
        ico.push_back({0.5 + v[c] / box, 0.5 + v[(c + 1) % 3] / box, 0.5 + v[(c + 2) % 3] / box});
      const double d = 1.1 / std::sqrt(2.0);
      for (int c = 0; c < 3; ++c) {
        Vec w{0.5, 0.5, 0.5};
        w[c] += s1 * d / box;
        w[(c + 1) % 3] += s2 * d / box;
        cubo.push_back(w);
      }
    }
  const std::array<Vec, 3> cube{Vec{box, 0, 0}, Vec{0, box, 0}, Vec{0, 0, box}};
  return {{"icosahedron", cube, "13", ico, "icosahedron"},
          {"cuboctahedron", cube, "13", cubo, "CN 5, most neighbours 12"}};
}

std::vector<Structure> adatom() {
  // Two layers of Cu(100), 3 x 3, and one Al above the top layer: in its
  // fourfold hollow, on a bridge, on top of an atom.
  const double a = 2.556, c = 20.0, z1 = 0.1, z2 = z1 + 1.8075 / c;
  std::vector<Vec> slab;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      slab.push_back({i / 3.0, j / 3.0, z1});
      slab.push_back({(i + 0.5) / 3.0, (j + 0.5) / 3.0, z2});
    }
  const auto with = [&](double x, double y, double height) {
    auto p = slab;
    p.push_back({x / 3.0, y / 3.0, z2 + height / c});
    return p;
  };
  const std::array<Vec, 3> cell{Vec{3 * a, 0, 0}, Vec{0, 3 * a, 0}, Vec{0, 0, c}};
  return {{"hollow", cell, "18 1", with(1.0, 1.0, 1.5), "fourfold hollow"},
          {"bridge", cell, "18 1", with(1.0, 1.5, 2.0), "bridge"},
          {"top", cell, "18 1", with(1.5, 1.5, 2.4), "top"}};
}

std::vector<Structure> layers(const std::string& example) {
  const double h = std::sqrt(3.0) / 2, t = 1.0 / 3, u = 2.0 / 3;
  if (example == "C_layer_lammps")
    return {{"graphene", {Vec{2.46, 0, 0}, Vec{-1.23, 2.46 * h, 0}, Vec{0, 0, 12}}, "2",
             {{t, u, 0.5}, {u, t, 0.5}}, "graphene"}};
  const double z = 0.4, dz = 2.443 / 20;
  return {{"AA bilayer", {Vec{4.15, 0, 0}, Vec{-2.075, 4.15 * h, 0}, Vec{0, 0, 20}}, "4",
           {{t, u, z}, {u, t, z}, {t, u, z + dz}, {u, t, z + dz}}, "AA honeycomb bilayer"}};
}

std::vector<Structure> silicon() {
  return {{"diamond", {Vec{0, 2.7155, 2.7155}, Vec{2.7155, 0, 2.7155}, Vec{2.7155, 2.7155, 0}}, "2",
           {{0, 0, 0}, {0.25, 0.25, 0.25}}, "diamond"}};
}

}  // namespace

TEST(Examples, OutcomeScriptNamesEachSystemsEndsInItsOwnWords) {
  const std::string script = std::string(VELTRIS_SOURCE_DIR) + "/bench/examples_outcomes.py";
  const std::vector<std::pair<std::string, std::vector<Structure>>> table{
      {"MgO_lammps", mgo()},
      {"LJ13_lammps", lj13()},
      {"Al_Cu100_lammps", adatom()},
      {"C_layer_lammps", layers("C_layer_lammps")},
      {"Si_film_lammps", layers("Si_film_lammps")},
      {"Si_lammps", silicon()},
  };
  for (const auto& [example, rows] : table) {
    SCOPED_TRACE(example);
    TempDir dir;
    std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/examples/" + example + "/input.dat");
    std::stringstream input;
    input << in.rdbuf();
    dir.write("input.dat", input.str());
    std::string results;
    for (const auto& s : rows) results += block(s);
    dir.write("results/pso_opt_1", results);
    const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" /usr/bin/python3 " +
                               sh_quote(script) + " --classify . 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_TRUE(std::getline(lines, line)) << r.out;
      const std::string& want = rows[k].expected;
      EXPECT_TRUE(line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0 &&
                  line[line.size() - want.size() - 1] == ' ')
          << rows[k].name << ": " << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << r.out;
  }
}
