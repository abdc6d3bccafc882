// The lower hull through the real qconvex and every member's energy above it,
// checked against pymatgen's phase diagram.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/fatal.h"
#include "support/run_program.h"
#include "vsc/vsc_fixture.h"

using vsctest::VscTest;

namespace {

void hull_generation(int step) {
  for (int i = 0; i < inputmodule::t_input_paras.pop_size; ++i) vsclist(step, i);
  vscfitness(step);
}

std::vector<double> hull_diffs() {
  std::vector<double> d;
  for (const auto& m : structmodule::t_pstruct) d.push_back(m.hull_diff);
  return d;
}

// pymatgen's energy above the hull of every member: one line per set
// "D n", then n lines "counts... energy-per-atom" (elemental references at 0).
const char* const kHullOracle = R"(
import sys
from pymatgen.analysis.phase_diagram import PhaseDiagram, PDEntry
from pymatgen.core import Composition
els = ["Al", "Cu", "Ni", "Fe", "Co", "Ti"]
lines = open(sys.argv[1]).read().split("\n")
i = 0
out = []
while i < len(lines) and lines[i].strip():
    d, n = map(int, lines[i].split()); i += 1
    members = []
    for _ in range(n):
        v = lines[i].split(); i += 1
        counts = [int(x) for x in v[:d]]
        comp = Composition({els[k]: c for k, c in enumerate(counts) if c > 0})
        members.append(PDEntry(comp, float(v[d]) * sum(counts)))
    refs = [PDEntry(Composition({els[k]: 1}), 0.0) for k in range(d)]
    pd = PhaseDiagram(refs + members)
    out += ["%.10f" % pd.get_e_above_hull(m) for m in members]
print("\n".join(out))
)";

}  // namespace

TEST_F(VscTest, EnergyAboveTheHullMatchesPymatgenForTwoToSixSpecies) {
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  std::ostringstream sets;
  std::vector<double> ours;
  for (int d = 2; d <= 6; ++d) {
    run(d, 0, 4);
    std::vector<std::vector<int>> counts;
    std::vector<double> energy;
    for (int m = 0; m < 14; ++m) {
      std::vector<int> c(static_cast<size_t>(d));
      int n = 0;
      do {
        n = 0;
        for (int& x : c) n += (x = static_cast<int>(base::random_uniform() * 5));
      } while (n == 0);
      counts.push_back(c);
      energy.push_back(-0.6 + 0.8 * base::random_uniform());
    }
    members(counts, energy);
    vscmodule::list.clear();
    hull_generation(1);
    sets << d << ' ' << counts.size() << '\n';
    for (size_t m = 0; m < counts.size(); ++m) {
      for (int x : counts[m]) sets << x << ' ';
      sets << std::to_string(energy[m]) << '\n';
      // The oracle gets the energy as printed.
      structmodule::t_pstruct[m].energy = std::stod(std::to_string(energy[m]));
    }
    vscmodule::list.clear();
    hull_generation(1);
    const auto diffs = hull_diffs();
    ours.insert(ours.end(), diffs.begin(), diffs.end());

    // A failed member at a new composition changes nobody's energy above the hull.
    auto c2 = counts;
    c2.push_back(std::vector<int>(static_cast<size_t>(d), 1));
    std::vector<double> e2;
    for (const auto& m : structmodule::t_pstruct) e2.push_back(m.energy);
    e2.push_back(failure_value);
    members(c2, e2);
    vscmodule::list.clear();
    hull_generation(1);
    auto with_failed = hull_diffs();
    EXPECT_EQ(with_failed.back(), failure_value);
    with_failed.pop_back();
    EXPECT_EQ(with_failed, diffs) << d << " species";
  }
  dir_.write("sets.txt", sets.str());
  dir_.write("oracle.py", kHullOracle);
  const auto r = testing_support::run_command("/usr/bin/python3 oracle.py sets.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  for (size_t k = 0; k < ours.size(); ++k) {
    double e = NAN;
    ASSERT_TRUE(in >> e) << r.out;
    // The hull input keeps 5 decimals.
    EXPECT_NEAR(ours[k], e, 2e-5) << "member " << k << "\n" << dir_.read("sets.txt");
  }
}

