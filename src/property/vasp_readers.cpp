#include "property/vasp_readers.h"

#include <cmath>
#include <algorithm>
#include <string_view>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/energycheck.h"
#include "base/files.h"
#include "base/process.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "relax/blockcounts.h"
#include "relax/memberfiles.h"
#include "relax/resultfiles.h"
#include "relax/unreadable.h"

namespace vasp_readers {

base::Vec3 kup{0.0, 0.0, 0.0};
base::Vec3 kdown{0.5, 0.5, 0.5};

void reset_kpoints() {
  kup = {0.0, 0.0, 0.0};
  kdown = {0.5, 0.5, 0.5};
}

std::optional<int> count_lines(const std::string& path) {
  const auto text = base::read_file_if_there(path);
  if (!text) return std::nullopt;
  return static_cast<int>(std::count(text->begin(), text->end(), '\n'));
}

std::optional<double> keyed_value(const std::string& path, const std::string& key) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  for (const auto& l : *lines) {
    if (l.find(key) == std::string::npos) continue;
    try {
      std::string w1, w2;
      double v = 0.0;
      textio::ListRead r(l);
      r(w1, w2, v);
      if (std::isfinite(v)) return v;
    } catch (const textio::ReadError&) {
    }
    return std::nullopt;  // only the first such line counts
  }
  return std::nullopt;
}

std::string fit_f(double v, int w, int d) { return textio::fmt_f(v, w, d); }

namespace {

std::string shown(const std::string& line) {
  std::string t;
  for (const auto& w : textio::words(line)) t += (t.empty() ? "" : " ") + w;
  return "\"" + t.substr(0, 60) + "\"";
}

std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// Line `at` (0-based) of `path`, `what` it is, read as at least `least`
// words that are all finite numbers as a code prints them (from `from` on).
std::optional<std::string> number_row(const std::string& path, const std::vector<std::string>& lines, size_t at,
                                      const std::string& what, size_t least, size_t from = 0) {
  const auto w = textio::words(lines[at]);
  if (w.size() < least)
    return path + ", line " + std::to_string(at + 1) + " (" + what + ") holds " + plural(w.size(), " word", " words") +
           " where it holds at least " + std::to_string(least) + " numbers: " + shown(lines[at]);
  for (size_t k = from; k < w.size(); ++k) {
    double v = 0.0;
    if (!textio::printed_number(w[k], v)) return relax::not_finite_text(path, at + 1, what, w[k]);
  }
  return std::nullopt;
}

// The whole number `word` of line `at` (1 or more), else why not.
std::optional<std::string> count_word(const std::string& path, size_t at, const std::string& what,
                                      const std::string& word, long long& n) {
  if (textio::parse_int(word, n) && n >= 1) return std::nullopt;
  return path + ", line " + std::to_string(at + 1) + " (" + what + "): \"" + word + "\" is no count of 1 or more";
}

// The n rows from line `first` (0-based) on, "<row> <k>" each, of at least
// `least` finite numbers; a file that ends before them is said to hold only
// part of what its header declares ("rows its line 6 declares (NEDOS)").
std::optional<std::string> declared_rows(const std::string& path, const std::vector<std::string>& lines, size_t first,
                                         long long n, const std::string& declared, const std::string& row,
                                         size_t least) {
  const size_t held = lines.size() - first;
  for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
    if (r == held)
      return path + " holds " + std::to_string(held) + " of the " + std::to_string(n) + " " + declared +
             ": it ends after line " + std::to_string(lines.size());
    if (auto f = number_row(path, lines, first + r, row + " " + std::to_string(r + 1), least)) return f;
  }
  return std::nullopt;
}

std::optional<std::string> cut_fault(const std::string& path) {
  if (relax::output_cut(path)) return path + " ends inside a line, so the run stopped while writing it";
  return std::nullopt;
}

// Whole lines up to line 6, `head`, of at least `least` finite numbers.
std::optional<std::string> header_fault(const std::string& path, const std::vector<std::string>& lines,
                                        const std::string& head, size_t least) {
  if (auto f = cut_fault(path)) return f;
  if (lines.size() < 6)
    return path + " ends after line " + std::to_string(lines.size()) + ", before its line 6 (" + head + ")";
  return number_row(path, lines, 5, head, least);
}

}  // namespace

