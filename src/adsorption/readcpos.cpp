// Reading SUB.dat and MOL_ad, and everything derived from them once per run:
// the substrate supercell, the adsorption points, the adsorbate list, the
// run's species list with the merged atom list, and the default distances.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "adsorption/adsorption.h"
#include "adsorption/adsorption_input.h"
#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/runlog.h"
#include "base/signals.h"
#include "base/textio.h"
#include "input/adsor_info.h"
#include "input/input_checks.h"
#include "input/inputmodule.h"
#include "base/files.h"

using base::Mat3;
using base::Vec3;
using base::operator-;
using base::operator+;

namespace {

[[noreturn]] void file_error(const std::string& file, int line, const std::string& what) {
  base::fatal("ERROR: '" + file + "' line " + std::to_string(line) + ": " + what);
}

// A text file read record by record, reporting where a read went wrong.
struct LineFile {
  std::string name;
  std::istringstream in;
  textio::RecordSource src;
  explicit LineFile(const std::string& n) : name(n), in(base::read_input_text(n)), src(in) {}
  int line() const { return src.records_read(); }
  std::string text(const char* what) {
    std::string s;
    if (!src.next_record(s)) file_error(name, line() + 1, std::string("the file ends before ") + what);
    return s;
  }
  // One list-directed read statement; fn reads from it.
  template <class F>
  void read(const char* what, F&& fn) {
    const int start = line() + 1;
    try {
      textio::ListRead r(src);
      fn(r);
    } catch (const textio::ReadError&) {
      if (in.eof()) file_error(name, std::max(start, line()), std::string("the file ends before ") + what);
      file_error(name, std::max(start, line()), std::string("cannot read ") + what);
    }
  }
};

std::string cpos_symbol2(const std::string& word) { return word.substr(0, std::min<size_t>(2, word.size())); }

bool known_symbol(const std::string& s) { return elementconst::find_element(textio::trim(s)) > 0; }

// Words of a name after cleaning (letters, digits and periods only).
std::vector<std::string> words_of(std::string text) {
  int gaps = 0;
  text = textio::trim_left(text);
  purify_char_ad(text, gaps, static_cast<int>(text.size()));
  std::vector<std::string> out;
  size_t i = 0;
  // Split at white space of any kind: the cleaning leaves trailing blanks and
  // tabs as they were.
  while (i < text.size()) {
    while (i < text.size() && textio::is_blank(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !textio::is_blank(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// One integer translation of the file's cell for every cell of the supercell
// whose rows are k: exactly |det k| of them, whatever the entries. The rows of
// k span the same lattice as (g, h) and (0, |det k| / g) with g the gcd of the
// first column, so the translations (i, j) with 0 <= i < g and
// 0 <= j < |det k| / g meet every coset of that lattice once. The work is the
// supercell's size, not the size of its entries.
std::vector<std::array<long long, 2>> supercell_translations(const std::array<std::array<int, 2>, 2>& k) {
  long long a = std::llabs(static_cast<long long>(k[0][0])), c = std::llabs(static_cast<long long>(k[1][0]));
  while (c != 0) {
    const long long r = a % c;
    a = c;
    c = r;
  }
  const long long d = std::llabs(static_cast<long long>(k[0][0]) * k[1][1] - static_cast<long long>(k[0][1]) * k[1][0]);
  const long long g = a, h = d / g;  // a column with only zeros gives determinant 0, refused earlier
  std::vector<std::array<long long, 2>> out;
  out.reserve(static_cast<size_t>(d));
  for (long long i = 0; i < g; ++i)
    for (long long j = 0; j < h; ++j) out.push_back({i, j});
  return out;
}

// A supercell matrix whose rows make a skewed basis (long, nearly parallel
// vectors, as from large entries with a small determinant) is replaced by the
// reduced basis of the same lattice, with the same handedness: the same
// supercell, in vectors that the distance checks can work with. A basis that
// is already reduced (|u.v| <= |v|^2 / 2 for the shorter v) is kept as given.
bool reduce_supercell(std::array<std::array<int, 2>, 2>& k, const Mat3& lat) {
  const double g00 = base::dot(lat[0], lat[0]), g01 = base::dot(lat[0], lat[1]), g11 = base::dot(lat[1], lat[1]);
  using Row = std::array<long long, 2>;
  const auto dot = [&](const Row& u, const Row& v) {
    const double u0 = static_cast<double>(u[0]), u1 = static_cast<double>(u[1]);
    const double v0 = static_cast<double>(v[0]), v1 = static_cast<double>(v[1]);
    return u0 * v0 * g00 + (u0 * v1 + u1 * v0) * g01 + u1 * v1 * g11;
  };
  const auto reduced = [&](const Row& u, const Row& v) {
    return std::fabs(dot(u, v)) <= 0.5 * std::min(dot(u, u), dot(v, v)) * (1.0 + 1e-9);
  };
  Row a{k[0][0], k[0][1]}, b{k[1][0], k[1][1]};
  if (reduced(a, b)) return false;
  const long long det0 = a[0] * b[1] - a[1] * b[0];
  if (dot(a, a) > dot(b, b)) std::swap(a, b);
  // Lagrange's reduction: a stays the shorter vector; each pass shortens b by
  // whole multiples of a, so entries only shrink and nothing overflows.
  for (int pass = 0; pass < 200; ++pass) {
    const long long mu = std::llround(dot(a, b) / dot(a, a));
    b = {b[0] - mu * a[0], b[1] - mu * a[1]};
    if (dot(b, b) >= dot(a, a)) break;
    std::swap(a, b);
  }
  if ((a[0] * b[1] - a[1] * b[0] > 0) != (det0 > 0)) b = {-b[0], -b[1]};
  // Of the four quarter turns of the pair (same lengths, same handedness), the
  // one nearest the plain axes: the largest diagonal.
  Row best_a = a, best_b = b;
  for (int turn = 1; turn < 4; ++turn) {
    const Row ta{-b[0], -b[1]}, tb = a;  // (a, b) -> (-b, a)
    a = ta;
    b = tb;
    if (a[0] + b[1] > best_a[0] + best_b[1]) {
      best_a = a;
      best_b = b;
    }
  }
  a = best_a;
  b = best_b;
  k = {{{static_cast<int>(a[0]), static_cast<int>(a[1])}, {static_cast<int>(b[0]), static_cast<int>(b[1])}}};
  return true;
}

// Images of a point of the file's cell in the supercell k, one per translation
// of supercell_translations, each moved into [0, 1) of the supercell. A point
// on a cell edge is kept once, whatever rounding does to it. Long double keeps
// the fractions of a skewed supercell (large entries, small determinant) exact
// enough that the images land on the file's positions.
void supercell_images(const Vec3& f, const std::array<std::array<int, 2>, 2>& k,
                      const std::vector<std::array<long long, 2>>& shifts, std::vector<Vec3>& out) {
  constexpr long double kEdge = 1e-8L;
  const long long k00 = k[0][0], k01 = k[0][1], k10 = k[1][0], k11 = k[1][1];
  const long long d = k00 * k11 - k01 * k10;
  const long double fu = static_cast<long double>(k11) * f[0] - static_cast<long double>(k10) * f[1];
  const long double fv = static_cast<long double>(k00) * f[1] - static_cast<long double>(k01) * f[0];
  // (ip iq + p q) / d up to a whole number: the numerator is reduced modulo d
  // first, exactly, and the wrap below takes the whole number away.
  const auto frac_of = [d](long long ip, long long iq, long long p, long long q) {
    const long long m = std::llabs(d);
    const long long r = ((ip % m) * (iq % m) % m + (p % m) * (q % m) % m) % m;
    return static_cast<long double>(r) / static_cast<long double>(d);
  };
  const auto wrap = [&](long double x) {
    x -= std::floor(x);
    return x >= 1.0L - kEdge ? 0.0L : x;  // the image just below 1 is the one at 0
  };
  for (const auto& [i, j] : shifts) {
    // u = (k11 (f0 + i) - k10 (f1 + j)) / d and v = (k00 (f1 + j) - k01 (f0 + i)) / d,
    // with the integer parts taken modulo d so that nothing overflows.
    const long double u = wrap(frac_of(k11, i, -k10, j) + fu / static_cast<long double>(d));
    const long double v = wrap(frac_of(k00, j, -k01, i) + fv / static_cast<long double>(d));
    out.push_back({static_cast<double>(u), static_cast<double>(v), f[2]});
  }
}

// A fractional position of SUB.dat: finite, and moved into [0, 1) along its
// first `axes` axes, so that the supercell has exactly one image of it per cell.
// Atoms keep their height (axes 2); adsorption points are wrapped on all three.
void in_cell(Vec3& f, int line, const char* what, int axes) {
  for (double c : f)
    if (!std::isfinite(c)) file_error("SUB.dat", line, std::string("the ") + what + " is not a finite number");
  for (int i = 0; i < axes; ++i) {
    f[i] -= std::floor(f[i]);
    if (f[i] >= 1.0) f[i] = 0.0;  // a tiny negative value rounds up to 1
  }
}

}  // namespace

void readcpos() {
  using namespace adsor_info;
  auto& p = inputmodule::t_input_paras;
  const int nt = natomtyp;

  // ---- SUB.dat ----
  if (!base::input_exists("SUB.dat")) base::fatal("'SUB.dat' file doesn't exist");
  LineFile sub("SUB.dat");
  sub.text("the scale factor");
  double scale = 1.0;
  sub.read("the scale factor", [&](textio::ListRead& r) { r.read(scale); });
  Mat3 lat{};
  for (int i = 0; i < 3; ++i)
    sub.read("a lattice vector", [&](textio::ListRead& r) { r(lat[i][0], lat[i][1], lat[i][2]); });
  std::string ele_line = sub.text("the element line");
  if (ele_line.size() > 50) ele_line.resize(50);
  sub_name = ele_line;
  const std::vector<std::string> names = words_of(ele_line);
  sub_ele_size = static_cast<int>(names.size());
  if (sub_ele_size < 1 || sub_ele_size > kMaxTypes)
    file_error("SUB.dat", sub.line(), "the substrate must have 1 to 10 species");
  sub_ele = {};
  for (int s = 0; s < sub_ele_size; ++s) {
    sub_ele[s] = cpos_symbol2(names[s]);
    if (!known_symbol(sub_ele[s])) file_error("SUB.dat", sub.line(), "unknown element symbol '" + names[s] + "'");
  }
  std::vector<int> sb_num(sub_ele_size, 0);
  sub.read("the atom counts", [&](textio::ListRead& r) {
    for (int& n : sb_num) r.read(n);
  });
  int natoms = 0;
  for (int n : sb_num) {
    if (n < 0) file_error("SUB.dat", sub.line(), "atom counts must not be negative");
    natoms += n;
  }
  const std::string sel = textio::trim_left(sub.text("the coordinate line"));
  const bool selective = !sel.empty() && sel[0] == 'S';
  if (selective) sub.text("the coordinate line");
  std::vector<Vec3> pos1(natoms);
  for (Vec3& a : pos1) {
    sub.read("an atom position", [&](textio::ListRead& r) {
      r(a[0], a[1], a[2]);
      bool flag = false;
      if (selective) r.read(flag);
    });
    in_cell(a, sub.line(), "atom position", 2);
  }
  std::vector<int> cpointnumber(nt, 0);
  if (adsorption2) {
    sub.text("the adsorption-point label");
    sub.read("the adsorption-point counts", [&](textio::ListRead& r) {
      for (int& n : cpointnumber) r.read(n);
    });
    int np = 0;
    for (int n : cpointnumber) {
      if (n < 0) file_error("SUB.dat", sub.line(), "adsorption-point counts must not be negative");
      np += n;
    }
    adpoint.assign(np, Vec3{});
    for (Vec3& a : adpoint) {
      sub.read("an adsorption point", [&](textio::ListRead& r) { r(a[0], a[1], a[2]); });
      in_cell(a, sub.line(), "adsorption point", 3);
    }
  } else {
    adpoint.clear();
  }
  for (auto& row : lat)
    for (double& x : row) x *= scale;

  // ---- supercell ----
  if (nota_ad == std::array<std::array<int, 2>, 2>{}) nota_ad = {{{1, 0}, {0, 1}}};
  const long long d = static_cast<long long>(nota_ad[0][0]) * nota_ad[1][1] -
                      static_cast<long long>(nota_ad[0][1]) * nota_ad[1][0];
  if (d == 0) base::fatal("ERROR: the matrix of '@SuperCell' has determinant 0");
  // Every structure of the run holds the whole substrate supercell.
  const double sub_atoms = static_cast<double>(std::max(natoms, 1)) * static_cast<double>(std::llabs(d));
  if (sub_atoms > static_cast<double>(inputmodule::kMaxAtomsPerCell))
    base::fatal("ERROR: '@SuperCell' makes " + std::to_string(static_cast<long long>(sub_atoms)) +
                " substrate atoms from 'SUB.dat'; a structure holds at most " +
                std::to_string(inputmodule::kMaxAtomsPerCell) + " atoms");
  const int dd = static_cast<int>(std::llabs(d));
  if (reduce_supercell(nota_ad, lat))
    runlog::note(" NOTE: the rows of '@SuperCell' span the same supercell as " + std::to_string(nota_ad[0][0]) + ' ' +
                 std::to_string(nota_ad[0][1]) + " / " + std::to_string(nota_ad[1][0]) + ' ' +
                 std::to_string(nota_ad[1][1]) + ", which is used\n");
  for (int j = 0; j < 3; ++j) {
    slatmatrix[0][j] = nota_ad[0][0] * lat[0][j] + nota_ad[0][1] * lat[1][j];
    slatmatrix[1][j] = nota_ad[1][0] * lat[0][j] + nota_ad[1][1] * lat[1][j];
    slatmatrix[2][j] = lat[2][j];
  }
  d2n1 = d2n2 = 0;
  sub_num.assign(sub_ele_size, 0);
  sub_pos.clear();
  sub_id.clear();
  const std::vector<std::array<long long, 2>> shifts = supercell_translations(nota_ad);
  for (int s = 0, a = 0; s < sub_ele_size; ++s) {
    sub_num[s] = sb_num[s] * dd;
    for (int k = 0; k < sb_num[s]; ++k, ++a) {
      base::stop_if_signalled();
      supercell_images(pos1[a], nota_ad, shifts, sub_pos);
    }
    sub_id.resize(sub_pos.size(), s);
  }
  // The merged atom lists below are sized from sub_num.
  if (sub_pos.size() != static_cast<size_t>(natoms) * static_cast<size_t>(dd))
    base::fatal("ERROR: the supercell of '@SuperCell' did not give one image per cell of every atom of 'SUB.dat'");

  // ---- adsorption points ----
  pointnumber.assign(nt, 0);
  adpointpos.clear();
  point_id.clear();
  if (adsorption2) {
    for (int t = 0, q = 0; t < nt; ++t) {
      pointnumber[t] = cpointnumber[t] * dd;
      for (int k = 0; k < cpointnumber[t]; ++k, ++q) {
        base::stop_if_signalled();
        supercell_images(adpoint[q], nota_ad, shifts, adpointpos);
      }
      point_id.resize(adpointpos.size(), t);
    }
    const int np = static_cast<int>(adpointpos.size());
    neiposlen.resize(np, np, 0.0);
    for (int a = 0; a < np; ++a)
      for (int b = 0; b < np; ++b) neiposlen(a, b) = adsorption::dire2lenth(slatmatrix, adpointpos[a], adpointpos[b]);
  } else {
    neiposlen = {};
  }

  // ---- adsorbate element lists ----
  ad_ele = {};
  for (int t = 0; t < nt; ++t) {
    if (natomstyle[t] == 1) {
      ad_ele[t][0] = cpos_symbol2(textio::trim(ad_name[t]));
      ad_ele_size[t] = 1;
      if (!known_symbol(ad_ele[t][0]))
        base::fatal("ERROR: '@Adatoms' names the unknown element '" + textio::trim(ad_name[t]) + "'");
      continue;
    }
    const std::vector<std::string> w = words_of(ad_name[t]);
    ad_name[t].clear();
    for (size_t k = 0; k < w.size(); ++k) ad_name[t] += (k ? " " : "") + w[k];
    if (w.empty() || w.size() > static_cast<size_t>(kMaxTypes))
      base::fatal("ERROR: the molecule " + std::to_string(t + 1) + " of '@Adatoms' must name 1 to 10 elements");
    ad_ele_size[t] = static_cast<int>(w.size());
    for (size_t k = 0; k < w.size(); ++k) {
      ad_ele[t][k] = cpos_symbol2(w[k]);
      if (w[k].size() > 2 || !known_symbol(ad_ele[t][k]))
        base::fatal("ERROR: '@Adatoms' names the unknown element '" + w[k] + "'");
      for (size_t j = 0; j < k; ++j)
        if (ad_ele[t][j] == ad_ele[t][k])
          base::fatal("ERROR: the molecule '" + ad_name[t] + "' of '@Adatoms' names '" + w[k] +
                      "' twice; list each element once with its count in 'MOL_ad'");
    }
  }

  // ---- MOL_ad ----
  std::vector<double> ad_radius(nt, 1.0);
  sum_mol_num.assign(nt, 1);
  int emax = 1;
  for (int t = 0; t < nt; ++t) emax = std::max(emax, ad_ele_size[t]);
  num_mol.resize(emax, nt, 0);
  std::vector<std::vector<Vec3>> car(nt);
  bool any_mol = false;
  for (int t = 0; t < nt; ++t) any_mol = any_mol || natomstyle[t] != 1;
  if (any_mol) {
    if (!base::input_exists("MOL_ad")) base::fatal("'MOL_ad' file doesn't exist");
    LineFile mol("MOL_ad");
    bool have_r0 = false;
    Vec3 r0{};
    for (int t = 0; t < nt; ++t) {
      if (natomstyle[t] == 1) {
        num_mol(0, t) = 1;
        continue;
      }
      std::string header;
      mol.read("a molecule header", [&](textio::ListRead& r) { r.read(header); });
      int gaps = 0;
      purify_char_ad(header, gaps, static_cast<int>(header.size()));
      if (gaps == 2) {
        try {
          std::string nm;
          textio::ListRead r(header);
          r(nm, ad_radius[t]);
        } catch (const textio::ReadError&) {
          file_error("MOL_ad", mol.line(), "cannot read the molecule radius");
        }
      }
      int sum = 0;
      mol.read("the atom counts of a molecule", [&](textio::ListRead& r) {
        for (int k = 0; k < ad_ele_size[t]; ++k) r.read(num_mol(k, t));
      });
      for (int k = 0; k < ad_ele_size[t]; ++k) {
        if (num_mol(k, t) < 1) file_error("MOL_ad", mol.line(), "every element of a molecule needs at least one atom");
        sum += num_mol(k, t);
      }
      sum_mol_num[t] = sum;
      car[t].resize(sum);
      for (int k = 0; k < sum; ++k) {
        mol.read("an atom of a molecule", [&](textio::ListRead& r) { r(car[t][k][0], car[t][k][1], car[t][k][2]); });
        if (!have_r0) {
          r0 = car[t][k];
          have_r0 = true;
        }
        car[t][k] = car[t][k] - r0;
      }
    }
  } else {
    for (int t = 0; t < nt; ++t) num_mol(0, t) = 1;
  }
  int mmax = 1;
  for (int t = 0; t < nt; ++t) mmax = std::max(mmax, sum_mol_num[t]);
  mol_car.resize(3, mmax, nt, 0.0);
  mol_id.resize(mmax, nt, 0);
  for (int t = 0; t < nt; ++t) {
    if (natomstyle[t] == 1) {
      mol_id(0, t) = 0;
      continue;
    }
    for (int e = 0, k = 0; e < ad_ele_size[t]; ++e)
      for (int c = 0; c < num_mol(e, t); ++c, ++k) mol_id(k, t) = e;
    for (int k = 0; k < sum_mol_num[t]; ++k)
      for (int c = 0; c < 3; ++c) mol_car(c, k, t) = car[t][k][c];
  }

  // ---- adsorbate counts and list ----
  for (int t = 0; t < nt; ++t)
    if (adatom(0, t) < 0 || adatom(1, t) < 0 || (bosi && (sidatom(0, t) < 0 || sidatom(1, t) < 0)))
      base::fatal("ERROR: the counts of '@Adatoms' must not be negative");
  double atoms = sub_atoms;
  for (int t = 0; t < nt; ++t) atoms += static_cast<double>(std::max(adatom(0, t), adatom(1, t))) * sum_mol_num[t];
  if (atoms > static_cast<double>(inputmodule::kMaxAtomsPerCell))
    base::fatal("ERROR: the substrate of '@SuperCell' and the adsorbates of '@Adatoms' make " +
                std::to_string(static_cast<long long>(atoms)) + " atoms; a structure holds at most " +
                std::to_string(inputmodule::kMaxAtomsPerCell));
  adsorption::draw_counts();
  ad_id.clear();
  if (!bosi) {
    for (int t = 0; t < nt; ++t) ad_id.insert(ad_id.end(), raatom[t], t);
  } else {
    for (int f = 0; f < 2; ++f)
      for (int t = 0; t < nt; ++t) ad_id.insert(ad_id.end(), sidatom(f, t), t);
  }
  if (adsorption2)
    for (int t = 0; t < nt; ++t)
      if (raatom[t] > 0 && pointnumber[t] == 0)
        file_error("SUB.dat", sub.line(),
                   "adsorbate type " + std::to_string(t + 1) + " has adsorbates but no adsorption point");

  // ---- species list and merged atom list ----
  const int na = static_cast<int>(ad_id.size());
  ad_tauindex.resize(mmax, na, -1);
  sub_tauindex.assign(sub_pos.size(), 0);
  auto symbol_of = [&](int j, int k) { return ad_ele[ad_id[j]][mol_id(k, ad_id[j])]; };
  std::vector<std::string> species;
  std::vector<int> counts;
  int slot = 0;
  for (int s = 0, a = 0; s < sub_ele_size; ++s) {
    species.push_back(sub_ele[s]);
    counts.push_back(sub_num[s]);
    for (int k = 0; k < sub_num[s]; ++k) sub_tauindex[a++] = slot++;
    for (int j = 0; j < na; ++j)
      for (int k = 0; k < sum_mol_num[ad_id[j]]; ++k)
        if (ad_tauindex(k, j) < 0 && symbol_of(j, k) == sub_ele[s]) {
          ad_tauindex(k, j) = slot++;
          ++counts.back();
        }
  }
  for (int j = 0; j < na; ++j)
    for (int k = 0; k < sum_mol_num[ad_id[j]]; ++k) {
      if (ad_tauindex(k, j) >= 0) continue;
      const std::string sym = symbol_of(j, k);
      species.push_back(sym);
      counts.push_back(0);
      for (int j2 = j; j2 < na; ++j2)
        for (int k2 = (j2 == j ? k : 0); k2 < sum_mol_num[ad_id[j2]]; ++k2)
          if (ad_tauindex(k2, j2) < 0 && symbol_of(j2, k2) == sym) {
            ad_tauindex(k2, j2) = slot++;
            ++counts.back();
          }
    }
  const int nsp = static_cast<int>(species.size());
  p.number_of_species = nsp;
  p.element_name = species;
  p.number_elements = counts;
  p.element_index.assign(nsp, 0);
  for (int k = 0; k < nsp; ++k) p.element_index[k] = static_cast<int>(elementconst::atominf(species[k], 1));
  if (p.distance_atoms.n1 != nsp || p.distance_atoms.n2 != nsp) {
    base::Array2<double> old = p.distance_atoms;
    p.distance_atoms.resize(nsp, nsp, 0.0);
    for (int i = 0; i < std::min(nsp, old.n1); ++i)
      for (int j = 0; j < std::min(nsp, old.n2); ++j) p.distance_atoms(i, j) = old(i, j);
  }

  // ---- default distances ----
  elementconst::init_eleconst("COVALENT");
  const int m = sub_ele_size + nt;
  std::vector<double> r(m, 0.0);
  auto covalent = [](const std::string& sym) {
    return elementconst::ele_radii[elementconst::find_element(textio::trim(sym)) - 1];
  };
  for (int s = 0; s < sub_ele_size; ++s) r[s] = covalent(sub_ele[s]);
  for (int t = 0; t < nt; ++t) r[sub_ele_size + t] = natomstyle[t] == 1 ? covalent(ad_ele[t][0]) : ad_radius[t];
  adatomdis.resize(m, m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) adatomdis(i, j) = static_cast<double>(0.8f) * (r[i] + r[j]);
  sub_lenth.resize(sub_ele_size, nt, 0.0);
  ad_lenth.resize(nt, nt, 0.0);

  // ---- height window ----
  // Adsorbates go up to cmax above the slab (and below it with BothSide); past
  // the vacuum they would land on the next periodic image of the slab.
  if (!sub_pos.empty()) {
    double bottom = 0.0, top = 0.0;
    adsorption::slab_heights(sub_pos, bottom, top);
    const double vacuum = (1.0 - (top - bottom)) * slatmatrix[2][2];
    const double needed = bosi ? 2.0 * cmax : cmax;
    if (!(needed < vacuum)) {
      char text[160];
      std::snprintf(text, sizeof text, "ERROR: 'RangeOfZAxis' needs %.4g of vacuum but 'SUB.dat' leaves %.4g",
                    needed, vacuum);
      base::fatal(text);
    }
  }
}
