// The toolkit's structure writers: exact layouts, and the files read back by
// ASE, pymatgen and gemmi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/textio.h"
#include "relax/pytools.h"
#include "support/tempdir.h"
#include "surface/xtools_support.h"

using surface_testing::cols;
using surface_testing::python;
using testing_support::TempDir;
using namespace xtools;

namespace {

const Mat3 kBox = cols({5, 0, 0}, {0, 6, 0}, {0, 0, 20});

std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

}  // namespace

TEST(SurfaceWriters, PoscarGroupsBySpeciesWithFlagFile) {
  TempDir dir;
  const std::vector<std::string> ele = {"Ti", "O", "Ti", "O"};
  const std::vector<Vec3> pos = {{0.5, 0.25, -0.125}, {0.1, 0.2, 0.3}, {0, 0, 0}, {12.5, 0.5, 0.5}};
  std::vector<int> posindex(6, 7);
  write_poscar_posindex(kBox, ele, pos, "POSCAR  ", posindex);
  EXPECT_EQ(posindex, (std::vector<int>{1, 3, 0, 2, -1, -1}));
  EXPECT_EQ(dir.read("POSCAR"),
            "O_Ti\n1.00000000\n"
            " 5.00000000      0.00000000      0.00000000\n"
            " 0.00000000      6.00000000      0.00000000\n"
            " 0.00000000      0.00000000      20.00000000\n"
            " 2   2\nSelective dynamics\nDirect\n"
            " 0.10000000      0.20000000      0.30000000\n"
            " 12.50000000     0.50000000      0.50000000\n"
            " 0.50000000      0.25000000     -0.12500000\n"
            " 0.00000000      0.00000000      0.00000000\n");
  const std::vector<Flags3> flags = {{true, true, false}, {false, false, false}, {true, true, true}, {false, true, false}};
  write_select(flags, posindex, "SD-1");
  EXPECT_EQ(dir.read("SD-1"), "F   F   F\nF   T   F\nT   T   F\nT   T   T\n");
  write_poscar(kBox, ele, pos, flags, "P2", posindex);
  EXPECT_NE(dir.read("P2").find("Direct\n 0.10000000      0.20000000      0.30000000    F   F   F\n"), std::string::npos);
  write_simple_poscar(kBox, ele, pos, "P3");
  EXPECT_NE(dir.read("P3").find(" 2   2\nDirect\n 0.1"), std::string::npos);
  std::vector<int> counted;
  count_posindex(ele, counted);
  EXPECT_EQ(counted, (std::vector<int>{1, 3, 0, 2}));
}

TEST(SurfaceWriters, CountsOfAThousandKeepAllDigits) {
  TempDir dir;
  std::vector<std::string> ele(1000, "Si");
  ele.push_back("O");
  std::vector<Vec3> pos(ele.size(), Vec3{0.5, 0.5, 0.5});
  std::vector<int> posindex;
  write_poscar_posindex(kBox, ele, pos, "POSCAR", posindex);
  EXPECT_NE(dir.read("POSCAR").find("\n 1   1000\n"), std::string::npos);
  EXPECT_EQ(textio::trim_right(int_format({1000, 2, 5}, 4)), " 1000 2   5");
}

