/*
 * Loads the fixed lattice and the special atoms from cell.dat into the namespace's shared
 * variables, as the input settings ask. The file is read strictly in order: three lattice rows,
 * one count per species, then one position per special atom. read_cell relies on settings already
 * present in t_input_paras, and finishes by deriving the number of formula choices.
 */
#include "input/constrinfomodule.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "base/files.h"

namespace constrinfomodule {

base::Mat3 lat_matrix_fixed{};
std::vector<int> nspeatom;
std::vector<base::Vec3> spepos;
std::vector<char> latom;
bool special_atoms_read = false;

namespace {
void read_lattice(textio::RecordSource& src) {
  for (int i = 0; i < 3; ++i)
    textio::ListRead{src}(lat_matrix_fixed[i][0], lat_matrix_fixed[i][1], lat_matrix_fixed[i][2]);
}
}  // namespace

void read_cell(int nsp) {
  auto& p = inputmodule::t_input_paras;
  const bool has_file = base::input_exists("cell.dat");
  try {
    if (p.perovskite || p.fix_cell) {
      if (!has_file) base::fatal("ERROR: no input file: 'cell.dat' ");
      std::istringstream in = base::open_input("cell.dat");
      textio::RecordSource src(in);
      read_lattice(src);
    }
    if (p.perovskite || p.fix_atom) {
      // The generator needs the special atoms whenever FixAtom is set, so a
      // missing file stops the run here rather than later in generation.
      if (!has_file) base::fatal("Error: no input file: 'cell.dat' ");
      std::istringstream in = base::open_input("cell.dat");
      textio::RecordSource src(in);
      // The file is opened afresh here, so the lattice rows must be read again to reach the counts
      // behind them.
      read_lattice(src);
      nspeatom.assign(static_cast<size_t>(nsp > 0 ? nsp : 0), 0);
      {
        // One reader takes all counts as a single list, while each position below gets a reader of
        // its own.
        textio::ListRead r(src);
        for (int k = 0; k < nsp; ++k) r.read(nspeatom[static_cast<size_t>(k)]);
      }
      int s = 0;
      for (int k = 0; k < nsp; ++k) {
        // Checked before summing, since counts of 3 and -1 would otherwise pass as a total of 2.
        if (nspeatom[static_cast<size_t>(k)] < 0)
          base::fatal("ERROR: negative count of special atoms in 'cell.dat'");
        s += nspeatom[static_cast<size_t>(k)];
      }
      spepos.assign(static_cast<size_t>(s), base::Vec3{0.0, 0.0, 0.0});
      // Marks that already exist are kept.
      if (latom.empty()) latom.assign(static_cast<size_t>(p.atoms_per_formula()), 0);
      for (int k = 0; k < s; ++k) {
        auto& v = spepos[static_cast<size_t>(k)];
        textio::ListRead{src}(v[0], v[1], v[2]);
      }
      // Set last, once every position has been read.
      special_atoms_read = true;
    }
  } catch (const textio::ReadError& e) {
    base::fatal("ERROR: cannot read 'cell.dat': " + std::string(e.what()));
  }
  // Both ends count, so a range of 2 to 4 gives 3 choices. This runs even when no cell.dat is
  // needed.
  if (!p.vsc) p.formula_choices = p.number_of_formula[1] - p.number_of_formula[0] + 1;
}

}  // namespace constrinfomodule