std::optional<std::string> doscar_fault(const std::string& path) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  if (auto f = header_fault(path, *lines, "its header: EMAX EMIN NEDOS EFERMI", 4)) return f;
  long long nedos = 0;
  if (auto f = count_word(path, 5, "NEDOS", textio::words((*lines)[5])[2], nedos)) return f;
  return declared_rows(path, *lines, 6, nedos, "rows its line 6 declares (NEDOS)", "DOS row", 3);
}

std::optional<std::string> eigenval_fault(const std::string& path) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  if (auto f = header_fault(path, *lines, "its header: electrons, k-points, bands", 3)) return f;
  const auto w = textio::words((*lines)[5]);
  long long nk = 0, nb = 0;
  if (auto f = count_word(path, 5, "k-points", w[1], nk)) return f;
  if (auto f = count_word(path, 5, "bands", w[2], nb)) return f;
  size_t at = 6;
  for (long long k = 1; k <= nk; ++k) {
    const std::string kp = "k-point " + std::to_string(k);
    if (at + 2 + static_cast<size_t>(nb) > lines->size())
      return path + " holds " + std::to_string(k - 1) + " of the " + std::to_string(nk) + " k-points of " +
             std::to_string(nb) + " bands its line 6 declares: it ends after line " + std::to_string(lines->size()) +
             ", inside " + kp;
    if (!textio::trim((*lines)[at]).empty())
      return path + ", line " + std::to_string(at + 1) + " (the blank line before " + kp + ") holds " +
             shown((*lines)[at]);
    if (auto f = number_row(path, *lines, at + 1, kp + ": its coordinates and weight", 4)) return f;
    at += 2;
    for (long long b = 1; b <= nb; ++b, ++at) {
      const std::string what = kp + ", band " + std::to_string(b);
      if (auto f = number_row(path, *lines, at, what, 2, 1)) return f;
      long long got = 0;
      const auto bw = textio::words((*lines)[at]);
      if (!textio::parse_int(bw[0], got) || got != b)
        return path + ", line " + std::to_string(at + 1) + " (" + what + ") starts with \"" + bw[0] +
               "\" where the band number " + std::to_string(b) + " stands";
    }
  }
  return std::nullopt;
}

std::optional<std::string> outcar_fault(const std::vector<std::string>& keys, bool tables, const std::string& path) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  if (auto f = cut_fault(path)) return f;
  for (const auto& key : keys) {
    size_t at = 0;
    while (at < lines->size() && (*lines)[at].find(key) == std::string::npos) ++at;
    if (at == lines->size()) return path + " holds no " + key + " line";
    // Its value follows two words ("NELECT =", "E-fermi :").
    const auto w = textio::words((*lines)[at]);
    double v = 0.0;
    if (w.size() < 3) return path + ", line " + std::to_string(at + 1) + " (" + key + ") holds no value: " + shown((*lines)[at]);
    if (!textio::printed_number(w[2], v)) return relax::not_finite_text(path, at + 1, key, w[2]);
  }
  if (!tables) return std::nullopt;
  // The first two tables under a line that starts with "frequency" (the
  // imaginary and the real part), their heading and rule skipped.
  size_t rows_first = 0, at = 0;
  for (int t = 1; t <= 2; ++t) {
    const char* which = t == 1 ? "first" : "second";
    while (at < lines->size() && textio::words((*lines)[at]).empty()) ++at;
    for (; at < lines->size(); ++at) {
      const auto w = textio::words((*lines)[at]);
      if (!w.empty() && w[0].substr(0, 10) == "frequency") break;
    }
    if (at == lines->size()) return path + " holds no " + std::string(which) + " dielectric table (\"frequency dependent ...\")";
    const size_t header = at + 1;
    at += 3;
    size_t rows = 0;
    for (; at < lines->size() && !textio::trim((*lines)[at]).empty(); ++at, ++rows)
      if (auto f = number_row(path, *lines, at, "row " + std::to_string(rows + 1) + " of the dielectric table of line " +
                                                    std::to_string(header),
                              4))
        return f;
    if (at >= lines->size())
      return path + " ends inside the dielectric table of line " + std::to_string(header) + ", after " +
             plural(rows, " row", " rows") + ", so the run stopped while writing it";
    if (rows == 0) return path + " holds no rows in the dielectric table of line " + std::to_string(header);
    if (t == 1) rows_first = rows;
    else if (rows != rows_first)
      return path + "'s dielectric table of line " + std::to_string(header) + " holds " + std::to_string(rows) +
             " rows where the first holds " + std::to_string(rows_first);
  }
  return std::nullopt;
}

