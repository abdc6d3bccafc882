// The per-generation result files results/pso_ini_<n> and results/pso_opt_<n>
// and what every interface shares in writing and reading them.
//
// Every appender adds exactly one well-formed block to each file per member:
// an energy that is missing, unreadable or not finite becomes the failure
// value, and a relaxed structure that cannot be read is replaced by the
// starting structure. The readers never take one member's values for another:
// a block that cannot be read (or a missing file) marks its member failed.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

struct struct_type;

namespace relax {

// The energy line of a failed member, as the helper scripts print it.
inline constexpr const char* kFailureText = "610612509";

std::string pso_ini_file(int step);
std::string pso_opt_file(int step);

// A generation written again first moves its result files aside
// (base::move_aside); nothing in results/ is deleted or overwritten.
void start_generation_files(int step);

// The lines of a text file (without line ends); nullopt when it cannot be read,
// a framed error when the name holds no regular file (base::read_file_if_there).
std::optional<std::vector<std::string>> read_lines(const std::string& path);
// Appends text to a file (created when missing).
void append_text(const std::string& path, const std::string& text);
std::string file_text(const std::string& path);

// Removes the given files of the working directory when present.
void remove_files(std::initializer_list<const char*> names);
// Copies `from` over `to`: it either copies or stops (base::copy_checked).
// A file that a run may leave out is copied with base::copy_if_there.
void copy_file(const std::string& from, const std::string& to);
// The one rule for a template of the user that the program hands to an
// external code (INCAR_<k>, sinput_<k>, ginput_<k>, gsinput_<k>, cinput_<k>,
// castep.param_<k>, pw_input_<k>, cp2k.inp_<k>, dftb_in_<k>.hsd, the surface
// templates): it must be there, or the run stops with a framed error naming
// it (the code would otherwise run the stage on the input of the stage before,
// or on none); a FIFO or a device in its place is refused by name; a leading
// byte-order mark is dropped (a code takes it as part of its first line);
// everything else, line ends included, stays as it stands.
std::string template_text(const std::string& path);
// Copies a template by that rule into the file the code reads, through the
// checked writer (a full disk or a file-size limit stops the run instead of
// leaving a cut input for the code); the copy keeps the template's
// permissions (a job script stays executable) and is readable and writable
// by its owner (a read-only template still takes a later append).
void copy_input(const std::string& from, const std::string& to);
// Rewrites a structure file without the lines that hold "Selective"; every
// other line stays byte for byte, its line end (or the lack of one) included.
void drop_selective(const std::string& path);

// How many of `lines`, the lines of the file `path`, end with a line end:
// one fewer than all where the file ends inside its last line (output_cut).
size_t whole_lines(const std::string& path, const std::vector<std::string>& lines);

// Runs the helper script `script` of the working directory ("<python>
// <script> <args>") for the current member (base::run_helper_script with the
// member named): false when it failed, after the notice naming the member,
// script, exit status and last error line; the caller fails the member. With
// `dir`, the script runs in that folder (the files it reads and writes are
// there), the script still the working directory's.
bool run_member_script(const std::string& script, const std::string& args = {}, const std::string& dir = {});
// Runs the helper script `script` for what it keeps of the run (copies of
// its outputs) where the member's verdict is read, or has been said, elsewhere:
// what it says is passed on only when it fails, so that the member gets one
// notice of its verdict.
void run_member_script_for_its_files(const std::string& script);
// The same with what the script printed returned when `capture` (an empty
// text otherwise); nullopt when it failed.
std::optional<std::string> member_script_output(const std::string& script, const std::string& args = {},
                                                bool capture = true, const std::string& dir = {});

// Runs an energy script for the current member as member_script_output and
// returns the first line it printed (surrounding blanks removed), or the
// failure text when it printed none or failed. Its standard error is passed
// on; a script that refused an energy that is not physical says so there,
// and the notice names the current member. A script that printed no number,
// or the failure value, where no notice named the member's failure yet, is
// named in one.
std::string energy_from_script(const std::string& script, const std::string& args = {}, const std::string& dir = {});

// The member whose run the appenders are handling (1-based generation and
// member), named in notices; set by the generation driver and the split
// collector before a member's results are appended. A road whose runs are
// no generation's members names them itself (`called`: "pass 1, path 2 of
// results/TS.dat"); empty: "generation <step>, member <member>".
void set_current_member(int step, int member, std::string called = {});
// "generation <step>, member <member>".
std::string member_name(int step, int member);
// The name of the member set by set_current_member (its `called` where given).
std::string current_member_name();
// The number (1-based) of the member set by set_current_member; 0 before one is.
int current_member_number();
// The energy line of an optimised block: every result file holds energies per
// atom, in the code's own unit. `text` is what the code's reader printed; with
// `total` it is the energy of all natom atoms and is divided. The failure text
// when it holds no number, is the failure value (which is never an energy
// read: append_result fails such a block), or is not physical
// (base::physical_energy_per_atom), the last with a notice naming the current member.
std::string energy_line(const std::string& text, int natom, bool total);
// The first value of a line as a finite number.
std::optional<double> first_number(const std::string& line);

// A structure in the POSCAR form: title, scale, three lattice rows, one line of
// counts, the coordinate kind, one row of three fractions per atom.
struct PoscarBlock {
  base::Mat3 lat{};
  std::vector<int> counts;
  std::vector<base::Vec3> pos;
  std::vector<std::string> symbols;  // the line of species symbols before the counts, when there is one
  int natom() const;
};
// Reads the block that starts at lines[at]; `at` moves past it on success.
// The counts are all integers of the counts line (a line of species symbols
// before it is kept in `symbols`), a "Selective dynamics" line before the coordinate
// kind is passed over; extra fields on coordinate rows are ignored.
std::optional<PoscarBlock> parse_poscar(const std::vector<std::string>& lines, size_t& at);
// A structure block with F20.10 rows and free-format counts, as the Gaussian
// and LAMMPS interfaces write it: title line, scale line, three lattice rows,
// the counts, the coordinate-kind line and the first natom positions.
std::string poscar_f20_text(const std::string& title_line, const std::string& scale_line,
                            const base::Mat3& lat, const std::vector<int>& counts,
                            const std::string& kind_line, const std::vector<base::Vec3>& pos, int natom);
// Three F20.10 fields separated by blanks.
std::string f20x3(const base::Vec3& v);
// The block of a whole file, when it is one.
std::optional<PoscarBlock> read_poscar(const std::string& path);
// The text of a structure file for appending when it reads as a structure of
// natom atoms; nullopt otherwise.
std::optional<std::string> poscar_text_if_valid(const std::string& path, int natom);

// The text of a relaxed structure file in the POSCAR form for appending, when
// it reads as a structure of the atoms the starting block counts (`start`, one
// count per species of NameOfAtoms, zeros included); nullopt otherwise. A
// file that lists only the species present (a converter of a code that knows
// no empty species) has its counts line, and a line of species symbols when
// it has one, written out for every species, so that the block names the
// member's composition as every other block does. A refusal names the file
// `shown` (the code's own output that `path` was converted from), or `path`
// when it is empty.
std::optional<std::string> relaxed_poscar_text(const std::string& path, const std::vector<int>& start,
                                               const std::string& shown = {});

// The one placement of a counts line as the member's species counts (`member`,
// one count per species of NameOfAtoms, zeros included): as it stands when
// there is one per species; a shorter line, of a file that lists only the
// species present, is placed by `symbols`, the file's own species symbols
// when it has them (species of NameOfAtoms, each once and in that order, one
// per count), else spread over the member's non-empty species in their order.
// Empty when nothing places it (or the line holds more counts than there are
// species). The counts are placed, not judged: whether they are the member's
// is the caller's verdict.
std::vector<int> counts_for_species(const std::vector<int>& counts, const std::vector<int>& member,
                                    const std::vector<std::string>& symbols = {});

// A member's relaxed structure for its block: the text written into pso_opt
// and the structure as the code printed it (lattice rows, fractional
// positions before any wrapping into the cell), which is what is judged.
struct Relaxed {
  std::string text;
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  std::string file;  // where the code printed it, named in a notice
  // The species counts of `pos`, one per species of NameOfAtoms (zeros
  // included), in the atoms' order; empty where the reader cannot say them.
  std::vector<int> counts;
};
// The one verdict on a relaxed structure, reached before its block is
// written: false when no code can make it (base::structure_fault) or when two
// of its atoms overlap (relaxed_atoms_apart, relax/overlap.h: closer than half
// the '@DistanceOfIon' distance of their species, periodic images counted),
// after the notice naming the current member, what is wrong and the file.
bool relaxed_structure_sound(const Relaxed& r);
// The relaxed structure of a POSCAR-form file (relaxed_poscar_text) with its
// structure as the file holds it; nullopt as relaxed_poscar_text. Its notices
// and Relaxed::file name `shown` when it is given: a file a helper script
// converted from the code's output is not the file the user looks into.
std::optional<Relaxed> relaxed_poscar(const std::string& path, const std::vector<int>& start,
                                      const std::string& shown = {});
// The same of a file taken as it stands when it is a structure of natom atoms
// (poscar_text_if_valid).
std::optional<Relaxed> relaxed_poscar_of(const std::string& path, int natom);
// A member's starting structure for its blocks (its pso_ini block, and its
// pso_opt block when it fails): the structure the program holds for the
// member, or (split mode's collect) the start file the code was handed, read
// by the code's own reader; either written again in the code's layout. No block is a
// file's text: what a start file holds beside its structure (empty lines or
// the structure again after it, a line of species names a user inserted) is
// never copied, so it cannot stand where the next member's block is read, nor
// leave a block of another layout. A start file that the reader does not take
// fails the member (`read` false): a NOTICE names the file (`shown`), and the
// blocks hold the structure the program holds for the member, in the same
// layout, so that every block stays whole.
struct Start {
  PoscarBlock b;
  std::string text;
  bool read = false;
};
using StartParser = std::function<std::optional<PoscarBlock>(const std::vector<std::string>&, size_t&)>;
using StartLayout = std::function<std::string(const PoscarBlock&)>;
// `held`, when given, puts the held structure (Angstrom) in the parser's units.
// Where the program holds the member whole (every road but split mode's
// collect, whose start is the job's input file), the start is that
// structure, whatever the start file or the program's copy of it holds after
// the run (a job may write either); the file is then not read.
Start member_start(const std::string& path, const std::string& shown, const StartParser& parse,
                   const StartLayout& layout, void (*held)(PoscarBlock&) = nullptr);
// The structure the program holds for a member and wrote to its start file:
// what its code was handed, whatever that file holds now (its counts one per
// species, its positions as many as they add up to).
PoscarBlock held_structure(const struct_type& g);
// The same with a count for every species of NameOfAtoms (0 for those the
// member lacks), as the codes' readers count a block.
PoscarBlock held_block(const struct_type& g);
// The same as a record for the writers that take one: held_structure's cell,
// counts and positions, natom their sum, atomid and atomictype (the species'
// atomic numbers) for those atoms alone. A slot allocated for more atoms than
// its member has (variable composition) gives only its member's.
struct_type held_member(const struct_type& g);
// The layout of a POSCAR-form start block as VASP's start file has it (with
// `split` or `parallel`, POSCAR_<i> of those modes without its "Selective" line).
std::string vasp_start_layout(const PoscarBlock& b);

// Appends one block to each result file of the generation: `start` to
// pso_ini; to pso_opt the energy line and the relaxed text. The member fails
// there, its block the failure value followed by `failed_structure` (the
// structure as handed to the code), when there is no relaxed structure, the
// energy line holds no number or the failure value (never an energy that was
// read, whoever printed it), or the relaxed structure is not sound
// (relaxed_structure_sound). Every code's appender ends here, so that a
// verdict on the member reaches its block and its block agrees with every
// other record of it.
void append_result(int step, const std::string& start, const std::string& energy,
                   const std::optional<Relaxed>& relaxed, const std::string& failed_structure);
// Whether the last block append_result wrote was a failed one.
bool last_block_failed();

// The blocks of a generation that a helper script wrote itself (the parallel
// road's mpi.py), settled as append_result settles every other road's: each
// start block is written anew from the structure the program holds for the
// member (what its start file POSCAR_<i> was made from), in the start files'
// layout, never a file's text; a relaxed structure whose atoms overlap
// (relaxed_atoms_apart) fails its member, in pso_opt and in the record of the
// job directory it ran in (caldir<n>/opt), its notice naming the copy of
// the structure judged that is kept under results/, where a pick-up keeps it
// (MemberFiles::judged_copy: results/CONTCAR_<step>_<i>, at a free name,
// never over a file there); and every failed
// member's block is the failure value
// followed by that start block, so that every file gives the verdict every
// other record of the member gives. Blocks that do not read are left to the
// reader. The files are this generation's own, written by this run.
void settle_parallel_blocks(int step);

// Marks optimised member i (0-based) failed: the failure energy and, as its
// structure, the trial structure of this run.
void mark_failed(int i);
// Sizes both records of slot i (0-based) for n atoms with these species
// counts; false when n is no atom count the slot can take.
bool resize_slot(int i, const std::vector<int>& counts, int n);
// Stores a block into a record; the record is resized when its atom count
// changes (another number of formula units, or a variable composition).
bool store_block(const PoscarBlock& b, struct_type& s);

// The number of whole blocks at the start of a generation's result file
// (`optimised`: energy line plus structure), as the reader of `icode` reads
// them; nullopt when the file is missing or the code's blocks are not known
// here (XYZ, which gives no results). A GULP block is as long as its rows.
std::optional<int> whole_blocks(const std::string& path, bool optimised, int icode);

// Reads the POSCAR form of both files of a generation (VASP, CASTEP, LAMMPS,
// Gaussian). energy_kind: 0 VASP energy line with its mode values, 1 a single
// energy per atom. Energies are stored as they stand; the caller judges them
// (fail_unphysical_members).
void read_poscar_form(int step, int energy_kind);

// Marks failed every optimised member (of the first n) whose energy is not
// physical, or whose relaxed structure no code can make
// (base::structure_fault) or holds atoms that overlap (relaxed_atoms_apart),
// with a notice naming it and what is wrong; the
// failure value itself fails silently. Every reader of a generation's result
// files ends here, whatever the code and the mode (serial, parallel, split):
// the appenders judge each block before it is written (append_result), so
// that this verdict is met only by blocks written otherwise (files of an
// earlier run read back).
void fail_unphysical_members(int step, int n);

}  // namespace relax
