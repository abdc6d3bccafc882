/*
 * Reads two structures in sequence from IF_struct.dat and checks each against the run's input
 * parameters on the way. readif directs the result into this namespace's globals, while
 * read_end_states fills whatever records its caller passes. Both states come through one record
 * source, so the second starts where the first stopped. A broken rule or a failed read ends in
 * base::fatal, so control returns only once both states are accepted.
 */
#include "input/tsinfomodule.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "base/files.h"

namespace tsinfomodule {
base::Mat3 lat_matrix_trs{};
base::Mat3 lat_matrix_trs2{};
std::vector<double> ele_num_trs;
std::vector<base::Array3<double>> pos_m;

namespace {

[[noreturn]] void bad_file(const std::string& what) {
  base::fatal("ERROR: " + what + " in 'IF_struct.dat'");
}

}  // namespace

void read_end_states(base::Mat3& lat1, base::Mat3& lat2, std::vector<double>& ele_num,
                     std::vector<base::Array3<double>>& pos) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int n = p.atoms_per_formula();
  // Sizing happens only for empty records: a caller that passes filled ones must have room for two
  // states of nsp x n x 3, as the loops below index without resizing.
  if (pos.empty()) pos.assign(2, base::Array3<double>(nsp, n, 3));
  if (ele_num.empty()) ele_num.assign(static_cast<size_t>(nsp), 0.0);
  if (!base::input_exists("IF_struct.dat"))
    base::fatal_framed(base::frame_field("ERROR: no input file: trs_pos", 15),
                       "ERROR: no input file: trs_pos");
  std::istringstream in = base::open_input("IF_struct.dat");
  textio::RecordSource src(in);
  std::string line;
  const char* const state_name[2] = {"the initial state", "the final state"};
  try {
    for (int state = 0; state < 2; ++state) {
      base::Mat3& lat = state == 0 ? lat1 : lat2;
      // The first record of a state is read and dropped; only its presence matters.
      if (!src.next_record(line)) throw textio::ReadError("file ends early");
      double scale = 0.0;
      textio::ListRead{src}(scale);
      // The lattice rows are taken as they stand, so only a unit scale keeps them right.
      if (scale != 1.0)
        bad_file("the scale of " + std::string(state_name[state]) + " must be 1.0");
      for (int i = 0; i < 3; ++i) textio::ListRead{src}(lat[i][0], lat[i][1], lat[i][2]);
      {
        textio::ListRead r(src);
        // Both states write the same ele_num. The second overwrites the first without loss, since
        // both must match number_elements.
        for (int k = 0; k < nsp; ++k) r.read(ele_num[static_cast<size_t>(k)]);
      }
      for (int k = 0; k < nsp; ++k) {
        const double c = ele_num[static_cast<size_t>(k)];
        // The whole-number test comes first, so 2.5 or NaN is refused before the cast to int.
        if (!(c == std::trunc(c)) || static_cast<int>(c) != p.number_elements[static_cast<size_t>(k)])
          bad_file("the atoms of species " + std::to_string(k + 1) + " in " + state_name[state] +
                   " differ from 'NumberOfAtoms'");
      }
      if (!src.next_record(line)) throw textio::ReadError("file ends early");
      const std::string kind = textio::trim(line);
      // Only fractional coordinates are meant; Cartesian ones would be misread.
      if (kind.empty() || (kind[0] != 'D' && kind[0] != 'd'))
        bad_file("the coordinates of " + std::string(state_name[state]) + " must be 'Direct'");
      for (int k = 0; k < nsp; ++k) {
        const int cnt = p.number_elements[static_cast<size_t>(k)];
        // A species row of pos holds n atoms, so a larger count would write past it.
        if (cnt > n || cnt < 0) bad_file("too many atoms of species " + std::to_string(k + 1));
        auto& pm = pos[static_cast<size_t>(state)];
        for (int j = 0; j < cnt; ++j) textio::ListRead{src}(pm(k, j, 0), pm(k, j, 1), pm(k, j, 2));
      }
    }
  } catch (const textio::ReadError& e) {
    base::fatal("ERROR: cannot read 'IF_struct.dat': " + std::string(e.what()));
  }
}

}  // namespace tsinfomodule

void readif() {
  using namespace tsinfomodule;
  read_end_states(lat_matrix_trs, lat_matrix_trs2, ele_num_trs, pos_m);
}
