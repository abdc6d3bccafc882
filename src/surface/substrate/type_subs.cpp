/*
 * Reads a substrate slab from a POSCAR or CIF file, checks that it can be used, and stacks two
 * slabs into one interface cell. read_subs tries the POSCAR parser first and turns to the CIF
 * reader when that one fails. Both parsers collect atoms in a local copy, so a file that turns out
 * not to fit leaves the caller's slab as it was. Positions are fractional and the lattice holds
 * the cell vectors as columns. The POSCAR line kept with each atom lets check_subs point at the
 * line in error. gen_interf_sub works on slabs already in memory.
 */
#include "surface/substrate/type_subs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/input_checks.h"
#include "surface/bulk/cif_text.h"
#include "surface/bulk/type_crystal.h"
#include "surface/toolkit/xtools.h"

namespace type_subs {
namespace {

constexpr double kPi = 3.141592653589793;

void not_read(const std::string& file) { std::cout << "Substrate file " << file << " not read.\n"; }

// Commas count as blanks, so "0.5,0.5,0" gives three items. A blank line gives an empty list,
// which callers must test before indexing.
std::vector<std::string> words(const std::string& line) {
  std::string s = line;
  std::replace(s.begin(), s.end(), ',', ' ');
  std::istringstream is(s);
  std::vector<std::string> w;
  std::string x;
  while (is >> x) w.push_back(x);
  return w;
}

// A logical item: first letter after an optional point, T or F.
bool logical(const std::string& s) {
  // Skipping one leading point lets Fortran-style ".TRUE." and plain "T" read alike; a lone "." or
  // an empty item is false.
  size_t k = (!s.empty() && s[0] == '.') ? 1 : 0;
  return k < s.size() && (s[k] == 'T' || s[k] == 't');
}

// A blank line gives an empty string, which matches no letter. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string first_char_upper(const std::string& line) {
  const std::string t = textio::trim(line);
  return t.empty() ? "" : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
}

// Atoms at the very bottom of a slab that reaches within 5 A of the cell top
// count at the top.
void fold(type_crystal::crystal& s) {
  // With c = 25 the threshold is 1 - 5/25 = 0.8: an atom at 0.0005 moves to 1.0005 if another sits
  // at 0.85. Heights may therefore pass 1 afterwards, which keeps a slab split by the cell
  // boundary in one piece for zmin and zmax.
  const double t = 1.0 - 5.0 / s.lat[2][2];
  // The float literal widens to slightly more than 0.001, so a coordinate written as exactly 0.001
  // still counts as low.
  const double low = static_cast<double>(0.001f);
  for (auto& p : s.pos) {
    if (!(p[2] < low)) continue;
    for (const auto& q : s.pos)
      if (q[2] > t) {
        p[2] += 1.0;
        break;
      }
  }
}

// Without atoms this returns the largest double, and zmax its negative, so a thickness taken from
// the two has a meaning only for a slab with at least one atom.
double zmin(const type_crystal::crystal& s) {
  double v = std::numeric_limits<double>::max();
  for (const auto& p : s.pos) v = std::min(v, p[2]);
  return v;
}
double zmax(const type_crystal::crystal& s) {
  double v = -std::numeric_limits<double>::max();
  for (const auto& p : s.pos) v = std::max(v, p[2]);
  return v;
}

}  // namespace

void dealloc_subs(subs_type& sub) {
  sub.subele.clear();
  sub.subpos.clear();
  sub.relaxed.clear();
}

