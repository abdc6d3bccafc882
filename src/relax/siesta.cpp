// SIESTA (ICode 2): siesta.STRUCT_IN (and Zmatrix.data for molecular
// crystals), the stage runner with the user's sinput_<k>, the appender and the
// reader of the STRUCT blocks.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/shell.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "generate/zmatrix.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"

namespace {

// F10.5 holds -999.99999 .. 9999.99999; a wider value would be written as
// asterisks that SIESTA cannot read.
std::string f10_5(double v, const char* what) {
  if (!(v > -999.999995 && v < 9999.999995))
    base::fatal(std::string("ERROR: a ") + what +
                " of a SIESTA structure does not fit its field (F10.5: -999.99999 to 9999.99999)");
  return textio::fmt_f(v, 10, 5);
}

std::string zmat_header(const base::Mat3& lat) {
  std::string t = "LatticeConstant 1.0 Ang\n%block LatticeVectors\n";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) t.append(" ").append(textio::fmt_f_fit(lat[r][c], 12, 6));
    t += "\n";
  }
  t += "%endblock LatticeVectors\nZM.UnitsLength Ang\nZM.UnitsAngle rad\n%block Zmatrix\n";
  return t;
}

std::string zmat_atom_line(const int z[4], const double x[3], const int f[3]) {
  std::string t;
  for (int k = 0; k < 4; ++k) t.append("  ").append(textio::fmt_i(z[k], 2));
  for (int k = 0; k < 3; ++k) t.append("  ").append(textio::fmt_f_fit(x[k], 12, 6));
  for (int k = 0; k < 3; ++k) t.append("  ").append(textio::fmt_i(f[k], 2));
  return t + "\n";
}

// A STRUCT block (three lattice rows, the atom count, one row per atom with
// species index, atomic number and three fractions) at lines[at]. With
// notices, every row is also judged as SIESTA printed it: each atom's species
// index and atomic number those of the member's atom there, the first row
// that fails said.
std::optional<relax::ResultBlock> read_struct(const std::vector<std::string>& lines, size_t& at,
                                              relax::RowNotices* notices) {
  size_t k = at;
  relax::ResultBlock r;
  if (k + 4 > lines.size()) return std::nullopt;
  for (int row = 0; row < 3; ++row, ++k) {
    const auto f = relax::fields_of(lines[k]);
    if (f.size() != 3 || !relax::printed_numbers(f, r.b.lat[row].data(), notices, k + 1,
                                                 "lattice row " + std::to_string(row + 1)))
      return std::nullopt;
  }
  const auto cf = relax::fields_of(lines[k++]);
  long long n = 0;
  if (cf.size() != 1 || !textio::parse_int(cf[0], n) || n <= 0) return std::nullopt;
  std::vector<int> species, index;
  std::vector<std::string> names;
  if (notices) {
    names = relax::member_symbols(notices->member->counts);
    for (size_t sp = 0; sp < notices->member->counts.size(); ++sp)
      index.insert(index.end(), notices->member->counts[sp], static_cast<int>(sp) + 1);
  }
  r.b.pos.resize(n);
  for (long long a = 0; a < n && k < lines.size(); ++a, ++k) {
    const auto f = relax::fields_of(lines[k]);
    const std::string what = "atom " + std::to_string(a + 1);
    long long sp = 0, z = 0;
    if (f.size() < 5 || !textio::parse_int(f[0], sp) || !textio::parse_int(f[1], z)) {
      relax::note_not_atom_row(notices, k + 1, what, lines[k]);
      return std::nullopt;
    }
    if (notices && static_cast<size_t>(a) < index.size()) {
      // the atomic number STRUCT_IN gave the species
      const auto& zs = inputmodule::t_input_paras.element_index;
      const int want = index[a] - 1 < static_cast<int>(zs.size()) ? zs[index[a] - 1] : 0;
      if (sp != index[a] || (want > 0 && z != want)) {
        relax::note_other_species(*notices, k + 1, what, "species " + f[0] + " of atomic number " + f[1],
                                  "species " + std::to_string(index[a]) + " of atomic number " +
                                      std::to_string(want) + " (" + names[a] + ")");
        return std::nullopt;
      }
    }
    if (!relax::printed_numbers({f[2], f[3], f[4]}, r.b.pos[a].data(), notices, k + 1, what)) return std::nullopt;
    species.push_back(static_cast<int>(sp));
  }
  if (static_cast<long long>(species.size()) != n) return std::nullopt;
  r.b.counts = relax::counts_of_indices(species);
  if (r.b.counts.empty()) return std::nullopt;
  at = k;
  return r;
}

