#include "spacegroup/outputstruct.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/quoting.h"
#include "support/tempdir.h"

TEST(OutputStruct, WritesAPoscarThatAseReads) {
  testing_support::TempDir dir;
  // The debug writer runs the converter two folders up, in Tools/; here a
  // stand-in that shows it ran on the POSCAR just written.
  std::filesystem::create_directories(dir.path() / "Tools");
  std::filesystem::create_directories(dir.path() / "run/one");
  dir.write("Tools/v2lammps.py", "import sys\nopen('converted', 'w').write(open(sys.argv[1]).read())\n");
  // The writer is given no path, so the working folder decides where POSCAR lands; run/one sits
  // two levels below the folder holding Tools.
  std::filesystem::current_path(dir.path() / "run/one");
  const base::Mat3 lat{{{4.0, 0, 0}, {0, 4.5, 0}, {0.5, 0, 5.0}}};
  const std::vector<base::Vec3> pos = {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.25, 0.75, 0.125}};
  const std::vector<int> counts = {1, 2};
  outputstruct(2, counts, 3, lat, pos);
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(dir.read("run/one/converted"), dir.read("run/one/POSCAR"));
  const std::string text = dir.read("run/one/POSCAR");
  // The call passes counts but no element names, so Al and O come from the writer itself.
  EXPECT_NE(text.find("\n Al O\n"), std::string::npos);
  EXPECT_NE(text.find("   0.2500000     0.7500000     0.1250000  \n"), std::string::npos) << text;
  // An independent reader agrees on cell and positions.
  const std::string cmd =
      "cd " + testing_support::sh_quote(dir.path() / "run/one") +
      " && /usr/bin/python3 -c \"import ase.io; a = ase.io.read('POSCAR', format='vasp'); "
      "print(a.get_chemical_formula(), round(a.get_volume(), 6), "
      "[round(x, 7) for x in a.get_scaled_positions()[2]])\"";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {0};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  // The 0.5 shear leaves the volume at 4 x 4.5 x 5 = 90; counts 1 and 2 give AlO2.
  EXPECT_EQ(std::string(buf, n), "AlO2 90.0 [0.25, 0.75, 0.125]\n");
}