namespace {

// Where and why a POSCAR-form file does not read.
struct Problem {
  int line = 0;  // 1-based; 0: the file as a whole
  std::string what;
  // Returning false lets the parser record the reason and fail in a single return statement.
  bool set(int l, std::string w) {
    line = l;
    what = std::move(w);
    return false;
  }
};

// A number item: decimal, optional exponent; no hexadecimal, no NaN.
bool number_item(const std::string& s, double& v) { return textio::parse_real(s, v) && std::isfinite(v); }

// A species word: an element symbol, optionally followed by a POTCAR flavour
// after "_" or "/" (Si_pv, Si/1a2b); the element symbol is kept.
bool species_word(const std::string& w, std::string& element) {
  // Counts the leading letters. "Si_pv" stops at 2 on "_" and gives "Si"; "Si1" stops on a digit
  // and is refused, as is a word that starts with a digit.
  size_t k = 0;
  while (k < w.size() && std::isalpha(static_cast<unsigned char>(w[k]))) ++k;
  if (k == 0 || (k < w.size() && w[k] != '_' && w[k] != '/')) return false;
  element = w.substr(0, k);
  return xtools::atomic_symbol2number(element) != 0;
}

// Stricter than logical(), which takes anything but T as false: here a word that is neither T nor
// F is refused, so a stray item after the coordinates is not read as a fixed atom.
bool flag_item(const std::string& s) {
  const size_t k = (!s.empty() && s[0] == '.') ? 1 : 0;
  if (k >= s.size()) return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[k])));
  return c == 'T' || c == 'F';
}

