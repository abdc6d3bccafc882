/*
 * Turns the MOL file into per-type molecule tables. read_zmatrix takes the atom counts first,
 * sizes the shared arrays from them through create_molecule, then fills zmat, constraint and
 * optflag one atom at a time. The type count nmol and the species data of the run record must be
 * set before it is called.
 */
#include "input/molinfomodule.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "base/files.h"

namespace molinfomodule {

int nmol = 0;
std::vector<int> ntypmol;
std::vector<int> natom_mol;
base::Array3<int> zmat;
base::Array3<double> constraint;
base::Array3<int> optflag;
std::vector<base::Array3<int>> zmats;
std::vector<base::Array3<double>> constraints;
std::vector<base::Array3<int>> optflags;
std::vector<base::Array3<double>> tau_car;
base::Array3<double> mol_tau;
base::Array3<int> mol_index;
double distofmol = 0.0;

void create_molecule(int t, int m, int a) {
  t = std::max(t, 0);
  m = std::max(m, 0);
  a = std::max(a, 0);
  if (natom_mol.empty()) natom_mol.assign(static_cast<size_t>(t), 0);
  if (zmat.empty()) zmat.resize(t, a, 4);
  if (optflag.empty()) optflag.resize(t, a, 3);
  if (constraint.empty()) constraint.resize(t, a, 3);
  if (mol_tau.empty()) mol_tau.resize(3, t, a);
  // Every type gets room for the largest counts: with types of 3 and 5 atoms, a is 5 for both.
  if (zmats.empty()) zmats.assign(static_cast<size_t>(t), base::Array3<int>(m, a, 4));
  if (constraints.empty()) constraints.assign(static_cast<size_t>(t), base::Array3<double>(m, a, 3));
  if (optflags.empty()) optflags.assign(static_cast<size_t>(t), base::Array3<int>(m, a, 3));
  if (tau_car.empty()) tau_car.assign(static_cast<size_t>(t), base::Array3<double>(m, a, 3));
}

// The per-molecule copies and mol_tau stay filled; reset_input_state clears them itself, since
// create_molecule skips any array that is not empty.
void destroy_molecule() {
  optflag = {};
  zmat = {};
  constraint = {};
  natom_mol.clear();
}

}  // namespace molinfomodule

void read_zmatrix() {
  using namespace molinfomodule;
  const auto& p = inputmodule::t_input_paras;
  const int t = nmol;
  if (natom_mol.empty()) natom_mol.assign(static_cast<size_t>(std::max(t, 0)), 0);
  if (!base::input_exists("MOL")) base::fatal("ERROR: no input file: 'MOL'");
  std::istringstream in = base::open_input("MOL");
  textio::RecordSource src(in);
  try {
    {
      textio::ListRead r(src);
      for (int k = 0; k < t; ++k) r.read(natom_mol[static_cast<size_t>(k)]);
    }
    int a = 0;
    for (int k = 0; k < t; ++k) a = std::max(a, natom_mol[static_cast<size_t>(k)]);
    int m = 0;
    for (int n : p.ntypmol) m = std::max(m, n);
    create_molecule(t, m, a);
    constexpr double kPi = 3.141592653589793;
    for (int k = 0; k < t; ++k) {
      for (int j = 0; j < natom_mol[static_cast<size_t>(k)]; ++j) {
        textio::ListRead r(src);
        r(zmat(k, j, 0), zmat(k, j, 1), zmat(k, j, 2), zmat(k, j, 3), constraint(k, j, 0),
          constraint(k, j, 1), constraint(k, j, 2), optflag(k, j, 0), optflag(k, j, 1), optflag(k, j, 2));
        // For these two codes the 1-based species number gives way to the atomic number: with
        // species Si O, a 2 becomes 8. Otherwise the species number stays.
        if (p.icode == 1 || p.icode == 7) {
          const int sp = zmat(k, j, 0);
          if (sp < 1 || sp > p.number_of_species)
            base::fatal("ERROR: species number " + std::to_string(sp) + " out of range in 'MOL'");
          zmat(k, j, 0) = p.element_index[static_cast<size_t>(sp - 1)];
        }
        // MOL gives both angles in degrees, so 90 is stored as about 1.5708; the bond length in
        // entry 0 is kept as read.
        constraint(k, j, 1) = constraint(k, j, 1) * kPi / 180.0;
        constraint(k, j, 2) = constraint(k, j, 2) * kPi / 180.0;
      }
    }
  } catch (const textio::ReadError& e) {
    base::fatal("ERROR: cannot read 'MOL': " + std::string(e.what()));
  }
}
