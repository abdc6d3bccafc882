// Whose atoms a result block counts: the species counts of a relaxed
// structure set against the member's own composition, when the appenders
// write a member's blocks and when the readers take a generation's result
// files back (a pick-up reads files an earlier run wrote, possibly in an
// older layout whose count lines listed only the species present). Owns no
// data.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "relax/resultfiles.h"

namespace relax {

// Says, as a NOTICE naming the current member, that the relaxed structure
// `what` (the file, or the script and the output it read) is refused because
// it holds the species counts `got` where the member has `want`; the member
// counts as a failed run.
void note_refused_structure(const std::string& what, const std::vector<int>& got, const std::vector<int>& want);
// The same where only the member's atom count `natom` is known.
void note_refused_structure(const std::string& what, const std::vector<int>& got, int natom);

// Whether the output `file` is there and ends inside a line: the code was
// stopped while writing it (a time limit, a full disk), so nothing after its
// last newline is a result.
bool output_cut(const std::string& file);
// Says, as a NOTICE naming the current member, that the output `file` holds
// no whole structure: that it ends inside a line (output_cut), or else that
// what it holds does not read as the structure the code prints.
void note_no_whole_structure(const std::string& file);
// The words of that NOTICE: "<file> holds no whole structure: <why>"; with
// `after` (a stage before the last that left it: "stage 1"), "<file> holds
// no whole structure after stage 1: <why>".
std::string no_whole_structure(const std::string& file, const std::string& after = "");

// What a row of a code's output says, judged by one rule for every code, each
// said as a NOTICE naming the current member, the file, the line (1-based)
// and `what` the row is ("atom 3", "the energy line"): a word that is no
// finite number as a code prints one (textio::printed_number), a line that
// is no atom row where one stands, and a row whose species (a symbol or an
// atomic number, as the code writes it) is another than the member's atom
// there. The member counts as a failed run. The helper scripts say the same
// in the same words (the shared parsing's notfinite, notatomrow, otherspecies).
void note_not_finite(const std::string& file, size_t line, const std::string& what, const std::string& word);
// The texts of these notices, for a reader that says its first fault itself.
std::string not_finite_text(const std::string& file, size_t line, const std::string& what, const std::string& word);
std::string not_atom_row_text(const std::string& file, size_t line, const std::string& what, const std::string& text);
std::string other_species_text(const std::string& file, size_t line, const std::string& what, const std::string& got,
                               const std::string& want);
void note_not_atom_row(const std::string& file, size_t line, const std::string& what, const std::string& text);
void note_other_species(const std::string& file, size_t line, const std::string& what, const std::string& got,
                        const std::string& want);
// The words of a row as finite numbers (printed_number); false, after
// note_not_finite for the first that is not, where one is not.
bool printed_numbers(const std::vector<std::string>& words, double* out, const std::string& file, size_t line,
                     const std::string& what);
// Where one reader of a code's structure format says what its rows say: the
// file its notices name and the member's block (one count per species) its
// rows are judged against. A reader given none reads the same rows by the
// same rule without a word (a block the program wrote itself); given one, it
// says the first row that fails (note_not_finite, note_not_atom_row,
// note_other_species) and keeps that it said it.
// With `keep`, what would be said is kept in `kept` instead, for a caller that
// words the notice itself (a surface candidate's).
struct RowNotices {
  std::string file;
  const PoscarBlock* member = nullptr;
  bool said = false;
  bool keep = false;
  std::string kept = {};
};
// printed_numbers said to `notices`, or unsaid where it is null.
bool printed_numbers(const std::vector<std::string>& words, double* out, RowNotices* notices, size_t line,
                     const std::string& what);
// Says to `notices` (nothing where it is null) that the rows of its file stop
// short, an empty line or its end where an atom row stands: "<file> holds 3
// whole atom rows of its 4 atoms", as contcar.py says it.
void note_rows_short(RowNotices* notices, size_t got, size_t want);
// note_not_atom_row said to `notices` (nothing where it is null), and
// note_other_species said to `notices`; either keeps that it was said.
void note_not_atom_row(RowNotices* notices, size_t line, const std::string& what, const std::string& text);
void note_other_species(RowNotices& notices, size_t line, const std::string& what, const std::string& got,
                        const std::string& want);
// species_line_is_members said to `notices` (its file named).
bool species_line_is_members(const PoscarBlock& b, const std::vector<int>& counts, RowNotices& notices);
// The words of note_refused_structure.
std::string refused_structure_text(const std::string& what, const std::vector<int>& got, const std::vector<int>& want);
// The words of the one rule of a structure's atoms broken, per species in
// the member's order: "counts the atoms '3 13' where the member has '2 14'
// (C Si)", the species named where `species` names them. The judges of a
// carried structure (carried_atoms_fault) and of a surface candidate's last
// one (relaxed_structure_fault) say it so, as the scripts' atomswords does.
std::string atoms_words(const std::vector<int>& got, const std::vector<int>& want,
                        const std::vector<std::string>& species);
// Whether a structure file's line of species symbols (b.symbols, none: true)
// names the member's species (counts: one per species of NameOfAtoms) in
// their order: every species of NameOfAtoms, or its non-empty ones. False
// after note_other_species naming `file`'s line 6.
bool species_line_is_members(const PoscarBlock& b, const std::vector<int>& counts, const std::string& file);
// The lines of species symbols that name a member's species (counts: one per
// species of NameOfAtoms) in their order, as species_line_is_members takes
// them: every species of NameOfAtoms, then its non-empty ones. The parallel
// road hands them to mpi.py, which judges a CONTCAR's line by them.
std::vector<std::vector<std::string>> members_species_lines(const std::vector<int>& counts);
// The symbols of NameOfAtoms of the member's atoms in order (counts: one per
// species).
std::vector<std::string> member_symbols(const std::vector<int>& counts);

// The counts of a block's count line as one count per species of NameOfAtoms,
// placed by counts_for_species: a line with one count per species stands as
// it is; a line with fewer is placed by the block's own line of species
// symbols when it has one, else by `member`, the member's own composition
// where the caller knows it, and then only when the counts are exactly that
// composition's non-zero counts. nullopt when nothing decides.
std::optional<std::vector<int>> block_species_counts(const PoscarBlock& b, const std::vector<int>* member);

// Whether generation `step`'s result files were written by another run: the
// generation a pick-up starts from. Their count lines may be of an older
// layout, and a line that cannot be read as the member's species stops the
// run (refuse_block_counts) rather than pass for another composition.
bool written_by_another_run(int step);
// Whether the compositions the members hold before generation `step`'s
// blocks are read are their own: not where a variable-composition member
// is picked up or collected in split mode, whose slot holds a placeholder
// until its starting block is read.
bool compositions_known(int step);

// Stores block b with the species counts `counts` (one per species) into a
// record, as store_block does.
void store_counted(PoscarBlock b, const std::vector<int>& counts, struct_type& s);

// Says, as a NOTICE naming member `member` (1-based) of generation `step`,
// that its optimised block is not taken: it counts the atoms `got` where its
// starting block counts `want`.
void note_refused_block(int step, int member, const std::vector<int>& got, const std::vector<int>& want);

// Says, as a NOTICE naming member `member` (1-based) of generation `step`,
// that its optimised block is not taken: its atom `row` (1-based) is `word`
// where the member's is the species `want` of NameOfAtoms (empty: the member
// has no such atom); `known`: the word names a species of NameOfAtoms.
void note_refused_row(int step, int member, int row, const std::string& word, bool known, const std::string& want);

// Stops the run with a framed error: block `member` (1-based) of the result
// file `file` (a GULP starting block) holds in its atom `row` (1-based) the
// word `word`, which names no species of NameOfAtoms (`species` empty) or
// names the species `species` after a row of a later one: its rows cannot be
// read as the member's atoms.
[[noreturn]] void refuse_block_row(const std::string& file, int member, int row, const std::string& word,
                                   const std::string& species);

// Stops the run with a framed error: block `member` (1-based) of the result
// file `file` holds a count line that cannot be read as the member's species.
[[noreturn]] void refuse_block_counts(const std::string& file, int member, const PoscarBlock& b);

}  // namespace relax
