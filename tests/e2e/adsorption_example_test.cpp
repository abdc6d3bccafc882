// The bundled Al on Cu(100) example: veltris.x runs the adsorption search with
// real LAMMPS, and the swarm brings the adatom into the fourfold hollow, whose
// energy an independent ASE + LAMMPS calculation gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::lines_of;

namespace {

// ASE builds the slab of the example with the adatom on the hollow, bridge and
// top sites; one lmp run relaxes each with the example's own settings. Then
// the best relaxed member of the search is examined: the four Cu atoms of the
// top layer nearest to the Al (ASE neighbour list), and every trial structure's
// substrate against the supercell of SUB.dat.
const char* const kOracle = R"PY(
import glob, numpy as np
from ase import Atoms
from ase.build import fcc100, add_adsorbate
from ase.io import write
from ase.neighborlist import neighbor_list
body = open('lammps.in').read()
runs = ''
for site in ('hollow', 'bridge', 'ontop'):
    slab = fcc100('Cu', size=(3, 3, 4), a=3.61, vacuum=5.0)
    slab.positions[:, 2] -= slab.positions[:, 2].min() - 1.0
    cell = slab.cell.array.copy(); cell[2, 2] = 20.0
    slab.set_cell(cell, scale_atoms=False)
    add_adsorbate(slab, 'Al', 1.6, site)
    write('%s.lammps' % site, slab, format='lammps-data', specorder=['Cu', 'Al'])
    runs += 'clear\n' + body.replace('read_data       data.lammps', 'read_data %s.lammps' % site) \
        .replace('print           "Enthalpy = ${h}"', 'print "REF %s ${h}"' % site)
open('in.oracle', 'w').write(runs)

def blocks(name, head):
    lines = open(name).read().splitlines()
    size = head + 44
    for b in range(len(lines) // size):
        blk = lines[b * size:(b + 1) * size]
        e = float(blk[0]) if head else None
        cell = np.array([[float(x) for x in blk[head + 2 + r].split()] for r in range(3)])
        frac = np.array([[float(x) for x in l.split()[:3]] for l in blk[head + 7:head + 44]])
        yield e, cell, frac

best = None
for name in glob.glob('results/pso_opt_*'):
    for e, cell, frac in blocks(name, 1):
        if best is None or e < best[0]:
            best = (e, cell, frac)
e, cell, frac = best
atoms = Atoms('Cu36Al', scaled_positions=frac, cell=cell, pbc=(True, True, False))
i, j, d = neighbor_list('ijd', atoms, 3.2)
z = atoms.positions[:, 2]
top = z[:36].max()
near = sorted(dd for ii, jj, dd in zip(i, j, d) if ii == 36 and jj < 36 and z[jj] > top - 0.5)
print('BEST %.10f %d %.6f' % (e * 37, len(near), (max(near) - min(near)) if near else -1))

sub = [l.split() for l in open('SUB.dat').read().splitlines()[8:12]]
want = sorted(tuple(round(v, 6) % 1.0 for v in ((float(s[0]) + a) / 3, (float(s[1]) + b) / 3, float(s[2])))
              for s in sub for a in range(3) for b in range(3))
bad = 0
for name in glob.glob('results/pso_ini_*'):
    for _, _, frac in blocks(name, 0):
        got = sorted(tuple(round(v, 6) % 1.0 for v in f) for f in frac[:36])
        bad += int(not np.allclose(got, want, atol=2e-6))
print('SUBSTRATE_CHANGED %d' % bad)
)PY";

// Energies of the entries of an adsorption list file of 37-atom structures;
// fails the test when the file does not have the adsorption layout.
std::vector<double> list_energies(const std::string& text) {
  const auto f = lines_of(text);
  std::vector<double> e;
  if (f.size() < 2 || f[0] != " 1") {
    ADD_FAILURE() << "not an adsorption list:\n" << text;
    return e;
  }
  const int n = std::stoi(f[1]);
  // energy, counts, 3 cell lines, 37 atoms, SimType, 3 fingerprint lines (nsp 2)
  EXPECT_EQ(f.size(), 2u + 46u * n);
  for (int k = 0; k < n && f.size() >= 2u + 46u * n; ++k) {
    e.push_back(std::stod(f[2 + 46 * k]));
    EXPECT_EQ(f[3 + 46 * k], "          36           1");
    EXPECT_EQ(f[2 + 46 * k + 42].size(), 12u);  // the SimType line
    EXPECT_EQ(f[2 + 46 * k + 43].size(), 88u);  // 11F8.5
  }
  return e;
}

}  // namespace

