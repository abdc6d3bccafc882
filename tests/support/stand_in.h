// How a test runs a stand-in of tests/fakes (fake_vasp.py, spoil_output.py,
// ...): with the system's Python 3 and without its site module (-S). The
// stand-ins need the standard library alone and run thousands of times in the
// suite, and site's .pth files of the installed packages cost each start more
// than a stand-in's own work. Oracles (ASE, spglib, pymatgen, numpy) need the
// installed packages and run with site, as the system's python3 runs them.
#pragma once
#include <string>

#include "support/quoting.h"

namespace testing_support {

// The folder of the stand-ins.
inline const std::string kFakes = std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes";

// The interpreter words of a stand-in's command line, its script to follow.
inline const std::string kStandInPython = "/usr/bin/python3 -S ";

// The command line that runs the stand-in `script` (a path inside
// tests/fakes, such as "fake_vasp.py"), its arguments to follow.
inline std::string stand_in(const std::string& script) {
  return kStandInPython + sh_quote(kFakes + "/" + script);
}

}  // namespace testing_support
