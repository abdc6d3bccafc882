// Molecular crystals: rigid molecules from MOL packed with symmetric copies,
// the asymmetric-unit box table and the bounded failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "fingerprint/bondcrt.h"
#include "fingerprint/fingerprints.h"
#include "generate/molcrystal.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "population/structmodule.h"
#include "support/tempdir.h"

namespace {

using base::Mat3;
using base::Vec3;
constexpr double kPi = 3.141592653589793;

TEST(Accomm, BoxesOfTheTable) {
  struct Case {
    int sg;
    double xl, xh, yl, yh, zl, zh;
  };
  const Case cases[] = {
      {1, 0, 1, 0, 1, 0, 1},
      {14, 0, 1, 0, 0.25, 0, 1},
      {22, 0, 0.25, 0, 0.25, 0, 1},  // a box with depth along the third axis
      {144, 0, 1, 0, 1, 0, 0.3333333432674408},
      {181, 0, 1, 0, 1, 0, 0.16666600108146667},
      {186, 0, 0.6666600108146667, 0, 0.3333300054073334, 0, 1},
      {214, -0.375, 0.125, -0.125, 0.125, -0.125, 0.375},
      {220, 0.25, 0.5, 0.25, 0.5, 0, 0.5},
      {230, -0.125, 0.125, -0.125, 0.125, 0, 0.25},
  };
  for (const Case& c : cases) {
    double xh = 9, xl = 9, yh = 9, yl = 9, zh = 9, zl = 9;
    accomm(c.sg, xh, xl, yh, yl, zh, zl);
    EXPECT_EQ((std::vector<double>{xl, xh, yl, yh, zl, zh}), (std::vector<double>{c.xl, c.xh, c.yl, c.yh, c.zl, c.zh}))
        << "group " << c.sg;
  }
  for (int sg = 1; sg <= 230; ++sg) {
    double xh, xl, yh, yl, zh, zl;
    accomm(sg, xh, xl, yh, yl, zh, zl);
    EXPECT_GT(xh - xl, 0.0) << sg;
    EXPECT_GT(yh - yl, 0.0) << sg;
    EXPECT_GT(zh - zl, 0.0) << sg;
  }
  double xh = 9, xl = 9, yh = 8, yl = 9, zh = 7, zl = 9;
  accomm(231, xh, xl, yh, yl, zh, zl);
  EXPECT_EQ((std::vector<double>{xl, xh, yl, yh, zl, zh}), (std::vector<double>{0, 9, 0, 8, 0, 7}));
}

// One molecule kind of the table: its MOL lines and its geometry in Cartesian
// coordinates written out independently of the z-matrix.
struct Molecule {
  std::string name;
  std::vector<std::string> lines;  // species numbers as in the run's NameOfAtoms
  std::vector<int> species;        // 1-based, per atom
  std::vector<Vec3> geometry;
};

Molecule water() {
  // Species 1 H, 2 O. The third atom's dihedral reference lies on the first bond.
  const double a = 104.52 * kPi / 180;
  return {"H2O",
          {"2 0 0 0 0.0 0.0 0.0 0 0 0", "1 1 0 0 0.9572 0.0 0.0 0 0 0", "1 1 2 0 0.9572 104.52 0.0 0 0 0"},
          {2, 1, 1},
          {{0, 0, 0}, {0.9572, 0, 0}, {0.9572 * std::cos(a), 0.9572 * std::sin(a), 0}}};
}

Molecule methane(int h, int c) {
  // Orientation drawn for every molecule: polar angle and azimuth of the first
  // bond, and the turn of the second bond about it, are marked.
  const std::string H = std::to_string(h), C = std::to_string(c);
  const double s = 1.09 / std::sqrt(3.0);
  return {"CH4",
          {C + " 0 0 0 0 0 0 0 0 0", H + " 1 0 0 1.09 0 0 0 1 1", H + " 1 2 0 1.09 109.4712206 0 0 0 1",
           H + " 1 2 3 1.09 109.4712206 120 0 0 0", H + " 1 2 3 1.09 109.4712206 240 0 0 0"},
          {c, h, h, h, h},
          {{0, 0, 0}, {s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}}};
}

Molecule ethylene() {
  // Species 1 C, 2 H; planar, the last two hydrogens placed by dihedrals 0 and 180.
  const double a = 121.3 * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {"C2H4",
          {"1 0 0 0 0 0 0 0 0 0", "1 1 0 0 1.33 90 0 0 0 0", "2 1 2 0 1.09 121.3 0 0 0 0",
           "2 1 2 3 1.09 121.3 180 0 0 0", "2 2 1 3 1.09 121.3 0 0 0 0", "2 2 1 3 1.09 121.3 180 0 0 0"},
          {1, 1, 2, 2, 2, 2},
          {{0, 0, 0}, {1.33, 0, 0}, {1.09 * c, 1.09 * s, 0}, {1.09 * c, -1.09 * s, 0},
           {1.33 - 1.09 * c, 1.09 * s, 0}, {1.33 - 1.09 * c, -1.09 * s, 0}}};
}

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Sorted pairwise distances of a molecule, labelled by the species of the pair.
std::vector<std::pair<std::pair<int, int>, double>> signature(const std::vector<int>& species,
                                                             const std::vector<Vec3>& x) {
  std::vector<std::pair<std::pair<int, int>, double>> out;
  for (size_t a = 0; a < x.size(); ++a)
    for (size_t b = a + 1; b < x.size(); ++b)
      out.push_back({{std::min(species[a], species[b]), std::max(species[a], species[b])},
                     base::length(Vec3{x[a][0] - x[b][0], x[a][1] - x[b][1], x[a][2] - x[b][2]})});
  std::sort(out.begin(), out.end());
  return out;
}

class MolCrystalTest : public ::testing::Test {
 protected:
  void SetUp() override { base::seed_random(5); }

