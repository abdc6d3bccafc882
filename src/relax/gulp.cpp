// GULP: the gulpinput writer, the stage runner, the result appender and the
// reader of the GULP form of the result files.
//
// One reader says what a GULP structure is, wherever one is read: the
// structure handed to GULP (gulpinput, a split job's gulpinput_<i>, the dump
// of a stage before the last going on to the next), the relaxed structure of
// its dump, and the blocks of the result files. A structure is a keyword
// line, "cell", the six cell parameters, "fractional" and its rows; a row is
// an atomic number and three fractions (the program's own rows), or a symbol,
// its kind (core, shel, bcor, bshe) and three fractions (a dump's rows), or a
// symbol and three fractions. A shell is no atom: the position of an atom is
// its core's. Every block the program records is written from what the
// reader took, never copied as text.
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
#include "base/fatal.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"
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

using inputmodule::same_ignoring_case;

std::string first_word(const std::string& line) {
  const auto w = textio::words(line);
  return w.empty() ? std::string() : w[0];
}

bool blank(const std::string& line) { return textio::trim(line).empty(); }

// What a word of a structure reads as: a number (a decimal, or a fraction of
// two integers as GULP takes one, 1/4), and whether it is finite.
enum class Number { none, finite, not_finite };

Number read_number(const std::string& w, double& v) {
  if (const auto slash = w.find('/'); slash != std::string::npos) {
    long long a = 0, b = 0;
    if (!textio::parse_int(w.substr(0, slash), a) || !textio::parse_int(w.substr(slash + 1), b) || b == 0)
      return Number::none;
    v = static_cast<double>(a) / static_cast<double>(b);
    return Number::finite;
  }
  if (textio::printed_number(w, v)) return Number::finite;
  // nan, inf, a value beyond a double: read, and named as no finite number
  return textio::parse_real(w, v) ? Number::not_finite : Number::none;
}

// Whether a word stands where a number would: a number of any kind, or the
// asterisks a Fortran field too narrow for its value is filled with.
bool number_like(const std::string& w) {
  double v = 0.0;
  if (read_number(w, v) != Number::none) return true;
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c == '*'; });
}

// The kind of a dump row: a core or a shell (the "b" kinds breathe).
bool kind_word(const std::string& w) {
  return same_ignoring_case(w, "core") || same_ignoring_case(w, "shel") || same_ignoring_case(w, "bcor") ||
         same_ignoring_case(w, "bshe");
}
bool shell_word(const std::string& w) { return same_ignoring_case(w, "shel") || same_ignoring_case(w, "bshe"); }

// Why the word `w` `where` it stands is no finite number ("holds in <where>
// '<w>', which ..."); empty when it is one.
std::string number_fault(const std::string& w, const std::string& where, double& v) {
  switch (read_number(w, v)) {
    case Number::finite: return {};
    case Number::not_finite: return "holds in " + where + " '" + w + "', which is no finite number";
    case Number::none: break;
  }
  return "holds in " + where + " '" + w + "', which does not read as a number";
}

// One GULP structure as the reader takes it.
struct GulpStructure {
  std::string keyword;          // the keyword line, trimmed
  std::array<double, 6> par{};  // a, b, c (Å), alpha, beta, gamma (degrees)
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;     // the atoms: cores, never shells
  std::vector<std::string> names;  // the first word of each atom's row
  std::vector<std::string> kinds;  // its kind ("core", "bcor"; "" where the row has none)
};

struct GulpRead {
  std::optional<GulpStructure> s;
  std::string why;  // without s: what is wrong, said after the file's name ("holds ...")
  size_t end = 0;   // the line after the last row
};

bool header_at(const std::vector<std::string>& lines, size_t whole, size_t at) {
  if (at + 3 >= whole || !same_ignoring_case(first_word(lines[at + 1]), "cell") ||
      !same_ignoring_case(first_word(lines[at + 3]), "fractional"))
    return false;
  const auto w = textio::words(lines[at + 2]);
  if (w.size() < 6) return false;
  for (size_t k = 0; k < 6; ++k) {
    double v = 0.0;
    if (read_number(w[k], v) != Number::finite) return false;
  }
  return true;
}

