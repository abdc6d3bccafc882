// Converters between the P1 CIF of the surface side and the structure files of
// the external codes (POSCAR, DFTB+ gen, XYZ, GULP, SIESTA). A converter either
// writes its whole output or, for a source it cannot read, nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
namespace {

// Free-format reading over the lines of a file: items are separated by blanks,
// tabs or commas, a slash ends a read, blank lines are passed over, and each
// read starts on a new line.
class Lines {
 public:
  // A file that cannot be read leaves lines_ empty, so the first read on it returns false and the
  // converter gives up without a separate check here.
  explicit Lines(const std::string& file) {
    if (const auto text = base::read_input_if_there(file)) lines_ = textio::split_lines(*text);
  }
  static std::vector<std::string> words(const std::string& line) {
    return split_fields(line.substr(0, line.find('/')));  // a slash ends a list-directed record
  }
  // n items over as many lines as they need.
  bool items(size_t n, std::vector<std::string>& out) {
    out.clear();
    // Words past the nth on the last line used are dropped, because at_ has already moved on:
    // asking for 3 from "0.1 0.2 0.3 T T F" takes the numbers and leaves the flags. With n = 0 no
    // line is consumed at all.
    while (out.size() < n) {
      if (at_ >= lines_.size()) return false;
      const std::string& line = lines_[at_++];
      const bool ends = line.find('/') != std::string::npos;
      for (const auto& w : words(line)) {
        if (out.size() < n) out.push_back(w);
      }
      // A slash before the nth item fails the read; going on to the next line would join two
      // records.
      if (ends && out.size() < n) return false;
    }
    return true;
  }
  // On failure v may be partly filled and the position has moved past the lines taken, so callers
  // give up or seek back.
  bool reals(size_t n, std::vector<double>& v) {
    std::vector<std::string> w;
    if (!items(n, w)) return false;
    v.resize(n);
    for (size_t k = 0; k < n; ++k)
      if (!textio::parse_real(w[k], v[k])) return false;
    return true;
  }
  bool ints(size_t n, std::vector<long long>& v) {
    std::vector<std::string> w;
    if (!items(n, w)) return false;
    v.resize(n);
    for (size_t k = 0; k < n; ++k)
      if (!textio::parse_int(w[k], v[k])) return false;
    return true;
  }
  // Hands out the next line as it stands, blank ones and slashes included. Where a line has a
  // fixed place, such as the comment line of an XYZ file, items() would skip a blank one and fall
  // out of step.
  bool line(std::string& l) {
    if (at_ >= lines_.size()) return false;
    l = lines_[at_++];
    return true;
  }
  // at() and seek() let a caller return to the place before a failed read, which may have run over
  // several lines.
  size_t at() const { return at_; }
  void seek(size_t k) { at_ = k; }
  const std::vector<std::string>& all() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  size_t at_ = 0;
};

// The error_code overload keeps a bad path from throwing; a directory or a failed lookup counts as
// no file.
bool exists(const std::string& f) {
  std::error_code ec;
  return std::filesystem::is_regular_file(textio::trim(f), ec);
}

// Symbols are held in exactly 8 characters: "Ti" gets six blanks, longer text is cut. Code that
// prints them trims them again.
std::string pad8(const std::string& s) {
  std::string t = s.substr(0, std::min<size_t>(s.size(), 8));
  t.resize(8, ' ');
  return t;
}

// The nine numbers are three vectors one after the other, and each becomes a column: v9[3], v9[4],
// v9[5] fill m[0][1], m[1][1], m[2][1].
Mat3 from_columns(const std::vector<double>& v9) {
  Mat3 m{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) m[i][j] = v9[static_cast<size_t>(3 * j + i)];
  return m;
}

// Reduces a column matrix to the six cell parameters. The orientation of the cell is lost here,
// which does no harm to fractional coordinates. m is a copy, so the caller's matrix stays as it
// was.
std::array<double, 6> params(Mat3 m) {
  std::array<double, 6> p{};
  lat2mat(p, m, 2);
  return p;
}

// The leading words of a species line that are element symbols.
std::vector<std::string> species_scan(const std::string& line) {
  std::vector<std::string> names;
  for (const auto& w : Lines::words(line)) {
    // Stops at the first word that is no element, so a trailing remark is ignored. A line that
    // opens with something else gives an empty list, which the callers report as status 3.
    if (atomic_symbol2number(w) < 1) break;
    names.push_back(pad8(w));
  }
  return names;
}

// Status 0: written; 1: no such file; 3: no element symbol on the species line; 4: too short,
// unreadable or without a "Direct" line. A null atom_num means that the file has its own species
// line; otherwise the elements come from atom_num and no such line is expected.
void poscar_to_cif(const std::string& poscar, const std::string& cif, const std::vector<int>* atom_num, int& status) {
  if (!exists(poscar)) {
    status = 1;
    return;
  }
  // Set ahead of the reading, so that each plain return below reports 4 until a more exact status
  // or the final 0 replaces it.
  status = 4;
  Lines in(textio::trim(poscar));
  std::vector<std::string> w;
  if (!in.items(1, w)) return;
  const std::string title = w[0];
  std::string scale;
  if (!in.line(scale)) return;
  double s[3] = {0, 0, 0};
  {
    // One to three scale factors, ended by the first word that is not a number. The second and
    // third fall back to the first when absent or below 0.001: "2.0" gives 2, 2, 2 and "2.0 3.0"
    // gives 2, 3, 2.
    const auto sw = Lines::words(scale);
    size_t k = 0;
    for (; k < sw.size() && k < 3; ++k)
      if (!textio::parse_real(sw[k], s[k])) break;
    if (k == 0) return;
    if (k == 1) s[1] = s[2] = 0.0;
    if (s[1] < 0.001) s[1] = s[0];
    if (s[2] < 0.001) s[2] = s[0];
  }
  std::vector<double> v9(9), v;
  for (int j = 0; j < 3; ++j) {
    if (!in.reals(3, v)) return;
    for (int i = 0; i < 3; ++i) v9[static_cast<size_t>(3 * j + i)] = v[static_cast<size_t>(i)] * s[j];
  }
  std::vector<std::string> names;
  if (atom_num) {
    for (int z : *atom_num) names.push_back(atomic_number2symbol(z));
  } else {
    std::string sl;
    if (!in.line(sl)) return;
    names = species_scan(sl);
    if (names.empty()) {
      status = 3;
      return;
    }
  }
  std::vector<long long> counts;
  // Exactly one count is read per name, over several lines if need be, so names must be settled
  // before this point.
  if (!in.ints(names.size(), counts)) return;
  std::vector<std::string> symbols;
  // Counts are spread to one symbol per atom, in file order: Ti O with 2 4 gives Ti Ti O O O O.
  // The length of this list sets how many positions are read below.
  for (size_t i = 0; i < names.size(); ++i)
    for (long long c = 0; c < counts[i]; ++c) symbols.push_back(names[i]);
  // Lines such as "Selective dynamics" are passed over. The match is exact, so a file with
  // "Cartesian" coordinates runs to its end here and keeps status 4.
  for (;;) {
    if (!in.items(1, w)) return;  // no "Direct" line: nothing to convert
    if (w[0] == "Direct") break;
  }
  std::vector<Vec3> pos(symbols.size());
  for (auto& p : pos) {
    if (!in.reals(3, v)) return;
    p = {v[0], v[1], v[2]};
  }
  // The only write, reached after every read has succeeded.
  write_cif_p1(title, params(from_columns(v9)), symbols, pos, cif);
  status = 0;
}

}  // namespace