std::optional<relax::ResultBlock> parse_struct(const std::vector<std::string>& lines, size_t& at) {
  return read_struct(lines, at, nullptr);
}

}  // namespace

namespace relax {

namespace {

// A value of a start block read back: in its F10.5 field as the file had it,
// whole after a blank where it does not fit (a block is never a framed stop).
std::string f10_5_block(double v) {
  return v > -999.999995 && v < 9999.999995 ? textio::fmt_f(v, 10, 5) : " " + textio::trim(textio::fmt_f_fit(v, 10, 5));
}

std::string struct_layout(const relax::PoscarBlock& b, std::string (*field)(double, const char*)) {
  const auto& p = inputmodule::t_input_paras;
  std::string t;
  for (int r = 0; r < 3; ++r)
    t.append(field(b.lat[r][0], "lattice component"))
        .append(" ")
        .append(field(b.lat[r][1], "lattice component"))
        .append(" ")
        .append(field(b.lat[r][2], "lattice component"))
        .append("\n");
  t += textio::fmt_i(b.natom(), 4) + "\n";
  int a = 0;
  for (size_t j = 0; j < b.counts.size(); ++j)
    for (int c = 0; c < b.counts[j] && a < static_cast<int>(b.pos.size()); ++c, ++a) {
      const int z = j < p.element_index.size() ? p.element_index[j] : 0;
      t += textio::fmt_i(static_cast<int>(j) + 1, 1) + " " + textio::fmt_i(z, 5) + " " +
           field(b.pos[a][0], "fractional coordinate") + " " + field(b.pos[a][1], "fractional coordinate") + " " +
           field(b.pos[a][2], "fractional coordinate") + "\n";
    }
  return t;
}

}  // namespace

std::string siesta_struct_text(const struct_type& s) {
  return struct_layout(relax::held_structure(s), f10_5);
}

std::string siesta_struct_layout(const PoscarBlock& b) {
  return struct_layout(b, [](double v, const char*) { return f10_5_block(v); });
}

std::string siesta_zmatrix_text(const struct_type& s) {
  using namespace molinfomodule;
  int most = 0;
  for (int t = 0; t < nmol; ++t) most = std::max(most, ntypmol[t]);
  // Every copy's position is set below, so a table too small is simply made anew.
  if (mol_tau.n1 < 3 || mol_tau.n2 < nmol || mol_tau.n3 < most) mol_tau.resize(3, nmol, most);
  int c = 0;
  for (int t = 0; t < nmol; ++t)
    for (int m = 0; m < ntypmol[t]; ++m, ++c)
      for (int k = 0; k < 3; ++k) mol_tau(k, t, m) = c < static_cast<int>(s.pos.size()) ? s.pos[c][k] : 0.0;
  zmatrix2cartesian(s.lat_matrix);
  std::string text = zmat_header(s.lat_matrix);
  for (int t = 0; t < nmol; ++t)
    for (int m = 0; m < ntypmol[t]; ++m) {
      text += " molecule_cartesian \n";
      for (int a = 0; a < natom_mol[t]; ++a) {
        int z[4], f[3];
        double x[3];
        for (int k = 0; k < 4; ++k) z[k] = zmats[t](m, a, k);
        for (int k = 0; k < 3; ++k) {
          f[k] = optflags[t](m, a, k);
          x[k] = a == 0 ? tau_car[t](m, a, k) : constraints[t](m, a, k);
        }
        text += zmat_atom_line(z, x, f);
      }
    }
  text += " %endblock Zmatrix\n";
  return text;
}

}  // namespace relax

