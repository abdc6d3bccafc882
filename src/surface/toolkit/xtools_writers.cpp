// Structure writers of the surface toolkit: POSCAR with its selective-flag
// files, P1 CIF (plain and with a relax-flag column) and DFTB+ gen files. Each
// writes its file whole; atoms are grouped by species in element order.
#include <cmath>
#include <fstream>
#include <sstream>
#include <iostream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
namespace {

double deg(double rad) { return rad * 180.0 / 3.141592653589793; }

// Pads or cuts to exactly eight characters, so "Fe" and "Fe  " give the same key and compare equal
// in group(). Names that agree in their first eight characters count as one species.
std::string name8(const std::string& s) {
  std::string t = s.substr(0, std::min<size_t>(s.size(), 8));
  t.resize(8, ' ');
  return t;
}

std::vector<std::string> names8(const std::vector<std::string>& ele) {
  std::vector<std::string> out;
  out.reserve(ele.size());
  for (const auto& e : ele) out.push_back(name8(e));
  return out;
}

// A structure file is built in memory and handed whole to the checked writer:
// a full disk or a file-size limit stops the run naming the file, instead of
// leaving a short file for the relaxation to fail on.
struct OutFile {
  // The name is trimmed here, so callers may pass blank-padded file names.
  explicit OutFile(const std::string& file) : name(textio::trim(file)) {}
  // Nothing reaches the disk before this call, and there is no destructor that writes. A writer
  // that returns without close() therefore leaves no file.
  void close() { base::write_file_checked(name, text.str()); }
  std::string name;
  std::ostringstream text;
};

// Blanks at the end are cut, so a caller can append flags or a newline straight after the third
// number.
std::string row3(const Vec3& v, int w) { return textio::trim_right(real_format({v[0], v[1], v[2]}, w, 8)); }

// The lattice matrix holds its vectors as columns, while the files want one vector per line.
// Writing the rows of the matrix instead would transpose the cell.
Vec3 matrix_column(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

std::string flag_line(const Flags3& f) { return textio::trim_right(logi_format({f[0], f[1], f[2]}, 4)); }

// Puts the value at column 31. resize() would also cut a longer tag, so any tag added to cif_head
// must stay within 30 characters.
std::string tag30(const std::string& tag, const std::string& value) {
  std::string t = tag;
  t.resize(30, ' ');
  return t + value;
}

std::string cell_value(double x) { return textio::trim(textio::fmt_f_fit(x, 12, 6)); }

// Grouping shared by the POSCAR family and the gen writers: for each species in
// element order, the atoms of that species in the caller's order.
struct Grouping {
  std::vector<std::string> spe;
  std::vector<int> cnt;
  std::vector<int> order;   // written line c holds atom order[c]
  std::vector<int> species; // species (0-based) of written line c
};

// The two lists run in parallel, one entry per written line. If count_species returns the species
// as O, Ti, the atoms O, Ti, O give order {0, 2, 1} and species {0, 0, 1}. Both sides of the
// comparison come from the padded names, so padding in the input cannot split a species.
Grouping group(const std::vector<std::string>& ele) {
  Grouping g;
  const auto n8 = names8(ele);
  count_species(n8, g.spe, g.cnt);
  for (size_t s = 0; s < g.spe.size(); ++s)
    for (size_t k = 0; k < n8.size(); ++k)
      if (n8[k] == g.spe[s]) {
        g.order.push_back(static_cast<int>(k));
        g.species.push_back(static_cast<int>(s));
      }
  return g;
}

// The caller's vector grows when too short but is never shrunk. Slots past the last atom hold -1,
// which write_select skips: three atoms in a vector of five may give {0, 2, 1, -1, -1}.
void fill_posindex(const Grouping& g, std::vector<int>& posindex) {
  if (posindex.size() < g.order.size()) posindex.resize(g.order.size());
  for (int& p : posindex) p = -1;
  for (size_t c = 0; c < g.order.size(); ++c) posindex[c] = g.order[c];
}

// The "Selective dynamics" line and the flag columns are chosen separately: sd_line gives the
// first, a non-null selective the second. A null posindex means the caller does not need the
// written order. pos, and selective when given, must hold an entry for each atom of ele.
void poscar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
            const std::vector<Flags3>* selective, bool sd_line, const std::string& file, std::vector<int>* posindex) {
  const Grouping g = group(ele);
  if (posindex) fill_posindex(g, *posindex);
  std::string title;
  // Species are joined as in "Ti_O". No separate species line is written, so this title is the one
  // place in the file that names the elements behind the counts.
  for (size_t s = 0; s < g.spe.size(); ++s) title.append(s ? "_" : "").append(textio::trim(g.spe[s]));
  OutFile file_out(file);
  auto& out = file_out.text;
  out << title.substr(0, std::min<size_t>(title.size(), 128)) << "\n1.00000000\n";
  for (int j = 0; j < 3; ++j) out << row3(matrix_column(lat, j), 16) << '\n';
  // These counts stand in the same species order as the title and the atom rows; a reader assigns
  // atoms to species by that order alone.
  out << textio::trim_right(int_format(g.cnt, 4)) << '\n';
  if (sd_line) out << "Selective dynamics\n";
  out << "Direct\n";
  // k is the atom's index in the caller's arrays, not its line in the file, so position and flags
  // stay together after the regrouping.
  for (int k : g.order) {
    out << row3(pos[static_cast<size_t>(k)], 16);
    if (selective) out << "    " << flag_line((*selective)[static_cast<size_t>(k)]);
    out << '\n';
  }
  file_out.close();
}

// Uses the same grouping as poscar(), so for the same atoms both formats list them in the same
// order and give the same posindex.
void gen(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos, const std::string& file,
         std::vector<int>* posindex) {
  const Grouping g = group(ele);
  if (posindex) fill_posindex(g, *posindex);
  std::string line2;
  for (size_t s = 0; s < g.spe.size(); ++s) line2.append(s ? " " : "").append(textio::trim(g.spe[s]));
  OutFile file_out(file);
  auto& out = file_out.text;
  // "F" declares a periodic cell with fractional coordinates, so pos must be fractional.
  out << textio::trim(int2str(static_cast<long long>(ele.size()))) << " F\n"
      << textio::trim_right(line2.substr(0, std::min<size_t>(line2.size(), 128))) << '\n';
  // Atom and species numbers count from 1 in a gen file, hence the +1 on both zero-based values.
  for (size_t c = 0; c < g.order.size(); ++c)
    out << int2str(static_cast<long long>(c + 1)).substr(0, 8) << int2str(g.species[c] + 1).substr(0, 8)
        << row3(pos[static_cast<size_t>(g.order[c])], 16) << '\n';
  // The gen format expects the coordinate origin between the atoms and the three lattice vectors.
  out << row3({0, 0, 0}, 16) << '\n';
  for (int j = 0; j < 3; ++j) out << row3(matrix_column(lat, j), 16) << '\n';
  file_out.close();
}

// A count of 1 is written out too: Ti and O with counts 1 and 2 give "Ti1O2", with the double
// quotes as part of the value.
std::string formula(const std::vector<std::string>& spe, const std::vector<int>& cnt) {
  std::string f = "\"";
  for (size_t s = 0; s < spe.size(); ++s) f += textio::trim(spe[s]) + std::to_string(cnt[s]);
  return f + "\"";
}

// Lengths are taken as they are, angles in radians and written in degrees. The text ends inside an
// open loop_ whose first column is the site label: the caller must add its other column names
// next, then rows in that same column order.
void cif_head(std::ostream& out, const std::string& title, const std::array<double, 6>& par, const std::string& f) {
  out << cif_title_line(title) << '\n'
      << tag30("_amcsd_formula_title", f) << '\n'
      << tag30("_symmetry_Int_Tables_number", "1") << '\n'
      << tag30("_cell_length_a", cell_value(par[0])) << '\n'
      << tag30("_cell_length_b", cell_value(par[1])) << '\n'
      << tag30("_cell_length_c", cell_value(par[2])) << '\n'
      << tag30("_cell_angle_alpha", cell_value(deg(par[3]))) << '\n'
      << tag30("_cell_angle_beta", cell_value(deg(par[4]))) << '\n'
      << tag30("_cell_angle_gamma", cell_value(deg(par[5]))) << '\n'
      << "\nloop_\n_space_group_symop_operation_xyz\nx,y,z\nloop_\n_atom_site_label\n";
}

}  // namespace

