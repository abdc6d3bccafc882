// A stop signal acts within moments in every phase of a run whose cells are
// large: here the swarm moves of generation 2, whose repair of close atoms
// costs minutes for 8000 atoms.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/background.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::wait_for_text;
using testing_support::TempDir;

namespace {

// LAMMPS only reads each structure and writes it back (no relaxation), so that
// generation 1 ends soon and generation 2 moves 8000-atom cells.
const char* const kReadBack =
    "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
    "mass 1 28.0855\npair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
    "thermo_style custom step pe enthalpy press vol\nrun 0\nvariable h equal pe\nvariable p equal press\n"
    "print \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n"
    "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n";

}  // namespace

TEST(StopInLargeCells, CtrlCDuringTheSwarmMovesOfGenerationTwoActsPromptly) {
  TempDir dir;
  dir.write("lammps.in", kReadBack);
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
            "NumberOfFormula = 1000 1000\nVolume = 160.0\n@DistanceOfIon\n2.0\nIalgo = 2\nPsoRatio = 1.0\n"
            "PopSize = 2\nNumberOfLbest = 1\nMaxStep = 3\nICode = 9\n"
            "Command = lmp -in lammps.in -screen none\n");
  Background run(dir.path());
  ASSERT_TRUE(wait_for_text(dir.path() / "out.txt", " step=           2", 600)) << dir.read("out.txt");
  // Into the moves of the first member.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto [status, took] = run.stop(SIGINT, 120);
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_LT(took, 10.0);
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find(" Stopped by SIGINT in generation 2"), std::string::npos) << out;
}