namespace {

// The lines of `path` when it is a regular file that opens; else why not, as
// a fault (nothing there: neither).
std::optional<std::string> readable(const std::string& path, std::optional<std::vector<std::string>>& lines) {
  bool there = false;
  if (const auto why = relax::why_unreadable(path, there)) return "cannot read " + path + ": " + *why;
  if (there) lines = relax::read_lines(path);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> band_dat_fault(const std::string& path) {
  std::optional<std::vector<std::string>> lines;
  if (auto f = readable(path, lines)) return f;
  if (!lines) return std::nullopt;
  if (auto f = cut_fault(path)) return f;
  if (lines->size() != 2)
    return path + " holds " + plural(lines->size(), " line", " lines") +
           " where it holds 2 (the k-points of the valence-band maximum and the conduction-band minimum)";
  if (auto f = number_row(path, *lines, 0, "the k-point of the valence-band maximum", 3)) return f;
  return number_row(path, *lines, 1, "the k-point of the conduction-band minimum", 3);
}

std::optional<std::string> ibzkpt_fault(const std::string& path) {
  std::optional<std::vector<std::string>> lines;
  if (auto f = readable(path, lines)) return f;
  if (!lines) return std::nullopt;
  if (auto f = cut_fault(path)) return f;
  if (lines->size() < 3)
    return path + " ends after line " + std::to_string(lines->size()) + ", before its line 3 (the coordinate mode)";
  const auto count = textio::words((*lines)[1]);
  long long n = 0;
  if (auto f = count_word(path, 1, "the k-point count", count.empty() ? std::string() : count[0], n)) return f;
  // Cartesian k-points (a mode starting with C or K) are in other units than
  // the band edges added to them.
  const std::string mode = textio::trim((*lines)[2]);
  if (mode.empty() || std::string_view("CcKk").find(mode[0]) != std::string_view::npos)
    return path + ", line 3 (the coordinate mode) holds " + shown((*lines)[2]) +
           " where the k-points are in reciprocal-lattice units";
  return declared_rows(path, *lines, 3, n, "k-points its line 2 declares", "k-point", 4);
}

std::optional<std::string> scf_trace_fault(const std::string& path) {
  std::optional<std::vector<std::string>> lines;
  if (auto f = readable(path, lines)) return f;
  if (!lines) return std::nullopt;
  if (auto f = cut_fault(path)) return f;
  for (size_t at = 1; at < lines->size(); ++at) {
    const auto w = textio::words((*lines)[at]);
    if (w.empty()) continue;
    const std::string what = "row " + std::to_string(at) + ": Ef T N DOS(Ef) S sigma/tau";
    if (w.size() < 6)
      return path + ", line " + std::to_string(at + 1) + " (" + what + ") holds " + plural(w.size(), " word", " words") +
             " where it holds at least 6 numbers: " + shown((*lines)[at]);
    for (size_t k = 0; k < 6; ++k) {
      double v = 0.0;
      if (k == 0 || k == 2 || k == 5) {
        if (!textio::printed_number(w[k], v)) return relax::not_finite_text(path, at + 1, what, w[k]);
      } else if (!textio::parse_real(w[k], v)) {
        return path + ", line " + std::to_string(at + 1) + " (" + what + "): \"" + w[k] + "\" is not a number";
      }
    }
  }
  return std::nullopt;
}

}  // namespace vasp_readers

namespace {

using vasp_readers::count_lines;

// Sequential list-directed reading of a whole file, as the readers need it.
struct Reader {
  textio::RecordSource src;
  explicit Reader(std::vector<std::string> lines) : src(std::move(lines)) {}
  bool skip(int n = 1) {
    std::string s;
    for (int k = 0; k < n; ++k)
      if (!src.next_record(s)) return false;
    return true;
  }
  template <class... T>
  bool read(T&... v) {
    try {
      textio::ListRead r(src);
      (r.read(v), ...);
      return true;
    } catch (const textio::ReadError&) {
      return false;
    }
  }
};

std::optional<Reader> open_reader(const std::string& path) {
  auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  return Reader(std::move(*lines));
}

bool zero(double x) { return x == 0.0; }

// The electron count of OUTCAR's first NELECT line.
std::optional<double> nelect() { return vasp_readers::keyed_value("OUTCAR", "NELECT"); }

}  // namespace

void dos_gap(double& gap, double& e_fermi) {
  e_fermi = vasp_readers::kFermiPlaceholder;
  const auto n = count_lines("DOSCAR");
  auto in = open_reader("DOSCAR");
  // A file cut short or holding other text than its rows gives no gap.
  if (!n || *n <= 50 || !in || vasp_readers::doscar_fault()) {
    gap = vasp_readers::kDosFailure;
    return;
  }
  Reader& r = *in;
  r.skip(5);
  double emax = 0.0, emin = 0.0, weight = 0.0;
  int ngrid = 0;
  try {
    textio::ListRead line6(r.src);
    line6(emax, emin, ngrid);
    line6(e_fermi);
    line6(weight);
  } catch (const textio::ReadError&) {
    gap = vasp_readers::kDosFailure;
    return;
  }
  if (ngrid < 1) return;
  // A file that ends or breaks before a decision gives the failure value;
  // passes used up without a decision leave the caller's value.
  const auto fail = [&] { gap = vasp_readers::kDosFailure; };
  for (int pass = 0; pass < ngrid; ++pass) {
    double e_line = 0.0, dos1 = 0.0, e_next = 0.0, dos0 = 0.0;
    if (!r.read(e_line, dos1)) return fail();
    if (e_line < e_fermi) continue;
    if (!r.read(e_next, dos0)) return fail();
    if (zero(dos0)) {
      do {
        if (!r.read(e_next, dos0)) return fail();
      } while (zero(dos0));
      gap = e_next - e_fermi;
      return;
    }
    if (zero(dos1)) {
      gap = e_next - e_fermi;
      return;
    }
    if (!r.read(e_next, dos1)) return fail();
    if (zero(dos1)) continue;
    if (!r.read(e_next, dos1)) return fail();
    if (!zero(dos1)) {
      gap = 0.0;  // four non-zero points from the Fermi level on: a metal
      return;
    }
  }
}

void eigen2(double& gap, double e_fermi) {
  double valence = -100.0, conduction = 100.0;
  base::Vec3 kv{0.0, 0.0, 0.0}, kc{0.0, 0.0, 0.0};
  const int n = count_lines("EIGENVAL").value_or(0);
  if (n >= 16 && e_fermi != vasp_readers::kFermiPlaceholder) {
    bool ok = false;
    // A file cut short or holding other text than its rows is not searched.
    if (auto in = open_reader("EIGENVAL"); in && !vasp_readers::eigenval_fault()) {
      Reader& r = *in;
      double ne = 0.0;
      int nk = 0, nb = 0;
      ok = r.skip(5) && r.read(ne, nk, nb) && nk >= 1 && nb >= 1;
      for (int k = 0; ok && k < nk; ++k) {
        base::Vec3 kp{};
        double w = 0.0;
        ok = r.skip() && r.read(kp[0], kp[1], kp[2], w);
        for (int b = 0; ok && b < nb; ++b) {
          double idx = 0.0, e = 0.0;
          ok = r.read(idx, e) && std::isfinite(e);
          if (!ok) break;
          const double d = e - e_fermi;
          if (d <= 0.0 && d >= valence) {
            valence = d;
            kv = kp;
          } else if (d > 0.0 && d <= conduction) {
            conduction = d;
            kc = kp;
          }
        }
      }
    }
    if (!ok) {
      // A short or broken file: the failure gap, never a partial search.
      valence = -100.0;
      conduction = 100.0;
      kv = kc = {0.0, 0.0, 0.0};
    }
  }
  gap = std::fabs(conduction - valence);
  base::write_file_checked("BAND.DAT", textio::free_real(kv[0]) + textio::free_real(kv[1]) + textio::free_real(kv[2]) +
                                           '\n' + textio::free_real(kc[0]) + textio::free_real(kc[1]) +
                                           textio::free_real(kc[2]) + '\n');
}

void cbvbm(double& gap_direct, double& gap_indirect, double& vbm) {
  constexpr double F = vasp_readers::kBandFailure;
  gap_direct = gap_indirect = vbm = F;
  const auto ne = nelect();
  if (!ne) return;
  const int nelects = static_cast<int>(*ne);  // whole part, as VASP prints 48.0000
  auto in = open_reader("EIGENVAL");
  if (!in) return;
  Reader& r = *in;
  double ne_file = 0.0;
  int nk = 0, nb = 0;
  // Two electrons per band: band n is the highest occupied one (47 -> 24).
  const int n = static_cast<int>(std::lround(0.5f * static_cast<float>(nelects)));
  if (!r.skip(5) || !r.read(ne_file, nk, nb) || nk < 1 || n < 1 || nb <= n) return;
  double conduction_min = 100.0, gd = 100.0, v = -100.0;
  for (int k = 0; k < nk; ++k) {
    if (!r.skip()) {
      // The file ends at a k-point boundary: what was found so far stands.
      gap_direct = gd;
      vbm = v;
      return;
    }
    double kx, ky, kz, w, i_v, e_v, i_c, e_c;
    if (!r.read(kx, ky, kz, w) || !r.skip(n - 1) || !r.read(i_v, e_v) || !r.read(i_c, e_c) ||
        !r.skip(nb - n - 1) || !std::isfinite(e_v) || !std::isfinite(e_c))
      return;  // a k-point block cut short: the failure values
    if (e_v >= v) v = e_v;
    if (e_c <= conduction_min) conduction_min = e_c;
    if (e_c - e_v <= gd) gd = e_c - e_v;
  }
  gap_direct = gd;
  vbm = v;
  gap_indirect = conduction_min - v;
}

void offset_eigen(double& /*unused1*/, double& /*unused2*/, double& vbm) {
  vbm = -100.0;
  const auto ne = nelect();
  if (!ne) return;
  auto in = open_reader("EIGENVAL");
  if (!in) return;
  Reader& r = *in;
  int ne_file = 0, nk = 0, nb = 0;
  if (!r.skip(5) || !r.read(ne_file, nk, nb) || nk < 1 || nb < 1) return;
  const long band = std::lround(0.5 * *ne);
  if (band < 1 || band > nb) return;
  double best = -100.0;
  for (int k = 0; k < nk; ++k) {
    double kx, ky, kz, w;
    if (!r.skip() || !r.read(kx, ky, kz, w)) return;
    for (int b = 1; b <= nb; ++b) {
      double idx, e;
      if (!r.read(idx, e)) return;
      const double es = static_cast<float>(e);
      if (b == band && es > best) best = es;
    }
  }
  vbm = best;
}

void trans_kpoint() {
  using vasp_readers::kdown;
  using vasp_readers::kup;
  if (count_lines("BAND.DAT").value_or(-1) == 2) {
    if (auto in = open_reader("BAND.DAT")) {
      base::Vec3 a{}, b{};
      if (in->read(a[0], a[1], a[2]) && in->read(b[0], b[1], b[2])) {
        kup = a;
        kdown = b;
        std::cout << textio::free_real(kup[0]) << textio::free_real(kup[1]) << textio::free_real(kup[2])
                  << textio::free_real(kdown[0]) << textio::free_real(kdown[1])
                  << textio::free_real(kdown[2]) << '\n';
      }
    }
  }
  struct Row {
    base::Vec3 k;
    double w;
  };
  std::vector<Row> rows;
  bool mesh = false;
  if (auto in = open_reader("IBZKPT")) {
    int nk = 0;
    mesh = in->skip() && in->read(nk) && nk >= 0 && in->skip();
    for (int j = 0; mesh && j < nk; ++j) {
      Row row{};
      mesh = in->read(row.k[0], row.k[1], row.k[2], row.w);
      rows.push_back(row);
    }
  }
  // Eight decimals keep mesh points such as 1/3 and 1/12 on VASP's own mesh.
  auto row_text = [](const base::Vec3& k, double w) {
    return textio::fmt_f(k[0], 13, 8) + textio::fmt_f(k[1], 13, 8) + textio::fmt_f(k[2], 13, 8) +
           textio::fmt_i(static_cast<long long>(w), 4) + "\n";
  };
  std::string out = " Automatically generated mesh\n";
  if (!mesh) {
    // Without a readable mesh: the band-edge points alone.
    const double d = base::length(base::Vec3{kup[0] - kdown[0], kup[1] - kdown[1], kup[2] - kdown[2]});
    const bool one = d <= static_cast<double>(1.0e-5f);
    out += std::string(one ? " 1\n" : " 2\n") + " Reciprocal lattice\n" + row_text(kup, 1.0);
    if (!one) out += row_text(kdown, 1.0);
    base::write_file_checked("KPOINTS", out);
    return;
  }
  rows.push_back({kup, 1.0});
  rows.push_back({kdown, 1.0});
  // A point within 0.01 of an earlier kept one is the same point.
  std::vector<Row> kept;
  for (const Row& r : rows) {
    bool dup = false;
    for (const Row& k : kept) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += (r.k[c] - k.k[c]) * (r.k[c] - k.k[c]);
      if (s < static_cast<double>(1.0e-4f)) dup = true;
    }
    if (!dup) kept.push_back(r);
  }
  out += textio::free_int(static_cast<long long>(kept.size())) + "\n Reciprocal lattice\n";
  for (const Row& r : kept) out += row_text(r.k, r.w);
  base::write_file_checked("KPOINTS", out);
}