  // A molecular run: names (NameOfAtoms) with atomic numbers, the molecule
  // kinds with their counts per cell.
  void setup_run(const std::vector<std::string>& names, const std::vector<int>& z,
                 const std::vector<std::pair<Molecule, int>>& kinds, int icode = 1) {
    auto& p = inputmodule::t_input_paras;
    p = inputmodule::input_paras_type{};
    p.mol = true;
    p.icode = icode;
    p.pop_size = 3;
    p.number_of_species = static_cast<int>(names.size());
    p.element_name = names;
    p.element_index = z;
    p.number_of_formula = {1, 1};
    p.formula_choices = 1;
    p.gen_type = 1;
    p.sim_type = 4;
    p.dist_of_mol = 2.0;
    p.distance_atoms.resize(p.number_of_species, p.number_of_species, 0.5);
    p.number_of_type_molecule = static_cast<int>(kinds.size());
    p.number_elements.assign(names.size(), 0);
    std::string mol;
    int molecules = 0;
    for (const auto& [m, n] : kinds) {
      p.ntypmol.push_back(n);
      molecules += n;
      mol += std::to_string(m.lines.size()) + " ";
      for (int s : m.species) p.number_elements[s - 1] += n;
    }
    mol += "\n";
    for (const auto& [m, n] : kinds)
      for (const auto& l : m.lines) mol += l + "\n";
    p.volume = 45.0 * molecules;
    kinds_ = kinds;
    using namespace molinfomodule;
    nmol = p.number_of_type_molecule;
    ntypmol = p.ntypmol;
    natom_mol.clear();
    zmat = {};
    constraint = {};
    optflag = {};
    mol_tau = {};
    zmats.clear();
    constraints.clear();
    optflags.clear();
    tau_car.clear();
    dir_.write("MOL", mol);
    read_zmatrix();
    structmodule::t_gstruct.clear();
    structmodule::t_pstruct.clear();
    structmodule::t_sstruct.clear();
    allocatestruct();
    fingerprints::init_store();
  }

