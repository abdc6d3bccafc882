// Compact source of the built-in space-group table (generated data in
// spacdata_table.cpp). spgdatainfo expands it into the full records.
#pragma once

namespace spgdatainfo::source {

struct GroupSource {
  int number;
  char centring;        // P, A, C, F, I or M (C-centred monoclinic)
  int nlattice_points;
  int nwyc;
  int nops;             // operations of the (0,0,0)+ set
  int op_offset;        // first entry in kOps
  int wyc_offset;       // first entry in kWyckoff (general position first)
};

struct OpSource {
  signed char w[9];     // W row-major: x'_i = sum_j W(i,j) x_j + t_i
  signed char t[3];     // translation in twelfths, 0..11
};

struct WyckoffSource {
  int multi;
  int ocflag;
  double coor[3];       // coded first triple
};

extern const GroupSource kGroups[230];
extern const OpSource kOps[];
extern const WyckoffSource kWyckoff[];
extern const int kNumOps;
extern const int kNumWyckoff;

}  // namespace spgdatainfo::source