void write_poscar_posindex(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                           const std::string& file, std::vector<int>& posindex) {
  poscar(lat, ele, pos, nullptr, true, file, &posindex);
}

void write_poscar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                  const std::vector<Flags3>& selective, const std::string& file, std::vector<int>& posindex) {
  poscar(lat, ele, pos, &selective, true, file, &posindex);
}

void write_simple_poscar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                         const std::string& file) {
  poscar(lat, ele, pos, nullptr, false, file, nullptr);
}

// Gives the mapping a POSCAR or gen writer would return for these atoms, without writing a file.
void count_posindex(const std::vector<std::string>& ele, std::vector<int>& posindex) {
  fill_posindex(group(ele), posindex);
}

void write_siesta_struct_in() {}

// Given the posindex a writer filled, line c holds the flags of the atom on line c of that
// structure's coordinates. totrelax itself stays in the caller's order.
void write_select(const std::vector<Flags3>& totrelax, const std::vector<int>& posindex, const std::string& file) {
  OutFile file_out(file);
  auto& out = file_out.text;
  for (int a : posindex) {
    if (a < 0 || a >= static_cast<int>(totrelax.size())) continue;  // entries past the atoms written
    out << flag_line(totrelax[static_cast<size_t>(a)]) << '\n';
  }
  file_out.close();
}