void tcoxides(double& alpha, double gap) {
  constexpr double kTop = static_cast<double>(3.2f);
  if (gap >= kTop) {
    alpha = 0.0;
    return;
  }
  alpha = vasp_readers::kAbsorptionFailure;
  double gd = 5099.0, ef = 0.0;
  dos_gap(gd, ef);
  if (!(gd >= static_cast<double>(0.01f) && gd <= 10.0)) {
    std::cout << " gap1=0\n";
    return;
  }
  double g2 = 0.0;
  eigen2(g2, ef);  // for BAND.DAT only
  const auto lines = relax::read_lines("OUTCAR");
  if (!lines) return;
  int nfreq = 0;
  for (const auto& l : *lines) nfreq += l.find("frequency") != std::string::npos;
  if (nfreq <= 6) return;
  Reader r(*lines);
  struct Row {
    double e, xx, yy, zz;
  };
  // Finds the next table header and reads its rows up to and including the
  // first one above 3.2 eV; false when the file ends or a row breaks first.
  auto table = [&](std::vector<Row>& rows) {
    for (;;) {
      std::string line, word;
      for (;;) {
        if (!r.src.next_record(line)) return false;
        const auto t = textio::trim(line);
        word = t.substr(0, t.find(' ')).substr(0, 10);
        if (word == "frequency") break;
      }
      if (!r.skip(2)) return false;
      rows.clear();
      for (int j = 0; j < 6000; ++j) {
        Row row{};
        if (!r.read(row.e, row.xx, row.yy, row.zz)) return false;
        rows.push_back(row);
        if (row.e > kTop) return true;
      }
    }
  };
  std::vector<Row> imag, real0;
  if (!table(imag) || !table(real0)) return;
  const double de = imag.size() >= 2 ? imag[1].e : 0.0;
  // The tables share one energy grid; tables of unequal length cannot be paired.
  if (imag.size() != real0.size()) return;
  double total = 0.0;
  for (size_t j = 0; j + 1 < real0.size(); ++j) {
    const double eps1 = (real0[j].xx + real0[j].yy + real0[j].zz) / 3.0;
    const double eps2 = (imag[j].xx + imag[j].yy + imag[j].zz) / 3.0;
    total += 1.1775667667388916 * real0[j].e * std::sqrt(std::sqrt(eps1 * eps1 + eps2 * eps2) - eps1);
  }
  const double a = de * total;
  if (std::isfinite(a)) alpha = a;
}

