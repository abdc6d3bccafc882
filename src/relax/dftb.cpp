// DFTB+ (ICode 8): dftb.gen and the stage control files dftb_in.hsd built from
// the user's dftb_in_<k>.hsd, the stage runner, the appender and the reader of
// the gen blocks.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"

namespace {

// The lattice in the standard orientation (a along x, b in the xy plane),
// rows = vectors; the fractional coordinates stay valid.
base::Mat3 standard_cell(const base::Mat3& lat) {
  std::array<double, 6> par{};
  base::Mat3 m = lat;
  base::lat2matrix(par, m, 2);
  base::Mat3 rows{};
  base::lat2matrix(par, rows, 1);
  return rows;
}

}  // namespace

// A gen block (count and kind, species line, atom rows, origin, three cell
// rows) starting at lines[at]. Fractional ("F") and Cartesian periodic ("S")
// geometries are read; the species come from the indices into the symbols
// line. With notices, every row is also judged as DFTB+ printed it: each
// atom's species the member's atom there, the first row that fails said.
std::optional<relax::ResultBlock> relax::read_gen(const std::vector<std::string>& lines, size_t& at,
                                                  relax::RowNotices* notices) {
  size_t k = at;
  if (k >= lines.size()) return std::nullopt;
  const auto head = relax::fields_of(lines[k++]);
  long long n = 0;
  if (head.size() < 2 || !textio::parse_int(head[0], n) || n <= 0) return std::nullopt;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(head[1][0])));
  if (kind != 'F' && kind != 'S') return std::nullopt;
  if (k >= lines.size()) return std::nullopt;
  const auto names = relax::fields_of(lines[k++]);
  if (names.empty()) return std::nullopt;
  const auto species =
      notices && notices->member ? relax::member_symbols(notices->member->counts) : std::vector<std::string>{};
  std::vector<std::string> symbols;
  relax::ResultBlock r;
  r.b.pos.resize(n);
  for (long long a = 0; a < n; ++a, ++k) {
    if (k >= lines.size()) return std::nullopt;
    const auto f = relax::fields_of(lines[k]);
    const std::string what = "atom " + std::to_string(a + 1);
    long long i = 0, sp = 0;
    if (f.size() < 5 || !textio::parse_int(f[0], i) || !textio::parse_int(f[1], sp)) {
      relax::note_not_atom_row(notices, k + 1, what, lines[k]);
      return std::nullopt;
    }
    const std::string got = sp >= 1 && sp <= static_cast<long long>(names.size()) ? names[sp - 1] : "";
    if (notices && static_cast<size_t>(a) < species.size() && !inputmodule::same_ignoring_case(got, species[a])) {
      relax::note_other_species(*notices, k + 1, what,
                                got.empty() ? "species " + f[1] + ", which line 2 names not" : got, species[a]);
      return std::nullopt;
    }
    if (got.empty()) return std::nullopt;
    symbols.push_back(got);
    if (!relax::printed_numbers({f[2], f[3], f[4]}, r.b.pos[a].data(), notices, k + 1, what)) return std::nullopt;
  }
  // The origin (judged where it holds three words), then the cell rows.
  for (int row = -1; row < 3; ++row, ++k) {
    if (k >= lines.size()) return std::nullopt;
    const auto f = relax::fields_of(lines[k]);
    if (row < 0 && f.size() < 3) continue;
    base::Vec3 origin{};
    double* out = row < 0 ? origin.data() : r.b.lat[row].data();
    const std::string what = row < 0 ? std::string("the origin") : "lattice row " + std::to_string(row + 1);
    if (f.size() < 3 || !relax::printed_numbers({f[0], f[1], f[2]}, out, notices, k + 1, what)) return std::nullopt;
  }
  if (kind == 'S') {
    base::Mat3 inv{};
    if (!base::inv_mat(r.b.lat, inv)) return std::nullopt;
    for (auto& p : r.b.pos) p = base::mul_vm(p, inv);
  }
  r.b.counts = relax::counts_of_symbols(symbols);
  // Species out of order or unknown; a file judged for its rows alone (a
  // surface candidate's, whose species no NameOfAtoms lists) counts its
  // atoms per species of its own line 2, in that line's order.
  if (r.b.counts.empty() && (!notices || notices->member)) return std::nullopt;
  if (r.b.counts.empty()) {
    r.b.symbols = names;
    r.b.counts.assign(names.size(), 0);
    for (const auto& sym : symbols)
      for (size_t s = 0; s < names.size(); ++s)
        if (names[s] == sym) {
          ++r.b.counts[s];
          break;
        }
  }
  at = k;
  return r;
}

