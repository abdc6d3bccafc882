/*
 * Turns what a run left behind into verdicts and into the sentences that report them. The *_text
 * and *_words functions only build strings; the note_* functions hand such a string to
 * base::note_failed_run, and the refuse_* functions hand theirs to base::fatal. Row checks share a
 * RowNotices, through which say() either reports a fault at once or stores its text for the
 * caller. The remaining functions match count lines and symbol lines to the species order of
 * t_input_paras, so that input must be filled in before they are called.
 */
#include "relax/blockcounts.h"

#include <algorithm>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

namespace relax {
namespace {

// The separator goes in only once t holds something, so {3, 13} gives "3 13" and an empty vector
// gives an empty string.
std::string joined(const std::vector<int>& counts) {
  std::string t;
  for (int c : counts) t += (t.empty() ? "" : " ") + std::to_string(c);
  return t;
}

// Lists every entry of element_name, with no cut at number_of_species.
std::string names_of_atoms() {
  std::string t;
  for (const auto& n : inputmodule::t_input_paras.element_name) t += (t.empty() ? "" : " ") + textio::trim(n);
  return t;
}

}  // namespace

std::string refused_structure_text(const std::string& what, const std::vector<int>& got, const std::vector<int>& want) {
  return "the relaxed structure " + what + " counts the atoms '" + joined(got) + "' where the member has '" +
         joined(want) + "' of NameOfAtoms (" + names_of_atoms() + ")";
}

// Takes the species names as an argument instead of reading NameOfAtoms, because a caller may
// judge against a structure with its own species order, as carried_structure_fault does with the
// start file's symbols. An empty list drops the parentheses.
std::string atoms_words(const std::vector<int>& got, const std::vector<int>& want,
                        const std::vector<std::string>& species) {
  std::string names;
  for (const auto& n : species) names += (names.empty() ? "" : " ") + textio::trim(n);
  return "counts the atoms '" + joined(got) + "' where the member has '" + joined(want) + "'" +
         (names.empty() ? "" : " (" + names + ")");
}

void note_refused_structure(const std::string& what, const std::vector<int>& got, const std::vector<int>& want) {
  base::note_failed_run(current_member_name(), refused_structure_text(what, got, want));
}

void note_refused_structure(const std::string& what, const std::vector<int>& got, int natom) {
  // Only the total can be set against natom here, so the species counts are summed: {2, 14} is
  // reported as 16 atoms, with the counts quoted beside it.
  int n = 0;
  for (int c : got) n += c;
  base::note_failed_run(current_member_name(), "the relaxed structure " + what + " holds " + std::to_string(n) +
                                                   " atoms ('" + joined(got) + "') where the member has " +
                                                   std::to_string(natom));
}

std::string not_finite_text(const std::string& file, size_t line, const std::string& what, const std::string& word) {
  return file + ", line " + std::to_string(line) + " (" + what + "): \"" + word + "\" is not a finite number";
}

std::string not_atom_row_text(const std::string& file, size_t line, const std::string& what, const std::string& text) {
  // Splitting into words and joining them with single spaces keeps column padding out of the
  // notice; the cut at 60 characters then keeps a long line from flooding it.
  std::string t;
  for (const auto& w : textio::words(text)) t += (t.empty() ? "" : " ") + w;
  return file + ", line " + std::to_string(line) + " (" + what + ") is no atom row: \"" + t.substr(0, 60) + "\"";
}

std::string other_species_text(const std::string& file, size_t line, const std::string& what, const std::string& got,
                               const std::string& want) {
  return file + ", line " + std::to_string(line) + " (" + what + ") holds " + got + " where the member has " + want;
}

void note_not_finite(const std::string& file, size_t line, const std::string& what, const std::string& word) {
  base::note_failed_run(current_member_name(), not_finite_text(file, line, what, word));
}

void note_not_atom_row(const std::string& file, size_t line, const std::string& what, const std::string& text) {
  base::note_failed_run(current_member_name(), not_atom_row_text(file, line, what, text));
}

void note_other_species(const std::string& file, size_t line, const std::string& what, const std::string& got,
                        const std::string& want) {
  base::note_failed_run(current_member_name(), other_species_text(file, line, what, got, want));
}

// The caller must give out room for words.size() values. They are written as the loop goes, so
// after a false return the entries before the bad word are already overwritten and the array must
// not be used as a row.
bool printed_numbers(const std::vector<std::string>& words, double* out, const std::string& file, size_t line,
                     const std::string& what) {
  for (size_t k = 0; k < words.size(); ++k)
    if (!textio::printed_number(words[k], out[k])) {
      note_not_finite(file, line, what, words[k]);
      return false;
    }
  return true;
}

namespace {

// Says `text` of the current member, or keeps it where `notices` keeps.
void say(RowNotices& notices, const std::string& text) {
  // With keep set nothing is reported and the member is not counted as failed; the caller has to
  // do both from kept. A second call would replace the stored text, so a reader should return at
  // its first fault.
  if (notices.keep)
    notices.kept = text;
  else
    base::note_failed_run(current_member_name(), text);
  // Set on both paths, since callers such as carried_structure_fault and rows_said_by read this
  // flag to learn whether a row failed.
  notices.said = true;
}

}  // namespace

// The verdict does not depend on notices: a null pointer silences the message, but a bad word
// still returns false.
bool printed_numbers(const std::vector<std::string>& words, double* out, RowNotices* notices, size_t line,
                     const std::string& what) {
  for (size_t k = 0; k < words.size(); ++k)
    if (!textio::printed_number(words[k], out[k])) {
      if (notices) say(*notices, not_finite_text(notices->file, line, what, words[k]));
      return false;
    }
  return true;
}

void note_not_atom_row(RowNotices* notices, size_t line, const std::string& what, const std::string& text) {
  if (notices) say(*notices, not_atom_row_text(notices->file, line, what, text));
}

void note_rows_short(RowNotices* notices, size_t got, size_t want) {
  if (notices)
    say(*notices, notices->file + " holds " + std::to_string(got) + " whole atom " + (got == 1 ? "row" : "rows") +
                      " of its " + std::to_string(want) + " atoms");
}

// Takes a reference, so a reader holding a pointer must know it is not null. read_cell does,
// because its species list is filled only when notices and its member are both set.
void note_other_species(RowNotices& notices, size_t line, const std::string& what, const std::string& got,
                        const std::string& want) {
  say(notices, other_species_text(notices.file, line, what, got, want));
}

std::vector<std::vector<std::string>> members_species_lines(const std::vector<int>& counts) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::vector<std::string> all, present;
  // Stops at the shorter of the two lists. With names C N Si and counts {2, 0, 14}, all becomes C
  // N Si and present becomes C Si; without zero counts the two are equal.
  for (size_t s = 0; s < counts.size() && s < names.size(); ++s) {
    all.push_back(textio::trim(names[s]));
    if (counts[s] > 0) present.push_back(all.back());
  }
  // The order matters: species_line_is_members quotes the first entry as the expected line.
  return {all, present};
}

