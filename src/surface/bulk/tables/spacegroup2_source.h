// Compact source of the surface mode's space-group operation tables (generated
// data in spacegroup2_table.cpp); spacegroup2 widens it into the constant
// double-precision tables it hands out.
#pragma once

namespace spacegroup2::source {

struct GroupOps {
  int number;
  int offset;  // first entry in kOpEntries
  int nops;    // order of the point group (centring divided out)
};

struct OpEntry {
  signed char r[9];  // R row-major: x'_i = sum_j R(i,j) x_j + t_i
  signed char t[3];  // translation in twelfths, 0..11
};

extern const GroupOps kGroupOps[230];
extern const OpEntry kOpEntries[];
extern const int kNumOpEntries;
extern const char* const kSymbols[231];

}  // namespace spacegroup2::source
