/*
 * Holds the shared state of the adsorption mode, with scalars and fixed arrays starting at zero,
 * false or blank and the growable tables empty. The only logic is a create and destroy pair for
 * the six per-type tables, tied together by one flag. Changing the number of types takes a destroy
 * before the next create.
 */
#include "input/adsor_info.h"

#include <algorithm>

namespace adsor_info {

int adstyle = 0;
bool adsorption1 = false, adsorption2 = false;
int natomtyp = 0;
int ad_sym = 0;
std::array<std::array<int, 2>, 2> nota_ad{};
double cmin = 0.0, cmax = 0.0;
bool bosi = false;
bool fix_site_c = false;
bool trans_flag = false, rot_flag = false;
// Fixed at kMaxTypes entries, so a type index must stay below 10.
std::array<std::string, kMaxTypes> ad_name;

std::vector<int> natomstyle;
std::vector<int> ad_ele_size;
base::Array2<int> sidatom;
base::Array2<int> adatom;
std::vector<int> raatom;
std::vector<int> bondtype;
bool per_type_tables_created = false;

std::string sub_name;
std::array<std::string, kMaxTypes> sub_ele;
int sub_ele_size = 0;
base::Mat3 slatmatrix{};
std::vector<int> sub_num;
std::vector<base::Vec3> sub_pos;
std::vector<int> sub_id;
std::vector<int> sub_tauindex, sub_index;
bool fix_atom_flag = false;
std::vector<int> fix_atom_sub, fix_atom_tot;
int d2n1 = 0, d2n2 = 0;

std::array<std::array<std::string, kMaxTypes>, kMaxTypes> ad_ele;
base::Array2<int> num_mol;
std::vector<int> sum_mol_num;
base::Array3<double> mol_car;
base::Array2<int> mol_id;
base::Array2<int> ad_tauindex;
std::vector<int> ad_id;
std::vector<int> ad_index;

base::Array2<double> adatomdis;
base::Array2<double> sub_lenth;
base::Array2<double> ad_lenth;

std::vector<int> pointnumber;
std::vector<base::Vec3> adpoint;
std::vector<base::Vec3> adpointpos;
std::vector<int> point_id;
base::Array2<double> neiposlen;
std::vector<int> pointstate;

int sub_lat_typ = 0;
std::array<int, 27> wycn{}, wycn_old{};
base::Array2<int> combine;

}  // namespace adsor_info

void create_adsorption1(int k) {
  using namespace adsor_info;
  // A repeated call keeps the existing tables and their contents, even when k differs from the
  // first call.
  if (per_type_tables_created) return;
  // A negative k counts as 0, as the cast to an unsigned size would otherwise give a huge length.
  const size_t n = static_cast<size_t>(std::max(k, 0));
  natomstyle.assign(n, 0);
  ad_ele_size.assign(n, 0);
  sidatom.resize(2, static_cast<int>(n));
  adatom.resize(2, static_cast<int>(n));
  raatom.assign(n, 0);
  bondtype.assign(n, 0);
  per_type_tables_created = true;
}

void destroy_adsorption1() {
  using namespace adsor_info;
  // Calling this without a create, or twice, does nothing. Substrate and adsorbate data are left
  // as they are.
  if (!per_type_tables_created) return;
  natomstyle.clear();
  ad_ele_size.clear();
  sidatom = {};
  adatom = {};
  raatom.clear();
  bondtype.clear();
  per_type_tables_created = false;
}