bool species_line_is_members(const PoscarBlock& b, const std::vector<int>& counts, const std::string& file) {
  // keep stays false in this local object, so a mismatch is reported at once under the current
  // member's name.
  RowNotices notices{file};
  return species_line_is_members(b, counts, notices);
}

bool species_line_is_members(const PoscarBlock& b, const std::vector<int>& counts, RowNotices& notices) {
  if (b.symbols.empty()) return true;
  const auto lines = members_species_lines(counts);
  const auto same = [&](const std::vector<std::string>& want) {
    // The sizes must agree before the loop, which indexes b.symbols by the positions of want.
    if (want.size() != b.symbols.size()) return false;
    for (size_t k = 0; k < want.size(); ++k)
      if (!inputmodule::same_ignoring_case(want[k], b.symbols[k])) return false;
    return true;
  };
  if (std::any_of(lines.begin(), lines.end(), same)) return true;
  std::string got, want;
  for (const auto& w : b.symbols) got += (got.empty() ? "" : " ") + w;
  for (const auto& w : lines.front()) want += (want.empty() ? "" : " ") + w;
  note_other_species(notices, 6, "its species symbols", "'" + got + "'", "'" + want + "' (NameOfAtoms)");
  return false;
}

std::vector<std::string> member_symbols(const std::vector<int>& counts) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::vector<std::string> out;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int c = 0; c < counts[s]; ++c) out.push_back(s < names.size() ? textio::trim(names[s]) : "");
  return out;
}

bool output_cut(const std::string& file) {
  const auto text = base::read_file_if_there(file);
  // A missing or empty file does not count as cut; only text whose last character is not a newline
  // does.
  return text && !text->empty() && text->back() != '\n';
}

std::string no_whole_structure(const std::string& file, const std::string& after) {
  return file + " holds no whole structure" + (after.empty() ? "" : " after " + after) + ": " +
         (output_cut(file) ? "it ends inside a line, so the run stopped while writing it"
                           : "what it holds does not read as the structure the code prints");
}