namespace {

std::optional<relax::ResultBlock> parse_gen(const std::vector<std::string>& lines, size_t& at) {
  return relax::read_gen(lines, at, nullptr);
}

std::optional<relax::ResultBlock> read_gen_file(const char* path) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  size_t at = 0;
  return parse_gen(*lines, at);
}

}  // namespace

namespace relax {

std::string dftb_gen_layout(const PoscarBlock& b) {
  const auto& p = inputmodule::t_input_paras;
  std::string t = textio::free_int(b.natom()) + " F\n";
  for (size_t j = 0; j < b.counts.size(); ++j) {
    std::string sym = j < p.element_name.size() ? p.element_name[j] : "";
    sym.resize(2, ' ');
    t.append(" ").append(sym);
  }
  t += "\n";
  int a = 0;
  for (size_t j = 0; j < b.counts.size(); ++j)
    for (int c = 0; c < b.counts[j] && a < static_cast<int>(b.pos.size()); ++c, ++a)
      t += textio::fmt_i(a + 1, 4) + textio::fmt_i(static_cast<int>(j) + 1, 4) + textio::fmt_f_fit(b.pos[a][0], 12, 8) +
           textio::fmt_f_fit(b.pos[a][1], 12, 8) + textio::fmt_f_fit(b.pos[a][2], 12, 8) + "\n";
  t += " 0.0000 0.0000 0.0000\n";
  for (int r = 0; r < 3; ++r)
    t += textio::free_real(b.lat[r][0]) + textio::free_real(b.lat[r][1]) + textio::free_real(b.lat[r][2]) + "\n";
  return t;
}

std::string dftb_gen_text(const struct_type& s) {
  PoscarBlock b = held_structure(s);
  b.lat = standard_cell(s.lat_matrix);
  return dftb_gen_layout(b);
}

std::string dftb_kpoint_block(const base::Mat3& lat, int k) {
  const bool ads = inputmodule::t_input_paras.adsorption;
  int m[3] = {1, 1, 1};
  getkpoints(lat, m[0], m[1], m[2], k == 1 ? 1 : 2);
  if (ads) m[2] = 1;
  // An even mesh is shifted by half a step so that it stays symmetric about Gamma.
  double shift[3];
  for (int a = 0; a < 3; ++a) shift[a] = m[a] % 2 == 0 ? 0.5 : 0.0;
  std::string t = textio::fmt_a("KPointsAndWeights = SupercellFolding {", 40) + "\n";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) t += textio::fmt_i(r == c ? m[r] : 0, 4);
    t += "\n";
  }
  for (double s : shift) t += textio::fmt_f(s, 5, 2);
  t += "\n}\n";
  return t;
}

}  // namespace relax

void writedftb(int k, int i) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type& s = structmodule::t_gstruct[i - 1];
  base::Mat3 cell = standard_cell(s.lat_matrix);
  if (k == 1) {
    // The structure input, written afresh.
    const char* gen = relax::member_files(code_dftbplus)->structure_input;
    relax::remove_files({gen});
    base::write_file_checked(gen, relax::dftb_gen_text(s));
  } else if (const auto g = read_gen_file("geom.out.gen")) {
    cell = g->b.lat;  // the mesh of a later stage follows the cell it starts from
  }
  const std::string tmpl = relax::stage_templates(*relax::member_stages(code_dftbplus), k).front();
  std::string text = relax::template_range(tmpl, "Geometry", p.adsorption ? "###" : "####");
  text += relax::dftb_kpoint_block(cell, k);
  text += relax::template_range(tmpl, "####", "#####");
  base::write_file_checked("dftb_in.hsd", text);
}

namespace relax::stage_hooks {

bool dftb_begin(int) {
  std::cout << " DFTB+ RUN" << std::endl;
  relax::copy_file("dftb.gen", "dftb.gen.bak");
  return true;
}

bool dftb_input(int k, int member, const Templates&) {
  if (k == 1) return true;  // writedftb made stage 1's input of the member
  // The structure the stage before printed is judged first as the last
  // stage's is: DFTB+ prints nan where its run diverged, and reads it.
  const auto& G = structmodule::t_gstruct;
  if (member < 1 || member > static_cast<int>(G.size())) return false;
  if (!relax::carried_structure_usable("geom.out.gen", k - 1, relax::read_gen, relax::held_block(G[member - 1])))
    return false;
  const auto printed = read_gen_file("geom.out.gen");
  if (!printed) return false;  // the stage before left nothing to go on from
  // The next grid is made for the cell DFTB+ printed: one none fits fails the member.
  if (!relax::printed_cell_usable(printed->b.lat, 2, "geom.out.gen", k - 1)) return false;
  writedftb(k, member);
  relax::copy_file("geom.out.gen", "dftb.gen");
  return true;
}

}  // namespace relax::stage_hooks

