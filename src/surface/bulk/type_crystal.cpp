/*
 * Reads a bulk crystal from a CIF, POSCAR or DFTB+ file, expands it to the atoms of its primitive
 * cell, places it along c and measures its bond lengths. A reader fills the record first; the
 * expansion then uses lattice, group number and listed operations together and replaces lattice,
 * names and positions. It leaves the group number and operations as they were, so a second
 * expansion of a centred crystal would apply the centring again. The bond measures share one
 * scoring rule and take the radii from the atom names.
 */
#include "surface/bulk/type_crystal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "surface/bulk/cif_text.h"
#include "surface/bulk/spacegroup2.h"
#include "surface/toolkit/xtools.h"

namespace type_crystal {

using base::operator+;
using base::operator-;
using cif_text::cif_error;
using cif_text::cif_number;
using cif_text::loop_column;

namespace {

constexpr double kPi = 3.141592653589793;

// The groups with an R lattice, whose cell may be given on hexagonal or on rhombohedral axes.
bool is_rhombohedral_group(int g) {
  return g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
}

// ---- expansion -----------------------------------------------------------
Mat3 inverse(const Mat3& m) {
  Mat3 inv{};
  xtools::matrix_inverse_3d(m, inv);
  return inv;
}

Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

void expand(crystal& c, size_t width) {
  // Must come before the lattice is replaced, because centring_matrix reads the cell shape from
  // it.
  const Mat3 C = centring_matrix(c);
  const Mat3 Ci = inverse(C);
  // With cell vectors as columns, L p = (L C^-1)(C p): changing lattice and positions together
  // leaves each atom where it was in space.
  c.lat = base::matmul(c.lat, Ci);
  for (auto& p : c.pos) {
    p = mul(C, p);
    xtools::unit_constraints(p);
  }
  std::vector<spacegroup2::Operation> ops;
  if (!c.ops.empty()) {
    // The file's own operations, taken into the same primitive basis.
    for (const auto& o : c.ops) {
      // In the new basis p = C x, the operation x' = R x + t becomes p' = (C R C^-1) p + C t.
      const Mat3 Rp = base::matmul(base::matmul(C, o.R), Ci);
      spacegroup2::Operation op{};
      // A lattice symmetry has whole-number entries in a primitive basis, so rounding removes just
      // the error of the matrix products.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) op.rot[3 * i + j] = std::round(Rp[i][j]);
      op.tr = mul(C, o.t);
      ops.push_back(op);
    }
  } else {
    // The table's operations are already in the primitive basis and need no change of basis.
    const auto table = spacegroup2::link_index_name(c.spg);
    ops.assign(table.begin(), table.end());
  }
  std::vector<std::string> names;
  std::vector<Vec3> kept;
  for (size_t i = 0; i < c.ele.size(); ++i) {
    // Names are cut before they are compared, so two names that differ after `width` characters
    // count as the same atom kind.
    const std::string name = c.ele[i].substr(0, width);
    for (const auto& op : ops) {
      Vec3 y = op.apply(c.pos[i]);
      xtools::unit_constraints(y);
      bool dup = false;
      // An atom on a symmetry element is mapped onto itself by several operations and is kept
      // once. Atoms with different names never merge, even on the same site.
      for (size_t s = 0; s < kept.size() && !dup; ++s) {
        if (names[s] != name) continue;
        // Minimum image: 0.0004 and 0.9998 are one site.
        Vec3 d = y - kept[s];
        for (double& x : d) x -= std::round(x);
        // The limit is in fractional units: along a 5 Angstrom axis 0.001 means 0.005 Angstrom.
        dup = base::length(d) < 0.001;
      }
      if (!dup) {
        names.push_back(name);
        kept.push_back(y);
      }
    }
  }
  c.ele = std::move(names);
  c.pos = std::move(kept);
}

double radius(const std::string& name) {
  return xtools::element_radius(name);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> w;
  std::string s;
  while (is >> s) w.push_back(s);
  return w;
}

}  // namespace

// Each of the three parts is read as a sum of signed terms: a letter adds to its column of R, a
// plain number to t. "-x+1/2" gives R row (-1, 0, 0) and t = 0.5; "y-x" gives (-1, 1, 0). The old
// content of op is lost even when the result is false.
bool parse_xyz_operation(const std::string& text, SymOp& op) {
  op = SymOp{};
  std::string s;
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch)) && ch != '\'' && ch != '"')
      s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : s) {
    if (ch == ',') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  parts.push_back(cur);
  // A trailing comma makes a fourth, empty part and is refused too.
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    const std::string& e = parts[static_cast<size_t>(i)];
    if (e.empty()) return false;
    size_t k = 0;
    while (k < e.size()) {
      double sign = 1.0;
      if (e[k] == '+' || e[k] == '-') {
        sign = e[k] == '-' ? -1.0 : 1.0;
        ++k;
      }
      // Refuses a sign with nothing after it, as in "x+".
      if (k >= e.size()) return false;
      if (e[k] == 'x' || e[k] == 'y' || e[k] == 'z') {
        op.R[i][e[k] - 'x'] += sign;
        ++k;
        continue;
      }
      size_t j = k;
      while (j < e.size() && (std::isdigit(static_cast<unsigned char>(e[j])) || e[j] == '.')) ++j;
      // Neither a letter x, y, z nor a digit: the text is no operation.
      if (j == k) return false;
      double num = std::atof(e.substr(k, j - k).c_str()), den = 1.0;
      k = j;
      if (k < e.size() && e[k] == '/') {
        j = ++k;
        while (j < e.size() && std::isdigit(static_cast<unsigned char>(e[j]))) ++j;
        if (j == k) return false;
        den = std::atof(e.substr(k, j - k).c_str());
        k = j;
        if (den == 0.0) return false;
      }
      // A fraction may stand before the letter as well: "1/2x" adds 0.5 to R.
      if (k < e.size() && (e[k] == 'x' || e[k] == 'y' || e[k] == 'z')) {  // "2x"
        op.R[i][e[k] - 'x'] += sign * num / den;
        ++k;
      } else {
        op.t[i] += sign * num / den;
      }
    }
  }
  return true;
}