TEST_F(VscTest, AlCuMembersAreRankedByTheirDistanceFromTheHull) {
  // Formation energies per atom of LAMMPS Al-Cu (AlCu.eam.alloy) structures.
  run(2);
  auto& p = inputmodule::t_input_paras;
  p.vscenergy = {-3.31832, -3.52457};
  struct Member {
    std::vector<int> counts;
    double ef;
  } m[] = {{{3, 1}, -0.15121}, {{1, 3}, -0.17018}, {{1, 1}, -0.18284}, {{2, 2}, -0.21429}, {{0, 1}, 0.0}};
  std::vector<std::vector<int>> counts;
  std::vector<double> energy;
  for (const auto& x : m) {
    counts.push_back(x.counts);
    const int n = x.counts[0] + x.counts[1];
    energy.push_back(x.ef + (x.counts[0] * p.vscenergy[0] + x.counts[1] * p.vscenergy[1]) / n);
  }
  members(counts, energy);
  hull_generation(1);
  const auto d = hull_diffs();
  EXPECT_NEAR(d[0], 0.0, 1e-5);        // Al3Cu on the hull
  EXPECT_NEAR(d[2], 0.031456, 2e-5);   // B2 above L1_0
  EXPECT_NEAR(d[3], 0.0, 1e-5);
  EXPECT_NEAR(d[4], 0.0, 1e-5);        // pure Cu
  EXPECT_LT(d[0], d[2]);

  // test_qconvex.out of a binary search as README gives it: no facet list;
  // the extreme points (their count, one number a line), then "3", the number
  // of edges and a line of two normal components and an offset for each. The
  // compositions on the hull are extreme points numbered 4 or more: Al3Cu,
  // AlCu3 and AlCu (points 4, 5 and 6, in the list's order), which lie below
  // the line between the pure species.
  {
    std::istringstream out(dir_.read("results/test_qconvex.out"));
    int extreme = -1;
    ASSERT_TRUE(out >> extreme);
    std::vector<int> on_hull;
    for (int k = 0, n = 0; k < extreme; ++k) {
      ASSERT_TRUE(out >> n);
      if (n >= 4) on_hull.push_back(n);
    }
    std::sort(on_hull.begin(), on_hull.end());
    EXPECT_EQ(on_hull, (std::vector<int>{4, 5, 6}));
    int columns = 0, edges = 0;
    ASSERT_TRUE(out >> columns >> edges);
    EXPECT_EQ(columns, 3);
    std::string line;
    std::getline(out, line);
    for (int k = 0; k < edges; ++k) {
      ASSERT_TRUE(std::getline(out, line));
      std::istringstream row(line);
      double v[4];
      EXPECT_TRUE(row >> v[0] >> v[1] >> v[2]) << line;
      EXPECT_FALSE(row >> v[3]) << line;
    }
    EXPECT_FALSE(out >> line) << "more than the edges";
    std::ifstream readme(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    std::string flat = text.str();
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find("A binary search (two species) writes no list of facets: the file begins with the extreme "
                        "points"),
              std::string::npos);
  }
  // Plain energy per atom would put pure Cu first.
  EXPECT_LT(energy[4], energy[0]);

  // A composition that is not among the hull's points (AlCu2) is evaluated at
  // its own fractions: between AlCu3 and L1_0.
  structmodule::t_gstruct[4].type_num = {1, 2};
  structmodule::t_gstruct[4].natom = 3;
  structmodule::t_pstruct[4].energy = -3.5;
  read_qconvex();
  const double x = static_cast<double>(1.0f / 3.0f);
  const double hull = -0.17018 + (x - 0.25) / 0.25 * (-0.21429 + 0.17018);
  const double ef = -3.5 - (-3.31832 - 2 * 3.52457) / 3;
  EXPECT_NEAR(hull_diffs()[4], ef - hull, 1e-9);
}