// The line after the lattice vectors is read as the counts, one for each entry of atom_num, which
// must follow the order of the species in the file.
void vasp2cif(const std::string& poscar, const std::string& cif, const std::vector<int>& atom_num, int& status) {
  poscar_to_cif(poscar, cif, &atom_num, status);
}

void vasp52cif(const std::string& poscar, const std::string& cif, int& status) {
  poscar_to_cif(poscar, cif, nullptr, status);
}

// Reads the gen layout in order: atom count, species names, one row per atom, origin, three
// lattice vectors. Status is as for the POSCAR reader: 1 no file, 3 no species, 4 unreadable.
void dftb2cif(const std::string& gen, const std::string& cif, int& status) {
  if (!exists(gen)) {
    status = 1;
    return;
  }
  status = 4;
  Lines in(textio::trim(gen));
  std::vector<long long> n;
  if (!in.ints(1, n) || n[0] < 0) return;
  std::string sl;
  if (!in.line(sl)) return;
  const auto names = species_scan(sl);
  if (names.empty()) {
    status = 3;
    return;
  }
  std::vector<std::string> symbols;
  std::vector<Vec3> pos;
  std::vector<std::string> w;
  for (long long a = 0; a < n[0]; ++a) {
    long long k = 0;
    Vec3 p{};
    // A row is a running number, a 1-based species number and x, y, z. The running number is not
    // used; the range check on k protects names[k - 1] below.
    if (!in.items(5, w) || !textio::parse_int(w[1], k) || k < 1 || k > static_cast<long long>(names.size())) return;
    for (int i = 0; i < 3; ++i)
      if (!textio::parse_real(w[static_cast<size_t>(2 + i)], p[static_cast<size_t>(i)])) return;
    symbols.push_back(names[static_cast<size_t>(k - 1)]);
    pos.push_back(p);
  }
  std::vector<double> origin, v9;
  // The origin is read only to step over its line; a file that ends before the vectors is refused.
  if (!in.reals(3, origin) || !in.reals(9, v9)) return;
  write_cif_p1("DFTB", params(from_columns(v9)), symbols, pos, cif);
  status = 0;
}