// Walks the lines in file order with `next` as the cursor. `sub` is written after the last atom
// has been accepted, so on failure `why` holds the reason and `sub` is unchanged. Indices are
// 0-based, and line_of turns them into the 1-based numbers shown to the user.
bool vasp_parse(const std::vector<std::string>& lines, subs_type& sub, Problem& why) {
  const auto line_of = [](size_t i) { return static_cast<int>(i + 1); };
  if (lines.size() < 2) return why.set(0, "too short for a POSCAR (no scale line)");
  std::string title = lines[0];
  xtools::purify_char(title);
  const auto scale = words(lines[1]);
  double f[3] = {0, 0, 0};
  if (scale.empty() || !number_item(scale[0], f[0]))
    return why.set(2, "the scale factor '" + (scale.empty() ? std::string() : scale[0]) + "' is not a number");
  // VASP takes a negative scale as the wanted cell volume; that form is refused here. The negated
  // test would refuse a NaN as well.
  if (!(f[0] > 0.0)) return why.set(2, "the scale factor must be above 0");
  // A second or third factor that is absent, not a number or below 0.001 falls back to the first,
  // so "1.5" and "1.5 0" both give 1.5 for all three.
  for (int k = 1; k < 3; ++k)
    if (static_cast<size_t>(k) >= scale.size() || !number_item(scale[static_cast<size_t>(k)], f[k]) || f[k] < 0.001)
      f[k] = f[0];
  if (lines.size() < 6) return why.set(0, "the file ends before the cell and the atom counts");
  Mat3 lat{};
  for (int v = 0; v < 3; ++v) {
    const size_t at = static_cast<size_t>(2 + v);
    const auto w = words(lines[at]);
    if (w.size() < 3) return why.set(line_of(at), "a cell vector needs three numbers");
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      if (!number_item(w[static_cast<size_t>(i)], x))
        return why.set(line_of(at), "cell vector component '" + w[static_cast<size_t>(i)] + "' is not a number");
      // Component i goes to row i and vector v to column v; the conversion of Cartesian atoms
      // below depends on this layout.
      lat[static_cast<size_t>(i)][static_cast<size_t>(v)] = x * f[v];
    }
  }
  size_t next = 5;
  const size_t species_line = next;
  auto w6 = words(lines[next++]);
  const size_t m = w6.size();
  if (m == 0) return why.set(line_of(species_line), "no species names or atom counts");
  std::vector<long long> counts(m, 0);
  std::vector<std::string> species;
  const auto count_item = [](const std::string& t, long long& c) {
    return textio::parse_int(t, c) && c >= 0;
  };
  bool counts_line = true;
  for (size_t k = 0; k < m && counts_line; ++k) counts_line = count_item(w6[k], counts[k]);
  size_t counts_at = species_line;
  if (counts_line) {
    species = words(title);
    if (species.size() < m) return why.set(1, "the title names fewer species than line 6 counts");
    // Further title words are dropped: for the title "Si O slab" over the counts "4 8", the
    // species are Si and O.
    species.resize(m);
  } else {
    species = w6;
    if (next >= lines.size()) return why.set(0, "the file ends before the atom counts");
    counts_at = next;
    const auto wc = words(lines[next++]);
    if (wc.size() != m)
      return why.set(line_of(counts_at), std::to_string(wc.size()) + " atom counts for " + std::to_string(m) + " species");
    for (size_t k = 0; k < m; ++k)
      if (!count_item(wc[k], counts[k]))
        return why.set(line_of(counts_at), "atom count '" + wc[k] + "' is not a whole number of 0 or more");
  }
  const int name_line = counts_line ? 1 : line_of(species_line);
  for (auto& sp : species) {
    std::string el;
    if (!species_word(sp, el)) return why.set(name_line, "'" + sp + "' is no element symbol");
    sp = el.substr(0, 8);
  }
  // A single species may count 0, but not all of them. Testing the total here refuses an oversized
  // count before any atom line is read.
  long long total = 0;
  for (long long c : counts) total += c;
  if (total == 0) return why.set(line_of(counts_at), "no atoms");
  if (total > inputmodule::kMaxAtomsPerCell)
    return why.set(line_of(counts_at), std::to_string(total) + " atoms; a cell holds at most " +
                                           std::to_string(inputmodule::kMaxAtomsPerCell));
  // Coordinate kind, as VASP reads it: an optional selective line, then a line
  // whose first letter C or K means Cartesian, anything else direct.
  while (next < lines.size() && textio::trim(lines[next]).empty()) ++next;
  bool selective = false;
  if (next < lines.size() && first_char_upper(lines[next]) == "S") {
    selective = true;
    ++next;
  }
  if (next >= lines.size()) return why.set(0, "the file ends before the coordinate line (Direct or Cartesian)");
  const std::string kind = first_char_upper(lines[next++]);
  const bool cartesian = kind == "C" || kind == "K";
  Mat3 inv{};
  xtools::matrix_inverse_3d(lat, inv);
  // Atoms gather here rather than in `sub`, because a bad line may still turn up after many good
  // ones. Lines after the last counted atom are not read.
  subs_type out;
  for (size_t sp = 0; sp < m; ++sp)
    for (long long k = 0; k < counts[sp]; ++k) {
      if (next >= lines.size())
        return why.set(0, "the file ends after " + std::to_string(out.subele.size()) + " of " + std::to_string(total) +
                              " atoms");
      const size_t at = next++;
      const auto w = words(lines[at]);
      Vec3 p{};
      if (w.size() < 3) return why.set(line_of(at), "an atom line needs three coordinates");
      for (int i = 0; i < 3; ++i)
        if (!number_item(w[static_cast<size_t>(i)], p[static_cast<size_t>(i)]))
          return why.set(line_of(at), "coordinate '" + w[static_cast<size_t>(i)] + "' is not a number");
      if (selective) {
        if (w.size() < 6) return why.set(line_of(at), "three relax flags (T or F) must follow the coordinates");
        for (size_t i = 3; i < 6; ++i)
          if (!flag_item(w[i])) return why.set(line_of(at), "relax flag '" + w[i] + "' is neither T nor F");
      }
      if (cartesian) {
        for (int i = 0; i < 3; ++i) p[static_cast<size_t>(i)] *= f[i];
        Vec3 q{};
        // The lattice has its vectors as columns, so its inverse times the Cartesian position
        // gives the fractions: in a cubic cell of 4 A, x = 2 becomes 0.5.
        for (int i = 0; i < 3; ++i) q[static_cast<size_t>(i)] = inv[i][0] * p[0] + inv[i][1] * p[1] + inv[i][2] * p[2];
        p = q;
      }
      out.subele.push_back(species[sp]);
      out.subpos.push_back(p);
      // The first of the three flags decides for the whole atom: "T F F" is relaxed, "F T T" is
      // not. Without a selective line each atom is fixed.
      out.relaxed.push_back(selective && logical(w[3]));
      out.line.push_back(line_of(at));
    }
  sub.subs_lat = lat;
  sub.subele = std::move(out.subele);
  sub.subpos = std::move(out.subpos);
  sub.relaxed = std::move(out.relaxed);
  sub.line = std::move(out.line);
  return true;
}

bool read_lines(const std::string& file, std::vector<std::string>& lines) {
  const auto text = base::read_input_if_there(file);
  if (!text) return false;
  for (std::string& line : textio::split_lines(*text)) lines.push_back(std::move(line));
  return true;
}

