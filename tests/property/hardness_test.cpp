// The bond-graph connectivity count and the hardness model, against scipy's
// connected components and an independent Python reference of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/elementconst.h"
#include "app/services.h"
#include "input/hardinfomodule.h"
#include "input/inputmodule.h"
#include "property/hardness.h"
#include "property/property_support.h"
#include "support/tempdir.h"

using hardnessmodule::hardness_of;
using hardnessmodule::HardnessConstants;
using hardnessmodule::hlaplacianmatrix;
using proptest::crystal;
using proptest::cubic;

namespace {

// The constants the input reader would set for these species.
HardnessConstants constants_of(const std::vector<std::string>& symbols) {
  HardnessConstants c;
  for (const auto& s : symbols) {
    c.rcut += elementconst::atominf(s, 2);
    c.radius.push_back(elementconst::atominf(s, 9));
    c.valence.push_back(static_cast<int>(elementconst::atominf(s, 7)));
  }
  return c;
}

struct GraphCase {
  const char* name;
  base::Mat3 lat;
  std::vector<base::Vec3> pos;
  double cutoff;
  int components;
};

}  // namespace

TEST(Hlaplacianmatrix, CountsComponentsLikeScipy) {
  const base::Mat3 box = cubic(10.0);
  const std::vector<GraphCase> cases = {
      {"one atom", box, {{0.1, 0.1, 0.1}}, 1.0, 1},
      {"exactly at the cut-off", box, {{0.1, 0.1, 0.1}, {0.3, 0.1, 0.1}}, 2.0, 1},
      {"2e-8 beyond the cut-off", box, {{0.1, 0.1, 0.1}, {0.3, 0.1, 0.1}}, 2.0 - 2.1e-8, 2},
      {"joined through an image", box, {{0.05, 0.5, 0.5}, {0.95, 0.5, 0.5}}, 1.5, 1},
      // 1 angstrom apart through a shift of -2, but 11 through the nearest examined one.
      {"needs a shift of two cells", box, {{0.0, 0.5, 0.5}, {2.1, 0.5, 0.5}}, 5.0, 2},
      {"an isolated atom", box, {{0.1, 0.1, 0.1}, {0.2, 0.1, 0.1}, {0.6, 0.6, 0.6}}, 1.5, 2},
      {"two joined groups", box,
       {{0.1, 0.1, 0.1}, {0.2, 0.1, 0.1}, {0.6, 0.6, 0.6}, {0.6, 0.7, 0.6}}, 1.5, 2},
      {"all joined, several images each", cubic(2.0), {{0.0, 0.0, 0.0}, {0.5, 0.5, 0.5}}, 3.0, 1},
  };
  // The same graphs through scipy: one line per case, "n cutoff lattice(9) positions(3n)".
  testing_support::TempDir dir;
  {
    std::ofstream out("graphs.txt");
    out.precision(17);
    for (const auto& c : cases) {
      out << c.pos.size() << ' ' << c.cutoff;
      for (const auto& r : c.lat)
        for (double v : r) out << ' ' << v;
      for (const auto& p : c.pos) out << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
      out << '\n';
    }
  }
  const std::string script =
      "import numpy as np, itertools\n"
      "from scipy.sparse.csgraph import connected_components\n"
      "for line in open('graphs.txt'):\n"
      "  v=[float(x) for x in line.split()]; n=int(v[0]); cut=v[1]\n"
      "  lat=np.array(v[2:11]).reshape(3,3); f=np.array(v[11:]).reshape(n,3)\n"
      "  adj=np.zeros((n,n),bool)\n"
      "  for i,j in itertools.product(range(n),range(n)):\n"
      "    if i==j: continue\n"
      "    for t in itertools.product((-1,0,1),repeat=3):\n"
      "      if np.linalg.norm((f[j]+t-f[i])@lat)-cut<1e-8: adj[i,j]=True\n"
      "  print(connected_components(adj,directed=False)[0])\n";
  dir.write("graphs.py", script);
  std::istringstream scipy(proptest::python("graphs.py"));
  for (const auto& c : cases) {
    int expected = -1;
    scipy >> expected;
    EXPECT_EQ(hlaplacianmatrix(c.pos, static_cast<int>(c.pos.size()), c.lat, c.cutoff), c.components)
        << c.name;
    EXPECT_EQ(expected, c.components) << c.name << " (scipy)";
  }
}

// Reference values from an independent Python model (scipy connectivity,
// brute-force bonds): the two worked examples, silicon and cubic boron nitride.
TEST(Hardness, MatchesTheReferenceForDiamondLikeCrystals) {
  struct Case {
    const char* name;
    std::vector<std::string> species;
    std::vector<int> counts;
    double a;
    double h;
  };
  const std::vector<Case> cases = {
      {"diamond", {"C"}, {8}, 3.57, 89.63273857211304},
      {"SiC", {"Si", "C"}, {4, 4}, 4.36, 30.762684269282644},
      {"Si", {"Si"}, {8}, 5.431, 11.66},
      // N holds a negative valence in the element table: taken by its size.
      {"cBN", {"B", "N"}, {4, 4}, 3.615, 62.83},
  };
  for (const auto& c : cases) {
    const auto s = crystal(c.counts, cubic(c.a), proptest::diamond_sites());
    const double h = hardness_of(s, constants_of(c.species));
    EXPECT_NEAR(h, c.h, 0.006) << c.name;
    // The same crystal given by a left-handed cell.
    auto mirrored = s;
    mirrored.lat_matrix[2] = {0, 0, -c.a};
    EXPECT_DOUBLE_EQ(hardness_of(mirrored, constants_of(c.species)), h) << c.name << " mirrored";
  }
}