// Status -1: no such file; 1: no atom count; 2: no comment line; 3: a bad atom row. The cell is
// not in the file and comes from lat.
void xyz2cif(const std::string& xyz, const std::string& cif, const Mat3& lat, int& status) {
  if (!exists(xyz)) {
    status = -1;
    return;
  }
  Lines in(textio::trim(xyz));
  std::vector<long long> n;
  if (!in.ints(1, n) || n[0] < 0) {
    status = 1;
    return;
  }
  std::string name;
  if (!in.line(name)) {
    status = 2;
    return;
  }
  name = textio::trim_right(name.substr(0, std::min<size_t>(name.size(), 128)));
  // Blanks inside the comment become underscores, so the title stays one word: "slab a" gives
  // "slab_a".
  std::replace(name.begin(), name.end(), ' ', '_');
  const auto par = params(lat);
  Mat3 inv{};
  // The inverse is built from the six parameters, not from lat itself, so the Cartesian
  // coordinates must be given in the standard frame that lat2mat uses for such a cell.
  lat2mat(par, inv, 3);
  std::vector<std::string> symbols;
  std::vector<Vec3> pos;
  std::vector<std::string> w;
  for (long long a = 0; a < n[0]; ++a) {
    Vec3 c{};
    bool ok = in.items(4, w);
    for (int i = 0; ok && i < 3; ++i) ok = textio::parse_real(w[static_cast<size_t>(1 + i)], c[static_cast<size_t>(i)]);
    if (!ok) {
      status = 3;
      return;
    }
    element_for_lookup(w[0]);  // an unknown symbol is an input error
    symbols.push_back(pad8(w[0]));
    pos.push_back(base::matvectmul(inv, c));
  }
  write_cif_p1(name, par, symbols, pos, cif);
  status = 0;
}

