// The Si(001) substrate of the surface searches' end-to-end tests, written by
// ASE as SUBSTRATE.surf when the script runs in a test's directory, and the
// templates of the VASP and DFTB+ stand-ins' two stages.
#pragma once
#include <string>

#include "support/tempdir.h"

namespace testing_support {

// Si(001) substrate, 3.840 x 7.681 A, 7 layers (14 atoms) whose top layer
// bonds the next one along x, so that the two atoms above it can pair along y;
// the lowest two layers fixed; 8 A of vacuum on each side.
inline constexpr const char* kSi001SubstratePy = R"(
import numpy as np, ase.io
from ase.build import diamond100
from ase.constraints import FixAtoms
s = diamond100('Si', size=(1, 2, 8), a=5.431, vacuum=8.0, orthogonal=True)
z = s.positions[:, 2]
del s[[i for i in range(len(s)) if z[i] > z.max() - 0.1]]
s.center(vacuum=8.0, axis=2)
z = s.positions[:, 2]
s.set_constraint(FixAtoms(indices=[i for i in range(len(s)) if z[i] < z.min() + 1.5]))
ase.io.write('SUBSTRATE.surf', s, format='vasp', direct=True)
)";

// The stage templates of a surface search with the VASP or DFTB+ stand-in
// (tests/fakes), written into `dir`.
inline void write_stand_in_stage_templates(const TempDir& dir) {
  for (const char* st : {"1", "2"}) {
    dir.write(std::string("dftb_in.hsd_PRE-") + st,
              "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  MovedAtoms\n}\n"
              "Hamiltonian = DFTB {\n  SCC = No\n  MaxAngularMomentum\n  KPointsAndWeights\n}\n");
    dir.write(std::string("INCAR-") + st, "ISIF = 2\n");
  }
  dir.write("Si-Si.skf", "<Shells>s p</Shells>\n");
  dir.write("POTCAR-Si", "Si\n");
}

// What the stand-ins' stages need besides, where carbon atoms go over the
// silicon substrate: carbon's POTCAR and the Slater-Koster files of its pairs.
inline void write_carbon_stage_files(const TempDir& dir) {
  for (const char* pair : {"C-C", "C-Si", "Si-C"}) dir.write(std::string(pair) + ".skf", "<Shells>s p</Shells>\n");
  dir.write("POTCAR-C", "C\n");
}

}  // namespace testing_support
