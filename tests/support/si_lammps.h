// The search that many end-to-end tests start from: eight Si atoms on the
// bundled example examples/Si_lammps (LAMMPS, Stillinger-Weber).
#pragma once
#include <string>

namespace testing_support {

// The example's folder (its lammps.in).
inline const std::string kSiLammpsExample = std::string(VELTRIS_SOURCE_DIR) + "/examples/Si_lammps";

// input.dat of the search: `pop` members, `steps` generations, two local
// bests, LAMMPS (ICode 9) run by `command`.
inline std::string si8_input(int pop, int steps, const std::string& command) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
         "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = " +
         std::to_string(pop) + "\nMaxStep = " + std::to_string(steps) +
         "\nNumberOfLbest = 2\nICode = 9\nCommand = " + command + "\n";
}

}  // namespace testing_support
