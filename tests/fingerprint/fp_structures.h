// Small crystals shared by the fingerprint tests and benchmarks.
#pragma once
#include <cmath>
#include <vector>

#include "base/geometry.h"
#include "base/random.h"

namespace fptest {

using base::operator+;
using base::operator-;
using base::operator*;

struct Crystal {
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;  // grouped by species
  std::vector<int> counts;      // atoms per species
  std::vector<int> atomid() const {
    std::vector<int> id{0};
    for (int c : counts) id.push_back(id.back() + c);
    return id;
  }
  int natom() const { return static_cast<int>(pos.size()); }
  int nsp() const { return static_cast<int>(counts.size()); }
};

inline Crystal rocksalt_primitive(double a = 2.1) {
  Crystal c;
  c.lat = {{{0, a, a}, {a, 0, a}, {a, a, 0}}};
  c.pos = {{0, 0, 0}, {0.5, 0.5, 0.5}};
  c.counts = {1, 1};
  return c;
}

// Conventional rock salt (8 atoms, species 0 on 4a, species 1 on 4b), edge a.
inline Crystal rocksalt_conventional(double a) {
  Crystal c;
  c.lat = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  c.pos = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
           {.5, .5, .5}, {.5, 0, 0}, {0, .5, 0}, {0, 0, .5}};
  c.counts = {4, 4};
  return c;
}

// CsCl-type, two atoms, edge a.
inline Crystal cscl(double a) {
  Crystal c;
  c.lat = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  c.pos = {{0, 0, 0}, {0.5, 0.5, 0.5}};
  c.counts = {1, 1};
  return c;
}

// Cell made of nx*ny*nz copies of c.
inline Crystal supercell(const Crystal& c, int nx, int ny, int nz) {
  Crystal s;
  s.lat = c.lat;
  for (int k = 0; k < 3; ++k) {
    s.lat[0][k] *= nx;
    s.lat[1][k] *= ny;
    s.lat[2][k] *= nz;
  }
  s.counts = c.counts;
  for (int sp = 0, a0 = 0; sp < c.nsp(); a0 += c.counts[sp], ++sp) {
    s.counts[sp] = c.counts[sp] * nx * ny * nz;
    for (int a = a0; a < a0 + c.counts[sp]; ++a)
      for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
          for (int k = 0; k < nz; ++k)
            s.pos.push_back({(c.pos[a][0] + i) / nx, (c.pos[a][1] + j) / ny, (c.pos[a][2] + k) / nz});
  }
  return s;
}

// Rock salt of edge a in an nx*ny*nz supercell of the conventional cell with
// every coordinate displaced by up to +-amp (fractional of the conventional cell).
inline Crystal rattled_rocksalt(double a, int n, double amp) {
  Crystal c = supercell(rocksalt_conventional(a), n, n, n);
  for (auto& p : c.pos)
    for (double& u : p) u += amp / n * (2.0 * base::random_uniform() - 1.0);
  return c;
}

inline base::Mat3 rotation(double ax, double ay, double az) {
  const base::Mat3 rx = {{{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}}};
  const base::Mat3 ry = {{{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}}};
  const base::Mat3 rz = {{{std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}}};
  return base::matmul(base::matmul(rx, ry), rz);
}

}  // namespace fptest