TEST_F(VscTest, LowerHullTakesTheDownwardFacetsWhereverQconvexListsThem) {
  // Two-species hull of E = -0.4 x (x <= 0.5) and 0.4 x - 0.4: the lower facets
  // first, then the borders, the top facet last.
  const double s = std::sqrt(1.16);
  std::ostringstream out;
  out.precision(17);
  out << "5\n0\n1\n2\n3\n4\n3\n5\n";
  out << -0.4 / s << ' ' << -1 / s << " 0\n";
  out << 0.4 / s << ' ' << -1 / s << ' ' << -0.4 / s << '\n';
  out << "-1 0 0\n1 0 -1\n0 1 -1000000\n";
  dir_.write("hull.out", out.str());
  const auto facets = vscmodule::read_facets("hull.out", 2);
  ASSERT_EQ(facets.size(), 5u);
  for (double x : {0.0, 0.25, 0.5, 0.8, 1.0})
    EXPECT_NEAR(vscmodule::lower_hull_energy(facets, {x}), x <= 0.5 ? -0.4 * x : 0.4 * x - 0.4, 1e-12) << x;

  // Three species: the incidence block comes first and its lines may hold more
  // than three vertices.
  dir_.write("hull3.out", "2\n0 1 2 3\n1 2 3\n1\n0\n4\n2\n0 0 -1 0\n0 0 1\n-5\n");
  const auto f3 = vscmodule::read_facets("hull3.out", 3);
  ASSERT_EQ(f3.size(), 2u);
  EXPECT_EQ(f3[1], (std::vector<double>{0, 0, 1, -5}));
  EXPECT_EQ(vscmodule::lower_hull_energy(f3, {0.2, 0.3}), 0.0);
}

TEST_F(VscTest, NoUsableQconvexAnswerStopsNamingQconvex) {
  for (const std::string& text : {std::string("absent"), std::string(""), std::string("3\n0\n1\n"),
                                  std::string("1\n0\nthree\n"), std::string("1\n0\n3\n1\n0.5 -1\n")}) {
    if (text != "absent") dir_.write("bad.out", text);
    try {
      vscmodule::read_facets("bad.out", 2);
      ADD_FAILURE() << text;
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find("qconvex"), std::string::npos) << s.text();
    }
  }
}

namespace {

// Runs a generation's hull with `qconvex` on PATH being the script `body` (in
// the test's directory); returns the stop's text, or "no stop".
std::string hull_with_qconvex(const std::filesystem::path& dir, const std::string& body, int seconds) {
  {
    std::ofstream out(dir / "qconvex");
    out << "#!/bin/sh\n" << body;
  }
  std::filesystem::permissions(dir / "qconvex", std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
  std::string text = "no stop";
  try {
    for (int i = 0; i < inputmodule::t_input_paras.pop_size; ++i) vsclist(1, i);
    vscfitness(1, seconds);
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    text = s.text();
  }
  setenv("PATH", path.c_str(), 1);
  return text;
}

}  // namespace

// A qconvex that never returns cannot hold a run (MaxTime does not reach it):
// it is ended at the hull's limit (here shortened) and the run stops framed,
// naming it. One that fails is not believed, even when what it printed looks
// like a hull: the stop names its exit status, or the signal that ended it.
TEST_F(VscTest, AQconvexThatHangsOrFailsStopsTheRunNamingIt) {
  run(2);
  inputmodule::t_input_paras.vscenergy = {-3.0, -3.5};
  members({{1, 1}, {3, 1}}, {-3.4, -3.2});
  const std::string real = "/usr/bin/qconvex";
  ASSERT_TRUE(std::filesystem::exists(real)) << "qconvex (qhull-bin) is not installed";

  const std::string hung = hull_with_qconvex(dir_.path(), "sleep 600\n", 1);
  EXPECT_NE(hung.find("+---"), std::string::npos) << hung;
  EXPECT_NE(hung.find("ERROR: qconvex did not end within 1 seconds"), std::string::npos) << hung;

  // The same hull the real qconvex gives, then status 1.
  const std::string failed = hull_with_qconvex(dir_.path(), real + " \"$@\"\nexit 1\n", 60);
  EXPECT_NE(failed.find("+---"), std::string::npos) << failed;
  EXPECT_NE(failed.find("ERROR: qconvex ended with exit status 1"), std::string::npos) << failed;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "results/test_qconvex.out"));

  // Ended by a signal: the stop names the signal, not a number of the shell's.
  for (const auto& [sig, name] : {std::pair{9, "SIGKILL"}, std::pair{11, "SIGSEGV"}}) {
    const std::string killed = hull_with_qconvex(dir_.path(), "kill -" + std::to_string(sig) + " $$\n", 60);
    EXPECT_NE(killed.find("ERROR: qconvex was ended by signal " + std::to_string(sig) + " (" + name +
                          ") on the convex hull of 'results/test_qconvex.in'"),
              std::string::npos)
        << killed;
  }

  // The real one, as a check of the fixture: no stop, both members scored.
  EXPECT_EQ(hull_with_qconvex(dir_.path(), real + " \"$@\"\n", 60), "no stop");
  EXPECT_NEAR(hull_diffs()[0], 0.0, 1e-5);
}
