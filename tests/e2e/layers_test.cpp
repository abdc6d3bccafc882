// The areas of src/ include one another one way only, and nobody includes app/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string kTool = std::string(VELTRIS_SOURCE_DIR) + "/tools/check_layers.py";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST(Layers, TheAreasOfTheProgramPointOneWay) {
  const auto r = run_command("/usr/bin/python3 '" + kTool + "' '" VELTRIS_SOURCE_DIR "/src' 2>&1");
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
  const auto r = run_command("/usr/bin/python3 '" + kTool + "' '" + src.string() + "' --files 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("error: mid includes app/ (mid/c.cpp)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cycle among high low"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cycle among app mid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> high: low/a.h"), std::string::npos) << r.out;

  // Without the app include and the back edge the same tree passes.
  write(src / "mid" / "c.cpp", "#include \"low/a.h\"\n");
  write(src / "high" / "b.h", "#pragma once\n");
  const auto ok = run_command("/usr/bin/python3 '" + kTool + "' '" + src.string() + "' 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
}
