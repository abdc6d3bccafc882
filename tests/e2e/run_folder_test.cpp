// What the program's outputs at fixed names in the run folder do to a file or
// folder of the user's there: the surface search's "<i>.cif" and
// "global_best.cif", and the substrate builder's files with SUBSTRATE = AUTO,
// refuse the start when they are not the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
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

namespace {

// A substrate-only start with SUBSTRATE = AUTO: the builder cuts Si(001) and
// writes its four files, nothing else.
std::string builder_input(const char* miller) {
  return surface_input(4) + "SUBSTRATE = AUTO\nGEN_SUBSTRATE = T\nSPACE_GROUP = 227\n"
                            "LATTICE_PARAMETERS = 5.431 5.431 5.431 90 90 90\n@IRREDUCIBLE_ATOMS\nSi 0 0 0\n@END\n"
                            "MILLER_INDEX = " + std::string(miller) +
         "\n@MATRIX_NOTATION\n2 0\n0 1\n@END\nSLAB_NUM_LAYERS = 4\nNUM_RELAXED_LAYERS = 2\nSLAB_VACUUM_THICK = 12\n";
}

}  // namespace

TEST(RunFolder, SubstrateBuilderOutputsRefuseTheStartOverAnythingTheBuilderDidNotWrite) {
  const std::string builder = "it is no file the builder wrote";
  for (const UsersThing& c : {UsersThing{"user's uv.dat", "uv.dat", 4, "file", builder.c_str()},
                              UsersThing{"link to a file outside", "bulk-p1.cif", 4, "link", "it is a link"},
                              UsersThing{"user's settings", "wb-surfgin.dat", 4, "file", builder.c_str()},
                              UsersThing{"folder at the substrate's name", "AUTO", 4, "folder", "it is a directory"}}) {
    SCOPED_TRACE(c.label);
    TempDir outside;
    outside.write("mine.cif", "data_mine\n");
    TempDir dir;
    dir.write("input.dat", builder_input("0 0 1"));
    const std::string kind = c.kind;
    // numbers, but not as the builder prints them
    if (kind == "file") dir.write(c.name, "-0.5 0.5 0.0\n-0.5 -0.5 0.0\n");
    if (kind == "folder") dir.write(std::string(c.name) + "/keep", "mine\n");
    if (kind == "link") fs::create_symlink(outside.path() / "mine.cif", dir.path() / c.name);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writes '" + std::string(c.name) + "' in the working directory, but " + c.why),
              std::string::npos)
        << r.out;
    if (kind == "file") {
      EXPECT_EQ(dir.read(c.name), "-0.5 0.5 0.0\n-0.5 -0.5 0.0\n");
    }
    if (kind == "folder") {
      EXPECT_EQ(dir.read(std::string(c.name) + "/keep"), "mine\n");
    }
    if (kind == "link") {
      EXPECT_TRUE(fs::is_symlink(dir.path() / c.name));
      EXPECT_EQ(outside.read("mine.cif"), "data_mine\n");
    }
    // Nothing was built: none of the builder's other files is there.
    for (const char* f : {"AUTO", "bulk-p1.cif", "uv.dat", "wb-surfgin.dat"}) {
      if (std::string(f) != c.name) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / f))) << f;
      }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "results")) << r.out;
  }
}

TEST(RunFolder, SubstrateBuilderOutputsOfAnEarlierBuildAreReplaced) {
  // A build of Si(001), then, its substrate file moved away, one of Si(111):
  // the second build writes over the first's three files.
  TempDir dir;
  dir.write("input.dat", builder_input("0 0 1"));
  const auto first = run_veltris(dir.path());
  ASSERT_EQ(first.status, 0) << first.out;
  std::map<std::string, std::string> before;
  for (const char* f : {"bulk-p1.cif", "uv.dat", "wb-surfgin.dat"}) before[f] = dir.read(f);
  fs::rename(dir.path() / "AUTO", dir.path() / "AUTO-001");
  dir.write("input.dat", builder_input("1 1 1"));
  const auto second = run_veltris(dir.path());
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find(" generating SUBSRTATE done"), std::string::npos) << second.out;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "AUTO"));
  EXPECT_NE(dir.read("uv.dat"), before["uv.dat"]);
  EXPECT_NE(dir.read("wb-surfgin.dat"), before["wb-surfgin.dat"]);
  EXPECT_EQ(dir.read("bulk-p1.cif"), before["bulk-p1.cif"]);  // the same bulk crystal
}

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

