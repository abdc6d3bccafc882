// Converters between the surface side's P1 CIF and the files of the external
// codes: ASE writes the sources and reads the results back.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/textio.h"
#include "support/tempdir.h"
#include "surface/xtools_support.h"

using surface_testing::cols;
using surface_testing::python;
using testing_support::TempDir;
using namespace xtools;

// One four-atom structure makes a round trip: ASE writes it in four layouts, the converters turn
// each into a P1 CIF, one of those CIFs goes out again to two POSCARs and a gen file, and a second
// ASE script compares the results with ref.traj. The steps hand data on through relative file
// names, so their order matters.
TEST(SurfaceConverters, AseFilesThroughCifAndBack) {
  TempDir dir;
  // A skewed cell with negative coordinates, written by ASE in four layouts.
  auto r = python(R"(import numpy as np, ase, ase.io
at = ase.Atoms('TiO2Ti', cell=ase.geometry.cellpar_to_cell([4.1, 5.2, 6.3, 80, 95, 110]),
               scaled_positions=[[0.1, 0.2, 0.3], [-0.25, 0.5, 0.7], [0.6, -0.1, 0.45], [0.9, 0.8, 0.05]], pbc=True)
ase.io.write('src.vasp', at, format='vasp', direct=True)
ase.io.write('src4.vasp', at, format='vasp', direct=True, vasp5=False)
# a gen file in fractional coordinates (this ASE writes only Cartesian ones)
spe = ['Ti', 'O']
with open('src.gen', 'w') as f:
    f.write('%d F\nTi O\n' % len(at))
    for k, (a, p) in enumerate(zip(at, at.get_scaled_positions(wrap=False))):
        f.write('%d %d %.12f %.12f %.12f\n' % (k + 1, spe.index(a.symbol) + 1, *p))
    f.write('0 0 0\n')
    for v in at.cell.array: f.write('%.12f %.12f %.12f\n' % tuple(v))
ase.io.write('src.xyz', at, format='xyz', comment='my slab 1')
ase.io.write('ref.traj', at)
print('written')
)");
  // The script prints this word last, so an exception in it shows up here. The test stops at once
  // because the conversions below need its files.
  ASSERT_EQ(r.out, "written\n");
  // Starts at a value no check here expects, so the first converter has to set it.
  int st = -9;
  vasp52cif("src.vasp", "vasp5.cif", st);
  EXPECT_EQ(st, 0);
  // Without a species line the caller must give one atomic number per block. The atoms run Ti, O,
  // O, Ti, which makes blocks of 1, 2 and 1 atoms, so titanium appears twice in the list.
  vasp2cif("src4.vasp", "vasp4.cif", {22, 8, 22}, st);  // ASE's own species blocks: Ti, O, Ti
  EXPECT_EQ(st, 0);
  dftb2cif("src.gen", "gen.cif", st);
  EXPECT_EQ(st, 0);
  // the XYZ positions are taken in the standard orientation of the given cell
  Mat3 lat{};
  // The same lengths and angles as the ASE cell, in radians as lat2mat takes them. The plain XYZ
  // layout holds no cell, so it has to be passed in.
  std::array<double, 6> par = {4.1, 5.2, 6.3, 80 * M_PI / 180, 95 * M_PI / 180, 110 * M_PI / 180};
  lat2mat(par, lat, 1);
  xyz2cif("src.xyz", "xyz.cif", lat, st);
  EXPECT_EQ(st, 0);
  // The XYZ comment line names the data block, with its blanks turned into underscores.
  EXPECT_NE(dir.read("xyz.cif").find("data_my_slab_1\n"), std::string::npos);
  cif2vasp_cry("vasp5.cif", "back.vasp");
  cif2vasp("vasp5.cif", "back_sd.vasp");
  cif2dftb("vasp5.cif", "back.gen");
  // Cells are compared by lengths and angles, so their orientation is free. Atoms may come in
  // another order or another periodic image: rounding the difference off makes -0.25 and 0.75 the
  // same coordinate. The helper poscar takes as many words from the end of the title as there are
  // counts on the sixth line, and puts them in as the species line.
  r = python(R"(import numpy as np, ase.io, warnings
warnings.filterwarnings('ignore')
ref = ase.io.read('ref.traj')
def same(at, name):
    assert np.allclose(at.cell.cellpar(), ref.cell.cellpar(), atol=1e-4), name
    for a in at:  # every atom of the result is an atom of the reference, minimum image
        d = ref.get_scaled_positions(wrap=False) - at.get_scaled_positions(wrap=False)[a.index]
        d -= np.round(d)
        k = int(np.argmin(np.abs(d).max(axis=1)))
        assert np.abs(d[k]).max() < 1e-6 and ref[k].symbol == a.symbol, (name, a)
    assert sorted(at.get_chemical_symbols()) == sorted(ref.get_chemical_symbols()), name
for f in ['vasp5.cif', 'vasp4.cif', 'gen.cif', 'xyz.cif']:
    same(ase.io.read(f), f)
def poscar(name):
    # the species stand only at the end of the title: hand them to ASE as a species line
    lines = open(name).readlines()
    n = len(lines[5].split())
    with open(name + '5', 'w') as f:
        f.writelines(lines[:5] + [' '.join(lines[0].strip().split('_')[-n:]) + '\n'] + lines[5:])
    return ase.io.read(name + '5', format='vasp')
same(poscar('back.vasp'), 'back.vasp')
sd = poscar('back_sd.vasp')
same(sd, 'back_sd.vasp'); assert len(sd.constraints) > 0
same(ase.io.read('back.gen', format='gen'), 'back.gen')
print('ok')
)");
  EXPECT_EQ(r.out, "ok\n");
}