void note_no_whole_structure(const std::string& file) {
  base::note_failed_run(current_member_name(), no_whole_structure(file));
}

std::optional<std::vector<int>> block_species_counts(const PoscarBlock& b, const std::vector<int>* member) {
  // A negative number_of_species is raised to 0 first, as the cast to size_t would turn it into a
  // huge count.
  const size_t nsp = static_cast<size_t>(std::max(inputmodule::t_input_paras.number_of_species, 0));
  if (b.counts.size() == nsp) return b.counts;
  if (b.counts.empty() || b.counts.size() > nsp) return std::nullopt;
  // A block that names its species says itself which they are.
  if (!b.symbols.empty()) {
    // The zeros give one slot per species and no composition, which leaves the symbols to decide
    // the places. If they fail, the answer is nullopt and member is not tried.
    auto placed = counts_for_species(b.counts, std::vector<int>(nsp, 0), b.symbols);
    if (placed.empty()) return std::nullopt;
    return placed;
  }
  if (member && member->size() == nsp) {
    const auto placed = counts_for_species(b.counts, *member);
    // The equality check keeps a short line from passing for another composition: with member {2,
    // 0, 14}, a line "2 14" can come back only as {2, 0, 14}, and any other placement gives
    // nullopt.
    if (!placed.empty() && placed == *member) return placed;
  }
  return std::nullopt;
}

bool written_by_another_run(int step) {
  const auto& p = inputmodule::t_input_paras;
  return p.pick_up && step == p.pick_step;
}

bool compositions_known(int step) {
  const auto& p = inputmodule::t_input_paras;
  // With a fixed composition this is true for every step. Where it is false, read_code_blocks
  // passes no member, so a short count line without symbols stays undecided.
  return !(p.vsc && (p.split || written_by_another_run(step)));
}

// b is a copy, so the caller's block keeps its original count line. read_code_blocks stores the
// starting block first because the type_num set here is what the result block is then judged by.
void store_counted(PoscarBlock b, const std::vector<int>& counts, struct_type& s) {
  b.counts = counts;
  s.type_num = counts;
  store_block(b, s);
}

void note_refused_block(int step, int member, const std::vector<int>& got, const std::vector<int>& want) {
  // Named by step and number, not by current_member_name(), because the reader walks through a
  // whole generation. got is the count line as it stands in the file, so it may have fewer entries
  // than want.
  base::note_failed_run(member_name(step, member), "its block in " + pso_opt_file(step) + " counts the atoms '" +
                                                       joined(got) + "' where its starting block in " +
                                                       pso_ini_file(step) + " counts '" + joined(want) + "'");
}

void note_refused_row(int step, int member, int row, const std::string& word, bool known, const std::string& want) {
  std::string t = "its block in " + pso_opt_file(step) + " has '" + word + "' as atom " + std::to_string(row);
  if (!known) t += ", which is no species of NameOfAtoms (" + names_of_atoms() + ")";
  t += want.empty() ? ", an atom its starting block in " + pso_ini_file(step) + " does not have"
                    : " where its starting block in " + pso_ini_file(step) + " has " + want;
  base::note_failed_run(member_name(step, member), t);
}

void refuse_block_row(const std::string& file, int member, int row, const std::string& word,
                      const std::string& species) {
  std::string t = "ERROR: " + file + ", the block of member " + std::to_string(member) + ": its atom row " +
                  std::to_string(row) + " ('" + word + "') ";
  t += species.empty() ? "names no species of NameOfAtoms (" + names_of_atoms() + ") by its atomic number or symbol"
                       : "is " + species + " after a row of a later species of NameOfAtoms (" + names_of_atoms() +
                             "), so the rows cannot be read as the member's atoms, which stand species by species";
  base::fatal(t + ". Pick the run up with the NameOfAtoms of the run that wrote it, or write its rows species by "
                  "species in the order of NameOfAtoms");
}

// read_code_blocks calls this only for a generation written by another run; in other generations
// an unreadable count line just marks the member as failed.
void refuse_block_counts(const std::string& file, int member, const PoscarBlock& b) {
  const int nsp = inputmodule::t_input_paras.number_of_species;
  base::fatal("ERROR: " + file + ", the block of member " + std::to_string(member) + ": its count line '" +
              joined(b.counts) + "' does not give one count for each of the " + std::to_string(nsp) +
              " species of NameOfAtoms (" + names_of_atoms() +
              "), and neither the block nor the member's other records say which species it counts. Write the "
              "line with one count per species, zeros included, in the order of NameOfAtoms, and pick the run up "
              "again");
}

}  // namespace relax