// The structure whose keyword line is lines[at]; `whole` of `lines` end with a
// line end (a file cut inside its last line has one fewer whole, and that
// line is neither a row nor the start of a block). Its rows run to the first
// line that is shaped as none; a line shaped as a row whose fractions are not
// finite numbers makes no structure, named.
GulpRead read_gulp(const std::vector<std::string>& lines, size_t whole, size_t at) {
  GulpRead r;
  if (at + 3 >= whole || !same_ignoring_case(first_word(lines[at + 1]), "cell") ||
      !same_ignoring_case(first_word(lines[at + 3]), "fractional")) {
    r.why = "holds no structure (a keyword line, \"cell\", the six cell parameters, \"fractional\" and one row per "
            "atom)";
    return r;
  }
  GulpStructure s;
  s.keyword = textio::trim(lines[at]);
  const auto cell = textio::words(lines[at + 2]);
  const std::string cell_what = "its cell line ('" + textio::trim(lines[at + 2]) + "')";
  if (cell.size() < 6) {
    r.why = "holds fewer than the six cell parameters in " + cell_what;
    return r;
  }
  for (size_t k = 0; k < 6; ++k)
    if (r.why = number_fault(cell[k], cell_what, s.par[k]); !r.why.empty()) return r;
  std::array<double, 6> rad = s.par;
  for (int k = 3; k < 6; ++k) rad[k] = rad[k] / 180.0 * 3.141592653589793;
  base::lat2matrix(rad, s.lat, 1);
  size_t k = at + 4;
  for (; k < whole; ++k) {
    const auto w = textio::words(lines[k]);
    size_t first = 0;  // the field of the row's first fraction
    if (w.size() >= 5 && kind_word(w[1])) {
      first = 2;
    } else if (w.size() >= 4) {
      long long z = 0;
      const bool symbol = std::isalpha(static_cast<unsigned char>(w[0][0]));
      if (textio::parse_int(w[0], z) || (symbol && number_like(w[1]) && number_like(w[2]) && number_like(w[3])))
        first = 1;
    }
    if (!first) break;
    const std::string what = "its row " + std::to_string(k - at - 3) + " after \"fractional\" ('" +
                             textio::trim(lines[k]) + "')";
    base::Vec3 x{};
    for (int c = 0; c < 3; ++c)
      if (r.why = number_fault(w[first + c], what, x[c]); !r.why.empty()) return r;
    if (first == 2 && shell_word(w[1])) continue;
    s.pos.push_back(x);
    s.names.push_back(w[0]);
    s.kinds.push_back(first == 2 ? w[1] : std::string());
  }
  if (s.pos.empty()) {
    r.why = "holds no atom row after \"fractional\"";
    return r;
  }
  r.s = std::move(s);
  r.end = k;
  return r;
}

// Whether a block starts at lines[at]: a structure, after its energy line in
// an optimised file.
bool block_at(const std::vector<std::string>& lines, size_t whole, size_t at, bool optimised) {
  if (!optimised) return header_at(lines, whole, at);
  return at < whole && relax::first_number(lines[at]) && header_at(lines, whole, at + 1);
}