// A file in CIF form announces itself by a data block or a cell tag.
bool looks_like_cif(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    const std::string t = textio::trim(l);
    if (t.rfind("data_", 0) == 0 || t.rfind("_cell_length_", 0) == 0 || t.rfind("loop_", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// Tries the POSCAR form alone. The reason for a failure is dropped, so callers that want to show
// it must use read_subs with `problem`.
void vasp_subs(subs_type& sub, const std::string& file_in, bool& ok) {
  const std::string file = textio::trim(file_in);
  std::vector<std::string> lines;
  if (!read_lines(file, lines)) {
    ok = false;
    not_read(file);
    return;
  }
  Problem why;
  ok = vasp_parse(lines, sub, why);
}

void cif_subs(subs_type& sub, const std::string& file_in, bool& ok) {
  ok = false;
  const std::string file = textio::trim(file_in);
  const auto text = base::read_input_if_there(file);
  if (!text) {
    not_read(file);
    return;
  }
  std::istringstream in(*text);
  const cif_text::CifData d = cif_text::parse_cif(in, file);
  std::array<double, 6> par{};
  const char* cell_tags[6] = {"_cell_length_a", "_cell_length_b", "_cell_length_c",
                              "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  // A missing tag returns quietly with ok false, which leaves the wording to the caller; a tag
  // that is present but unreadable goes to cif_error. Angles, from index 3 on, are turned from
  // degrees into radians for lat2mat.
  for (int k = 0; k < 6; ++k) {
    auto it = d.items.find(cell_tags[k]);
    if (it == d.items.end()) return;  // not a substrate CIF
    if (!cif_text::cif_number(it->second, par[static_cast<size_t>(k)]))
      cif_text::cif_error(file, std::string(cell_tags[k]) + " is not a number ('" + it->second + "')");
    if (k >= 3) par[static_cast<size_t>(k)] *= kPi / 180.0;
  }
  // The search does not stop at the first match, so if several loops have an _atom_site_label
  // column, the last one is used.
  int loop = -1;
  for (size_t l = 0; l < d.loop_tags.size(); ++l)
    if (cif_text::loop_column(d.loop_tags[l], "_atom_site_label") >= 0) loop = static_cast<int>(l);
  if (loop < 0) return;
  const auto& tags = d.loop_tags[static_cast<size_t>(loop)];
  // The type symbol is preferred as the element name; the label, which the chosen loop is known to
  // have, is the fallback.
  int name_col = cif_text::loop_column(tags, "_atom_site_type_symbol");
  if (name_col < 0) name_col = cif_text::loop_column(tags, "_atom_site_label");
  const int sel_col = cif_text::loop_column(tags, "_selective");
  int xyz[3];
  const char* fract[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
  for (int k = 0; k < 3; ++k) {
    xyz[k] = cif_text::loop_column(tags, fract[k]);
    if (xyz[k] < 0) return;
  }
  subs_type out;
  for (const auto& row : d.loop_rows[static_cast<size_t>(loop)]) {
    const std::string name = row[static_cast<size_t>(name_col)].substr(0, 8);
    xtools::element_for_lookup(name);
    Vec3 p{};
    for (int k = 0; k < 3; ++k)
      if (!cif_text::cif_number(row[static_cast<size_t>(xyz[k])], p[static_cast<size_t>(k)]))
        cif_text::cif_error(file, std::string(fract[k]) + " '" + row[static_cast<size_t>(xyz[k])] + "' is not a number");
    out.subele.push_back(name);
    out.subpos.push_back(p);
    out.relaxed.push_back(sel_col >= 0 && logical(row[static_cast<size_t>(sel_col)]));
  }
  xtools::lat2mat(par, sub.subs_lat, 1);
  sub.subele = std::move(out.subele);
  sub.subpos = std::move(out.subpos);
  sub.relaxed = std::move(out.relaxed);
  ok = true;
}

// `problem` stays empty on success and also when the file cannot be read, where the printed
// message is the notice. Otherwise it explains the failure, either as a CIF lacking tags or with
// the POSCAR parser's line and reason.
void read_subs(subs_type& sub, const std::string& file_in, bool& ok, std::string& problem) {
  problem.clear();
  const std::string file = textio::trim(file_in);
  std::vector<std::string> lines;
  if (!read_lines(file, lines)) {
    ok = false;
    not_read(file);
    not_read(file);
    return;
  }
  Problem why;
  ok = vasp_parse(lines, sub, why);
  if (ok) return;
  cif_subs(sub, file, ok);
  if (ok) {
    // CIF atoms have no recorded line; zeros make check_subs name them by position ("atom 3") and
    // also replace numbers left from an earlier read.
    sub.line.assign(sub.subele.size(), 0);
    return;
  }
  if (looks_like_cif(lines))
    problem = "not a substrate CIF: it needs the six _cell_ tags and an atom loop with _atom_site_label and "
              "_atom_site_fract_x, _y, _z";
  else
    problem = (why.line > 0 ? "line " + std::to_string(why.line) + ": " : std::string()) + why.what;
}

void read_subs(subs_type& sub, const std::string& file, bool& ok) {
  std::string problem;
  read_subs(sub, file, ok, problem);
}

// The tests run in order of need: atoms present, then a cell with volume, then coordinates within
// range, then distances, which divide by quantities from the cell.
void check_subs(const subs_type& sub, const std::string& file) {
  const std::string name = textio::trim(file);
  const auto bad = [&name](const std::string& what) {
    base::fatal_framed(base::frame_centred("ERROR: substrate file " + name), what);
  };
  const auto where = [&sub](size_t k) {
    return k < sub.line.size() && sub.line[k] > 0 ? "line " + std::to_string(sub.line[k])
                                                  : "atom " + std::to_string(k + 1);
  };
  if (sub.subele.empty() || sub.subpos.size() != sub.subele.size()) bad("The substrate holds no atoms.");
  // Cell vectors as rows for the periodic distance kernel.
  Mat3 rows{};
  // The volume is compared with the product of the vector lengths, so the test depends on shape
  // and not on size: a 4 x 4 x 20 box has 320 for both, a ratio of 1, while nearly coplanar
  // vectors approach 0.
  double lengths = 1.0;
  for (size_t v = 0; v < 3; ++v) {
    for (size_t i = 0; i < 3; ++i) rows[v][i] = sub.subs_lat[i][v];
    lengths *= base::length(rows[v]);
  }
  const double vol = base::dot(rows[0], base::cross(rows[1], rows[2]));
  const bool poscar = !sub.line.empty() && sub.line[0] > 0;
  if (!std::isfinite(vol) || !(std::fabs(vol) > 1e-3 * lengths))
    bad(std::string(poscar ? "lines 3-5" : "the cell") +
        ": the three cell vectors span no volume (one lies in the plane of the other two).");
  for (size_t k = 0; k < sub.subpos.size(); ++k)
    for (double x : sub.subpos[k])
      if (!std::isfinite(x) || x < -1.0 || x > 2.0)
        bad(where(k) + ": fractional coordinate " + textio::trim(textio::free_real(x)) +
            " lies far outside the cell (allowed -1 to 2).");
  // Pairs closer than the limit, found in a sweep over the heights: along c no
  // image is nearer than the z difference times the spacing of the ab planes.
  const spgmodule::ImageChecker img(rows);
  // Volume over the ab area is the height of the cell normal to that plane. At a height of 20 A, a
  // limit of 1 A would make `reach` 0.05 in fractions of c.
  const double spacing_c = std::fabs(vol) / base::length(base::cross(rows[0], rows[1]));
  const double reach = kMinSubstrateDistance / spacing_c;
  std::vector<std::pair<double, size_t>> z;
  // Heights are wrapped into one cell before sorting, so -0.01 sorts as 0.99; the index beside
  // each height leads back to the atom.
  for (size_t k = 0; k < sub.subpos.size(); ++k) z.push_back({sub.subpos[k][2] - std::floor(sub.subpos[k][2]), k});
  std::sort(z.begin(), z.end());
  const size_t n = z.size();
  for (size_t a = 0; a < n; ++a)
    for (size_t s = 1; s < n; ++s) {
      const size_t b = (a + s) % n;
      // Past the end of the list the sweep goes on with the next cell up, hence the added 1: from
      // 0.99 to 0.01 the step is 0.01 - 0.99 + 1 = 0.02. As dz never falls while s grows, the
      // first step at or beyond `reach` ends the search for this atom.
      const double dz = z[b].first - z[a].first + (b < a ? 1.0 : 0.0);
      if (dz >= reach) break;
      const size_t i = z[a].second, j = z[b].second;
      const Vec3 d{sub.subpos[j][0] - sub.subpos[i][0], sub.subpos[j][1] - sub.subpos[i][1],
                   sub.subpos[j][2] - sub.subpos[i][2]};
      if (img.too_close(d, kMinSubstrateDistance, false)) {
        const size_t lo = std::min(i, j), hi = std::max(i, j);
        bad(where(lo) + " and " + where(hi) + ": two atoms closer than " +
            textio::trim(textio::fmt_f(kMinSubstrateDistance, 6, 2)) + " A (a repeated atom line?).");
      }
    }
}

void read_subs(subs_type& sub, const std::string& file) {
  bool ok = false;
  read_subs(sub, file, ok);
}

// Puts slab 2, mirrored in z, above slab 1 with a gap between them, then sets the search box in
// that gap and a second one above slab 2. With twin_interface 0 the rest of the cell gets 15 A of
// extra height; otherwise it gets a second gap of the same size.
void gen_interf_sub(const subs_type& sub1, const subs_type& sub2, double trans_a, double trans_b,
                    double interface_thickness, double forbi_thickness, double internal_thickness,
                    int twin_interface, subs_type& sub, Box& sch_box, Box& sch_box_twn, bool limit_2d) {
  type_crystal::crystal L, U;
  L.lat = sub1.subs_lat;
  L.ele = sub1.subele;
  L.pos = sub1.subpos;
  U.lat = sub2.subs_lat;
  U.ele = sub2.subele;
  U.pos = sub2.subpos;
  // The full gap between the slabs. This local does not hide the namespace in base::fatal below,
  // because lookup before "::" ignores variables.
  const double base = 2.0 * forbi_thickness + interface_thickness;
  xtools::unit_constraints(L.pos);
  xtools::unit_constraints(U.pos);
  fold(L);
  fold(U);
  // Slabs of 10 and 8 A with a gap of 5 A give 10 + 8 + 5 + 15 = 38 A, or 28 A for a twin
  // interface.
  const double c_new = L.lat[2][2] * (zmax(L) - zmin(L)) + U.lat[2][2] * (zmax(U) - zmin(U)) + base +
                       (twin_interface == 0 ? 15.0 : base);
  xtools::unit_constraints(L.pos);
  xtools::unit_constraints(U.pos);
  type_crystal::setz_crystal(L, c_new);
  type_crystal::setz_crystal(U, c_new);
  type_crystal::mirror_crystal(U, 3);
  // The fold's threshold depends on c, and the heights have changed since the first call, so it is
  // repeated before the extents are measured.
  fold(L);
  fold(U);
  const double loL = zmin(L), hiL = zmax(L), loU = zmin(U), hiU = zmax(U);
  std::array<double, 6> par{};
  Mat3 m = L.lat;
  xtools::lat2mat(par, m, 2);
  // Mode 2 fills `par` from the matrix, so the shifts in A become fractions of a and b: 2 A along
  // an 8 A vector is 0.25.
  const double fa = trans_a / par[0], fb = trans_b / par[1], g = base / c_new;
  double dzL, dzU;
  // Without a twin, the top of slab 1 goes to 0.5 and the bottom of slab 2 one gap higher. For a
  // twin, slab 1 starts at 0: in the 28 A example slab 2 spans 15 to 23 A, leaving 5 A as the
  // second gap.
  if (twin_interface == 0) {
    dzL = 0.5 - hiL;
    dzU = 0.5 - loU + g;
  } else {
    dzL = -loL;
    dzU = (hiL - loL) - loU + g;
  }
  type_crystal::offset_crystal(L, 0, 0, dzL);
  type_crystal::offset_crystal(U, fa, fb, dzU);

  // The result always holds N1 + N2 atoms, whatever it held before.
  const size_t n1 = L.ele.size(), n2 = U.ele.size();
  // Slab 2 keeps its fractional positions but takes the cell of slab 1, so its in-plane spacing is
  // strained to match.
  sub.subs_lat = L.lat;
  sub.subele.assign(L.ele.begin(), L.ele.end());
  sub.subele.insert(sub.subele.end(), U.ele.begin(), U.ele.end());
  sub.subpos.assign(L.pos.begin(), L.pos.end());
  sub.subpos.insert(sub.subpos.end(), U.pos.begin(), U.pos.end());
  // Atoms beyond the end of a source flag list stay fixed. `sub` must be a different object from
  // sub1 and sub2, as this reset comes before their flags are read.
  sub.relaxed.assign(n1 + n2, false);
  for (size_t i = 0; i < n1 && i < sub1.relaxed.size(); ++i) sub.relaxed[i] = sub1.relaxed[i];
  for (size_t i = 0; i < n2 && i < sub2.relaxed.size(); ++i) sub.relaxed[n1 + i] = sub2.relaxed[i];

  if (twin_interface == 1) {
    // Cartesian positions are taken before c is tilted and turned back into fractions afterwards,
    // so the tilt changes the periodic repeat and not the places of the atoms.
    std::vector<Vec3> cart(sub.subpos.size());
    for (size_t i = 0; i < cart.size(); ++i) xtools::dire2car(sub.subpos[i], sub.subs_lat, cart[i]);
    Mat3& lat = sub.subs_lat;
    const double h = (hiL - loL) + g;
    const double sx = lat[0][0] + lat[0][1], sy = lat[1][0] + lat[1][1];
    // The sums sx and sy are divisors below, so they are compared with the size of the in-plane
    // entries rather than with a fixed length.
    const double scale = std::fabs(lat[0][0]) + std::fabs(lat[0][1]) + std::fabs(lat[1][0]) + std::fabs(lat[1][1]);
    if (std::fabs(sx) < 1e-9 * scale || std::fabs(sy) < 1e-9 * scale || h == 0.0)
      base::fatal("ERROR: TWIN_INTERFACE 1 needs a cell whose a + b has x and y components");
    // For a rectangular cell this reduces to trans_a / h. With a shift of 1.5 A and h = 15/28, c
    // leans by 2.8 A in x, and the 8 A of slab 2 account for 0.8 A of that in shift_x.
    const double cx = (lat[0][0] / sx) * (trans_a / h) + (lat[1][0] / sy) * (trans_b / h);
    const double cy = (lat[0][1] / sx) * (trans_a / h) + (lat[1][1] / sy) * (trans_b / h);
    lat[0][2] = cx;
    lat[1][2] = cy;
    sub.shift_x = cx * (hiU - loU);
    sub.shift_y = cy * (hiU - loU);
    for (size_t i = 0; i < cart.size(); ++i) xtools::car2dire(cart[i], lat, sub.subpos[i]);
    xtools::unit_constraints(sub.subpos);
  }
  sub.zero1 = trans_a;
  sub.zero2 = trans_b;
  if (!limit_2d)
    for (Box* b : {&sch_box, &sch_box_twn})
      for (int r = 0; r < 2; ++r) (*b)[static_cast<size_t>(r)] = {0.0, 1.0};
  // The box is centred in the gap. With forbi_thickness 1, internal_thickness 0.4 and
  // interface_thickness 3, it starts 0.6 A above slab 1 and is 3.8 A high, which leaves 0.6 A
  // below slab 2. With limit_2d the caller's a and b ranges stay in force.
  sch_box[2][0] = zmax(L) + (forbi_thickness - internal_thickness) / L.lat[2][2];
  sch_box[2][1] = sch_box[2][0] + (2.0 * internal_thickness + interface_thickness) / L.lat[2][2];
  sch_box_twn[2][0] = zmax(U) + (forbi_thickness - internal_thickness) / U.lat[2][2];
  sch_box_twn[2][1] = sch_box_twn[2][0] + (2.0 * internal_thickness + interface_thickness) / U.lat[2][2];
}

}  // namespace type_subs