TEST(AdsorptionExample, SearchFindsTheHollowAndPicksUp) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  testing_support::TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Al_Cu100_lammps";
  for (const char* f : {"input.dat", "SUB.dat", "lammps.in"}) fs::copy_file(ex / f, dir.path() / f);
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  EXPECT_NE(r.out.find(" T adsorption1\n F adsorption2\n"), std::string::npos) << r.out;
  // Four members of 36 Cu and one Al: energy line, title, scale, cell, counts,
  // coordinate line and 37 positions each.
  std::istringstream opt(dir.read("results/pso_opt_1"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(opt, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u * 45u) << r.out;
  std::istringstream ini(dir.read("results/pso_ini_1"));
  std::vector<std::string> ini_lines;
  for (std::string l; std::getline(ini, l);) ini_lines.push_back(l);
  ASSERT_EQ(ini_lines.size(), 4u * 44u);
  for (int m = 0; m < 4; ++m) {
    const double e = std::stod(lines[45 * m]) * 37.0;  // per atom in the file
    // Between the top-site and the hollow energies of one Al adatom.
    EXPECT_GT(e, -121.4) << m;
    EXPECT_LT(e, -120.6) << m;
    EXPECT_EQ(lines[45 * m + 6].rfind("36", 0), 0u) << lines[45 * m + 6];
    // The starting adatom lies 1.2 to 1.7 angstrom above the top layer (z 6.415).
    std::istringstream al(ini_lines[44 * m + 43]);
    double x, y, z;
    al >> x >> y >> z;
    EXPECT_GE(z * 20.0 - 6.415, 1.2 - 1e-4) << m;
    EXPECT_LE(z * 20.0 - 6.415, 1.7 + 1e-4) << m;
  }
  const std::string structs = dir.read("results/struct.dat");
  size_t count = 0;
  for (size_t at = structs.find("nstruct="); at != std::string::npos; at = structs.find("nstruct=", at + 1)) ++count;
  EXPECT_EQ(count, 12u);  // three generations of four

  // The search: the best member is the relaxed hollow, by the oracle's energies.
  dir.write("oracle.py", kOracle);
  const auto py = testing_support::run_command("cd " + sh_quote(dir.path()) +
                                               " && PATH=/usr/bin:/bin /usr/bin/python3 oracle.py 2>&1");
  ASSERT_EQ(py.status, 0) << py.out;
  const auto lmp = testing_support::run_command("cd " + sh_quote(dir.path()) + " && lmp -in in.oracle -log none 2>&1");
  std::map<std::string, double> ref;
  double best = 0, spread = -1;
  int neighbours = 0, changed = -1;
  {
    std::istringstream in(lmp.out + py.out);
    std::string w, site;
    while (in >> w) {
      if (w == "REF" && in >> site) in >> ref[site];
      if (w == "BEST") in >> best >> neighbours >> spread;
      if (w == "SUBSTRATE_CHANGED") in >> changed;
    }
  }
  ASSERT_EQ(ref.size(), 3u) << lmp.out;
  EXPECT_LT(ref["hollow"], ref["bridge"]);
  EXPECT_LT(ref["bridge"], ref["ontop"]);
  EXPECT_NEAR(best, ref["hollow"], 1e-3) << py.out;
  EXPECT_EQ(neighbours, 4) << py.out;
  EXPECT_GE(spread, 0.0);
  EXPECT_LT(spread, 0.02) << py.out;
  EXPECT_EQ(changed, 0) << py.out;
  const auto list = list_energies(dir.read("results/Local_Structure_List.dat"));
  ASSERT_FALSE(list.empty());
  for (size_t k = 1; k < list.size(); ++k) EXPECT_LT(list[k - 1], list[k]) << k;
  EXPECT_NEAR(list[0] * 37.0, best, 1e-6);

  // A pick-up of generation 3 to MaxStep 4 merges its ranking into the list it reads back.
  std::string input = dir.read("input.dat");
  input.replace(input.find("MaxStep = 3"), 11, "MaxStep = 4\nPickUp = T\nPickStep = 3");
  dir.write("input.dat", input);
  const auto r2 = testing_support::run_veltris_seeded(dir.path(), 1);
  EXPECT_NE(r2.out.find(" ddd\n local\n"), std::string::npos) << r2.out.substr(r2.out.size() > 3000 ? r2.out.size() - 3000 : 0);
  ASSERT_TRUE(fs::exists(dir.path() / "results/pso_opt_4")) << r2.out.substr(r2.out.size() > 3000 ? r2.out.size() - 3000 : 0);
  const auto list2 = list_energies(dir.read("results/Local_Structure_List.dat"));
  ASSERT_FALSE(list2.empty());
  EXPECT_LE(list2[0], list[0]);
}

// Ialgo 1 renews members with fresh structures on the adsorption points of
// SUB.dat (style 2): the run goes on past the first ranking.
TEST(AdsorptionExample, StyleTwoRenewalRunsOn) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  testing_support::TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Al_Cu100_lammps";
  for (const char* f : {"SUB.dat", "lammps.in"}) fs::copy_file(ex / f, dir.path() / f);
  std::string input;
  {
    std::ifstream in(ex / "input.dat");
    std::stringstream s;
    s << in.rdbuf();
    input = s.str();
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{"AdsorptionStyle = 1", "AdsorptionStyle = 2"},
                          {"Ialgo = 2", "Ialgo = 1"},
                          {"PopSize = 4", "PopSize = 2\nNumberOfLbest = 2"},
                          {"MaxStep = 3", "MaxStep = 2"}})
    input.replace(input.find(from), from.size(), to);
  dir.write("input.dat", input);
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  const auto opt = lines_of(dir.read("results/pso_opt_2"));
  EXPECT_EQ(opt.size(), 2u * 45u);
  EXPECT_FALSE(list_energies(dir.read("results/Local_Structure_List.dat")).empty());
}