void writesiesta(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& s = structmodule::t_gstruct[i - 1];
  if (p.cluster) buildcluster({p.vacancy[0], p.vacancy[1], p.vacancy[2]}, s.natom, s.lat_matrix, s.pos);
  if (p.mol) {
    base::write_file_checked("Zmatrix.data", relax::siesta_zmatrix_text(s));
    return;
  }
  base::write_file_checked("siesta.STRUCT_IN", relax::siesta_struct_text(s));
}

// The unused second writer: the molecular branch writes the type tables as
// they stand, the first atom of each copy scaled by the cell lengths.
void writemsiesta(int i) {
  using namespace molinfomodule;
  const auto& p = inputmodule::t_input_paras;
  struct_type& s = structmodule::t_gstruct[i - 1];
  if (p.cluster) buildcluster({p.vacancy[0], p.vacancy[1], p.vacancy[2]}, s.natom, s.lat_matrix, s.pos);
  if (!p.mol) {
    base::write_file_checked("siesta.STRUCT_IN", relax::siesta_struct_text(s));
    return;
  }
  const auto len = base::cal_vect(s.lat_matrix);
  std::string text = zmat_header(s.lat_matrix);
  const int types = std::min<int>(p.number_of_type_molecule, static_cast<int>(zmats.size()));
  for (int t = 0; t < types; ++t)
    for (int m = 0; m < zmats[t].n1; ++m) {
      text += " molecule_cartesian \n";
      for (int a = 0; a < zmats[t].n2; ++a) {
        int z[4], f[3];
        double x[3];
        for (int k = 0; k < 4; ++k) z[k] = zmats[t](m, a, k);
        for (int k = 0; k < 3; ++k) {
          f[k] = optflags[t](m, a, k);
          x[k] = constraints[t](m, a, k) * (a == 0 ? len[k] : 1.0);
        }
        text += zmat_atom_line(z, x, f);
      }
    }
  text += " %endblock Zmatrix\n";
  base::write_file_checked("Zmatrix.data", text);
}

namespace relax::stage_hooks {

bool siesta_begin(int) {
  relax::copy_file("siesta.STRUCT_IN", "siesta.STRUCT_IN.bak");
  return true;
}

bool siesta_input(int k, int member, const Templates& t) {
  // A later stage starts from the structure the one before it printed,
  // judged first as the last stage's result is: SIESTA reads a cut row or a
  // nan as it stands and would relax another structure.
  // A molecular crystal's STRUCT_OUT is not read as its result (its record
  // comes from the Z-matrix): it is handed on as it stands.
  if (k > 1 && !inputmodule::t_input_paras.mol) {
    const auto& G = structmodule::t_gstruct;
    if (member < 1 || member > static_cast<int>(G.size())) return false;
    if (!relax::carried_structure_usable("siesta.STRUCT_OUT", k - 1, read_struct, relax::held_block(G[member - 1])))
      return false;
  }
  if (k > 1 && !base::copy_if_there("siesta.STRUCT_OUT", "siesta.STRUCT_IN")) return false;
  relax::copy_input(t[0], "siesta.fdf");
  return true;
}

void siesta_end(int, bool) { relax::copy_file("siesta.STRUCT_IN.bak", "siesta.STRUCT_IN"); }

}  // namespace relax::stage_hooks

void siestarun() { relax::run_member_stages(code_siesta, relax::current_member_number()); }

void shscriptsiesta(int step) {
  relax::append_checked(step, "siesta.STRUCT_IN", "siesta.STRUCT_OUT", parse_struct, relax::siesta_struct_layout,
                        "siesta.STRUCT_IN", [] { return relax::energy_from_script("getes.py"); }, true, true,
                        relax::rows_said_by(read_struct));
}

void readsiesta(int step) {
  if (inputmodule::t_input_paras.mol) return;
  const auto r = relax::siesta_blocks();
  relax::read_code_blocks(step, r.ini, r.opt);
}

relax::BlockReaders relax::siesta_blocks() { return {parse_struct, relax::with_energy_line(parse_struct)}; }
