// Test support for the surface toolkit: running an oracle script under Debian's
// python3 (numpy, scipy, ASE, pymatgen, gemmi) and small structure helpers.
#pragma once
#include <fstream>
#include <string>

#include "support/run_program.h"
#include "surface/toolkit/xtools.h"

namespace surface_testing {

// Runs `code` with /usr/bin/python3 in the current directory; output and errors.
inline testing_support::RunResult python(const std::string& code) {
  {
    std::ofstream("oracle.py") << "import sys\nsys.path.insert(0, " + testing_support::py_quote(VELTRIS_SOURCE_DIR "/src/relax/scripts") + ")\n"
                               << code;
  }
  return testing_support::run_command("/usr/bin/python3 oracle.py 2>&1");
}

// Cell with its vectors as columns from three vectors.
inline base::Mat3 cols(const base::Vec3& a, const base::Vec3& b, const base::Vec3& c) {
  base::Mat3 m{};
  for (int i = 0; i < 3; ++i) {
    m[i][0] = a[i];
    m[i][1] = b[i];
    m[i][2] = c[i];
  }
  return m;
}

}  // namespace surface_testing