// The substrate an earlier build left at AUTO stands for the keys it was
// built with: with the same keys it is read again; with other layers or
// another supercell it is built again, a NOTE naming the keys that changed,
// into what a first build with those keys writes; a pick-up with them is
// refused, as it goes on on the search's substrate; and a substrate of the
// user's at AUTO is read as theirs whatever the keys say.
TEST(RunFolder, AnEarlierBuildMadeWithOtherKeysIsBuiltAgainNamingThem) {
  const std::string built = builder_input("0 0 1");
  struct Case {
    const char* label;
    std::string input;
    const char* note;  // what the NOTE names; null: AUTO is read as it stands
    int status = 0;
  };
  const std::string three_layers = replaced(built, "SLAB_NUM_LAYERS = 4", "SLAB_NUM_LAYERS = 3");
  TempDir earlier;
  earlier.write("input.dat", built);
  ASSERT_EQ(run_veltris(earlier.path()).status, 0);
  const std::string first = earlier.read("AUTO");
  // A run folder holding the earlier build.
  const auto holding_it = [&earlier](const TempDir& dir) {
    fs::copy(earlier.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  };
  for (const Case& c : {Case{"the same keys", built, nullptr},
                        Case{"the same keys under another SYSTEM_NAME",
                             replaced(built, "SYSTEM_NAME = Si001", "SYSTEM_NAME = other"), nullptr},
                        Case{"fewer layers", three_layers, "SLAB_NUM_LAYERS 4, now 3"},
                        Case{"another supercell", replaced(built, "2 0\n0 1\n", "1 0\n0 2\n"), "@MATRIX_NOTATION"},
                        Case{"a pick-up with fewer layers", three_layers + "PICKUP = T\n",
                             "ERROR: the search goes on (PICKUP = T) on its substrate 'AUTO', which the builder made "
                             "with other keys than input.dat's (SLAB_NUM_LAYERS 4, now 3)",
                             1}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    holding_it(dir);
    dir.write("input.dat", c.input);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.note || c.status != 0) {
      EXPECT_EQ(r.out.find("NOTE: the substrate"), std::string::npos) << r.out;
      EXPECT_EQ(dir.read("AUTO"), first);
      if (c.note) {
        EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
      }
      continue;
    }
    EXPECT_NE(r.out.find(" NOTE: the substrate 'AUTO' was built with other builder keys than input.dat's (" +
                         std::string(c.note) + "): it is built again"),
              std::string::npos)
        << r.out;
    TempDir fresh;
    fresh.write("input.dat", c.input);
    ASSERT_EQ(run_veltris(fresh.path()).status, 0);
    EXPECT_NE(dir.read("AUTO"), first);
    EXPECT_EQ(dir.read("AUTO"), fresh.read("AUTO"));
    EXPECT_EQ(dir.read("wb-surfgin.dat"), fresh.read("wb-surfgin.dat"));
  }
  // The user's own substrate at AUTO, beside the earlier build's echo.
  TempDir dir;
  holding_it(dir);
  const std::string users = "Si\n1.0\n7.68 0 0\n0 3.84 0\n0 0 25\nSi\n2\nSelective dynamics\nDirect\n"
                            "0 0 0.4 F F F\n0.5 0.5 0.45 T T T\n";
  dir.write("AUTO", users);
  dir.write("input.dat", three_layers);
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTE: the substrate"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("AUTO"), users);
}

// A surface start that is refused over a `results` that is no folder, or over
// an AUTO substrate that does not read, is refused before anything is
// written: neither the builder's files nor the helper scripts are there after
// it, and the run folder is as it was.
TEST(RunFolder, SurfaceStartRefusedOverResultsOrAnUnreadableSubstrateWritesNothing) {
  const struct {
    const char* label;
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {{"a results file", "results", "mine\n", "is a file, where the program keeps its results folder (results/)"},
               {"an AUTO that is no substrate", "AUTO", "hello\n", "ERROR: substrate file AUTO does not read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string input = builder_input("0 0 1");
    input.replace(input.find("GEN_SUBSTRATE = T"), 17, "GEN_SUBSTRATE = F");
    dir.write("input.dat", input);
    dir.write(c.name, c.text);
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename().string());
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename().string());
    EXPECT_EQ(after, before) << r.out;
    EXPECT_EQ(dir.read(c.name), c.text);
  }
}
