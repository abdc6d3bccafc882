// Per-element constants of the hardness model, filled while input.dat is read.
#pragma once
#include <array>

namespace hardinfomodule {
extern double rcut;
extern std::array<double, 3> rcutele;
extern std::array<int, 3> numvalence;
}  // namespace hardinfomodule
