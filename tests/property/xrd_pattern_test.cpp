// Form factors and stick patterns against gemmi's International Tables
// coefficients, pymatgen's XRDCalculator and Bragg's law.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "input/inputmodule.h"
#include "property/property_support.h"
#include "property/xrd.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;

using proptest::crystal;
using xrdmodule::Peak;
using xrdmodule::stick_pattern;

namespace {

constexpr double kLambda = 1.54184;

struct Named {
  std::string name;
  std::vector<std::string> symbols;
  std::vector<int> z;
  struct_type s;
};

std::vector<Named> test_crystals() {
  std::vector<Named> v;
  v.push_back({"Si", {"Si"}, {14}, crystal({8}, proptest::cubic(5.431), proptest::diamond_sites())});
  v.push_back({"NaCl", {"Na", "Cl"}, {11, 17},
               crystal({4, 4}, proptest::cubic(5.64),
                       {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                        {.5, .5, .5}, {.5, 0, 0}, {0, .5, 0}, {0, 0, .5}})});
  const double u = 0.305;
  v.push_back({"rutile", {"Ti", "O"}, {22, 8},
               crystal({2, 4}, {{{4.594, 0, 0}, {0, 4.594, 0}, {0, 0, 2.959}}},
                       {{0, 0, 0}, {.5, .5, .5}, {u, u, 0}, {1 - u, 1 - u, 0},
                        {.5 + u, .5 - u, .5}, {.5 - u, .5 + u, .5}})});
  return v;
}

// Reads "TAG n" followed by n pairs.
std::vector<Peak> read_block(std::istream& in, const std::string& tag) {
  std::string t;
  int n = 0;
  in >> t >> n;
  EXPECT_EQ(t, tag);
  std::vector<Peak> p(static_cast<size_t>(n));
  for (auto& x : p) in >> x.two_theta >> x.intensity;
  return p;
}

const Peak* near(const std::vector<Peak>& ps, double two_theta, double tol) {
  for (const auto& p : ps)
    if (std::abs(p.two_theta - two_theta) < tol) return &p;
  return nullptr;
}

}  // namespace

TEST(ScattFactor, EveryElementMatchesGemmi) {
  testing_support::TempDir dir;
  dir.write("sf.py",
            "import gemmi\n"
            "for z in range(1, 99):\n"
            "  print(' '.join(repr(gemmi.Element(z).it92.calculate_sf(s*s)) for s in (0, .25, .5, 1, 2, 2.5)))\n");
  std::istringstream ref(proptest::python("sf.py"));
  const double s[] = {0, .25, .5, 1, 2, 2.5};
  for (int z = 1; z <= 98; ++z)
    for (double sv : s) {
      double expected = NAN;
      ref >> expected;
      EXPECT_NEAR(xrdmodule::scattfactor(z, sv), expected, 2e-6 * std::max(1.0, std::abs(expected)))
          << "Z=" << z << " s=" << sv;
    }
  // Neighbours that must not share or lack a row.
  EXPECT_NE(xrdmodule::scattfactor(55, 0.3), xrdmodule::scattfactor(56, 0.3));
  EXPECT_GT(xrdmodule::scattfactor(64, 0.3), 40.0);
  EXPECT_GT(xrdmodule::scattfactor(92, 0.3), 60.0);
}

