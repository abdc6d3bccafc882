// The self-contained diffraction search loop, run in-process with real LAMMPS.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/veltris.h"
#include "base/runlog.h"
#include "input/inputmodule.h"
#include "property/property_support.h"
#include "property/xrd.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

TEST(XrdMain, RunsTheWholeSearchLoopOnlyWithLxrd) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  testing_support::TempDir dir;
  // Without LXRD it returns at once.
  inputmodule::t_input_paras = inputmodule::input_paras_type{};
  xrdmodule::xrdmain();
  EXPECT_FALSE(fs::exists("results/uvw"));

  fs::copy_file(std::string(VELTRIS_SOURCE_DIR) + "/examples/Si_lammps/lammps.in", "lammps.in");
  const auto si = proptest::crystal({8}, proptest::cubic(5.431), proptest::diamond_sites());
  xrdmodule::Profile prof;
  xrdmodule::xrdbroad(xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 25.0), 0.02,
                      {0.05, -0.03, 0.04, 0.03, 0.05, 0.5}, 10.0, 25.0, prof);
  {
    std::ofstream out("XRD.data");
    out.precision(17);
    for (int k = 2; k + 1 < prof.n; ++k)
      out << prof.x[static_cast<size_t>(k)] << ' ' << 10.0 + 1e6 * prof.y[static_cast<size_t>(k)] << '\n';
  }
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
            "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 2\nNumberOfLbest = 2\n"
            "ICode = 9\nCommand = lmp -in lammps.in -screen none\nLXRD = T\nWaveLength = 1.54184\n"
            "RangeOf2Theta = 20 50\nStepOf2Theta = 0.02\nStandardPeakPosition = 28.2 28.7\n");
  // The pattern's working files are the program's scratch, under results/:
  // the user's files of those names in the run folder stay as they were.
  for (const char* f : {"inin", "background", "uvw", "gua", "gua1"}) dir.write(f, "mine\n");
  testing_support::CoutCapture out;
  inirun();
  xrdmodule::xrdmain();
  runlog::close();
  for (const char* f : {"inin", "background", "uvw", "gua", "gua1"}) EXPECT_EQ(dir.read(f), "mine\n") << f;
  // The measured pattern is prepared once; two generations are relaxed,
  // compared and ranked; the log's last step is MaxStep + 1; no archive.
  EXPECT_TRUE(fs::exists("results/uvw"));
  EXPECT_TRUE(fs::exists("results/background"));
  for (const char* f : {"results/pso_opt_1", "results/pso_opt_2", "results/pso_sor_1", "results/pso_sor_2"})
    EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists("results/pso_opt_3"));
  EXPECT_FALSE(fs::exists("results/struct.dat"));
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_NE(log.find("  Step :   3"), std::string::npos) << log;
  for (const auto& m : structmodule::t_pstruct) {
    EXPECT_TRUE(std::isfinite(m.xrd_diff));
    EXPECT_EQ(m.fitness, m.xrd_diff);
  }
  EXPECT_NE(out.text().find("step="), std::string::npos);
}
