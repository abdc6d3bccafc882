#include "surface/substrate/type_subs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "surface/bulk/cif_text.h"
#include "surface/bulk/type_crystal.h"
#include "surface/toolkit/xtools.h"

namespace type_subs {
namespace {

constexpr double kPi = 3.141592653589793;

void not_read(const std::string& file) { std::cout << "Substrate file " << file << " not read.\n"; }

std::vector<std::string> words(const std::string& line) {
  std::string s = line;
  std::replace(s.begin(), s.end(), ',', ' ');
  std::istringstream is(s);
  std::vector<std::string> w;
  std::string x;
  while (is >> x) w.push_back(x);
  return w;
}

bool read_number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

bool read_int(const std::string& s, int& v) {
  double d = 0;
  if (!read_number(s, d) || d != std::floor(d) || s.find('.') != std::string::npos) return false;
  v = static_cast<int>(d);
  return true;
}

// A logical item: first letter after an optional point, T or F.
bool logical(const std::string& s) {
  size_t k = (!s.empty() && s[0] == '.') ? 1 : 0;
  return k < s.size() && (s[k] == 'T' || s[k] == 't');
}

std::string first_char_upper(const std::string& line) {
  const std::string t = textio::trim(line);
  return t.empty() ? "" : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
}

// Atoms at the very bottom of a slab that reaches within 5 A of the cell top
// count at the top.
void fold(type_crystal::crystal& s) {
  const double t = 1.0 - 5.0 / s.lat[2][2];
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

void vasp_subs(subs_type& sub, const std::string& file_in, bool& ok) {
  ok = false;
  const std::string file = textio::trim(file_in);
  std::ifstream in(file);
  if (!in) {
    not_read(file);
    return;
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() < 6) return;
  std::string title = lines[0];
  xtools::purify_char(title);
  const auto scale = words(lines[1]);
  double f[3] = {0, 0, 0};
  if (scale.empty() || !read_number(scale[0], f[0])) return;
  for (int k = 1; k < 3; ++k)
    if (static_cast<size_t>(k) >= scale.size() || !read_number(scale[static_cast<size_t>(k)], f[k]) || f[k] < 0.001)
      f[k] = f[0];
  Mat3 lat{};
  for (int v = 0; v < 3; ++v) {
    const auto w = words(lines[static_cast<size_t>(2 + v)]);
    if (w.size() < 3) return;
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      if (!read_number(w[static_cast<size_t>(i)], x)) return;
      lat[static_cast<size_t>(i)][static_cast<size_t>(v)] = x * f[v];
    }
  }
  size_t next = 5;
  auto w6 = words(lines[next++]);
  const size_t m = w6.size();
  std::vector<int> counts(m);
  std::vector<std::string> species;
  bool counts_line = m > 0;
  for (size_t k = 0; k < m && counts_line; ++k) counts_line = read_int(w6[k], counts[k]);
  if (counts_line) {
    species = words(title);
    if (species.size() < m) return;
    species.resize(m);
  } else {
    species = w6;
    if (next >= lines.size()) return;
    const auto wc = words(lines[next++]);
    if (wc.size() < m) return;
    for (size_t k = 0; k < m; ++k)
      if (!read_int(wc[k], counts[k]) || counts[k] < 0) return;
  }
  for (auto& s : species) {
    s = s.substr(0, 8);
    xtools::element_for_lookup(s);  // an unknown symbol stops with its name
  }
  // Coordinate kind, as VASP reads it: an optional selective line, then a line
  // whose first letter C or K means Cartesian, anything else direct.
  while (next < lines.size() && textio::trim(lines[next]).empty()) ++next;
  bool selective = false;
  if (next < lines.size() && first_char_upper(lines[next]) == "S") {
    selective = true;
    ++next;
  }
  if (next >= lines.size()) return;
  const std::string kind = first_char_upper(lines[next++]);
  const bool cartesian = kind == "C" || kind == "K";
  Mat3 inv{};
  xtools::matrix_inverse_3d(lat, inv);
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  std::vector<bool> relaxed;
  for (size_t s = 0; s < m; ++s)
    for (int k = 0; k < counts[s]; ++k) {
      if (next >= lines.size()) return;
      const auto w = words(lines[next++]);
      Vec3 p{};
      if (w.size() < 3) return;
      for (int i = 0; i < 3; ++i)
        if (!read_number(w[static_cast<size_t>(i)], p[static_cast<size_t>(i)])) return;
      if (cartesian) {
        for (int i = 0; i < 3; ++i) p[static_cast<size_t>(i)] *= f[i];
        Vec3 q{};
        for (int i = 0; i < 3; ++i) q[static_cast<size_t>(i)] = inv[i][0] * p[0] + inv[i][1] * p[1] + inv[i][2] * p[2];
        p = q;
      }
      ele.push_back(species[s]);
      pos.push_back(p);
      relaxed.push_back(selective && w.size() > 3 && logical(w[3]));
    }
  sub.subs_lat = lat;
  sub.subele = std::move(ele);
  sub.subpos = std::move(pos);
  sub.relaxed = std::move(relaxed);
  ok = true;
}

void cif_subs(subs_type& sub, const std::string& file_in, bool& ok) {
  ok = false;
  const std::string file = textio::trim(file_in);
  std::ifstream in(file);
  if (!in) {
    not_read(file);
    return;
  }
  const cif_text::CifData d = cif_text::parse_cif(in, file);
  std::array<double, 6> par{};
  const char* cell_tags[6] = {"_cell_length_a", "_cell_length_b", "_cell_length_c",
                              "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  for (int k = 0; k < 6; ++k) {
    auto it = d.items.find(cell_tags[k]);
    if (it == d.items.end()) return;  // not a substrate CIF
    if (!cif_text::cif_number(it->second, par[static_cast<size_t>(k)]))
      cif_text::cif_error(file, std::string(cell_tags[k]) + " is not a number ('" + it->second + "')");
    if (k >= 3) par[static_cast<size_t>(k)] *= kPi / 180.0;
  }
  int loop = -1;
  for (size_t l = 0; l < d.loop_tags.size(); ++l)
    if (cif_text::loop_column(d.loop_tags[l], "_atom_site_label") >= 0) loop = static_cast<int>(l);
  if (loop < 0) return;
  const auto& tags = d.loop_tags[static_cast<size_t>(loop)];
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

void read_subs(subs_type& sub, const std::string& file, bool& ok) {
  vasp_subs(sub, file, ok);
  if (!ok) cif_subs(sub, file, ok);
}

void read_subs(subs_type& sub, const std::string& file) {
  bool ok = false;
  read_subs(sub, file, ok);
}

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
  const double base = 2.0 * forbi_thickness + interface_thickness;
  xtools::unit_constraints(L.pos);
  xtools::unit_constraints(U.pos);
  fold(L);
  fold(U);
  const double c_new = L.lat[2][2] * (zmax(L) - zmin(L)) + U.lat[2][2] * (zmax(U) - zmin(U)) + base +
                       (twin_interface == 0 ? 15.0 : base);
  xtools::unit_constraints(L.pos);
  xtools::unit_constraints(U.pos);
  type_crystal::setz_crystal(L, c_new);
  type_crystal::setz_crystal(U, c_new);
  type_crystal::mirror_crystal(U, 3);
  fold(L);
  fold(U);
  const double loL = zmin(L), hiL = zmax(L), loU = zmin(U), hiU = zmax(U);
  std::array<double, 6> par{};
  Mat3 m = L.lat;
  xtools::lat2mat(par, m, 2);
  const double fa = trans_a / par[0], fb = trans_b / par[1], g = base / c_new;
  double dzL, dzU;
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
  sub.subs_lat = L.lat;
  sub.subele.assign(L.ele.begin(), L.ele.end());
  sub.subele.insert(sub.subele.end(), U.ele.begin(), U.ele.end());
  sub.subpos.assign(L.pos.begin(), L.pos.end());
  sub.subpos.insert(sub.subpos.end(), U.pos.begin(), U.pos.end());
  sub.relaxed.assign(n1 + n2, false);
  for (size_t i = 0; i < n1 && i < sub1.relaxed.size(); ++i) sub.relaxed[i] = sub1.relaxed[i];
  for (size_t i = 0; i < n2 && i < sub2.relaxed.size(); ++i) sub.relaxed[n1 + i] = sub2.relaxed[i];

  if (twin_interface == 1) {
    std::vector<Vec3> cart(sub.subpos.size());
    for (size_t i = 0; i < cart.size(); ++i) xtools::dire2car(sub.subpos[i], sub.subs_lat, cart[i]);
    Mat3& lat = sub.subs_lat;
    const double h = (hiL - loL) + g;
    const double sx = lat[0][0] + lat[0][1], sy = lat[1][0] + lat[1][1];
    const double scale = std::fabs(lat[0][0]) + std::fabs(lat[0][1]) + std::fabs(lat[1][0]) + std::fabs(lat[1][1]);
    if (std::fabs(sx) < 1e-9 * scale || std::fabs(sy) < 1e-9 * scale || h == 0.0)
      base::fatal("ERROR: TWIN_INTERFACE 1 needs a cell whose a + b has x and y components");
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
  sch_box[2][0] = zmax(L) + (forbi_thickness - internal_thickness) / L.lat[2][2];
  sch_box[2][1] = sch_box[2][0] + (2.0 * internal_thickness + interface_thickness) / L.lat[2][2];
  sch_box_twn[2][0] = zmax(U) + (forbi_thickness - internal_thickness) / U.lat[2][2];
  sch_box_twn[2][1] = sch_box_twn[2][0] + (2.0 * internal_thickness + interface_thickness) / U.lat[2][2];
}

}  // namespace type_subs
