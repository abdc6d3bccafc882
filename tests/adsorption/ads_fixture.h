// Reading an adsorption input (input.dat, SUB.dat, MOL_ad) in a test
// directory and setting up the population, for the adsorption tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/veltris.h"
#include "base/fatal.h"
#include "base/random.h"
#include "input/adsor_info.h"
#include "input/inputmodule.h"
#include "input/readfile.h"
#include "population/structmodule.h"
#include "support/tempdir.h"

namespace ads_test {

// Cu(100): the four-layer 1x1 cell of the bundled example, slab in the lower
// part of a 20 angstrom cell, with one adsorption point (the hollow).
inline const char* const kCu100 =
    "Cu(100)\n1.0\n 2.5526554801 0 0\n 0 2.5526554801 0\n 0 0 20\nCu\n4\nDirect\n"
    " 0.5 0.5 0.05\n 0 0 0.14025\n 0.5 0.5 0.2305\n 0 0 0.32075\n";

inline std::string input_dat(const std::string& extra) {
  return "SystemName = test\nNumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 1\nVolume = 400.0\n"
         "PopSize = 3\nICode = 9\nCommand = ./run.sh\nAdsorption = T\n" +
         extra;
}

struct Outcome {
  int status = -1;  // -1: read without a stop
  std::string stop_text;
  std::string out;
};

// Reads input.dat and the side files in dir; with allocate, the population too.
inline Outcome read_adsorption(testing_support::TempDir& dir, const std::string& input,
                               const std::vector<std::pair<std::string, std::string>>& files, bool allocate = false) {
  dir.write("input.dat", input);
  for (const auto& [name, body] : files) dir.write(name, body);
  inputmodule::reset_input_state();
  base::seed_random(12345);
  Outcome o;
  testing_support::CoutCapture cap;
  try {
    inputmodule::readfile(app_reader_hooks());
    if (allocate) allocatestruct();
  } catch (const base::ProgramStop& s) {
    o.status = s.status();
    o.stop_text = s.text();
  }
  o.out = cap.text();
  return o;
}

}  // namespace ads_test