namespace {

// The transport run: BoltzTraP reads the control file the program writes and
// leaves the trace whose line gives the mass; what else it writes (as its
// definition file, the user's, says) nothing reads.
const relax::MemberFiles kTransportRun = {.inputs = {"SCF.intrans"}, .outputs = {"SCF.trace"}, .run = "BoltzTraP run"};

}  // namespace

const relax::MemberFiles& transport_run_files() { return kTransportRun; }

bool boltz(double& eff_ele, double& /*gap2*/, double& gap_b) {
  eff_ele = 612.0;
  double gd = 0.0, ef = 0.0;
  dos_gap(gd, ef);
  auto done = [&](bool traced = true) {
    std::cout << " the gap of boltz:" << textio::free_real(gap_b) << '\n';
    return traced;
  };
  if (!(gd > 0.0 && gd <= 10.0)) {
    gap_b = 0.0;
    std::cout << " gap2=0\n";
    return done();
  }
  double ge = 0.0;
  eigen2(ge, ef);
  gap_b = ge;
  const auto ne = nelect();
  if (!ne) return done();
  double s1 = 0.0, s2 = 0.0;
  cbvbm(s1, s2, ef);
  // Whatever stands at the run's names goes first: a trace of an earlier run
  // is never read as this one's.
  relax::clear_run_names(kTransportRun, "an earlier run");
  {
    // The fixed widths hold ordinary values; a wider one widens its field
    // rather than hand BoltzTraP asterisks.
    base::write_file_checked("SCF.intrans", "VASP\n0 1 0 0.0\n" + vasp_readers::fit_f(ef, 7, 4) + " 0.0001 0.3 " +
                                                vasp_readers::fit_f(*ne, 5, 1) + "\nCALC\n5\nBOLTZ\n.60\n300. 300.\n0.\n");
  }
  const long cut_before = base::runs_cut();
  const int status = base::run_external("./Boltz_vasp BoltzTrap_vasp.def");
  const bool cut = base::runs_cut() != cut_before;
  // A run ended at MaxTime leaves a partial trace, never to be read as whole.
  if (cut) relax::remove_files({kTransportRun.outputs.front()});
  // What the run left is judged before it is read: no trace, or one that
  // cannot be read as BoltzTraP writes it, fails the member's pass, named.
  if (!relax::run_outputs_usable(kTransportRun, {status, cut})) return done(false);
  if (const auto fault = vasp_readers::scf_trace_fault()) {
    base::note_failed_run(relax::current_member_name(), *fault);
    return done(false);
  }
  if (count_lines("SCF.trace").value_or(0) < 100) return done();
  const int type = inputmodule::t_input_paras.tco_type;
  if (type != 1 && type != 2) return done();
  constexpr double tol = static_cast<double>(0.00136f);
  const auto lines = relax::read_lines("SCF.trace");
  if (!lines) return done();
  for (size_t k = 1; k < lines->size(); ++k) {
    textio::ListRead r((*lines)[k]);
    double v[6] = {};
    int got = 0;
    try {
      while (got < 6 && r.read(v[got])) ++got;
    } catch (const textio::ReadError&) {
    }
    if (got == 0) continue;
    const double e = v[0];
    const bool pass = type == 1 ? std::fabs(e - ge) <= tol : std::fabs(e) <= tol;
    if (!pass) continue;
    if (got == 6) {
      const double m = std::fabs(((2.56000018119812 * v[2]) / v[5]) / 9.100000381469727 / 0.14818453788757324) / 10.0;
      if (std::isfinite(m)) eff_ele = m;
    }
    break;
  }
  return done();
}
