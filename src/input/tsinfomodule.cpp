#include "input/tsinfomodule.h"

#include <filesystem>
#include <fstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"

namespace tsinfomodule {
base::Mat3 lat_matrix_trs{};
base::Mat3 lat_matrix_trs2{};
std::vector<double> ele_num_trs;
std::vector<base::Array3<double>> pos_m;
}  // namespace tsinfomodule

void readif() {
  using namespace tsinfomodule;
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int n = p.atoms_per_formula();
  if (pos_m.empty()) pos_m.assign(2, base::Array3<double>(nsp, n, 3));
  if (ele_num_trs.empty()) ele_num_trs.assign(static_cast<size_t>(nsp), 0.0);
  if (!std::filesystem::exists("IF_struct.dat"))
    base::fatal_framed(base::frame_field("ERROR: no input file: trs_pos", 15),
                       "ERROR: no input file: trs_pos");
  std::ifstream in("IF_struct.dat");
  textio::RecordSource src(in);
  std::string skip;
  try {
    for (int state = 0; state < 2; ++state) {
      base::Mat3& lat = state == 0 ? lat_matrix_trs : lat_matrix_trs2;
      for (int k = 0; k < 2; ++k)
        if (!src.next_record(skip)) throw textio::ReadError("file ends early");
      for (int i = 0; i < 3; ++i) textio::ListRead{src}(lat[i][0], lat[i][1], lat[i][2]);
      {
        textio::ListRead r(src);
        for (int k = 0; k < nsp; ++k) r.read(ele_num_trs[static_cast<size_t>(k)]);
      }
      if (!src.next_record(skip)) throw textio::ReadError("file ends early");
      for (int k = 0; k < nsp; ++k) {
        const int cnt = static_cast<int>(ele_num_trs[static_cast<size_t>(k)]);
        if (cnt > n || cnt < 0)
          base::fatal("ERROR: too many atoms of species " + std::to_string(k + 1) + " in 'IF_struct.dat'");
        for (int j = 0; j < cnt; ++j) {
          auto& pm = pos_m[static_cast<size_t>(state)];
          textio::ListRead{src}(pm(k, j, 0), pm(k, j, 1), pm(k, j, 2));
        }
      }
    }
  } catch (const textio::ReadError& e) {
    base::fatal("ERROR: cannot read 'IF_struct.dat': " + std::string(e.what()));
  }
}