// Status 1: no such file; 4: the file is too short or unreadable (nothing written).
void gulp2cif(const std::string& gulp, const std::string& cif, int& status) {
  status = 0;
  if (!exists(gulp)) {
    status = 1;
    return;
  }
  status = 4;
  Lines in(textio::trim(gulp));
  std::vector<std::string> w;
  // Skips eight lines that are not blank; blank ones are passed over without being counted.
  for (int k = 0; k < 8; ++k)
    if (!in.items(1, w)) return;
  std::vector<double> c6;
  if (!in.reals(6, c6)) return;
  std::array<double, 6> par{};
  // The three lengths are kept and the three angles go from degrees to radians, as lat2mat is
  // given them here: 90 becomes 1.5708.
  for (int k = 0; k < 6; ++k) par[static_cast<size_t>(k)] = k < 3 ? c6[static_cast<size_t>(k)] : c6[static_cast<size_t>(k)] * 3.141592653589793 / 180.0;
  Mat3 lat{};
  lat2mat(par, lat, 1);
  // One more line stands between the cell and the atom rows.
  if (!in.items(1, w)) return;
  std::vector<std::string> symbols;
  std::vector<Vec3> pos;
  // There is no atom count, so rows are taken until one lacks five items or has no number in
  // places three to five. That row ends the list and is not an error.
  for (;;) {
    const size_t mark = in.at();
    Vec3 p{};
    bool ok = in.items(5, w);
    for (int i = 0; ok && i < 3; ++i) ok = textio::parse_real(w[static_cast<size_t>(2 + i)], p[static_cast<size_t>(i)]);
    if (!ok) {
      in.seek(mark);
      break;
    }
    element_for_lookup(w[0]);
    symbols.push_back(pad8(w[0]));
    pos.push_back(p);
  }
  // A list that ended at once means no atoms were recognised; status stays 4 and no CIF is
  // written.
  if (symbols.empty()) return;
  write_cif_p1_mat("gulp", lat, symbols, pos, cif);
  status = 0;
}

void siesta2cif(const std::string& file, const std::string& cif, const std::vector<int>& atom_num, int& status) {
  if (!exists(file)) {
    status = 1;
    return;
  }
  status = 4;
  Lines in(textio::trim(file));
  std::vector<double> v9;
  std::vector<long long> n;
  // The nine cell components may be spread over any number of lines, but the atom count has to
  // start on a new one.
  if (!in.reals(9, v9) || !in.ints(1, n) || n[0] < 0) return;
  std::vector<std::string> symbols;
  std::vector<Vec3> pos;
  std::vector<std::string> w;
  for (long long a = 0; a < n[0]; ++a) {
    long long k = 0;
    Vec3 p{};
    // The && order matters: w[0] exists only once five items were read, and k is compared with the
    // size of atom_num before it serves as an index. The second item of the row is not used.
    bool ok = in.items(5, w) && textio::parse_int(w[0], k) && k >= 1 && k <= static_cast<long long>(atom_num.size());
    for (int i = 0; ok && i < 3; ++i) ok = textio::parse_real(w[static_cast<size_t>(2 + i)], p[static_cast<size_t>(i)]);
    if (!ok) return;
    symbols.push_back(atomic_number2symbol(atom_num[static_cast<size_t>(k - 1)]));
    pos.push_back(p);
  }
  write_cif_p1("siesta2cif", params(from_columns(v9)), symbols, pos, cif);
  status = 0;
}

