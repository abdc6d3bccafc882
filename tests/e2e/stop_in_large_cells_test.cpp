// A stop signal acts within moments in every phase of a run whose cells are
// large (the swarm moves of generation 2, whose repair of close atoms costs
// minutes for 8000 atoms; building films, surfaces and crystals of about
// 100000 atoms), and a long build says that it is working.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/background.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::wait_for_text;
using testing_support::TempDir;

namespace {

// LAMMPS only reads each structure and writes it back (no relaxation); the
// run picks up generation 1, so it never runs here.
const char* const kReadBack =
    "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
    "mass 1 28.0855\npair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
    "thermo_style custom step pe enthalpy press vol\nrun 0\nvariable h equal pe\nvariable p equal press\n"
    "print \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n"
    "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n";

// The processor time after the signal says whether the program stopped
// promptly however busy the machine; a stop that sleeps or waits costs none,
// so the time by the clock is bounded too, generously: the slowest of these
// stops took 5.7 s by the clock on 8 cores under a load of about 40.
constexpr double kStopWallSeconds = 60.0;

// A finished generation 1 of two 8000-atom silicon cells as a LAMMPS run
// leaves it in results/ (its start and relaxed files): a 20 x 20 x 20 grid in
// a cube of 54.288 A, each atom moved by up to a tenth of the grid step, drawn
// anew for each member with a fixed seed. Building and ranking such cells
// takes minutes; a pick-up of this generation goes straight to the moves.
void write_generation_one(const TempDir& dir) {
  constexpr int kGrid = 20;
  constexpr double kEdge = 54.288;
  std::mt19937 draw(8000);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  std::ostringstream ini, opt;
  ini << std::fixed;
  opt << std::fixed;
  for (int member = 0; member < 2; ++member) {
    std::ostringstream lat, pos;
    lat << std::fixed << std::setprecision(10);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) lat << std::setw(20) << (r == c ? kEdge : 0.0) << (c == 2 ? "\n" : "");
    pos << std::fixed << std::setprecision(6);
    for (int i = 0; i < kGrid * kGrid * kGrid; ++i) {
      const int cell[3] = {i / (kGrid * kGrid), i / kGrid % kGrid, i % kGrid};
      for (int k = 0; k < 3; ++k) {
        const double f = (cell[k] + 0.5 + jitter(draw)) / kGrid;
        pos << std::setw(11) << f;
      }
      pos << "\n";
    }
    ini << " Si\n1.0\n" << lat.str() << "        8000\nDirect\n" << pos.str();
    opt << std::setprecision(4) << -4.25 - 0.01 * member << "\nlammps\n1.0\n" << lat.str() << "8000\nDirect\n" << pos.str();
  }
  dir.write("results/pso_ini_1", ini.str());
  dir.write("results/pso_opt_1", opt.str());
}

}  // namespace

TEST(StopInLargeCells, CtrlCDuringTheSwarmMovesOfGenerationTwoActsPromptly) {
  TempDir dir;
  dir.write("lammps.in", kReadBack);
  write_generation_one(dir);
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
            "NumberOfFormula = 1000 1000\nVolume = 160.0\n@DistanceOfIon\n2.0\nIalgo = 2\nPsoRatio = 1.0\n"
            "PopSize = 2\nNumberOfLbest = 1\nMaxStep = 3\nICode = 9\n"
            "Command = lmp -in lammps.in -screen none\nPickUp = T\nPickStep = 1\n");
  Background run(dir.path(), 124u);
  // Into the moves of the first member of generation 2 (member 3 of the run),
  // after the few processor seconds that reading and ranking generation 1 take.
  ASSERT_TRUE(wait_for_text(dir.path() / "out.txt", " evo istruct=           3", 600)) << dir.read("out.txt");
  const auto stopped = run.stop(SIGINT, 2 * kStopWallSeconds);
  EXPECT_EQ(stopped.status, 128 + SIGINT);
  EXPECT_LT(stopped.cpu, 10.0) << "processor seconds after the signal (" << stopped.took << " s by the clock)";
  EXPECT_LT(stopped.took, kStopWallSeconds) << "seconds by the clock after the signal";
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find(" Picked up at generation 1"), std::string::npos) << out;
  EXPECT_NE(out.find(" Stopped by SIGINT in generation 2"), std::string::npos) << out;
}

namespace {

// The interval of the line that says a build is still working (30 s in a
// user's run): short enough to spare the processor time of waiting for it,
// long against the start-up before a build, and far below the least time
// the builds below take on a fast machine.
const char* const kProgressEvery = "VELTRIS_PROGRESS_SECONDS=3";

// Starts veltris.x in dir, waits for the line a long build prints after a
// few seconds, then sends sig: the run ends with the stop status within a few
// seconds of work.
void expect_progress_then_prompt_stop(const TempDir& dir, int sig, const std::string& name) {
  Background run(dir.path(), std::nullopt, {kProgressEvery});
  ASSERT_TRUE(wait_for_text(dir.path() / "out.txt", " Still working on the structures of generation 1: ", 120))
      << dir.read("out.txt");
  const auto stopped = run.stop(sig, 2 * kStopWallSeconds);
  EXPECT_EQ(stopped.status, 128 + sig) << dir.read("out.txt");
  EXPECT_LT(stopped.cpu, 5.0) << "processor seconds after the signal (" << stopped.took << " s by the clock)";
  EXPECT_LT(stopped.took, kStopWallSeconds) << "seconds by the clock after the signal";
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find(" Stopped by " + name), std::string::npos) << out;
}

}  // namespace

TEST(StopInLargeCells, ACrystalOf99999AtomsWithoutDistancesSaysItIsWorkingAndStopsOnSigterm) {
  TempDir dir;
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 99999\nVolume = 160\n"
            "PopSize = 1\nNumberOfLbest = 1\nMaxStep = 1\nICode = 9\nCommand = true\n");
  expect_progress_then_prompt_stop(dir, SIGTERM, "SIGTERM");
}

// The film is packed densely (10 A thick) so that placing its atoms takes
// minutes (about 220 s on the machine this was written on, against 26 s for a
// 30 A film): the progress line then comes on a fast machine too, even at
// the 30 s of a user's run.
TEST(StopInLargeCells, AFilmOf100000AtomsSaysItIsWorkingAndStopsOnCtrlC) {
  TempDir dir;
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 100000\nVolume = 2000000.0\n"
            "@DistanceOfIon\n2.0\nPopSize = 1\nNumberOfLbest = 1\nMaxStep = 1\nICode = 9\n2D = T\nLFilm = T\n"
            "Area = 150000.0\nThickness = 10.0\n@LayerType\n100000\nCommand = true\n");
  expect_progress_then_prompt_stop(dir, SIGINT, "SIGINT");
}

TEST(StopInLargeCells, ASurfaceWith99900PlacedAtomsSaysItIsWorkingAndStopsOnSighup) {
  TempDir dir;
  const fs::path example = fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Si001_surface_lammps";
  for (const char* f : {"Si.cif", "in.lammps", "submit.sh"}) fs::copy_file(example / f, dir.path() / f);
  fs::copy(example / "potential", dir.path() / "potential", fs::copy_options::recursive);
  std::ifstream in(example / "input.dat");
  std::stringstream text;
  text << in.rdbuf();
  std::string input = text.str();
  const size_t at = input.find("\nSi 2\n");
  ASSERT_NE(at, std::string::npos);
  input.replace(at, 6, "\nSi 99900\n");
  dir.write("input.dat", input);
  expect_progress_then_prompt_stop(dir, SIGHUP, "SIGHUP");
}