TEST(SurfaceWriters, CifWithRelaxFlagsAndGenLayouts) {
  TempDir dir;
  const Mat3 cubic = cols({5.43, 0, 0}, {0, 5.43, 0}, {0, 0, 5.43});
  write_cif_select("  Surf ", cubic, {"Si", "O", "Si"}, {{0.5, 0.25, 0.1}, {-1e-9, 0, 1}, {0, 0, 0}},
                   {true, false, true}, "sub.cif");
  EXPECT_EQ(dir.read("sub.cif"),
            "data_Surf\n"
            "_amcsd_formula_title          \"O1Si2\"\n"
            "_symmetry_Int_Tables_number   1\n"
            "_cell_length_a                5.430000\n"
            "_cell_length_b                5.430000\n"
            "_cell_length_c                5.430000\n"
            "_cell_angle_alpha             90.000000\n"
            "_cell_angle_beta              90.000000\n"
            "_cell_angle_gamma             90.000000\n"
            "\nloop_\n_space_group_symop_operation_xyz\nx,y,z\nloop_\n_atom_site_label\n"
            "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_selective\n"
            "Si       0.50000000  0.25000000  0.10000000   T\n"
            "O       -0.00000000  0.00000000  1.00000000   F\n"
            "Si       0.00000000  0.00000000  0.00000000   T\n");
  std::vector<int> posindex(5, 9);
  write_dftb_gen(cols({10, 0, 0}, {0, 12, 0}, {0, 0, 30}), {"Si", "O", "Si", "O"},
                 {{0.1, 0.2, 0.3}, {0.5, 0.25, -0.75}, {0, 0, 0}, {0.5, 0.5, 0.5}}, {}, "dftb.gen", posindex);
  EXPECT_EQ(posindex, (std::vector<int>{1, 3, 0, 2, -1}));
  EXPECT_EQ(dir.read("dftb.gen"),
            "4 F\nO Si\n"
            "1       1        0.50000000      0.25000000     -0.75000000\n"
            "2       1        0.50000000      0.50000000      0.50000000\n"
            "3       2        0.10000000      0.20000000      0.30000000\n"
            "4       2        0.00000000      0.00000000      0.00000000\n"
            " 0.00000000      0.00000000      0.00000000\n"
            " 10.00000000     0.00000000      0.00000000\n"
            " 0.00000000      12.00000000     0.00000000\n"
            " 0.00000000      0.00000000      30.00000000\n");
  write_simple_dftbgen(cols({10, 0, 0}, {0, 12, 0}, {0, 0, 30}), {"Si", "O", "Si", "O"},
                       {{0.1, 0.2, 0.3}, {0.5, 0.25, -0.75}, {0, 0, 0}, {0.5, 0.5, 0.5}}, "simple.gen");
  EXPECT_EQ(dir.read("simple.gen"), dir.read("dftb.gen"));
  write_cif_p1_mat("t", cols({4, 0, 0}, {0, 4, 0}, {0, 0, 4}), {"Si", "O", "Si", "O"},
                   {{0, 0.5, -0.5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "p1.cif");
  const std::string p1 = dir.read("p1.cif");
  EXPECT_NE(p1.find("_amcsd_formula_title          \"O2Si2\"\n"), std::string::npos);
  EXPECT_NE(p1.find("_atom_site_fract_z\nSi1     Si       0.00000000  0.50000000 -0.50000000\n"
                    "O1      O        0.00000000  0.00000000  0.00000000\n"
                    "Si2     Si"),
            std::string::npos);
  write_cif_p1("none", {4, 4, 4, 1.5707963267948966, 1.5707963267948966, 1.5707963267948966}, {}, {}, "empty.cif");
  EXPECT_NE(dir.read("empty.cif").find("\"\"\n"), std::string::npos);
  EXPECT_EQ(dir.read("empty.cif").substr(dir.read("empty.cif").size() - 19), "_atom_site_fract_z\n");
}

// One table of structures, every writer's file read back by other programs.
TEST(SurfaceWriters, FilesReadBackByAsePymatgenAndGemmi) {
  struct Case {
    const char* name;
    Mat3 lat;
    std::vector<std::string> ele;
    std::vector<Vec3> pos;
  };
  const double h = std::sqrt(3.0) / 2.0;
  const std::vector<Case> cases = {
      {"one species", kBox, {"Si", "Si", "Si"}, {{0.1, 0.2, 0.3}, {0.6, 0.7, 0.4}, {0.3, 0.9, 0.5}}},
      {"mixed", kBox, {"Ti", "O", "O", "Ti", "O"}, {{0, 0, 0.1}, {0.5, 0.5, 0.2}, {0.3, 0.3, 0.3}, {0.5, 0, 0.4}, {0, 0.5, 0.5}}},
      {"negative", kBox, {"O", "Ti"}, {{-0.25, 0.5, 0.125}, {0.25, -0.5, -0.125}}},
      {"hexagonal", cols({3.1, 0, 0}, {-1.55, 3.1 * h, 0}, {0, 0, 15}), {"Ti", "O", "O"}, {{0, 0, 0.2}, {1.0 / 3, 2.0 / 3, 0.3}, {2.0 / 3, 1.0 / 3, 0.4}}},
  };
  TempDir dir;
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    const std::string d = "case" + std::to_string(ci);
    std::filesystem::create_directories(d);
    std::filesystem::current_path(d);
    std::vector<int> posindex;
    write_poscar_posindex(c.lat, c.ele, c.pos, "POSCAR", posindex);
    std::vector<Flags3> flags(c.ele.size());
    std::vector<bool> relaxed(c.ele.size());
    for (size_t k = 0; k < c.ele.size(); ++k) {
      flags[k] = {k % 2 == 0, true, k % 3 == 0};
      relaxed[k] = k % 2 == 1;
    }
    write_select(flags, posindex, "SD-1");
    write_cif_select("surface", c.lat, c.ele, c.pos, relaxed, "sel.cif");
    write_cif_p1_mat("p1", c.lat, c.ele, c.pos, "p1.cif");
    std::vector<int> genindex;
    write_dftb_gen(c.lat, c.ele, c.pos, flags, "dftb.gen", genindex);
    std::string expect = "lat = np.array([";
    for (int i = 0; i < 3; ++i) {
      expect += '[';
      expect += num(c.lat[0][i]) + "," + num(c.lat[1][i]) + "," + num(c.lat[2][i]);
      expect += "],";
    }
    expect += "])\nele = [";
    for (const auto& e : c.ele) expect += "'" + e + "',";
    expect += "]\npos = np.array([";
    for (const auto& p : c.pos) {
      expect += '[';
      expect += num(p[0]) + "," + num(p[1]) + "," + num(p[2]);
      expect += "],";
    }
    expect += "])\nposindex = [";
    for (int p : posindex) expect += std::to_string(p) + ",";
    expect += "]\nflags = [";
    for (const auto& f : flags) expect += std::string("[") + (f[0] ? "1" : "0") + "," + (f[1] ? "1" : "0") + "," + (f[2] ? "1" : "0") + "],";
    expect += "]\nrelaxed = [";
    for (bool r : relaxed) expect += r ? "1," : "0,";
    expect += "]\n";
    std::ofstream("case.py") << "import numpy as np\nname = '" << c.name << "'\n" << expect;
    std::filesystem::current_path(dir.path());
  }
  // surface_run.py as the program writes it: its source holds the shared
  // writer only as a line that the build fills in.
  writepytools();
  const auto r = python(R"(import numpy as np, shutil, ase.io, ase.geometry, ase.data, gemmi, warnings, os, sys
warnings.filterwarnings('ignore')
from ase.constraints import FixScaled, FixAtoms
from pymatgen.core import Structure
sys.path.insert(0, os.getcwd())
import surface_run
)" R"(
import os
def same_frac(a, b):
    d = np.array(a) - np.array(b)
    assert np.allclose(d - np.round(d), 0, atol=2e-6), (a, b)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
  os.chdir(d)
  exec(open('case.py').read())
  # POSCAR with SD-1 merged as the relaxation script does
  shutil.copy('POSCAR', 'CONTCAR'); surface_run.merge(1)
  at = ase.io.read('POSCAR', format='vasp')
  assert np.allclose(at.cell.array, lat, atol=1e-6)
  fixed = np.zeros((len(at), 3), bool)
  for c in at.constraints:
      if isinstance(c, FixScaled): fixed[getattr(c, 'index', getattr(c, 'a', None))] = c.mask
      if isinstance(c, FixAtoms): fixed[c.index] = True
  for line, k in enumerate(posindex):
      assert at[line].symbol == ele[k]
      same_frac(at.get_scaled_positions(wrap=False)[line], pos[k])
      assert list(~fixed[line]) == [bool(x) for x in flags[k]], (line, k)
  # CIF with the relax-flag column, by gemmi and ASE
  doc = gemmi.cif.read('sel.cif'); b = doc.sole_block()
  assert list(b.find_loop('_selective')) == ['T' if r else 'F' for r in relaxed]
  assert [s for s in b.find_loop('_atom_site_label')] == ele
  st = gemmi.read_small_structure('sel.cif')
  at = ase.io.read('sel.cif')
  assert np.allclose(at.cell.cellpar(), ase.geometry.cell_to_cellpar(lat), atol=1e-4)
  for k in range(len(ele)): same_frac(at.get_scaled_positions(wrap=False)[k], pos[k])
  # P1 CIF by pymatgen and gemmi
  s = Structure.from_file('p1.cif')
  assert len(s) == len(ele)
  for x in s:  # pymatgen may list the sites in another order
      d = [np.abs((x.frac_coords - pos[k]) - np.round(x.frac_coords - pos[k])).max() for k in range(len(ele))]
      k = int(np.argmin(d)); assert d[k] < 2e-6 and x.specie.symbol == ele[k], (x, k)
  g = gemmi.read_small_structure('p1.cif')
  assert [x.element.name for x in g.sites] == ele
  for k in range(len(ele)): same_frac(g.sites[k].fract.tolist(), pos[k])
  assert abs(g.cell.a - np.linalg.norm(lat[0])) < 1e-5
  # gen file
  at = ase.io.read('dftb.gen', format='gen')
  assert np.allclose(at.cell.array, lat, atol=1e-6)
  order = sorted(range(len(ele)), key=lambda k: (ase.data.atomic_numbers[ele[k]], k))
  for line, k in enumerate(order):
      assert at[line].symbol == ele[k]
      same_frac(at.get_scaled_positions(wrap=False)[line], pos[k])
  os.chdir('..')
  print(name, 'ok')
)");
  EXPECT_EQ(r.out, "one species ok\nmixed ok\nnegative ok\nhexagonal ok\n");
}
