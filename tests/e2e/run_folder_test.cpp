// What the program's outputs at fixed names in the run folder do to a file or
// folder of the user's there: the surface search's "<i>.cif" and
// "global_best.cif" refuse the start when they are not the search's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kFrame = "+----------------------------------------------------------+";

std::string surface_input(int scheme) {
  return "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = LAMMPS\nPOP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = " +
         std::to_string(scheme) + "\n@SURFACE_ATOMS\nSi 2\n@END\n";
}

struct UsersThing {
  const char* label;
  const char* name;
  int scheme;
  const char* kind;  // "file", "folder", "link"
  const char* why;   // what the refusal says of it
};

}  // namespace

TEST(RunFolder, SurfaceOutputsAtFixedNamesRefuseTheStartOverAnythingTheSearchDidNotWrite) {
  for (const UsersThing& c : {UsersThing{"user's CIF", "1.cif", 4, "file", "it is no file the search wrote"},
                              UsersThing{"folder", "2.cif", 4, "folder", "it is a directory"},
                              UsersThing{"link", "1.cif", 1, "link", "it is a link"},
                              UsersThing{"inner swarm's box", "global_best.cif", 2, "file",
                                         "it is no file the search wrote"}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("input.dat", surface_input(c.scheme));
    const std::string kind = c.kind;
    if (kind == "file") dir.write(c.name, "data_mine\n_cell_length_a 5.43\n");
    if (kind == "folder") dir.write(std::string(c.name) + "/keep", "mine\n");
    if (kind == "link") {
      dir.write("mine.cif", "data_mine\n");
      fs::create_symlink("mine.cif", dir.path() / c.name);
    }
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'" + std::string(c.name) + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    // Nothing was written: the user's thing is as it was, and no run began.
    if (kind == "file") {
      EXPECT_EQ(dir.read(c.name), "data_mine\n_cell_length_a 5.43\n");
    }
    if (kind == "folder") {
      EXPECT_EQ(dir.read(std::string(c.name) + "/keep"), "mine\n");
    }
    if (kind == "link") {
      EXPECT_TRUE(fs::is_symlink(dir.path() / c.name));
      EXPECT_EQ(dir.read("mine.cif"), "data_mine\n");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "results")) << r.out;
  }
}

TEST(RunFolder, SurfaceOutputsTheSearchWroteOrThatItDoesNotWriteLetTheStartGoOn) {
  // An earlier search's 1.cif, and a global_best.cif where the inner swarm
  // does not run: the start goes on (to its missing substrate here).
  TempDir dir;
  dir.write("input.dat", surface_input(1));
  dir.write("1.cif", "data_surface\n_cell_length_a 5.43\n");
  dir.write("global_best.cif", "data_mine\n");
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.out.find("'1.cif'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("'global_best.cif'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUBSTRATE"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("global_best.cif"), "data_mine\n");
}