// A block of a result file starting at lines[at] (its keyword line): whole
// only where its rows are followed by the end of the file (blank lines aside)
// or the start of the next block, so that a file cut inside a row never gives
// a member of fewer atoms. `at` moves past it.
std::optional<GulpStructure> read_block(const std::vector<std::string>& lines, size_t whole, size_t& at,
                                        bool optimised_file) {
  auto r = read_gulp(lines, whole, at);
  if (!r.s) return std::nullopt;
  const size_t k = r.end;
  bool ends = k == lines.size() || block_at(lines, whole, k, optimised_file);
  if (!ends && whole == lines.size()) ends = std::all_of(lines.begin() + k, lines.end(), blank);
  if (!ends) return std::nullopt;
  at = k;
  return std::move(r.s);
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

// The structure a file of GULP's or of the program's holds at its start (the
// lines after its rows are the user's and GULP's own).
GulpRead read_gulp_file(const std::string& path) {
  const auto f = gulp_lines(path);
  if (!f) return GulpRead{std::nullopt, "cannot be read", 0};
  return read_gulp(f->lines, f->whole, 0);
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
    if (same_ignoring_case(textio::trim(p.element_name[j]), word.substr(0, e))) return j;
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

std::string names_of_atoms() {
  std::string t;
  const auto& p = inputmodule::t_input_paras;
  for (int j = 0; j < p.number_of_species && j < static_cast<int>(p.element_name.size()); ++j)
    t += (j ? " " : "") + textio::trim(p.element_name[j]);
  return t;
}

int atomic_number(int species) {
  const auto& z = inputmodule::t_input_paras.element_index;
  return species >= 0 && species < static_cast<int>(z.size()) ? z[species] : 0;
}

// Why the atoms of `s` are not the member's `want` (species of NameOfAtoms,
// one per atom, in order): `what` names the structure and the file; nullopt
// when they are the member's.
std::optional<std::string> not_the_members(const GulpStructure& s, const std::vector<int>& want,
                                           const std::string& what) {
  const auto sp = row_species(s);
  if (sp == want) return std::nullopt;
  const auto unknown = std::find(sp.begin(), sp.end(), -1);
  if (unknown != sp.end()) {
    const auto r = unknown - sp.begin();
    return what + " has '" + s.names[r] + "' as atom " + std::to_string(r + 1) +
           ", which is no species of NameOfAtoms (" + names_of_atoms() + ")";
  }
  const auto got = species_counts(sp), wanted = species_counts(want);
  if (got != wanted) {
    auto joined = [](const std::vector<int>& c) {
      std::string t;
      for (size_t k = 0; k < c.size(); ++k) t += (k ? " " : "") + std::to_string(c[k]);
      return t;
    };
    return what + " counts the atoms '" + joined(got) + "' where the member has '" + joined(wanted) +
           "' of NameOfAtoms (" + names_of_atoms() + ")";
  }
  const auto r = std::mismatch(sp.begin(), sp.end(), want.begin()).first - sp.begin();
  return what + " has '" + s.names[r] + "' as atom " + std::to_string(r + 1) + " where the member's atom " +
         std::to_string(r + 1) + " is " + species_name(want[r]);
}

// A number as the shortest text that reads back to it, with a decimal point
// (0.25, 0.0, 1e-07): as the relaxed rows have always printed it.
std::string exact(double v) {
  std::string t = textio::shortest(v);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return t;
}

// The keyword line, "cell", the cell line and "fractional" of a block: as the
// program hands them to GULP (the keywords right-justified in 30 columns where
// they fit, the cell in F10.5 fields), or as a dump gives them (the keywords
// as they stand, each cell parameter exactly).
std::string block_head(const GulpStructure& s, bool as_dump) {
  std::string t = (as_dump || s.keyword.size() > 30 ? s.keyword : textio::fmt_a(s.keyword, 30)) + "\ncell\n";
  for (int k = 0; k < 6; ++k) {
    if (k) t += ' ';
    t += as_dump ? exact(s.par[k]) : textio::fmt_f_fit(s.par[k], 10, 5);
  }
  return t + "\nfractional\n";
}

// Three fractions in F12.8 fields, each after a blank.
std::string fractions_f12(const base::Vec3& x) {
  std::string t;
  for (double v : x) t += ' ' + textio::fmt_f_fit(v, 12, 8);
  return t;
}

// A member's starting block: its structure in the layout the program hands
// to GULP (an atomic number and three fractions per atom).
std::string start_block(const GulpStructure& s, const std::vector<int>& species) {
  std::string t = block_head(s, false);
  for (size_t k = 0; k < s.pos.size(); ++k) t += textio::fmt_i(atomic_number(species[k]), 5) + fractions_f12(s.pos[k]) + "\n";
  return t;
}

// A failed member's block: its starting structure in the form of a dump (two
// words before the coordinates).
std::string failed_block(const GulpStructure& s, const std::vector<int>& species) {
  std::string t = block_head(s, false);
  for (size_t k = 0; k < s.pos.size(); ++k)
    t += std::to_string(atomic_number(species[k])) + "    core" + fractions_f12(s.pos[k]) + "\n";
  return t;
}

// A relaxed block: each atom as its species, its kind and its fractions as
// the dump gave them, exactly, with the dump's fixed tail.
std::string relaxed_block(const GulpStructure& s, const std::vector<int>& species) {
  std::string t = block_head(s, true);
  for (size_t k = 0; k < s.pos.size(); ++k) {
    t += species_name(species[k]) + "    " + (s.kinds[k].empty() ? std::string("core") : s.kinds[k]) + "  " +
         exact(s.pos[k][0]) + " " + exact(s.pos[k][1]) + " " + exact(s.pos[k][2]) + " 0.00000000 1.00000 0.00000\n";
  }
  return t;
}

// Why `r`, the structure read from the input `path` handed to GULP, is no
// member's: it did not read, or its rows do not stand species by species in
// the order of NameOfAtoms; nullopt when it is one.
std::optional<std::string> input_fault(const GulpRead& r, const std::string& path) {
  if (!r.s) return path + " " + r.why;
  const auto sp = row_species(*r.s);
  if (const int k = first_row_out_of_order(sp); k >= 0)
    return path + " has '" + r.s->names[k] + "' as atom " + std::to_string(k + 1) +
           (sp[k] < 0 ? ", which is no species of NameOfAtoms (" + names_of_atoms() + ")"
                      : " after an atom of a later species of NameOfAtoms (" + names_of_atoms() + ")");
  return std::nullopt;
}

}  // namespace

bool gulp_result_block(const std::vector<std::string>& lines, size_t whole, size_t& at, bool optimised) {
  size_t k = at;
  if (optimised) {
    if (k >= whole || !relax::first_number(lines[k])) return false;
    ++k;
  }
  if (!read_block(lines, whole, k, optimised)) return false;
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

std::optional<std::string> gulp_input_fault(const std::string& path) { return input_fault(read_gulp_file(path), path); }

}  // namespace relax

void writegulp(int natom, const std::vector<int>& atomictype, const base::Mat3& lat,
               std::vector<base::Vec3>& pos) {
  base::write_file_checked("gulpinput",
                           relax::gulpinput_text("opti conj conp nosymmetry", natom, atomictype, lat, pos, nullptr));
}

namespace {

// The member's atoms, as the program hands them to GULP, and the input
// structure of the stage that ran last, for the next stage should it leave
// no dump.
std::vector<int> g_member_species;
std::optional<std::string> g_stage_input;
// The member's input as the program wrote it, kept here: gulpinput.bak is a
// file a job can write.
std::optional<std::string> g_member_input;

}  // namespace

namespace relax::stage_hooks {

bool gulp_begin(int) {
  const auto written = read_gulp_file("gulpinput");
  g_member_species = written.s ? row_species(*written.s) : std::vector<int>{};
  // The member as the program made it: put back after the stages, it is the
  // member's start (its starting and failed blocks, the swarm's old
  // position), whichever stage's structure the last one went on from.
  relax::copy_file("gulpinput", "gulpinput.bak");
  g_member_input = base::read_file("gulpinput", {.raw = true});
  return true;
}

bool gulp_input(int, int, const Templates& t) {
  g_stage_input = base::read_file("gulpinput", {.raw = true});
  // Appended by the program: a cut append stops the run (the structure is
  // cut back whole), and the template is taken by the one rule (there or
  // the run stops naming it, its byte-order mark never in the middle of the
  // input).
  base::append_checked("gulpinput", relax::template_text(t[0]));
  relax::copy_file("gulpinput", "gulpinup");
  return true;
}

bool gulp_carry(int k, int, bool last, bool) {
  // The last stage's dump is the result.
  if (last) return true;
  // The relaxed structure of this stage is the input of the next: the
  // structure part of the dump as the reader took it (shells and all), the
  // lines after its rows left out. A dump that holds no structure of the
  // member's atoms ends the run here: it is the result, which the appender
  // is judged and named as the stage's, and the start is this stage's input.
  // A stage that left no dump passes its own input structure on.
  const auto dump = relax::read_lines("gulpopt");
  if (!dump) {
    if (g_stage_input) base::write_file_checked("gulpinput", *g_stage_input);
    return true;
  }
  if (!relax::carried_not_cut("gulpopt", "gulpopt", k)) return false;
  const auto cut = textio::split_lines(cut_dump(*dump, true));
  const auto r = read_gulp(cut, cut.size(), 0);
  if (!r.s) {
    relax::note_not_carried("gulpopt", k, r.why);
    return false;
  }
  const auto sp = row_species(*r.s);
  // Other atoms per species than the member's by the one rule of a carried
  // structure's atoms; the member's counts in another order of rows by GULP's.
  if (!g_member_species.empty() &&
      !relax::carried_atoms_usable("gulpopt", k, species_counts(sp), species_counts(g_member_species)))
    return false;
  if (g_member_species.empty() || sp != g_member_species) {
    relax::note_not_carried("gulpopt", k, "holds no structure of the member's atoms in their order");
    return false;
  }
  std::string next;
  for (size_t j = 0; j < r.end; ++j) next += cut[j] + "\n";
  base::write_file_checked("gulpinput", next);
  return true;
}

void gulp_end(int, bool) {
  if (relax::run_verdict() == relax::RunVerdict::usable) relax::gulp_cut_dump();
  if (g_member_input) base::write_file_checked("gulpinput", *g_member_input);
  g_member_input.reset();
}

}  // namespace relax::stage_hooks

void gulprun() { relax::run_member_stages(code_gulp, relax::current_member_number()); }

void shscriptgulp(int step) {
  auto fail = [](const std::string& why) { base::note_failed_run(relax::current_member_name(), why); };
  // The member is the structure handed to GULP, as gulprun leaves gulpinput
  // (the input of the first stage) or a split job's gulpinput_<i> (the lines
  // the user added after its rows are GULP's). Its blocks are written from
  // what the reader took.
  std::string start, failed;
  std::vector<int> member;
  const auto in = read_gulp_file("gulpinput");
  const auto in_fault = input_fault(in, "gulpinput");
  if (!in_fault) {
    member = row_species(*in.s);
    start = start_block(*in.s, member);
    failed = failed_block(*in.s, member);
  } else {
    // No road leaves the program's own input unreadable (a split job's is
    // judged before anything is collected): the member the program holds
    // stands in, and fails.
    const int i = relax::current_member_number();
    if (i < 1 || i > static_cast<int>(structmodule::t_gstruct.size())) base::fatal("ERROR: " + *in_fault);
    const auto& g = structmodule::t_gstruct[static_cast<size_t>(i - 1)];
    std::vector<base::Vec3> pos = g.pos;
    start = relax::gulpinput_text("opti conj conp nosymmetry", g.natom, g.atomictype, g.lat_matrix, pos, nullptr);
    const auto again = textio::split_lines(start);
    const auto r = read_gulp(again, again.size(), 0);
    member = r.s ? row_species(*r.s) : std::vector<int>{};
    failed = r.s ? failed_block(*r.s, member) : start;
    fail(*in_fault);
    relax::append_result(step, start, relax::kFailureText, std::nullopt, failed);
    return;
  }
  // Without a dump there is nothing to judge; a dump cut inside a line is
  // what a run stopped while writing it left, even where its rows read.
  std::string energy = relax::kFailureText;
  std::optional<relax::Relaxed> relaxed;
  const bool ran = relax::run_verdict() == relax::RunVerdict::usable && base::path_exists("gulpopt");
  if (ran && relax::output_cut("gulpopt")) {
    relax::note_no_whole_structure("gulpopt");
  } else if (ran) {
    // gulpoutput is the dump cut down to its structure part.
    const auto r = read_gulp_file("gulpoutput");
    if (!r.s) {
      fail("gulpopt " + r.why);
    } else if (const auto why = not_the_members(*r.s, member, "the relaxed structure in gulpopt")) {
      fail(*why);
    } else {
      // The energy per atom of the atoms the reader counted.
      const int natom = static_cast<int>(r.s->pos.size());
      energy = relax::energy_line(relax::energy_from_script("gulpt.py", std::to_string(natom) + " < gulpopt"),
                                  natom, false);
      // The rows are the member's, in its order: their counts place the species.
      const auto sp = row_species(*r.s);
      relaxed = relax::Relaxed{relaxed_block(*r.s, member), r.s->lat, r.s->pos, "gulpopt",
                               first_row_out_of_order(sp) < 0 ? species_counts(sp) : std::vector<int>{}};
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
      const auto b = read_block(ini->lines, ini->whole, at, false);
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
    const auto b = opt && e ? read_block(opt->lines, opt->whole, next, true) : std::nullopt;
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
