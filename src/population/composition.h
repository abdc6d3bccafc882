// Composition codes of variable-composition runs and the creation of the
// per-composition store (structmodule::vsc_struct): a member's record carries
// its composition's code as formula_units, so the population sizes and labels
// its records with these codes. The moves between compositions, the list and
// the hull live in the composition area (vsc/).
#pragma once
#include <vector>

namespace vscmodule {

// Largest entry of @CtrlRange; composition codes are written in base B + 1 so
// that every count 0..B is one digit and no two compositions share a code.
int code_base_max();
// Code of counts per formula unit (species 0 most significant), base B + 1.
long long composition_code(const std::vector<int>& counts);

}  // namespace vscmodule

// Sets up structmodule::vsc_struct for every allowed composition and marks each
// record's energy as failed.
void vsccreate();
