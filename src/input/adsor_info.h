// All data of the adsorption mode: settings from input.dat, the substrate from
// SUB.dat, the adsorbates from MOL_ad, distance tables and pattern work tables.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace adsor_info {

inline constexpr int kMaxTypes = 10;  // adsorbate types, symbols per type, substrate species

// Settings
extern int adstyle;
extern bool adsorption1, adsorption2;
extern int natomtyp;
extern int ad_sym;
extern std::array<std::array<int, 2>, 2> nota_ad;
extern double cmin, cmax;
extern bool bosi;
extern bool fix_site_c;
extern bool trans_flag, rot_flag;
extern std::array<std::string, kMaxTypes> ad_name;

// Per-type tables (create_adsorption1); (2, K) tables are Array2(2, K)
extern std::vector<int> natomstyle;
extern std::vector<int> ad_ele_size;
extern base::Array2<int> sidatom;
extern base::Array2<int> adatom;
extern std::vector<int> raatom;
extern std::vector<int> bondtype;
extern bool per_type_tables_created;

// Substrate
extern std::string sub_name;
extern std::array<std::string, kMaxTypes> sub_ele;
extern int sub_ele_size;
extern base::Mat3 slatmatrix;
extern std::vector<int> sub_num;
extern std::vector<base::Vec3> sub_pos;
extern std::vector<int> sub_id;
extern std::vector<int> sub_tauindex, sub_index;
extern bool fix_atom_flag;
extern std::vector<int> fix_atom_sub, fix_atom_tot;
extern int d2n1, d2n2;

// Adsorbates
extern std::array<std::array<std::string, kMaxTypes>, kMaxTypes> ad_ele;
extern base::Array2<int> num_mol;      // (m, K)
extern std::vector<int> sum_mol_num;
extern base::Array3<double> mol_car;   // (3, m, K)
extern base::Array2<int> mol_id;       // (m, K)
extern base::Array2<int> ad_tauindex;  // (slots, K)
extern std::vector<int> ad_id;
extern std::vector<int> ad_index;

// Distances
extern base::Array2<double> adatomdis;  // (s + K) x (s + K), substrate species first
extern base::Array2<double> sub_lenth;  // s x K
extern base::Array2<double> ad_lenth;   // K x K

// Adsorption points (style 2)
extern std::vector<int> pointnumber;
extern std::vector<base::Vec3> adpoint;
extern std::vector<base::Vec3> adpointpos;
extern std::vector<int> point_id;
extern base::Array2<double> neiposlen;
extern std::vector<int> pointstate;

// Style-1 pattern work tables
extern int sub_lat_typ;
extern std::array<int, 27> wycn, wycn_old;
extern base::Array2<int> combine;  // (27, patterns)

}  // namespace adsor_info

// Creates the six per-type tables for K types (each only when not yet present).
void create_adsorption1(int k);
void destroy_adsorption1();

// Blanks every character that is not a letter, digit or '.', and counts the
// gaps between words (words - 1) in g.
void purify_char_ad(std::string& text, int& g, int length);