  // Splits a crystal into molecules by bonds (shorter than DistOfMol) across
  // periodic images, then checks every molecule against its kind's geometry
  // and every contact between molecules against DistOfMol.
  void check_member(const struct_type& g) {
    const auto& p = inputmodule::t_input_paras;
    const int n = g.natom;
    const double D = p.dist_of_mol;
    auto image = [&](int a, int b, int i, int j, int k) {
      const Vec3 f{g.pos[b][0] + i - g.pos[a][0], g.pos[b][1] + j - g.pos[a][1], g.pos[b][2] + k - g.pos[a][2]};
      return base::frac_to_cart_rows(f, g.lat_matrix);
    };
    constexpr int R = 3;
    // Unwrap by breadth-first search over bonds below 1.6 angstrom.
    std::vector<int> comp(n, -1);
    std::vector<Vec3> un(n);
    int ncomp = 0;
    for (int s = 0; s < n; ++s) {
      if (comp[s] >= 0) continue;
      comp[s] = ncomp;
      un[s] = base::frac_to_cart_rows(g.pos[s], g.lat_matrix);
      std::vector<int> queue{s};
      for (size_t q = 0; q < queue.size(); ++q) {
        const int a = queue[q];
        for (int b = 0; b < n; ++b)
          for (int i = -R; i <= R; ++i)
            for (int j = -R; j <= R; ++j)
              for (int k = -R; k <= R; ++k) {
                const Vec3 d = image(a, b, i, j, k);
                const double l = base::length(d);
                if (l > 1e-9 && l < 1.6 && comp[b] < 0) {
                  comp[b] = ncomp;
                  un[b] = {un[a][0] + d[0], un[a][1] + d[1], un[a][2] + d[2]};
                  queue.push_back(b);
                }
              }
      }
      ++ncomp;
    }
    int expected_molecules = 0;
    for (const auto& [m, c] : kinds_) expected_molecules += c;
    ASSERT_EQ(ncomp, expected_molecules);
    // Each molecule is rigid: its distances are those of one kind.
    std::map<std::string, int> seen;
    for (int c = 0; c < ncomp; ++c) {
      std::vector<int> sp;
      std::vector<Vec3> x;
      for (int a = 0; a < n; ++a)
        if (comp[a] == c) {
          int s = 0;
          while (g.atomid[s + 1] <= a) ++s;
          sp.push_back(s + 1);
          x.push_back(un[a]);
        }
      const auto sig = signature(sp, x);
      bool matched = false;
      for (const auto& [m, cnt] : kinds_) {
        const auto want = signature(m.species, m.geometry);
        if (want.size() != sig.size()) continue;
        bool same = true;
        for (size_t k = 0; k < want.size() && same; ++k)
          same = want[k].first == sig[k].first && std::fabs(want[k].second - sig[k].second) < 1e-6;
        if (same) {
          matched = true;
          ++seen[m.name];
          break;
        }
      }
      EXPECT_TRUE(matched) << "molecule " << c << " is not rigid";
    }
    for (const auto& [m, cnt] : kinds_) EXPECT_EQ(seen[m.name], cnt) << m.name;
    // No contact between molecules (or a molecule and its own images) below DistOfMol.
    double closest = 1e9;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int i = -R; i <= R; ++i)
          for (int j = -R; j <= R; ++j)
            for (int k = -R; k <= R; ++k) {
              const Vec3 d = image(a, b, i, j, k);
              if (comp[a] == comp[b]) {
                const Vec3 own{un[b][0] - un[a][0], un[b][1] - un[a][1], un[b][2] - un[a][2]};
                if (base::length(Vec3{d[0] - own[0], d[1] - own[1], d[2] - own[2]}) < 1e-6) continue;
              }
              closest = std::min(closest, base::length(d));
            }
    EXPECT_GE(closest, D - 1e-9);
  }

  testing_support::TempDir dir_;
  std::vector<std::pair<Molecule, int>> kinds_;
};

