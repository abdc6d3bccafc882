// The element table: 115 entries (110 elements and five pseudo-hydrogens).
#pragma once
#include <array>
#include <string_view>

namespace elementconst {

struct element_record {
  int atomic_number;
  const char* symbol;  // up to 2 characters
  double radius1;
  double radius2;
  double covalent;
  double vdw;
  double ionic;
  double valence;
  double radius7;
  double mass;
};

inline constexpr int kNumElements = 115;
extern const std::array<element_record, kNumElements> elecon;  // elecon[k-1] holds Z = k

// Filled by init_eleconst; entry k-1 belongs to atomic number k. All 0 before the first call.
extern std::array<double, kNumElements> ele_radii;
extern std::array<double, kNumElements> ele_val;

// One property of the element with this symbol (leading blanks ignored, case-sensitive):
// 1 atomic number, 2 radius 1, 3 radius 2, 4 covalent, 5 vdW, 6 ionic, 7 valence,
// 8 covalent sphere volume, 9 radius 7. An unknown symbol or selector is a fatal error.
double atominf(std::string_view symbol, int ilog);
// Atomic number of a symbol, or 0 when the table has no such symbol.
int find_element(std::string_view symbol);
void init_eleconst(std::string_view kind);
// The whole symbol of atomic number z (1..115): the table's symbol, and for the
// pseudo-hydrogens 111..115 their full names "H.5" "H.75" "H1.25" "H1.5" "H_s".
// Empty outside 1..115.
std::string_view full_symbol(int z);
// Atomic number of a whole symbol (surrounding blanks ignored, case-sensitive),
// pseudo-hydrogens by their full names; 0 when there is none.
int find_full_symbol(std::string_view symbol);

}  // namespace elementconst