void dftbrun(int i) { relax::run_member_stages(code_dftbplus, i); }

void shscriptdftb(int step) {
  relax::append_checked(step, "dftb.gen.bak", "geom.out.gen", parse_gen, relax::dftb_gen_layout, "dftb.gen", [] {
    // detailed.out has no end mark: one cut inside a line is what a run
    // stopped while writing it left, whatever it holds before the cut.
    const bool cut = relax::output_cut("detailed.out");
    if (!cut)
      if (const auto fault = relax::dftb_energy_fault("detailed.out")) {
        relax::note_not_finite("detailed.out", fault->first, "the last \"Total energy:\" line", fault->second);
        return std::string(relax::kFailureText);
      }
    const auto total = cut ? std::nullopt : relax::dftb_total_energy("detailed.out");
    if (!total && base::read_input_if_there("detailed.out")) {
      base::note_failed_run(relax::current_member_name(),
                            cut ? "detailed.out ends inside a line, so the run stopped while writing it"
                                : "detailed.out holds no \"Total energy:\" line: the run did not finish");
      return std::string(relax::kFailureText);
    }
    const double e = relax::dftb_energy_per_atom("detailed.out");
    // The failure value per atom is still an energy read (2442450036 over
    // four atoms): it is not physical, and said so as every other code says it.
    const double read_total = total.value_or(failure_value);
    if (e == failure_value && read_total != failure_value) {
      base::note_unphysical_energy(relax::current_member_name(),
                                   "energy " + textio::shortest(e) + " per atom (" + textio::shortest(read_total) +
                                       " in the last \"Total energy:\" line of detailed.out)");
      return std::string(relax::kFailureText);
    }
    if (e == failure_value) return std::string(relax::kFailureText);
    // A value beyond the fixed field stays readable, so that it is judged and named.
    return base::physical_energy_per_atom(e) ? textio::trim(textio::fmt_f(e, 32, 8)) : textio::trim(textio::exact_real(e));
  }, false, true, relax::rows_said_by(relax::read_gen), [](relax::PoscarBlock& b) { b.lat = standard_cell(b.lat); });
}

std::optional<double> relax::dftb_total_energy(const std::string& file) {
  const auto text = base::read_input_if_there(textio::trim_right(file));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::optional<double> e;
  std::string line;
  // A last line without its newline was cut while DFTB+ wrote it: no value.
  while (std::getline(in, line) && !in.eof()) {
    if (line.size() > 256) line.resize(256);
    const std::string t = textio::trim_left(line);
    if (t.rfind("Total energy:", 0) != 0) continue;
    const auto w = relax::fields_of(t);
    double v = 0.0;
    // nan or inf is kept: it is the run's result, judged (and named) as no energy.
    if (w.size() >= 5 && textio::parse_real(w[4], v)) e = v;
    else e.reset();
  }
  return e;
}

std::optional<std::pair<size_t, std::string>> relax::dftb_energy_fault(const std::string& file) {
  const auto lines = relax::read_lines(textio::trim_right(file));
  if (!lines) return std::nullopt;
  std::optional<std::pair<size_t, std::string>> fault;
  for (size_t k = 0; k < lines->size(); ++k) {
    const std::string t = textio::trim_left((*lines)[k]);
    if (t.rfind("Total energy:", 0) != 0) continue;
    const auto w = relax::fields_of(t);
    double v = 0.0;
    fault.reset();
    if (w.size() >= 5 && !textio::printed_number(w[4], v)) fault = std::make_pair(k + 1, w[4]);
  }
  return fault;
}

double relax::dftb_energy_per_atom(const std::string& file) {
  const auto e = dftb_total_energy(file);
  std::istringstream gen(base::read_input_if_there("geom.out.gen").value_or(""));
  std::string first, w;
  long long n = 0;
  if (!std::getline(gen, first) || !(std::istringstream(first) >> w) || !textio::parse_int(w, n) || n <= 0)
    return failure_value;
  if (!e || *e == failure_value) return failure_value;
  return *e / static_cast<double>(n);
}

relax::BlockReaders relax::dftb_blocks() { return {parse_gen, relax::with_energy_line(parse_gen)}; }

void readdftb(int step) {
  const auto r = relax::dftb_blocks();
  relax::read_code_blocks(step, r.ini, r.opt);
}