TEST_F(MolCrystalTest, MembersKeepEveryMoleculeRigidAndApart) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<int> z;
    std::vector<std::pair<Molecule, int>> kinds;
    int icode;
  };
  const std::vector<Case> cases = {
      {"water", {"H", "O"}, {1, 8}, {{water(), 4}}, 1},
      {"methane, orientation drawn", {"C", "H"}, {6, 1}, {{methane(2, 1), 2}}, 1},
      {"ethylene, species numbers kept by the reader", {"C", "H"}, {6, 1}, {{ethylene(), 2}}, 3},
      {"water and methane", {"H", "C", "O"}, {1, 6, 8},
       {{Molecule{water().name, {"3 0 0 0 0 0 0 0 0 0", "1 1 0 0 0.9572 0 0 0 0 0", "1 1 2 0 0.9572 104.52 0 0 0 0"},
                  {3, 1, 1}, water().geometry},
         2},
        {methane(1, 2), 2}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setup_run(c.names, c.z, c.kinds, c.icode);
    const auto& p = inputmodule::t_input_paras;
    testing_support::CoutCapture out;
    structgenerator(1);
    EXPECT_NE(out.text().find(" istruct=           3\n"), std::string::npos);
    std::vector<std::vector<double>> cfr;
    for (const struct_type& g : structmodule::t_gstruct) {
      EXPECT_EQ(g.gen_code, 1);
      EXPECT_GE(g.space_group, 1);
      EXPECT_LE(g.space_group, 230);
      for (const Vec3& v : g.v) EXPECT_EQ(v, (Vec3{0, 0, 0}));
      for (const Vec3& x : g.pos)
        for (double f : x) {
          EXPECT_GE(f, 0.0);
          EXPECT_LT(f, 1.0);
        }
      // The cell grows from the target volume in steps of 2 percent or more.
      EXPECT_GE(base::cal_volume(g.lat_matrix), 1.0199 * g.cell_volume);
      check_member(g);
      cfr.emplace_back();
      bondcrt::storecfr(g.lat_matrix, g.pos, g.atomid, cfr.back());
    }
    for (size_t i = 0; i < cfr.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        EXPECT_GE(bondcrt::calstrdis(cfr[i], cfr[j], 0, 0, p.number_of_species), bondcrt::kSimilarThreshold);
  }
}

TEST_F(MolCrystalTest, GroupWithAFlatBoxStillFinishes) {
  setup_run({"H", "O"}, {1, 8}, {{water(), 4}});
  inputmodule::t_input_paras.spe_space_group = {22, 22};
  int sg = 0;
  Mat3 lat{};
  std::vector<Vec3> tau;
  ASSERT_TRUE(structmolsym(0, 120.0, sg, lat, 12, tau));
  EXPECT_EQ(sg, 22);
}

TEST_F(MolCrystalTest, FixedCellOrAtomsGiveCodeFourAndNoFingerprintKindStoresNothing) {
  setup_run({"H", "O"}, {1, 8}, {{water(), 2}});
  auto& p = inputmodule::t_input_paras;
  p.fix_atom = true;
  p.sim_type = 2;
  testing_support::CoutCapture out;
  molstructgenerator();
  EXPECT_EQ(fingerprints::nsimilar, 0);
  for (const struct_type& g : structmodule::t_gstruct) EXPECT_EQ(g.gen_code, 4);
}

TEST_F(MolCrystalTest, ImpossibleInputsStopOrFailWithinBounds) {
  // A molecule far wider than any cell the frame tries: a whole cycle fails
  // and says so, instead of cycling for ever. Its tries are bounded: the cycle
  // takes well under a second, far below the bound on its time.
  setup_run({"H"}, {1}, {{Molecule{"H2", {"1 0 0 0 0 0 0 0 0 0", "1 1 0 0 500 90 0 0 0 0"}, {1, 1}, {}}, 1}});
  int sg = 0;
  Mat3 lat{};
  std::vector<Vec3> tau;
  {
    testing_support::CoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(structmolsym(0, 10.0, sg, lat, 2, tau));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    EXPECT_EQ(out.text(), " Error: init_mol_struct_1 failure to generate tau\n");
  }
  // The member's driver draws further groups, each through a whole cycle, and
  // then ends the run framed, naming DistOfMol with its value, the largest
  // cell tried and the remedy. Its cycles are cut to two volume steps here:
  // the production cycle is bounded above, and the count of groups is the
  // driver's own.
  {
    testing_support::CoutCapture out;
    try {
      molstructgenerator(2);
      FAIL() << "no stop";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_EQ(stop.text().rfind("+-----", 0), 0u) << stop.text();
      EXPECT_NE(stop.text().find("ERROR: no molecular crystal could be built with 'DistOfMol' = 2 for member 1 in 21 "
                                 "space groups with cells of up to 1.04 x 'Volume': lower 'DistOfMol' or raise "
                                 "'Volume'"),
                std::string::npos)
          << stop.text();
      EXPECT_EQ(count_of(out.text(), " Error: init_mol_struct_1 failure to generate tau\n"), 21) << out.text();
    }
  }
  // No allowed group copies one molecule four times.
  setup_run({"H", "O"}, {1, 8}, {{water(), 1}});
  inputmodule::t_input_paras.spe_space_group = {225, 225};
  try {
    structmolsym(0, 30.0, sg, lat, 3, tau);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_NE(stop.text().find("'NumberOfMolecule'"), std::string::npos) << stop.text();
  }
  // Molecules that do not hold the member's atoms.
  setup_run({"H", "O"}, {1, 8}, {{water(), 2}});
  inputmodule::t_input_paras.number_elements = {2, 2};
  structmodule::t_gstruct.clear();
  structmodule::t_pstruct.clear();
  structmodule::t_sstruct.clear();
  allocatestruct();
  testing_support::CoutCapture out;
  EXPECT_THROW(molstructgenerator(), base::ProgramStop);
}

}  // namespace
