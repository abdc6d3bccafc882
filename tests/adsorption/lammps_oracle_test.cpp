// Generated adsorption members written by the LAMMPS writer have the energy of
// the same structures built with ASE (fcc100 + add_adsorbate), evaluated by
// real LAMMPS with the Al-Cu embedded-atom potential in one lmp run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "adsorption/adsorption.h"
#include "ads_fixture.h"
#include "relax/relax.h"
#include "support/run_program.h"

using ads_test::input_dat;
using ads_test::kCu100;
using ads_test::read_adsorption;
using testing_support::TempDir;
namespace ai = adsor_info;

namespace {

// Reads one member per line from sites.txt as name, Al or Al2, then x y z triples. The slab is
// shifted so its lowest layer sits at z = 1.0 and c becomes 20, and each height is passed relative
// to the top layer because add_adsorbate measures from there. specorder makes Cu type 1 and Al
// type 2, which the masses and pair_coeff rely on. The clear before each structure lets one input
// evaluate them all.
const char* const kOracle = R"PY(
import sys, numpy as np
from ase import Atoms
from ase.build import fcc100, add_adsorbate
from ase.io import write
names, runs = [], []
for line in open('sites.txt'):
    w = line.split()
    name, mol = w[0], w[1]
    xyz = [float(x) for x in w[2:]]
    slab = fcc100('Cu', size=(3, 3, 4), a=3.61, vacuum=5.0)
    slab.positions[:, 2] -= slab.positions[:, 2].min() - 1.0
    cell = slab.cell.array.copy(); cell[2, 2] = 20.0
    slab.set_cell(cell, scale_atoms=False)
    top = slab.positions[:, 2].max()
    for k in range(0, len(xyz), 3):
        ads = Atoms('Al2', positions=[[0, 0, 0], [2.5, 0, 0]]) if mol == 'Al2' else Atoms('Al')
        add_adsorbate(slab, ads, xyz[k + 2] - top, position=(xyz[k], xyz[k + 1]), mol_index=0)
    slab.wrap()
    write('ase_%s.lammps' % name, slab, format='lammps-data', specorder=['Cu', 'Al'])
    names.append(name)
with open('in.energy', 'w') as o:
    for n in names:
        for src in ('ours', 'ase'):
            o.write('clear\nunits metal\natom_style atomic\nboundary p p p\nbox tilt large\n')
            o.write('read_data %s_%s.lammps\nmass 1 63.546\nmass 2 26.9815\n' % (src, n))
            o.write('pair_style eam/alloy\npair_coeff * * /usr/share/lammps/potentials/AlCu.eam.alloy Cu Al\n')
            o.write('thermo_style custom pe\nrun 0\nvariable e equal pe\n')
            o.write('print "E %s %s ${e}"\n' % (src, n))
)PY";

}  // namespace

TEST(AdsorptionLammps, MembersHaveTheEnergyOfTheAseStructures) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  // Must come before the first file is opened: the relative names below and both programs share
  // this directory.
  TempDir dir;
  std::ofstream sites("sites.txt");
  // The positions reach ASE as text, and the default six digits would add rounding to the energy
  // comparison.
  sites.precision(12);
  struct Case {
    // The first letter matters: 'm' makes the script build Al2, anything else a single Al.
    const char* name;
    std::string extra;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases = {
      {"atom", "AdsorptionStyle = 1\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n", {{"SUB.dat", kCu100}}},
      {"mol", "AdsorptionStyle = 2\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1 2\n@End\n",
       {{"SUB.dat", std::string(kCu100) + "points\n2\n0.5 0.5 0.5\n0.5 0 0.5\n"}, {"MOL_ad", "Al2\n2\n0 0 0\n2.5 0 0\n"}}},
  };
  int members = 0;
  for (const Case& c : cases) {
    // The 3x3 supercell matches the in-plane size of the ASE slab; status -1 means the reader did
    // not stop.
    const auto o = read_adsorption(dir, input_dat(c.extra + "@SuperCell\n3 0\n0 3\n@End\n"), c.files, true);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    testing_support::CoutCapture cap;
    adsorption::adstructgenerator();
    for (int i = 0; i < 3; ++i) {
      writelammps(i + 1);
      const std::string name = std::string(c.name) + std::to_string(i);
      // The writer uses the same file name for each member, so it is moved away before the next
      // pass, to the name that in.energy reads, such as ours_atom0.lammps.
      std::filesystem::rename("data.lammps", "ours_" + name + ".lammps");
      const struct_type& g = structmodule::t_gstruct[i];
      // The first atom of the adsorbate, Cartesian.
      const base::Vec3 r = base::frac_to_cart_rows(g.pos[36], g.lat_matrix);
      // Index 36 follows the substrate: 4 Cu atoms per cell times 9 cells fill 0 to 35.
      sites << name << ' ' << (c.name[0] == 'm' ? "Al2" : "Al") << ' ' << r[0] << ' ' << r[1] << ' ' << r[2] << '\n';
      ++members;
    }
  }
  // Flushes the last lines before the script reads them.
  sites.close();
  dir.write("oracle.py", kOracle);
  const auto py = testing_support::run_command("PATH=/usr/bin:/bin /usr/bin/python3 oracle.py 2>&1");
  ASSERT_EQ(py.status, 0) << py.out;
  const auto lmp = testing_support::run_command("lmp -in in.energy -log none -echo none 2>&1");
  ASSERT_EQ(lmp.status, 0) << lmp.out;
  std::map<std::string, double> ours, ase;
  std::istringstream in(lmp.out);
  std::string w, src, name;
  double e = 0;
  // Picks the printed "E source name energy" records out of the log; a malformed one ends the
  // loop, and the count check below then fails.
  while (in >> w)
    if (w == "E" && in >> src >> name >> e) (src == "ours" ? ours : ase)[name] = e;
  ASSERT_EQ(static_cast<int>(ours.size()), members) << lmp.out;
  for (const auto& [n, v] : ours) {
    ASSERT_TRUE(ase.count(n)) << n;
    EXPECT_NEAR(v, ase[n], 1e-4) << n;
    EXPECT_LT(v, -100.0) << n;  // a whole slab, no overlap
  }
}