// ---- from CIF ---------------------------------------------------------------
namespace {

// A number or coordinate with its standard uncertainty "(n)" removed.
std::string drop_uncertainty(const std::string& t) {
  const size_t p = t.find('(');
  // "5.431(2)" becomes "5.431". An empty string has no "(" and returns before back() is called on
  // it.
  if (p == std::string::npos || t.back() != ')') return t;
  return t.substr(0, p);
}

// species and num run in parallel, as do label and coord. Coordinates stay text so that the digits
// of the CIF reach the output unchanged. par holds three lengths, then three angles in radians.
struct CifData {
  std::string title;
  std::array<double, 6> par{};
  std::vector<std::string> species;  // grows with the file
  std::vector<int> num;
  std::vector<std::string> label;                  // per atom row
  std::vector<std::array<std::string, 3>> coord;   // per atom row
};

// Returns false, after naming what is missing, when a cell parameter or a coordinate column is
// absent. A file without an atom loop is accepted and gives no atoms.
bool read_cif(const std::string& file, CifData& d) {
  Lines in(textio::trim(file));
  const auto& lines = in.all();
  // The type symbol is preferred wherever the file has one, since labels such as Ti1 and Ti2 would
  // count as two species.
  std::string label_tag = "_atom_site_label";
  for (const auto& l : lines) {
    const auto w = Lines::words(l);
    if (!w.empty() && w[0] == "_atom_site_type_symbol") label_tag = "_atom_site_type_symbol";
  }
  // The title is the first word of the first line that has any, and the search for tags starts on
  // the line after it.
  size_t k = 0;
  while (k < lines.size() && Lines::words(lines[k]).empty()) ++k;
  if (k < lines.size()) d.title = Lines::words(lines[k])[0].substr(0, 128);
  ++k;
  static const char* const kCell[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                       "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  bool have[6] = {false, false, false, false, false, false};
  bool loop_seen = false;
  int xyz_col[3] = {0, 0, 0}, label_col = 1;
  std::vector<std::vector<std::string>> rows;
  while (k < lines.size()) {
    const auto w = Lines::words(lines[k]);
    if (w.empty()) {
      ++k;
      continue;
    }
    bool done = false;
    for (int t = 0; t < 6 && !done; ++t)
      if (w[0] == kCell[t]) {
        std::string v = w.size() > 1 ? w[1] : "";
        size_t next = k + 1;
        // A value may stand on a line after its tag. k is not moved, so the main loop meets that
        // line again and finds no tag in it.
        while (v.empty() && next < lines.size()) {
          const auto nw = Lines::words(lines[next++]);
          if (!nw.empty()) v = nw[0];
        }
        double x = 0.0;
        if (textio::parse_real(drop_uncertainty(v), x)) {
          d.par[static_cast<size_t>(t)] = t < 3 ? x : x * 3.141592653589793 / 180.0;
          have[t] = true;
        }
        done = true;
      }
    // Columns are counted from this line on, so _atom_site_label has to come first among the
    // columns. A later loop of the same kind replaces the rows of an earlier one.
    if (!done && w[0] == "_atom_site_label") {
      loop_seen = true;
      int ncol = 0;
      label_col = 1;
      xyz_col[0] = xyz_col[1] = xyz_col[2] = 0;
      rows.clear();
      for (; k < lines.size(); ++k) {
        const std::string t = textio::trim(lines[k]);
        if (!t.empty() && t[0] == '_') {
          ++ncol;
          if (t == label_tag) label_col = ncol;
          if (t == "_atom_site_fract_x") xyz_col[0] = ncol;
          if (t == "_atom_site_fract_y") xyz_col[1] = ncol;
          if (t == "_atom_site_fract_z") xyz_col[2] = ncol;
          continue;
        }
        const auto items = Lines::words(lines[k]);
        // The first line with fewer words than columns, a blank one for instance, ends the table.
        if (ncol == 0 || static_cast<int>(items.size()) < ncol) break;
        std::vector<std::string> row(items.begin(), items.begin() + ncol);
        for (auto& it : row) it = it.substr(0, std::min<size_t>(it.size(), 48));
        rows.push_back(row);
      }
      done = true;
    }
    ++k;
  }
  for (int t = 0; t < 6; ++t)
    if (!have[t]) {
      std::cout << " " << textio::trim(file) << ": no " << kCell[t] << " line; nothing written" << std::endl;
      return false;
    }
  static const char* const kFract[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
  // Columns are numbered from 1 and 0 means not found; without this check the rows below would be
  // indexed with -1.
  if (loop_seen)
    for (int i = 0; i < 3; ++i)
      if (xyz_col[i] == 0) {
        std::cout << " " << textio::trim(file) << ": no " << kFract[i] << " column; nothing written" << std::endl;
        return false;
      }
  for (const auto& row : rows) {
    const std::string name = row[static_cast<size_t>(label_col - 1)].substr(0, 8);
    d.label.push_back(row[static_cast<size_t>(label_col - 1)]);
    d.coord.push_back({drop_uncertainty(row[static_cast<size_t>(xyz_col[0] - 1)]),
                       drop_uncertainty(row[static_cast<size_t>(xyz_col[1] - 1)]),
                       drop_uncertainty(row[static_cast<size_t>(xyz_col[2] - 1)])});
    const auto it = std::find(d.species.begin(), d.species.end(), name);
    if (it != d.species.end()) {
      ++d.num[static_cast<size_t>(it - d.species.begin())];
    } else {
      d.species.push_back(name);
      d.num.push_back(1);
    }
  }
  // selection sort on the element number (unknown names first)
  const size_t ns = d.species.size();
  // Only species and num are swapped; the atom rows stay in file order and output_order regroups
  // them. Ti O with 2 4 becomes O Ti with 4 2.
  for (size_t i = 0; i + 1 < ns; ++i) {
    size_t m = i;
    for (size_t j = i + 1; j < ns; ++j)
      if (atomic_symbol2number(d.species[j]) < atomic_symbol2number(d.species[m])) m = j;
    if (m != i) {
      std::swap(d.species[i], d.species[m]);
      std::swap(d.num[i], d.num[m]);
    }
  }
  return true;
}

// Atom rows in output order, with the 1-based species number of each.
std::vector<std::pair<size_t, int>> output_order(const CifData& d) {
  std::vector<std::pair<size_t, int>> out;
  // Species outside, atoms inside: the rows come out in blocks that match the sorted counts, in
  // file order within a block. Labels Ti O O give (1,1), (2,1), (0,2).
  for (size_t s = 0; s < d.species.size(); ++s)
    for (size_t a = 0; a < d.label.size(); ++a)
      if (d.label[a] == d.species[s]) out.push_back({a, static_cast<int>(s + 1)});
  return out;
}

std::string cell_line(const Mat3& lat, int j) {
  return textio::fmt_f_fit(lat[0][j], 11, 6) + textio::fmt_f_fit(lat[1][j], 11, 6) + textio::fmt_f_fit(lat[2][j], 11, 6);
}

// Writes nothing if the CIF is missing or read_cif refuses it. The cell is rebuilt from its six
// parameters, so its orientation is the one lat2mat chooses.
void cif_to_poscar(const std::string& cif, const std::string& poscar, bool selective) {
  if (!exists(cif)) return;
  CifData d;
  if (!read_cif(cif, d)) return;
  Mat3 lat{};
  lat2mat(d.par, lat, 1);
  std::ostringstream out;
  std::string title = textio::trim(d.title);
  // No species line is written, so the title is what carries the element names: data_x with O and
  // Ti gives "data_x_O_Ti".
  for (const auto& s : d.species) title.append(1, '_').append(textio::trim(s));
  out << title.substr(0, std::min<size_t>(title.size(), 128)) << "\n1.00000\n";
  for (int j = 0; j < 3; ++j) out << cell_line(lat, j) << '\n';
  // The counts follow d.species, the same order in which output_order groups the rows; the two
  // must stay in step.
  for (int c : d.num) out << textio::free_int(c);
  out << '\n';
  if (selective) out << "Selective dynamics\n";
  out << "Direct\n";
  for (const auto& [a, s] : output_order(d)) {
    for (const auto& c : d.coord[a]) out << textio::fmt_a(c, 16);
    if (selective) out << "   F   F   F";
    out << '\n';
  }
  base::write_file_checked(textio::trim_right(poscar), out.str());
}

}  // namespace

void cif2vasp_cry(const std::string& cif, const std::string& poscar) { cif_to_poscar(cif, poscar, false); }

// Writes F F F behind each atom, which holds it fixed in VASP.
void cif2vasp(const std::string& cif, const std::string& poscar) { cif_to_poscar(cif, poscar, true); }

void cif2dftb(const std::string& cif, const std::string& gen) {
  if (!exists(cif)) return;
  CifData d;
  if (!read_cif(cif, d)) return;
  Mat3 lat{};
  lat2mat(d.par, lat, 1);
  std::ostringstream out;
  // F marks the coordinates as fractional in the gen format.
  out << textio::trim(int2str(static_cast<long long>(d.label.size()))) << "   F\n";
  std::string names;
  for (size_t s = 0; s < d.species.size(); ++s) names.append(s ? "   " : "").append(textio::trim(d.species[s]));
  out << names << '\n';
  int running = 0;
  // s is the 1-based place in the names line above, so that line has to be written in the order of
  // d.species.
  for (const auto& [a, s] : output_order(d)) {
    out << ++running << "   " << s;
    for (const auto& c : d.coord[a]) out << "   " << c;
    out << '\n';
  }
  out << "0.0000   0.00000    0.0000\n";
  for (int j = 0; j < 3; ++j) out << cell_line(lat, j) << '\n';
  base::write_file_checked(textio::trim_right(gen), out.str());
}

}  // namespace xtools
