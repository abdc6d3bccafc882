// GULP: the gulpinput writer, the stage runner, the result appender and the
// reader of the GULP form of the result files.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "base/files.h"

namespace {

// The structure part of a GULP dump: every range from a line holding "space"
// to the next one holding "dump" removed, and (when asked) every line holding "#".
std::string cut_dump(const std::vector<std::string>& lines, bool drop_comments) {
  std::string t;
  bool in_range = false;
  for (const auto& l : lines) {
    if (!in_range && l.find("space") != std::string::npos) {
      in_range = true;  // the end of a range is looked for from the next line on
      continue;
    }
    if (in_range) {
      if (l.find("dump") != std::string::npos) in_range = false;
      continue;
    }
    if (drop_comments && l.find('#') != std::string::npos) continue;
    t += l + "\n";
  }
  return t;
}

bool six_numbers(const std::string& line, std::array<double, 6>& v) {
  try {
    textio::ListRead r(line);
    for (auto& x : v) r(x);
  } catch (const textio::ReadError&) {
    return false;
  }
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// A row of `words` words followed by three numbers.
bool row(const std::string& line, int words, base::Vec3& x) {
  try {
    textio::ListRead r(line);
    std::string w;
    for (int k = 0; k < words; ++k) r(w);
    r(x[0], x[1], x[2]);
  } catch (const textio::ReadError&) {
    return false;
  }
  return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

base::Mat3 cell_matrix(std::array<double, 6> par) {
  for (int k = 3; k < 6; ++k) par[k] = par[k] / 180.0 * 3.141592653589793;
  base::Mat3 m{};
  base::lat2matrix(par, m, 1);
  return m;
}

std::string first_word(const std::string& line) {
  std::istringstream s(line);
  std::string w;
  s >> w;
  return w;
}

bool blank(const std::string& line) { return textio::trim(line).empty(); }

// One GULP structure: keyword line, "cell", the six cell parameters (flags may
// follow), "fractional", one row per atom whose first word names its species.
struct GulpStructure {
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  std::vector<std::string> names;  // the first word of each row
};

// `whole` of `lines` end with a line end: a file cut inside its last line has
// one line fewer whole, and that line is neither a row nor the start of a block.
bool header_at(const std::vector<std::string>& lines, size_t whole, size_t at) {
  std::array<double, 6> par{};
  return at + 3 < whole && inputmodule::same_ignoring_case(first_word(lines[at + 1]), "cell") &&
         six_numbers(lines[at + 2], par) && inputmodule::same_ignoring_case(first_word(lines[at + 3]), "fractional");
}

// Whether a block starts at lines[at]: a structure, after its energy line in
// an optimised file.
bool block_at(const std::vector<std::string>& lines, size_t whole, size_t at, bool optimised) {
  if (!optimised) return header_at(lines, whole, at);
  return at < whole && relax::first_number(lines[at]) && header_at(lines, whole, at + 1);
}

// The structure starting at lines[at]; `words` words stand before the
// coordinates of a row (0: one or two). Its rows are counted: they run to the
// first line that is no row, and the structure is whole only where that is the
// end of the file (blank lines aside) or the start of the next block, so that
// a file cut inside a row never gives a member of fewer atoms.
std::optional<GulpStructure> read_structure(const std::vector<std::string>& lines, size_t whole, size_t& at, int words,
                                            bool optimised_file) {
  if (!header_at(lines, whole, at)) return std::nullopt;
  std::array<double, 6> par{};
  six_numbers(lines[at + 2], par);
  GulpStructure s;
  s.lat = cell_matrix(par);
  size_t k = at + 4;
  for (; k < whole; ++k) {
    base::Vec3 x{};
    const std::string& l = lines[k];
    if (!(words ? row(l, words, x) : (row(l, 1, x) || row(l, 2, x)))) break;
    s.pos.push_back(x);
    s.names.push_back(first_word(l));
  }
  if (s.pos.empty()) return std::nullopt;
  bool ends = k == lines.size() || block_at(lines, whole, k, optimised_file);
  if (!ends && whole == lines.size()) ends = std::all_of(lines.begin() + k, lines.end(), blank);
  if (!ends) return std::nullopt;
  at = k;
  return s;
}

struct GulpLines {
  std::vector<std::string> lines;
  size_t whole = 0;
};

std::optional<GulpLines> gulp_lines(const std::string& path) {
  auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  const size_t whole = relax::whole_lines(path, *lines);
  return GulpLines{std::move(*lines), whole};
}

// The species (0-based, of NameOfAtoms) a row's first word names: an atomic
// number (the rows handed to GULP, repeated in a failed member's block) or a
// symbol as a dump prints it, case aside and with a label after it ("Mg",
// "mg", "Mg1"); -1 for none.
int species_of(const std::string& word) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = std::min({p.number_of_species, static_cast<int>(p.element_index.size()),
                            static_cast<int>(p.element_name.size())});
  long long z = 0;
  if (textio::parse_int(word, z)) {
    for (int j = 0; j < nsp; ++j)
      if (p.element_index[j] == z) return j;
    return -1;
  }
  size_t e = 0;
  while (e < word.size() && std::isalpha(static_cast<unsigned char>(word[e]))) ++e;
  if (e == 0) return -1;
  for (int j = 0; j < nsp; ++j)
    if (inputmodule::same_ignoring_case(textio::trim(p.element_name[j]), word.substr(0, e))) return j;
  return -1;
}

// The species of each row; -1 where a row names none.
std::vector<int> row_species(const GulpStructure& s) {
  std::vector<int> sp;
  sp.reserve(s.names.size());
  for (const auto& w : s.names) sp.push_back(species_of(w));
  return sp;
}

// The atoms of each species the rows count (species named by no row counted 0).
std::vector<int> species_counts(const std::vector<int>& sp) {
  std::vector<int> c(static_cast<size_t>(std::max(inputmodule::t_input_paras.number_of_species, 0)), 0);
  for (int j : sp)
    if (j >= 0 && j < static_cast<int>(c.size())) ++c[j];
  return c;
}

// The first row (0-based) that breaks the program's order of atoms, species by
// species in the order of NameOfAtoms, or names no species; -1 when none does.
int first_row_out_of_order(const std::vector<int>& sp) {
  for (size_t k = 0; k < sp.size(); ++k)
    if (sp[k] < 0 || (k > 0 && sp[k] < sp[k - 1])) return static_cast<int>(k);
  return -1;
}

std::string species_name(int j) {
  const auto& names = inputmodule::t_input_paras.element_name;
  return j >= 0 && j < static_cast<int>(names.size()) ? textio::trim(names[j]) : std::string("?");
}

}  // namespace

bool gulp_result_block(const std::vector<std::string>& lines, size_t whole, size_t& at, bool optimised) {
  size_t k = at;
  if (optimised) {
    if (k >= whole || !relax::first_number(lines[k])) return false;
    ++k;
  }
  if (!read_structure(lines, whole, k, optimised ? 2 : 0, optimised)) return false;
  at = k;
  return true;
}

namespace relax {

std::string gulpinput_text(const std::string& keyword, int natom, const std::vector<int>& atomictype,
                           const base::Mat3& lat, std::vector<base::Vec3>& pos, const std::vector<char>* fixed) {
  std::string t = textio::fmt_a(keyword, 30) + "\ncell\n";
  const auto par = base::cal_vect(lat);
  for (int k = 0; k < 6; ++k) {
    if (k) t += ' ';
    t += textio::fmt_f_fit(par[k], 10, 5);
  }
  if (fixed) t += " 0 0 0 0 0 0 0  ";
  t += "\nfractional\n";
  for (int k = 0; k < natom; ++k) {
    for (double& x : pos[k]) x = x - std::floor(x);
    t += textio::fmt_i(atomictype[k], 5);
    for (double x : pos[k]) {
      t += ' ';
      t += textio::fmt_f_fit(x, 12, 8);
    }
    if (fixed) {
      // An atom without a mark (no cell.dat, or fewer marks than atoms) moves freely.
      const bool f = k < static_cast<int>(fixed->size()) && (*fixed)[k];
      t += "  " + textio::fmt_a(f ? "0 0 0    " : "fix_sig1", 9);
    }
    t += '\n';
  }
  return t;
}

void gulp_cut_dump() {
  if (const auto dump = relax::read_lines("gulpopt")) {
    base::write_file_checked("gulpoutput1", cut_dump(*dump, false));
    base::write_file_checked("gulpoutput", cut_dump(*dump, true));
  }
}

}  // namespace relax

void writegulp(int natom, const std::vector<int>& atomictype, const base::Mat3& lat,
               std::vector<base::Vec3>& pos) {
  base::write_file_checked("gulpinput",
                           relax::gulpinput_text("opti conj conp nosymmetry", natom, atomictype, lat, pos, nullptr));
}

void gulprun() {
  const auto& p = inputmodule::t_input_paras;
  // Dumps of an earlier structure must never be read as this one's.
  relax::remove_files({"gulpopt", "gulpoutput1", "gulpoutput", "gulpinput.bak"});
  for (int k = 1; k <= p.number_of_local_optim; ++k) {
    relax::copy_file("gulpinput", "gulpinput.bak");
    // Appended by the program: a cut append stops the run (the structure is
    // cut back whole), and the template is taken by the one rule (there or
    // the run stops naming it, its byte-order mark never in the middle of the
    // input).
    base::append_checked("gulpinput", relax::template_text("ginput_" + textio::trim(base::int_to_char(k))));
    relax::copy_file("gulpinput", "gulpinup");
    relax::remove_files({"gulpopt"});
    // A dump that cannot be read fails the member: nothing of it is read,
    // and no later stage runs. A stage that left none passes its own input
    // structure on; the last stage's dump is the result.
    if (!relax::stage_outputs_usable(k, relax::run_code_command(), k == p.number_of_local_optim)) break;
    // The relaxed structure of this stage is the input of the next.
    if (const auto dump = relax::read_lines("gulpopt"))
      base::write_file_checked("gulpinput", cut_dump(*dump, true));
    else
      relax::copy_file("gulpinput.bak", "gulpinput");
  }
  if (relax::run_verdict() == relax::RunVerdict::usable) relax::gulp_cut_dump();
  if (base::path_exists("gulpinput.bak")) relax::copy_file("gulpinput.bak", "gulpinput");
}

void shscriptgulp(int step) {
  const std::string start = relax::file_text("gulpinput");
  const auto start_lines = relax::read_lines("gulpinput");
  const int natom = start_lines && start_lines->size() >= 4 ? static_cast<int>(start_lines->size()) - 4 : 0;
  // Without a dump there is nothing for gulpt.py to judge; a dump cut inside
  // a line is what a run stopped while writing it left, even where its rows read.
  const bool ran = relax::run_verdict() == relax::RunVerdict::usable;
  const bool cut = ran && relax::output_cut("gulpopt");
  if (cut) relax::note_no_whole_structure("gulpopt");
  std::string energy = ran && !cut && base::path_exists("gulpopt") ? relax::energy_from_script("gulpt.py", "< gulpopt")
                                                                   : std::string(relax::kFailureText);
  std::optional<relax::Relaxed> relaxed;
  const auto out = relax::read_lines("gulpoutput");
  size_t at = 0;
  std::optional<GulpStructure> s;
  if (!cut && out && natom > 0 && static_cast<int>(out->size()) == 4 + natom)
    s = read_structure(*out, out->size(), at, 2, false);
  if (s && static_cast<int>(s->pos.size()) == natom) {
    // The block is the lines read, as in every code's block.
    std::string text;
    for (size_t k = 0; k < at; ++k) text += (*out)[k] + "\n";
    // The rows in the program's order of atoms say the species of each.
    const auto sp = row_species(*s);
    relaxed = relax::Relaxed{text, s->lat, s->pos, "gulpopt",
                             first_row_out_of_order(sp) < 0 ? species_counts(sp) : std::vector<int>{}};
    energy = relax::energy_line(energy, natom, false);
  } else if (const auto e = relax::first_number(energy); out && natom > 0 && e && *e != failure_value) {
    // The energy was taken, the structure is not: say why the member fails.
    const int rows = static_cast<int>(out->size()) - 4;
    if (rows != natom)
      relax::note_refused_structure("in gulpopt", {std::max(rows, 0)}, natom);
    else
      base::note_failed_run(relax::current_member_name(), "the relaxed structure in gulpopt cannot be read");
  }
  // A failed member's block repeats the starting structure in the form of a
  // dump (two words before the coordinates). A later stage's start is the
  // dump of the stage before, whose rows have their two words already.
  std::string failed;
  if (start_lines) {
    for (size_t k = 0; k < start_lines->size(); ++k) {
      std::istringstream s((*start_lines)[k]);
      std::string w, second;
      s >> w >> second;
      if (k < 4 || inputmodule::same_ignoring_case(second, "core") || inputmodule::same_ignoring_case(second, "shel")) {
        failed += (*start_lines)[k] + "\n";
        continue;
      }
      std::istringstream again((*start_lines)[k]);
      again >> w;
      std::string rest;
      std::getline(again, rest);
      failed += w + "    core" + rest + "\n";
    }
  }
  relax::append_result(step, start, energy, relaxed, failed);
}

void readgulp(int step) {
  const auto& ip = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const int n = std::min<int>(ip.pop_size, static_cast<int>(G.size()));
  const bool another_run = relax::written_by_another_run(step);
  // Members from `bad` on have no readable starting block: their runs cannot be
  // paired with an optimised block, so they fail.
  int bad = n;
  const auto ini = gulp_lines(relax::pso_ini_file(step));
  if (!ini) bad = 0;
  else {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      const auto b = read_structure(ini->lines, ini->whole, at, 0, false);
      if (!b) {
        bad = i;
        break;
      }
      // The member's composition is that of its rows, by atomic number, in
      // the program's order of atoms (a variable-composition member picked up
      // or collected in split mode has only a placeholder in its slot).
      const auto sp = row_species(*b);
      if (const int r = first_row_out_of_order(sp); r >= 0) {
        if (another_run)
          relax::refuse_block_row(relax::pso_ini_file(step), i + 1, r + 1, b->names[r],
                                  sp[r] >= 0 ? species_name(sp[r]) : "");
        bad = i;
        break;
      }
      // Sized and typed by species (its rows stand species by species).
      const auto counts = species_counts(sp);
      if (!relax::resize_slot(i, counts, static_cast<int>(b->pos.size()))) {
        bad = i;
        break;
      }
      G[i].type_num = P[i].type_num = counts;
      G[i].lat_matrix = b->lat;
      G[i].pos = b->pos;
    }
  }
  for (int i = bad; i < n; ++i) relax::mark_failed(i);
  const auto opt = gulp_lines(relax::pso_opt_file(step));
  size_t at = 0;
  for (int i = 0; i < bad; ++i) {
    std::optional<double> e;
    if (opt && at < opt->whole) e = relax::first_number(opt->lines[at]);
    size_t next = at + 1;
    const auto b = opt && e ? read_structure(opt->lines, opt->whole, next, 2, true) : std::nullopt;
    if (!b) {
      // Without a readable block the following blocks cannot be found either.
      for (int j = i; j < bad; ++j) relax::mark_failed(j);
      return;
    }
    at = next;
    // The rows are the member's atoms in its order, species by species: a
    // block of as many atoms of other species is another member's.
    const auto sp = row_species(*b);
    std::vector<int> want;
    for (size_t j = 0; j < G[i].type_num.size(); ++j) want.insert(want.end(), G[i].type_num[j], static_cast<int>(j));
    if (sp != want) {
      if (*e != failure_value) {
        const auto unknown = std::find(sp.begin(), sp.end(), -1);
        const auto got = species_counts(sp);
        if (unknown == sp.end() && got != G[i].type_num) {
          relax::note_refused_block(step, i + 1, got, G[i].type_num);
        } else {
          // As many atoms of each species, or a row of none: the first row
          // that is not the member's atom is named.
          const auto r = static_cast<size_t>(
              (unknown != sp.end() ? unknown : std::mismatch(sp.begin(), sp.end(), want.begin()).first) - sp.begin());
          relax::note_refused_row(step, i + 1, static_cast<int>(r) + 1, b->names[r], sp[r] >= 0,
                                  r < want.size() ? species_name(want[r]) : "");
        }
      }
      relax::mark_failed(i);
      continue;
    }
    auto& m = P[i];
    m.energy = *e;  // judged by fail_unphysical_members
    m.lat_matrix = b->lat;
    m.natom = G[i].natom;
    m.type_num = G[i].type_num;
    m.pos = b->pos;
  }
}