void write_cif_select(const std::string& title, const Mat3& lat, const std::vector<std::string>& symbol,
                      const std::vector<Vec3>& pos, const std::vector<bool>& relaxed, const std::string& file) {
  std::array<double, 6> par{};
  Mat3 m = lat;
  // Supplies the cell lengths and angles that cif_head prints. It works on the copy m, so the
  // caller's lattice stays as passed.
  lat2mat(par, m, 2);
  OutFile file_out(file);
  auto& out = file_out.text;
  std::vector<std::string> spe;
  std::vector<int> cnt;
  count_species(symbol, spe, cnt);
  cif_head(out, title, par, formula(spe, cnt));
  out << "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_selective\n";
  // Atoms keep the caller's order here, without the regrouping of the POSCAR and gen writers. The
  // label is the bare symbol, so atoms of one species share it.
  for (size_t j = 0; j < symbol.size(); ++j)
    out << name8(textio::trim(symbol[j])) << row3(pos[j], 12) << "   " << (relaxed[j] ? 'T' : 'F') << '\n';
  file_out.close();
}

void write_dftb_gen(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                    const std::vector<Flags3>& /*selective: a gen file has no place for them*/,
                    const std::string& file, std::vector<int>& posindex) {
  gen(lat, ele, pos, file, &posindex);
}

void write_simple_dftbgen(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                          const std::string& file) {
  gen(lat, ele, pos, file, nullptr);
}

void write_cif_p1(const std::string& title, const std::array<double, 6>& par, const std::vector<std::string>& symbol,
                  const std::vector<Vec3>& pos, const std::string& file) {
  std::ostringstream out;
  std::vector<std::string> spe;
  std::vector<int> cnt;
  count_species(symbol, spe, cnt);
  cif_head(out, title, par, formula(spe, cnt));
  out << "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n";
  // One running number per species makes the labels distinct: O, Ti, O become O1, Ti1, O2. The
  // rows stay in the caller's order.
  std::vector<int> counter(spe.size(), 0);
  for (size_t j = 0; j < symbol.size(); ++j) {
    const std::string sym = textio::trim(symbol[j]);
    std::string label = sym;
    for (size_t s = 0; s < spe.size(); ++s)
      if (textio::trim(spe[s]) == sym) {
        label += std::to_string(++counter[s]);
        break;
      }
    out << name8(label) << name8(sym) << row3(pos[j], 12) << '\n';
  }
  base::write_file_checked(textio::trim(file), out.str());
}

// For callers that hold a lattice matrix: derives the six cell parameters, then leaves the writing
// to write_cif_p1.
void write_cif_p1_mat(const std::string& title, const Mat3& lat, const std::vector<std::string>& symbol,
                      const std::vector<Vec3>& pos, const std::string& file) {
  std::array<double, 6> par{};
  Mat3 m = lat;
  lat2mat(par, m, 2);
  write_cif_p1(title, par, symbol, pos, file);
}

// Both cif_head and written_cif take the line from here, so a change of its form keeps writing and
// recognition in step.
std::string cif_title_line(const std::string& title) { return "data_" + textio::trim(title); }

// Compares only the first line. Text without a newline is taken whole, since find() then returns
// npos, and empty text never matches because the expected line starts with "data_".
bool written_cif(const std::string& text, const std::string& title) {
  return textio::trim_right(text.substr(0, text.find('\n'))) == cif_title_line(title);
}

}  // namespace xtools
