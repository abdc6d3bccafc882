// The volume of a cell and the areas of its faces, held to the exact values
// (rational arithmetic in tests/oracles/cell_volume.py) where plain doubles
// lose them: a cell of no volume handed in long sheared rows, and flat cells
// whose volume is a small difference of products of 1e14 A^3.
#include "base/cellmeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/energycheck.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// The exact volume and areas of each cell, from the rational oracle.
std::vector<std::vector<double>> exact_measures(const std::vector<base::Mat3>& cells) {
  testing_support::TempDir dir;
  std::ostringstream in;
  for (const auto& lat : cells) {
    for (const auto& row : lat)
      for (double x : row) in << hex(x) << ' ';
    in << '\n';
  }
  dir.write("cells", in.str());
  const std::string script = std::string(VELTRIS_SOURCE_DIR) + "/tests/oracles/cell_volume.py";
  const auto r = testing_support::run_command("/usr/bin/python3 " + testing_support::sh_quote(script) + " " +
                                              testing_support::sh_quote((dir.path() / "cells").string()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::vector<double>> out;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream words(l);
    std::vector<double> v;
    for (double x; words >> x;) v.push_back(x);
    out.push_back(v);
  }
  EXPECT_EQ(out.size(), cells.size()) << r.out;
  return out;
}

base::Vec3 add(const base::Vec3& a, const base::Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Rows a and b of a member's CONTCAR (all dyadic, so a + b is exact).
const base::Vec3 kA{-30313.2197265625, -48992.9248046875, 1328.8154296875};
const base::Vec3 kB{-34624.3203125, 64339.3349609375, 52295.384765625};

}  // namespace

TEST(CellMeasure, VolumeAndAreasAreTheExactOnesWherePlainDoublesCancel) {
  const struct {
    const char* what;
    base::Mat3 lat;
    bool plain_cancels;  // the plain determinant is off by more than the bound of 1e-3 per atom
  } cases[] = {
      {"rows a, b, a + b: no volume", {kA, kB, add(kA, kB)}, true},
      {"rows a, b, a + b + (0, 0, 2^-36): 0.053 A^3, 0.042 in plain doubles",
       {kA, kB, add(add(kA, kB), base::Vec3{0.0, 0.0, 0x1p-36})}, true},
      {"rows a, a + (2^-30, 2^-31, 0), c: two rows of 1e5 A nearly parallel",
       {base::Vec3{99999.5, 0.25, 0.0}, base::Vec3{99999.5 + 0x1p-30, 0.25 + 0x1p-31, 0.0},
        base::Vec3{0.0, 0.0, 7.0}},
       false},
      {"diamond Si", {base::Vec3{5.43, 0, 0}, base::Vec3{0, 5.43, 0}, base::Vec3{0, 0, 5.43}}, false},
      {"a triclinic cell",
       {base::Vec3{4.1, 0.3, -0.2}, base::Vec3{-1.7, 5.2, 0.6}, base::Vec3{0.9, -1.1, 6.3}}, false},
  };
  std::vector<base::Mat3> cells;
  for (const auto& c : cases) cells.push_back(c.lat);
  const auto exact = exact_measures(cells);
  ASSERT_EQ(exact.size(), cells.size());
  for (size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    const auto& want = exact[k];
    ASSERT_EQ(want.size(), 4u);
    const base::Mat3& l = cells[k];
    const double plain = std::fabs(base::dot(l[0], base::cross(l[1], l[2])));
    if (cases[k].plain_cancels) {
      EXPECT_GT(std::fabs(plain - want[0]), 4e-3) << "the case needs no exact volume";
    }
    const double product = base::length(l[0]) * base::length(l[1]) * base::length(l[2]);
    // Rounded once or nearly: within a few units of the last place of the
    // exact value, and within 1e-30 of the product of the lengths at 0.
    const auto near = [&](double got, double exact_value, double scale) {
      EXPECT_LE(std::fabs(got - exact_value), 4e-16 * exact_value + 1e-30 * scale) << got << " for " << exact_value;
    };
    const base::CellMeasure m = base::exact_cell_measure(l);
    near(m.volume, want[0], product);
    for (int a = 0; a < 3; ++a) near(m.area[a], want[1 + a], product / base::length(l[a]));
    const base::CellMeasure picked = base::cell_measure(l);
    near(picked.volume, want[0], product);
    for (int a = 0; a < 3; ++a) near(picked.area[a], want[1 + a], product / base::length(l[a]));
    near(base::cell_volume(l), want[0], product);
  }
}

// A member's cell of rows a, b and a + b (under 9e4 A each) holds no volume:
// in plain doubles it came out at 0.0107 A^3, 2.7e-3 per atom of four, inside
// the bound, and passed.
TEST(CellMeasure, ACellOfNoVolumeInLongShearedRowsIsAStructureNoCodeMakes) {
  const base::Mat3 lat{kA, kB, add(kA, kB)};
  const std::vector<base::Vec3> pos{{0, 0, 0}, {0.25, 0.25, 0.25}, {0.5, 0.5, 0}, {0.75, 0.75, 0.25}};
  const auto f = base::structure_fault(lat, pos, 4);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->part + ": " + f->detail, "cell: a volume of 0 per atom");
  // The third row 2^-36 A longer along z holds 0.013 A^3 per atom: a cell,
  // if a flat one, that passes.
  const base::Mat3 thin{kA, kB, add(add(kA, kB), base::Vec3{0.0, 0.0, 0x1p-36})};
  EXPECT_FALSE(base::structure_fault(thin, pos, 4).has_value());
}
