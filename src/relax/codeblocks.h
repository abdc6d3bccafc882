// What the five further interfaces (SIESTA, PWscf, CASTEP, CP2K, DFTB+) share
// in running stages and in reading their result blocks back.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relax/resultfiles.h"

namespace relax {

// n as plain digits.
std::string digits(int n);

// Species counts in NameOfAtoms order of atoms given in storage order by their
// symbols (compared without regard to case) or by 1-based species indices.
// Empty when a symbol is unknown or the atoms are not grouped in species order.
std::vector<int> counts_of_symbols(const std::vector<std::string>& symbols);
std::vector<int> counts_of_indices(const std::vector<int>& species);
// The atoms given by their symbols (or atomic numbers), in any order,
// counted per species of NameOfAtoms, as the one rule of a carried
// structure's atoms counts them; nullopt where one is none of those species.
std::optional<std::vector<int>> species_counts_in_any_order(const std::vector<std::string>& symbols);
std::optional<std::vector<int>> species_counts_of_numbers(const std::vector<long long>& atomic_numbers);

// One block of a result file: the structure and, in an optimised file, the
// energy line's value (per atom); `diagonal_only` a lattice of which only the
// diagonal is known (the record keeps its off-diagonal elements).
struct ResultBlock {
  PoscarBlock b;
  double energy = 0.0;
  bool diagonal_only = false;
};
// Reads one block starting at lines[at]; moves `at` past it on success.
using BlockParser = std::function<std::optional<ResultBlock>(const std::vector<std::string>&, size_t&)>;

// The starting-block parser of a code (BlockReaders::ini) as member_start takes it.
StartParser start_parser(BlockParser ini);

// A parser of an optimised block: one line with the energy alone, then the
// structure block that `structure` reads.
BlockParser with_energy_line(BlockParser structure);

// The readers of a code's two result files, as its collector reads them.
struct BlockReaders {
  BlockParser ini;
  BlockParser opt;
};
BlockReaders siesta_blocks();
BlockReaders pwscf_blocks();
BlockReaders cp2k_blocks();
BlockReaders dftb_blocks();

// Reads both result files of a generation: block i of the starting file into
// trial member i, block i of the optimised file into optimised member i. A
// block that cannot be read fails its member only (the next block is looked
// for after it); a missing file or missing blocks fail their members.
void read_code_blocks(int step, const BlockParser& ini, const BlockParser& opt);

// Appends the member's blocks from its starting and relaxed structure files:
// the relaxed one counts only when it reads as a structure of the same atoms,
// and only then is the energy taken (by `energy`, as the code's text; with
// `total` the energy of the whole cell, written per atom: see energy_line).
// A relaxed file the code printed (`printed`) that is there but holds no
// whole structure fails the member with a NOTICE saying so
// (note_no_whole_structure); one the program made from the code's output has
// been judged where it was made.
// The member's start is its start file read by `parse` and written again by
// `layout` (member_start; a file it does not take is named as `start_shown`).
// `rows`, where given, judges every row of the relaxed file as the code
// printed it against the member's starting block before it is parsed (its
// species, its numbers: see note_other_species, note_not_finite): false
// after the notice naming the file, the row and why, and the member fails.
using RowJudge = std::function<bool(const std::vector<std::string>& lines, const char* file, const PoscarBlock& start)>;
// Where the program holds the member, the start is that structure
// (member_start); `held`, when given, puts it in the form the code was
// handed it (DFTB+'s cell in its standard orientation, CP2K's box).
void append_checked(int step, const char* start_file, const char* relaxed_file, const BlockParser& parse,
                    const StartLayout& layout, const std::string& start_shown,
                    const std::function<std::string()>& energy, bool total, bool printed = true,
                    const RowJudge& rows = {}, void (*held)(PoscarBlock&) = nullptr);

// A format's one reader of a block, which with RowNotices also says the first
// row that fails (blockcounts.h), and the judge of a relaxed file's rows it
// makes: true where it said nothing.
struct RowNotices;
using NoticingReader = std::optional<ResultBlock> (*)(const std::vector<std::string>&, size_t&, RowNotices*);
RowJudge rows_said_by(NoticingReader read);

// Judges the structure file `file` that stage `stage` left for the next to go
// on from as the last stage's is judged: whole (not cut inside a line), read
// by `read`, every row the member's atom (`member`: the member's block, a
// count per species) and a finite number. One that is not fails the member
// (note_not_carried), a NOTICE naming the file, the stage and why (false).
bool carried_structure_usable(const char* file, int stage, NoticingReader read, const PoscarBlock& member);
// The same judge's verdict on the file at `path` (named `shown`), said by
// none: the words of its NOTICE, or nullopt where the structure may be gone
// on from. Without `member` its rows are judged, not whose atoms they are
// (a surface candidate's), and its atoms are judged against the structure
// file `start` (the one the stage was handed, in the same form), where given.
std::optional<std::string> carried_structure_fault(const std::string& path, const std::string& shown, int stage,
                                                   NoticingReader read, const PoscarBlock* member,
                                                   const std::string& start = "");
// The last stage's structure at `path` set against the structure file
// `start` it was handed (a surface candidate's, as written for it), both read
// by `read`: "the relaxed structure in <path> " and atoms_words where its
// atoms per species are others, nullopt where they agree or either does not read (the read-back
// says that).
std::optional<std::string> relaxed_structure_fault(const std::string& path, NoticingReader read,
                                                   const std::string& start);
// The one rule of the atoms of a structure a stage hands on: per species, in
// order, as many as the member's (`want`; a surface candidate's as written
// for it), `species` naming them where known. nullopt where they agree; else
// the words: "<shown> of stage 1, which stage 2 would go on from, counts the
// atoms '3 13' where the member has '2 14' (C Si)".
std::optional<std::string> carried_atoms_fault(const std::string& shown, int stage, const std::vector<int>& got,
                                               const std::vector<int>& want, const std::vector<std::string>& species);
// That rule for a code that counts the atoms itself (GULP's rows), the
// species those of NameOfAtoms: true where they agree; else false after the
// member fails with its NOTICE.
bool carried_atoms_usable(const std::string& file, int stage, const std::vector<int>& got,
                          const std::vector<int>& member);
// The judge's first test, for a code whose structure it reads itself (GULP's
// dump, Gaussian's listing): true where `path` (named `shown`) does not end
// inside a line; else false after the member fails with the NOTICE of
// not_whole_carried_text.
bool carried_not_cut(const std::string& path, const std::string& shown, int stage);
// Its words for a structure that is not whole: cut inside a line, or not
// read as the structure the code prints ("<shown> of stage 1, which stage 2
// would go on from, ends inside a line, ..."). A code whose judge of its
// carried structure is its own reader (CP2K's frames) words it so too.
std::string not_whole_carried_text(const std::string& path, const std::string& shown, int stage);

// The noticing readers of the structures that VASP (its CONTCAR, the POSCAR
// form) and DFTB+ (its gen file) print, which a later stage goes on from.
std::optional<ResultBlock> read_contcar(const std::vector<std::string>& lines, size_t& at, RowNotices* notices);
std::optional<ResultBlock> read_gen(const std::vector<std::string>& lines, size_t& at, RowNotices* notices);

// Three reals of a line (further fields ignored) as a code prints them
// (textio::printed_number); false when one is not.
bool read_three(const std::string& line, base::Vec3& v);
// Whether the first three words of lines[k] are finite numbers (`v`, where
// given, takes them), said to `notices` (`what` the row is: "atom 2") where
// one is not; false too where there are fewer.
bool three_printed(const std::vector<std::string>& lines, size_t k, const std::string& what, RowNotices* notices,
                   double* v = nullptr);
// The blank-separated fields of a line.
std::vector<std::string> fields_of(const std::string& line);

}  // namespace relax
