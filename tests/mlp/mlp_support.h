// Shared helpers of the GAP facility tests: small structure sets written in the
// config layout, the numpy/ASE oracle runner, and records built in memory.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mlp/gpr_mb.h"
#include "mlp/mlpmath.h"
#include "mlp/structure.h"
#include "support/run_program.h"

namespace mlp_test {

struct Cell {
  base::Mat3 lat{};
  std::vector<std::string> sym;
  std::vector<base::Vec3> pos;
};

// One structure set in the layout of config/test (zero forces, stress, energy).
inline std::string set_text(const std::vector<Cell>& cells) {
  std::ostringstream o;
  o.precision(17);
  o << cells.size() << '\n';
  for (const Cell& c : cells) {
    o << c.pos.size() << ' ' << c.pos.size() << '\n';
    for (const auto& r : c.lat) o << r[0] << ' ' << r[1] << ' ' << r[2] << '\n';
    o << "0 0 0 0 0 0\n";
    for (size_t i = 0; i < c.pos.size(); ++i)
      o << c.sym[i] << ' ' << c.pos[i][0] << ' ' << c.pos[i][1] << ' ' << c.pos[i][2] << " 0 0 0\n";
    o << "0.0\n";
  }
  return o.str();
}

inline std::string source(const std::string& rel) { return std::string(VELTRIS_SOURCE_DIR) + "/" + rel; }

// Runs the oracle with Debian's python3; a failing oracle fails the test.
inline std::string oracle(const std::string& args) {
  const auto r = testing_support::run_command("/usr/bin/python3 " +
                                              testing_support::sh_quote(source("tests/oracles/mlp_oracle.py")) + " " + args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

inline std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Settings for in-memory records.
inline mlp::mlp_data_type settings(std::vector<std::string> elements, double rcut) {
  mlp::mlp_data_type d;
  d.numberofspecies = static_cast<int>(elements.size());
  for (auto& e : elements) d.elements.push_back(mlp::gap_constants::sym2(e));
  d.elements_weight.assign(elements.size(), 0.0);
  d.elements_count.assign(elements.size(), 0);
  d.rcut = rcut;
  return d;
}

// A record of one cell with neighbour lists; weights per species in `w`.
inline mlp::structure record(const Cell& c, const mlp::mlp_data_type& d, const std::vector<double>& w = {}) {
  mlp::structure s;
  s.natoms = static_cast<int>(c.pos.size());
  s.nspecies = d.numberofspecies;
  mlp::structs::ini_structure(s);
  s.lat = c.lat;
  s.volume = mlp::math::volume(c.lat);
  for (int i = 0; i < s.natoms; ++i) {
    s.pos[i] = c.pos[i];
    s.symbols[i] = mlp::gap_constants::sym2(c.sym[i]);
  }
  mlp::structs::build_neighbor(s, d, "test cell");
  for (int i = 0; i < s.natoms; ++i) s.mlp_weights[i] = w.empty() ? 1.0 : w[s.index[i]];
  return s;
}

inline mlp::acsf_type table(std::vector<mlp::sf_type> f) {
  mlp::acsf_type t;
  t.nsf = static_cast<int>(f.size());
  t.sf = std::move(f);
  return t;
}

// A triclinic two-species cell of 5 atoms (Si, Si, O, O, Si).
inline Cell triclinic_cell() {
  Cell c;
  c.lat = {{{4.2, 0.0, 0.0}, {0.9, 3.9, 0.0}, {-0.6, 0.7, 4.4}}};
  c.sym = {"Si", "Si", "O", "O", "Si"};
  c.pos = {{{0.1, 0.2, 0.1}}, {{2.3, 1.9, 2.2}}, {{1.2, 0.9, 3.1}}, {{3.5, 2.8, 0.7}}, {{0.4, 3.0, 2.6}}};
  return c;
}

}  // namespace mlp_test

namespace mlp_test {

// The committed SW silicon reference sets, cut into structures of text lines.
inline std::vector<std::string> fixture_structures(const std::string& name) {
  std::ifstream in(source("tests/fixtures/mlp/" + name));
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  std::vector<std::string> out;
  size_t k = 1;
  while (k < lines.size()) {
    const int n = std::stoi(lines[k]);
    std::string s;
    for (int j = 0; j < n + 6; ++j) s += lines[k + j] + "\n";
    out.push_back(s);
    k += n + 6;
  }
  return out;
}

// A set of the given fixture structures (1-based numbers).
inline std::string fixture_subset(const std::string& name, const std::vector<int>& pick) {
  const auto all = fixture_structures(name);
  std::string out = std::to_string(pick.size()) + "\n";
  for (int p : pick) out += all[p - 1];
  return out;
}

inline const char* kNeuralIn = "5.0\n8\n1 0.05 5.0\n1 0.2 5.0\n1 0.5 5.0\n3 2.35 5.0\n3 3.0 5.0\n3 3.8 5.0\n2 0.01 5.0\n4 0.01 5.0\n";

// input.dat with the main program's required keys, fit/test mode and `extra`.
inline std::string input_dat(const std::string& extra) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n"
         "MLP_IMODE = 2\nrcut = 5.0\nsigma_atom = 0.4\nsigma_jitter = 1e-3\n" + extra;
}

}  // namespace mlp_test