TEST(StickPattern, AgreesWithPymatgenGemmiAndBragg) {
  testing_support::TempDir dir;
  const auto crystals = test_crystals();
  {
    std::ofstream out("structs.txt");
    out.precision(17);
    for (const auto& c : crystals) {
      for (const auto& sym : c.symbols) out << sym << ' ';
      out << '\n';
      for (int n : c.s.type_num) out << n << ' ';
      out << '\n';
      for (const auto& r : c.s.lat_matrix) out << r[0] << ' ' << r[1] << ' ' << r[2] << '\n';
      for (const auto& p : c.s.pos) out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
  }
  std::istringstream ref(proptest::python(sh_quote(proptest::kTestDir + "/xrd_ref.py") + " structs.txt 1.54184 10 90"));
  for (const auto& c : crystals) {
    const auto pmg = read_block(ref, "PMG");
    const auto gem = read_block(ref, "REF");
    const auto mine = stick_pattern(c.s, c.z, kLambda, 5.0, 45.0);
    ASSERT_FALSE(mine.empty()) << c.name;
    ASSERT_FALSE(pmg.empty()) << c.name;
    // Every pymatgen peak is ours at the same angle and nearly the same height
    // (its form factors differ slightly from the International Tables fits).
    for (const auto& p : pmg) {
      const Peak* m = near(mine, p.two_theta, 1e-6);
      ASSERT_NE(m, nullptr) << c.name << " pymatgen peak at " << p.two_theta;
      EXPECT_NEAR(m->intensity, p.intensity, 1.0) << c.name << " at " << p.two_theta;
    }
    for (const auto& m : mine)
      if (m.intensity > 0.01) {
        EXPECT_NE(near(pmg, m.two_theta, 1e-6), nullptr) << c.name << " " << m.two_theta;
      }
    // The same kinematic sum with gemmi's form factors, peak by peak.
    ASSERT_EQ(gem.size(), mine.size()) << c.name;
    for (size_t k = 0; k < mine.size(); ++k) {
      EXPECT_NEAR(mine[k].two_theta, gem[k].two_theta, 1e-9) << c.name;
      EXPECT_NEAR(mine[k].intensity, gem[k].intensity, 1e-6 * std::max(1.0, gem[k].intensity)) << c.name;
    }
    for (size_t k = 1; k < mine.size(); ++k) EXPECT_LT(mine[k - 1].two_theta, mine[k].two_theta);
  }
  // Bragg's law in a cubic cell: (2 a sin(theta) / lambda)^2 is h^2 + k^2 + l^2.
  for (const auto& p : stick_pattern(crystals[0].s, crystals[0].z, kLambda, 5.0, 45.0)) {
    const double sn = 2.0 * 5.431 * std::sin(p.two_theta / 2.0 * M_PI / 180.0) / kLambda;
    EXPECT_NEAR(sn * sn, std::round(sn * sn), 1e-9) << p.two_theta;
  }
}

TEST(StickPattern, MultiplicitiesWindowAndFileLayout) {
  // One atom in a primitive cubic cell: {100} joins six triples, {110} twelve.
  const auto s = crystal({1}, proptest::cubic(3.0), {{0, 0, 0}});
  const auto p = stick_pattern(s, {29}, kLambda, 10.0, 22.0);
  ASSERT_EQ(p.size(), 2u);
  auto raw = [&](int n, int mult) {
    const double d = 3.0 / std::sqrt(static_cast<double>(n));
    const double th = std::asin(kLambda / (2 * d));
    const double f = xrdmodule::scattfactor(29, 0.5 / d);
    return mult * f * f * (1 + std::cos(2 * th) * std::cos(2 * th)) /
           (std::sin(th) * std::sin(th) * std::cos(th));
  };
  EXPECT_NEAR(p[0].two_theta, 2.0 * std::asin(kLambda / 6.0) * 180.0 / M_PI, 1e-9);
  const double ratio = raw(2, 12) / raw(1, 6);
  const Peak& strong = ratio > 1 ? p[1] : p[0];
  const Peak& weak = ratio > 1 ? p[0] : p[1];
  EXPECT_NEAR(strong.intensity, 100.0, 1e-12);
  EXPECT_NEAR(weak.intensity, 100.0 * std::min(ratio, 1 / ratio), 1e-9);

  // Reflections less than 1e-4 rad apart form one peak at the angle of the one
  // enumerated first ((-1,0,0) before (0,0,-1)); 2e-4 rad apart they stay two.
  const double th100 = 2.0 * std::asin(kLambda / 6.0) * 180.0 / M_PI;
  for (const auto& [stretch, peaks] : {std::pair{1.0 + 2e-4, 1u}, std::pair{1.0 + 8e-4, 2u}}) {
    const auto t = crystal({1}, {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3 * stretch}}}, {{0, 0, 0}});
    const auto q = stick_pattern(t, {29}, kLambda, 10.0, 16.0);
    ASSERT_EQ(q.size(), peaks) << stretch;
    EXPECT_NEAR(q.back().two_theta, th100, 1e-9) << stretch;
  }

  // A blown-up or flattened cell has no usable reflection box: empty pattern.
  EXPECT_TRUE(stick_pattern(crystal({1}, proptest::cubic(1.0e5), {{0, 0, 0}}), {29}, kLambda, 10.0, 45.0).empty());
  EXPECT_TRUE(stick_pattern(crystal({1}, {{{3, 0, 0}, {3, 0, 0}, {0, 0, 3}}}, {{0, 0, 0}}), {29}, kLambda,
                            10.0, 45.0)
                  .empty());

  // A window with no reflection gives an empty pattern and an empty inin.
  testing_support::TempDir dir;
  auto& run = inputmodule::t_input_paras;
  run = inputmodule::input_paras_type{};
  run.element_index = {29};
  run.wave_length = kLambda;
  run.range_of_2theta = {1.0, 2.0};
  structmodule::t_pstruct.assign(2, s);
  xrdmodule::xrd(2);
  EXPECT_EQ(dir.read("results/inin"), "");
  // A single peak is one line at 100.
  run.range_of_2theta = {10.0, 16.0};
  xrdmodule::xrd(1);
  std::istringstream in(dir.read("results/inin"));
  double a = 0, b = 0, extra = 0;
  in >> a >> b;
  EXPECT_NEAR(a, p[0].two_theta, 1e-12);
  EXPECT_NEAR(b, 100.0, 1e-12);
  EXPECT_FALSE(in >> extra);
}
