// The areas of src/ include one another one way only, and nobody includes app/;
// the objects of the built library use one another one way only too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string kTool = std::string(VELTRIS_SOURCE_DIR) + "/tools/check_layers.py";
const std::string kLinkTool = std::string(VELTRIS_SOURCE_DIR) + "/tools/check_links.py";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Compiles a source into an object at the same place under objects/.
void compile(const fs::path& root, const std::string& name, const std::string& text) {
  write(root / "sources" / (name + ".cpp"), text);
  const fs::path obj = root / "objects" / (name + ".o");
  fs::create_directories(obj.parent_path());
  const auto r = testing_support::run_command("PATH=/usr/bin:/bin c++ -std=c++20 -O0 -c " +
                                              sh_quote(root / "sources" / (name + ".cpp")) + " -o " +
                                              sh_quote(obj) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
}

}  // namespace

TEST(Layers, TheAreasOfTheProgramPointOneWay) {
  const auto r = run_command("/usr/bin/python3 " + sh_quote(kTool) + " " + sh_quote(VELTRIS_SOURCE_DIR "/src") + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("areas point one way"), std::string::npos) << r.out;
}

TEST(Layers, ACycleAndAnIncludeOfAppAreRefused) {
  TempDir d;
  const fs::path src = d.path() / "src";
  write(src / "low" / "a.h", "#pragma once\n#include \"high/b.h\"\n");
  write(src / "high" / "b.h", "#pragma once\n#include \"low/a.h\"\n#include <vector>\n");
  write(src / "mid" / "c.cpp", "#include \"app/main.h\"\n#include \"low/a.h\"\n");
  write(src / "app" / "main.h", "#pragma once\n#include \"mid/none.h\"\n");
  const auto r = run_command("/usr/bin/python3 " + sh_quote(kTool) + " " + sh_quote(src) + " --files 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("error: mid includes app/ (mid/c.cpp)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cycle among high low"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cycle among app mid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> high: low/a.h"), std::string::npos) << r.out;

  // Without the app include and the back edge the same tree passes.
  write(src / "mid" / "c.cpp", "#include \"low/a.h\"\n");
  write(src / "high" / "b.h", "#pragma once\n");
  const auto ok = run_command("/usr/bin/python3 " + sh_quote(kTool) + " " + sh_quote(src) + " 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
}

// The library this test binary was linked with: its objects sit in the build
// tree beside the binary, whichever tree (Release or sanitizer) that is.
TEST(Layers, TheLinkedAreasOfTheLibraryPointOneWay) {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
  const auto r = run_command("PATH=/usr/bin:/bin /usr/bin/python3 " + sh_quote(kLinkTool) + " " + sh_quote(build) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("areas point one way"), std::string::npos) << r.out;
  // The relaxation is handed the split and property runs; it calls neither area.
  const size_t relax = r.out.find("\nrelax: ");
  ASSERT_NE(relax, std::string::npos) << r.out;
  const std::string uses = r.out.substr(relax + 1, r.out.find('\n', relax + 1) - relax - 1);
  EXPECT_EQ(uses.find("split"), std::string::npos) << uses;
  EXPECT_EQ(uses.find("property"), std::string::npos) << uses;
}

// A call that closes a cycle and a call into app/ are refused, each named by
// its symbol; weak definitions (inline functions, template instances) that
// several objects carry make no edge.
TEST(Layers, ALinkCycleAndACallIntoAppAreRefused) {
  TempDir d;
  const fs::path root = d.path();
  const std::string twice = "template <class T> T twice(T x)";
  compile(root, "base/low", "void app_entry();\nint base_value() { app_entry(); return 1; }\n");
  compile(root, "app/main", "void app_entry() {}\n");
  compile(root, "relax/run", "int base_value();\nvoid write_member(int);\nvoid run() { write_member(base_value()); }\n");
  compile(root, "split/split", "void run();\nvoid write_member(int) {}\nvoid collect() { run(); }\n");
  compile(root, "evolve/inl", twice + " { return x + x; }\ntemplate int twice<int>(int);\n"
                              "inline int shared() { return 7; }\nint evolve_value() { return shared(); }\n");
  compile(root, "population/pop", twice + ";\nextern template int twice<int>(int);\n"
                                  "inline int shared() { return 7; }\nint pop_value() { return twice(2) + shared(); }\n");
  const std::string cmd = "PATH=/usr/bin:/bin /usr/bin/python3 " + sh_quote(kLinkTool) + " " + sh_quote(root / "objects") + " 2>&1";
  const auto r = run_command(cmd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("error: base uses app/ (app_entry())"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("back edge: base -> app: app_entry()"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cycle among relax split\n"
                       "    relax -> split: write_member(int)\n"
                       "    split -> relax: run()\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nevolve: -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\npopulation: -\n"), std::string::npos) << r.out;

  // Without the call into app/ and the call back into split the same tree passes.
  compile(root, "base/low", "int base_value() { return 1; }\n");
  compile(root, "relax/run", "int base_value();\nvoid run() { base_value(); }\n");
  const auto ok = run_command(cmd);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("relax: base\n"), std::string::npos) << ok.out;

  // No objects at all is no pass.
  fs::remove_all(root / "objects");
  fs::create_directories(root / "objects");
  EXPECT_EQ(run_command(cmd).status, 1);
}