// Bonds are found by distance alone: graphene layers that nothing binds are
// joined by the cut-off that grows until the cell is one network, and rated
// as a three-dimensional crystal (AA) or as one whose atoms have too few
// bonds (AB). The figures are the Python reference's and README gives them.
TEST(Hardness, StackedLayersAreRatedByTheContactsBetweenThem) {
  auto stack = [](double gap, bool ab) {
    const double a = 2.46;
    const base::Mat3 lat = {{{a, 0, 0}, {-a / 2, a * std::sqrt(3.0) / 2, 0}, {0, 0, 2 * gap}}};
    std::vector<base::Vec3> pos = {{0, 0, 0}, {1.0 / 3, 2.0 / 3, 0}};
    if (ab) pos.insert(pos.end(), {{1.0 / 3, 2.0 / 3, 0.5}, {2.0 / 3, 1.0 / 3, 0.5}});
    else pos.insert(pos.end(), {{0, 0, 0.5}, {1.0 / 3, 2.0 / 3, 0.5}});
    return crystal({4}, lat, pos);
  };
  const auto c = constants_of({"C"});
  const struct {
    double gap, h;
  } aa[] = {{2.2, 64.63278575689543}, {2.25, 62.63096493346944}, {2.3, 60.73312913264919}};
  for (const auto& k : aa) EXPECT_NEAR(hardness_of(stack(k.gap, false), c), k.h, 1e-3) << "AA " << k.gap;
  EXPECT_DOUBLE_EQ(hardness_of(stack(2.25, true), c), static_cast<double>(1.0e-4f));
  std::ifstream readme(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  std::string flat = text.str();
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  // README gives these figures as the program computes them, beside those
  // of cubic BN and diamond that they fall between.
  const auto fixed = [](double h, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, h);
    return std::string(buf);
  };
  const auto bn = hardness_of(crystal({4, 4}, cubic(3.615), proptest::diamond_sites()), constants_of({"B", "N"}));
  // Diamond's figure moves in its first decimal between a = 3.57 Å and the
  // measured 3.567 Å: README names the lattice constant of each.
  const auto dia = [&](double a) { return hardness_of(crystal({8}, cubic(a), proptest::diamond_sites()), c); };
  const std::string figures = "rate H = " + fixed(hardness_of(stack(2.2, false), c), 1) + " at 2.2 Å, " +
                              fixed(hardness_of(stack(2.25, false), c), 1) + " at 2.25 Å and " +
                              fixed(hardness_of(stack(2.3, false), c), 1) + " at 2.3 Å, against " + fixed(bn, 2) +
                              " for ideal cubic BN (a = 3.615 Å) and " + fixed(dia(3.57), 1) +
                              " for diamond at a = 3.57 Å (" + fixed(dia(3.567), 1) + " at its measured 3.567 Å)";
  EXPECT_NE(flat.find(figures), std::string::npos) << figures;
  EXPECT_NE(flat.find("ideal cubic BN gives " + fixed(bn, 2)), std::string::npos);
}

TEST(Hardness, FailureValuesAreFiniteAndOrdered) {
  // A start cut-off above the ceiling: one test, then the no-connectivity value.
  auto c = constants_of({"C"});
  c.rcut = 10.2;
  const auto dia = crystal({8}, cubic(3.57), proptest::diamond_sites());
  // Every atom then has far more than 3 bonds, so the value stays 0.001.
  EXPECT_DOUBLE_EQ(hardness_of(dia, c), static_cast<double>(0.001f));

  // Connected exactly at the start cut-off, but no bond is shorter than it:
  // no bond counted gives the no-connectivity value, not an infinite power.
  auto one = crystal({1}, cubic(2.0), {{0, 0, 0}});
  auto c1 = constants_of({"C"});
  c1.rcut = 2.0;
  EXPECT_DOUBLE_EQ(hardness_of(one, c1), static_cast<double>(0.001f));

  // Idealised cristobalite: oxygen between two silicon atoms has 2 bonds, so
  // the low-coordination value wins over any computed hardness.
  auto sites = proptest::diamond_sites();
  const std::vector<base::Vec3> dirs = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  for (int a = 0; a < 4; ++a)
    for (const auto& d : dirs) {
      base::Vec3 o = sites[static_cast<size_t>(a)];
      for (int k = 0; k < 3; ++k) o[static_cast<size_t>(k)] += d[static_cast<size_t>(k)] / 8.0;
      for (double& x : o) x -= std::floor(x);
      sites.push_back(o);
    }
  const auto sio2 = crystal({8, 16}, cubic(7.16), sites);
  EXPECT_DOUBLE_EQ(hardness_of(sio2, constants_of({"Si", "O"})), static_cast<double>(1.0e-4f));
}

TEST(Hardness, StoresMinusHInTheRelaxedPopulation) {
  inputmodule::t_input_paras = inputmodule::input_paras_type{};
  inputmodule::t_input_paras.number_of_species = 1;
  inputmodule::t_input_paras.pop_size = 1;
  hardinfomodule::rcut = elementconst::atominf("C", 2);
  hardinfomodule::rcutele[0] = elementconst::atominf("C", 9);
  hardinfomodule::numvalence[0] = static_cast<int>(elementconst::atominf("C", 7));
  structmodule::t_pstruct.assign(1, crystal({8}, cubic(3.57), proptest::diamond_sites()));
  hardness(1);
  EXPECT_NEAR(structmodule::t_pstruct[0].hardness_value, -89.63273857211304, 1e-6);
}