void readcif_crystal(crystal& c, const std::string& file_in) {
  const std::string file = textio::trim(file_in);
  const auto text = base::read_input_if_there(file);
  if (!text) {
    std::cout << "File does not exist:" << file << "\n";
    return;
  }
  std::istringstream in(*text);
  const cif_text::CifData d = cif_text::parse_cif(in, file);

  // Cell.
  std::array<double, 6> par{};
  const char* cell_tags[6] = {"_cell_length_a", "_cell_length_b", "_cell_length_c",
                              "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  for (int k = 0; k < 6; ++k) {
    auto it = d.items.find(cell_tags[k]);
    if (it == d.items.end()) cif_error(file, std::string("no ") + cell_tags[k]);
    if (!cif_number(it->second, par[static_cast<size_t>(k)]))
      cif_error(file, std::string(cell_tags[k]) + " is not a number ('" + it->second + "')");
    // lat2mat takes the angles in radians: 90 degrees go in as 1.5708.
    if (k >= 3) par[static_cast<size_t>(k)] = par[static_cast<size_t>(k)] * kPi / 180.0;
  }

  // Symmetry operations listed by the file.
  std::vector<SymOp> ops;
  for (size_t l = 0; l < d.loop_tags.size(); ++l) {
    for (const char* tag : {"_symmetry_equiv_pos_as_xyz", "_space_group_symop_operation_xyz"}) {
      const int col = loop_column(d.loop_tags[l], tag);
      if (col < 0) continue;
      // A later matching column replaces the earlier list, so operations listed under both tags
      // are not applied twice.
      ops.clear();
      for (const auto& row : d.loop_rows[l]) {
        SymOp op;
        // The column index is within the row because parse_cif refuses loops with incomplete rows.
        if (!parse_xyz_operation(row[static_cast<size_t>(col)], op))
          cif_error(file, std::string(tag) + " '" + row[static_cast<size_t>(col)] + "' is no operation");
        ops.push_back(op);
      }
    }
  }

  // Space group: a valid number wins, then the symbol.
  int number = 0;
  bool number_given = false;
  for (const char* tag : {"_symmetry_Int_Tables_number", "_space_group_IT_number"}) {
    auto it = d.items.find(tag);
    double v = 0;
    // at() cannot throw here, as the parser sets `items` and `unknown` for the same tags.
    if (it != d.items.end() && !d.unknown.at(tag)) {
      // Noted even when the number turns out unusable: a file giving 0 and no symbol then needs
      // listed operations or stops, instead of passing as P1.
      number_given = true;
      if (cif_number(it->second, v) && v >= 1 && v <= 230 && v == std::floor(v)) number = static_cast<int>(v);
    }
  }
  std::string symbol;
  for (const char* tag : {"_symmetry_space_group_name_H-M", "_space_group_name_H-M_alt"}) {
    auto it = d.items.find(tag);
    if (it != d.items.end() && !d.unknown.at(tag)) symbol = it->second;
  }
  if (number >= 1) {
    // The number matters even when the file lists operations, because it still chooses the
    // centring matrix.
    c.spg = number;
  } else if (!symbol.empty() || number_given) {
    const int g = symbol.empty() ? -1 : spacegroup2::sym_name2index(symbol);
    if (g >= 1) {
      c.spg = g;
    } else if (!ops.empty()) {
      c.spg = 1;  // the listed operations carry the symmetry; no centring assumed
    } else {
      cif_error(file, "space group '" + symbol + "' is not known and the file lists no operations");
    }
  } else if (c.spg < 1 || c.spg > 230) {
    // A file that says nothing about its group keeps a valid number already in the record; one
    // outside 1..230, such as the initial 0, becomes P1.
    c.spg = 1;
  }

  // Atoms: the loop holding the fractional coordinates.
  int atom_loop = -1;
  // A loop with fractional coordinates beats one that has just labels, wherever it stands. A label
  // loop is taken while nothing else is found, and then fails below with the name of the missing
  // column.
  for (size_t l = 0; l < d.loop_tags.size(); ++l)
    if (loop_column(d.loop_tags[l], "_atom_site_label") >= 0 || loop_column(d.loop_tags[l], "_atom_site_fract_x") >= 0)
      if (loop_column(d.loop_tags[l], "_atom_site_fract_x") >= 0 || atom_loop < 0) atom_loop = static_cast<int>(l);
  if (atom_loop < 0) cif_error(file, "no _atom_site_label loop");
  const auto& tags = d.loop_tags[static_cast<size_t>(atom_loop)];
  // The type symbol is preferred because labels usually carry a site number, as in "Si1".
  int name_col = loop_column(tags, "_atom_site_type_symbol");
  if (name_col < 0) name_col = loop_column(tags, "_atom_site_label");
  if (name_col < 0) cif_error(file, "no _atom_site_label in the atom loop");
  int xyz[3];
  const char* fract[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
  for (int k = 0; k < 3; ++k) {
    xyz[k] = loop_column(tags, fract[k]);
    if (xyz[k] < 0) cif_error(file, std::string("no ") + fract[k] + " column");
  }
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  for (const auto& row : d.loop_rows[static_cast<size_t>(atom_loop)]) {
    ele.push_back(row[static_cast<size_t>(name_col)].substr(0, 8));
    Vec3 p{};
    for (int k = 0; k < 3; ++k)
      if (!cif_number(row[static_cast<size_t>(xyz[k])], p[static_cast<size_t>(k)]))
        cif_error(file, std::string(fract[k]) + " '" + row[static_cast<size_t>(xyz[k])] + "' is not a number");
    pos.push_back(p);
  }
  c.ele = std::move(ele);
  c.pos = std::move(pos);
  c.ops = std::move(ops);
  // Mode 1 builds the matrix from lengths and angles; mode 2, used further down, goes the other
  // way.
  xtools::lat2mat(par, c.lat, 1);
}

// Reads a POSCAR with "Direct" positions. The element names come from the first word of the title,
// with '_' between them: "Ga_As" gives Ga and As. `ok` turns true at the very end, so each early
// return reports failure.
void readposcar_crystal(crystal& c, const std::string& file_in, bool& ok) {
  c.spg = 1;
  ok = false;
  const auto text = base::read_input_if_there(textio::trim(file_in));
  if (!text) return;
  const std::vector<std::string> lines = textio::split_lines(*text);
  bool sel = false;
  size_t linecnt = lines.size();
  for (size_t k = 0; k < lines.size(); ++k) {
    const auto w = words(lines[k]);
    if (!w.empty() && w[0] == "Selective") sel = true;
    if (textio::trim(lines[k]) == "Direct" && linecnt == lines.size()) linecnt = k;
  }
  bool vasp5;
  // The index of the "Direct" line, counted from 0, tells the layout. Title, scale, three vectors
  // and counts put it at 6; a line of element names moves it to 7, and a "Selective" line adds one
  // more.
  if (!sel && linecnt == 6) vasp5 = false;
  else if (!sel && linecnt == 7) vasp5 = true;
  else if (sel && linecnt == 7) vasp5 = false;
  else if (sel && linecnt == 8) vasp5 = true;
  else return;
  auto title = words(lines[0]);
  std::string sysname = title.empty() ? "" : title[0];
  std::replace(sysname.begin(), sysname.end(), '_', ' ');
  const auto species = words(sysname);
  double scal = 0;
  {
    std::istringstream is(lines[1]);
    if (!(is >> scal)) return;
  }
  Mat3 lat{};
  // Each line of the file is one cell vector and goes into column v.
  for (int v = 0; v < 3; ++v) {
    std::istringstream is(lines[static_cast<size_t>(2 + v)]);
    for (int i = 0; i < 3; ++i)
      if (!(is >> lat[static_cast<size_t>(i)][static_cast<size_t>(v)])) return;
  }
  for (auto& row : lat)
    for (double& x : row) x *= scal;
  const size_t count_line = vasp5 ? 6 : 5;
  std::istringstream cs(lines[count_line]);
  std::vector<std::string> ele;
  // Counts are matched to the title's names in order; a title with more names than there are
  // counts fails.
  for (const auto& s : species) {
    int n = 0;
    if (!(cs >> n) || n < 0) return;
    ele.insert(ele.end(), static_cast<size_t>(n), s.substr(0, 8));
  }
  std::vector<Vec3> pos;
  for (size_t k = 0; k < ele.size(); ++k) {
    if (linecnt + 1 + k >= lines.size()) return;
    std::istringstream is(lines[linecnt + 1 + k]);
    Vec3 p{};
    // Three numbers are read, so the T/F flags of selective dynamics are ignored.
    if (!(is >> p[0] >> p[1] >> p[2])) return;
    pos.push_back(p);
  }
  // The record is filled only after everything has been read, so a failed read changes nothing in
  // it but the group number.
  c.lat = lat;
  c.ele = std::move(ele);
  c.pos = std::move(pos);
  // Operations left from an earlier CIF would otherwise take the place of P1 in the expansion.
  c.ops.clear();
  ok = true;
}

// Expects the atom count, the element names, one line per atom, the origin and three cell vectors.
// Positions are stored as read, so the file must give them as fractions of the cell vectors.
void readdftb_crystal(crystal& c, const std::string& file_in, bool& ok) {
  ok = false;
  const auto text = base::read_input_if_there(textio::trim(file_in));
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  int n = 0;
  if (!std::getline(in, line)) return;
  {
    std::istringstream is(line);
    if (!(is >> n) || n < 0) return;
  }
  if (!std::getline(in, line)) return;
  std::vector<std::string> type_name;
  for (const auto& w : words(line)) {
    // The first word that is no element symbol ends the list, which lets a remark follow the
    // names.
    if (xtools::atomic_symbol2number(w) < 1) break;
    type_name.push_back(w.substr(0, 8));
  }
  if (type_name.empty()) return;
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  for (int k = 0; k < n; ++k) {
    if (!std::getline(in, line)) return;
    std::istringstream is(line);
    int idx = 0, s = 0;
    Vec3 p{};
    // The species number counts from 1 and must point into the name list; the atom's own index is
    // read just to step past it.
    if (!(is >> idx >> s >> p[0] >> p[1] >> p[2]) || s < 1 || s > static_cast<int>(type_name.size())) return;
    ele.push_back(type_name[static_cast<size_t>(s - 1)]);
    pos.push_back(p);
  }
  if (!std::getline(in, line)) return;  // origin
  Mat3 lat{};
  for (int v = 0; v < 3; ++v) {
    if (!std::getline(in, line)) return;
    std::istringstream is(line);
    for (int i = 0; i < 3; ++i)
      if (!(is >> lat[static_cast<size_t>(i)][static_cast<size_t>(v)])) return;
  }
  c.lat = lat;
  c.ele = std::move(ele);
  c.pos = std::move(pos);
  ok = true;
}

void cif_crystal(const crystal& c, const std::string& file) {
  xtools::write_cif_p1_mat(kCrystalCifTitle, c.lat, c.ele, c.pos, textio::trim(file));
}

// Lattice and group number stay; just the arrays are emptied.
void release_crystal(crystal& c) {
  c.ele.clear();
  c.ele.shrink_to_fit();
  c.pos.clear();
  c.pos.shrink_to_fit();
  c.ops.clear();
}

Mat3 centring_matrix(const crystal& c) {
  if (is_rhombohedral_group(c.spg)) {
    std::array<double, 6> par{};
    // Works on a copy because lat2mat takes the matrix by reference and c is const.
    Mat3 m = c.lat;
    xtools::lat2mat(par, m, 2);
    // a and b may differ by 0.1 percent and gamma by 0.001 rad, about 0.06 degrees.
    const bool hexagonal = std::fabs(par[0] - par[1]) < 1e-3 * par[0] && std::fabs(par[5] - 2.0 * kPi / 3.0) < 1e-3;
    // The determinant is 3, so the new cell has a third of the hexagonal volume. The centring
    // shift (2/3, 1/3, 1/3) maps to (1, 0, 0), a whole lattice vector.
    if (hexagonal) return {{{1, 0, 1}, {-1, 1, 1}, {0, -1, 1}}};
  }
  return xtools::con2prim_matrix(c.spg);
}

void makep1_prim(crystal& c) { expand(c, 4); }
void makep1_crystal(crystal& c) { expand(c, 8); }
void con2prim() {}

// The shifts are added to fractional coordinates: dz = 0.5 moves the atoms by half of c.
void offset_crystal(crystal& c, double dx, double dy, double dz) {
  for (auto& p : c.pos) p = p + Vec3{dx, dy, dz};
  xtools::unit_constraints(c.pos);
}

// Gives the cell the height t along c, or more when the atoms need it, and keeps a, b and the
// angles. With t = 4, atoms at heights 1 to 3 stay where they are. Atoms at 5 to 7 fit but lie too
// high, so they move down by 3 to 2 to 4. Atoms at 2 to 7 span 5, so the cell becomes 5 high and
// the lowest atom goes to 0.
void setz_crystal(crystal& c, double t) {
  xtools::unit_constraints(c.pos);
  std::array<double, 6> par{};
  Mat3 m = c.lat;
  xtools::lat2mat(par, m, 2);
  const double cl = par[2];
  std::vector<double> h;
  // Heights are taken with the old length of c; the fractions are worked out again from them once
  // the new height is known.
  for (const auto& p : c.pos) h.push_back(p[2] * cl);
  double zmax = 0, zmin = 0;
  if (!h.empty()) {
    zmax = *std::max_element(h.begin(), h.end());
    zmin = *std::min_element(h.begin(), h.end());
  }
  double H, s;
  // Same as zmax <= t: the topmost atom already lies within the new height.
  if (cl - zmax >= cl - t) {
    H = t;
    s = 0;
  } else if (zmin + (cl - zmax) < cl - t) {
    // The test before it amounts to zmax - zmin > t, so the atoms span more than t.
    H = zmax - zmin;
    s = -zmin;
  } else {
    H = t;
    s = t - zmax;
  }
  par[2] = H;
  xtools::lat2mat(par, c.lat, 1);
  for (size_t i = 0; i < c.pos.size(); ++i) c.pos[i][2] = (h[i] + s) / H;
}

void mirror_crystal(crystal& c, int axis) {
  xtools::unit_constraints(c.pos);
  // Another axis number leaves out the mirror, but the positions have been through
  // unit_constraints by then.
  if (axis < 1 || axis > 3) return;
  for (auto& p : c.pos) p[static_cast<size_t>(axis - 1)] = 1.0 - p[static_cast<size_t>(axis - 1)];
}

void bond_length_tar_defects(const crystal& c, double& measure) {
  double sum = 0, count = 0;
  // j starts after i, so each pair is counted once and no atom meets itself.
  for (size_t i = 0; i < c.ele.size(); ++i)
    for (size_t j = i + 1; j < c.ele.size(); ++j)
      bond_term(xtools::dist(c.pos[i], c.pos[j], c.lat), radius(c.ele[i]) + radius(c.ele[j]), sum, count);
  measure = count > 0 ? sum / count : 0.0;
}

// With L = 2.35, pairs from 3.525 on are ignored and those between 1.645 and 2.82 count with no
// deviation. A pair at 3.0 adds 0.65. Good bonds thus lower the mean by raising the count.
void bond_term(double d, double L, double& sum, double& count) {
  if (d >= 1.5 * L) return;
  count += 1.0;
  if (d > 1.2 * L || d < 0.7 * L) sum += std::fabs(d - L);
}

// Scores like bond_term, with the 1.5 L cutoff handed to the image search; change the limits in
// both together or the two measures drift apart.
void bond_terms_in_plane(const spgmodule::ImageChecker& img, const Vec3& df, double L, bool self, double& sum,
                         double& count) {
  img.for_each_within(df, 1.5 * L, self, [&](double d) {
    count += 1.0;
    if (d > 1.2 * L || d < 0.7 * L) sum += std::fabs(d - L);
  });
}

void bond_length_tar_crystal(const crystal& c, double& measure) {
  double sum = 0, count = 0;
  const size_t n = std::min(c.ele.size(), c.pos.size());
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = radius(c.ele[i]);
  // Depends on the lattice alone, so one checker serves all pairs.
  const spgmodule::ImageChecker img = xtools::in_plane_checker(c.lat);
  // Two different atoms are met as (i, j) and as (j, i), which doubles sum and count alike. With i
  // == j an atom meets its own in-plane images.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) bond_terms_in_plane(img, c.pos[i] - c.pos[j], r[i] + r[j], i == j, sum, count);
  // count holds whole numbers, so this test means no pair was close enough and avoids 0 / 0.
  measure = count < 0.001 ? 0.0 : sum / count;
}

// Tries the whole name, then two letters, then one. The longer match goes first so that "Si1"
// gives Si and not S; in "O2-" the second character is no letter, which leaves O.
std::string leading_element(const std::string& name_in) {
  const std::string name = textio::trim(name_in);
  if (xtools::atomic_symbol2number(name) > 0) return name;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[1]))) {
    const std::string two = name.substr(0, 2);
    if (xtools::atomic_symbol2number(two) > 0 && xtools::atomic_symbol2number(two) <= 110) return two;
  }
  const std::string one = name.substr(0, 1);
  if (!one.empty() && xtools::atomic_symbol2number(one) > 0) return one;
  xtools::element_for_lookup(name);  // stops with the framed message naming it
  return name;
}

}  // namespace type_crystal