// Failing input comes first, with a status for each kind, then the exact text of good conversions,
// and last the CIF readers that report only by a printed line.
TEST(SurfaceConverters, StatusesAndExactLines) {
  TempDir dir;
  int st = -9;
  // Pairs converters of one signature with their status for an absent file. Those that take a cell
  // or atomic numbers as well are called separately below.
  struct Missing {
    void (*f)(const std::string&, const std::string&, int&);
    int status;
  };
  for (const Missing& m : {Missing{vasp52cif, 1}, Missing{dftb2cif, 1}, Missing{gulp2cif, 1}}) {
    m.f("absent", "out.cif", st);
    EXPECT_EQ(st, m.status);
  }
  xyz2cif("absent", "out.cif", cols({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), st);
  EXPECT_EQ(st, -1);
  siesta2cif("absent", "out.cif", {14}, st);
  EXPECT_EQ(st, 1);
  // The file is complete apart from the lower-case "si" in its species line, which gives status 3.
  dir.write("lower.vasp", "t\n1.0\n1 0 0\n0 1 0\n0 0 1\nsi O\n1 1\nDirect\n0 0 0\n0.5 0.5 0.5\n");
  vasp52cif("lower.vasp", "out.cif", st);
  EXPECT_EQ(st, 3);
  // The cell stands on the ninth line, after eight lines of other text. Here it has two numbers
  // instead of six.
  dir.write("short.gulp", "a\nb\nc\nd\ne\nf\ng\nh\n5.0 5.0\n");
  gulp2cif("short.gulp", "out.cif", st);
  EXPECT_EQ(st, 4);
  // The count and first atom are good; the second atom has a letter in place of its y coordinate.
  dir.write("bad.xyz", "2\ncomment\nSi 0 0 0\nSi 1 x 1\n");
  xyz2cif("bad.xyz", "out.cif", cols({5, 0, 0}, {0, 5, 0}, {0, 0, 5}), st);
  EXPECT_EQ(st, 3);
  // The failing calls above share this output name, so one check covers them. The conversions
  // below write under other names.
  EXPECT_FALSE(std::filesystem::exists("out.cif")) << "no failed conversion writes a file";

  // GULP: hexagonal cell in degrees, atom lines with a shell type and extra columns
  dir.write("gulp.res", "l1\nl2\nl3\nl4\nl5\nl6\nl7\ncell\n5.0 5.0 8.0 90 90 120\nfractional\n"
                        "Si core 0.0 0.0 0.5 0.0 1.0 0.0\nO core 0.5 0.25 0.125\nend\n");
  gulp2cif("gulp.res", "gulp.cif", st);
  EXPECT_EQ(st, 0);
  const std::string g = dir.read("gulp.cif");
  EXPECT_NE(g.find("_cell_angle_gamma             120.000000\n"), std::string::npos);
  EXPECT_NE(g.find("Si1     Si       0.00000000  0.00000000  0.50000000\n"), std::string::npos);
  // SIESTA: symbols from the caller's numbers by species index
  dir.write("siesta.struct", "4 0 0\n0 4 0\n0 0 4\n2\n1 99 0.0 0.0 0.0\n2 99 0.5 0.5 0.5\n");
  // The first column is an index into the caller's list, counted from one: 1 picks 8, oxygen, and
  // 2 picks 14, silicon. The 99 in the second column does not affect the symbols.
  siesta2cif("siesta.struct", "siesta.cif", {8, 14}, st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(dir.read("siesta.cif").find("O1      O        0.00000000  0.00000000  0.00000000\n"
                                        "Si1     Si       0.50000000"),
            std::string::npos);

  // CIF to POSCAR and gen: coordinate texts carried over (uncertainties dropped)
  dir.write("in.cif", "data_slab\n_cell_length_a 5.0\n_cell_length_b\n 6.0\n_cell_length_c 7.0(2)\n"
                      "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
                      "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                      "_atom_site_fract_z\nSi1 Si 0.1 0.2 0.3\nSi2 Si 0.4 0.5 0.6\nO1 O 0.25000000 0.5(3) 0.0\n\n");
  // The species come out as O before Si although the file lists Si first, and the atoms are
  // regrouped to match the counts 1 and 2. The length b is read from the line after its tag, and
  // 7.0(2) counts as 7.
  cif2vasp_cry("in.cif", "POSCAR");
  EXPECT_EQ(dir.read("POSCAR"),
            "data_slab_O_Si\n1.00000\n   5.000000   0.000000   0.000000\n   0.000000   6.000000   0.000000\n"
            "   0.000000   0.000000   7.000000\n           1           2\nDirect\n"
            "      0.25000000             0.5             0.0\n             0.1             0.2             0.3\n"
            "             0.4             0.5             0.6\n");
  cif2vasp("in.cif", "POSCAR_SD");
  EXPECT_NE(dir.read("POSCAR_SD").find("Selective dynamics\nDirect\n      0.25000000             0.5             0.0   F   F   F\n"),
            std::string::npos);
  cif2dftb("in.cif", "in.gen");
  // Each atom line holds a running number, then the position of its species in the second line: 1
  // for O, 2 for Si.
  EXPECT_EQ(dir.read("in.gen"), "3   F\nO   Si\n1   1   0.25000000   0.5   0.0\n2   2   0.1   0.2   0.3\n3   2   0.4   0.5   0.6\n"
                                "0.0000   0.00000    0.0000\n   5.000000   0.000000   0.000000\n"
                                "   0.000000   6.000000   0.000000\n   0.000000   0.000000   7.000000\n");
  // without a type-symbol column each label is a species of its own (unknown names first)
  dir.write("labels.cif", "data_x\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n_cell_angle_alpha 90\n"
                          "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
                          "_atom_site_fract_y\n_atom_site_fract_z\nSi1 0 0 0\nO 0.5 0.5 0.5\nSi2 0.1 0.1 0.1\n");
  cif2vasp_cry("labels.cif", "P_labels");
  // Eighteen characters are the title, its newline and the first digit of the scale line.
  EXPECT_EQ(dir.read("P_labels").substr(0, 18), "data_x_Si1_Si2_O\n1");
  // a missing cell tag or fract column: one line naming it, nothing written
  dir.write("nocell.cif", "data_x\n_cell_length_a 5\n_cell_length_b 5\n_cell_angle_alpha 90\n_cell_angle_beta 90\n"
                          "_cell_angle_gamma 90\nloop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
                          "_atom_site_fract_z\nSi 0 0 0\n");
  dir.write("nofract.cif", "data_x\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n_cell_angle_alpha 90\n"
                           "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
                           "_atom_site_fract_y\nSi 0 0\n");
  // These converters return no status, so the printed text and the absence of an output file are
  // what the test can check. The absent CIF adds no line to the text.
  testing::internal::CaptureStdout();
  cif2vasp_cry("nocell.cif", "P_nocell");
  cif2dftb("nofract.cif", "nofract.gen");
  cif2dftb("absent.cif", "absent.gen");
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, " nocell.cif: no _cell_length_c line; nothing written\n"
                  " nofract.cif: no _atom_site_fract_z column; nothing written\n");
  for (const char* f : {"P_nocell", "nofract.gen", "absent.gen"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}
