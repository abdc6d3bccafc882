// The interfaces of SIESTA, PWscf, CASTEP, CP2K and DFTB+ (ICode 2, 4, 5, 6, 8):
// per member a writer of the code's input files, a stage runner that runs the
// user's Command once per stage, an appender of the member's blocks to
// results/pso_ini_<n> and results/pso_opt_<n>, and per generation a reader of
// those blocks. Also the input checks of these codes and the layouts of their
// structure files, which the split-mode writer reuses under other file names.
//
// Member numbers are 1-based (member i is structmodule::t_gstruct[i - 1]).
// Every runner goes through the one stage loop (relax/stageloop.h), which
// removes the output files its code writes before the member and before each
// stage, so a crashed run or stage can never pass an earlier result as its
// own; every appender
// writes exactly one whole block per file (the failure energy and the starting
// structure when the run left no usable result); every reader takes atom and
// species counts from the blocks and fails only the member whose block is bad.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/geometry.h"

struct struct_type;

namespace inputmodule {
struct input_paras_type;
}

namespace relax {
// Stops with a framed error when the chosen code cannot run with the input
// (stage counts, CP2K without Cluster, SIESTA with Mol, SIESTA field limits).
void check_code_input(const inputmodule::input_paras_type& p);
// Stops the start with a framed error naming the file and 'NumberOfLocalOptim'
// when a stage template that a member's stages read (INCAR_<k>, sinput_<k>,
// ginput_<k>, pw_input_<k>, cinput_<k> and castep.param_<k>, cp2k.inp_<k>,
// gsinput_<k>, dftb_in_<k>.hsd) cannot be read, before anything runs.
void check_stage_templates(const inputmodule::input_paras_type& p);
// Stops the start with a framed error naming the template when something
// that is no file (a directory, a FIFO) stands at a checkpoint that a
// Gaussian stage template names with %Chk: the program clears each member's
// checkpoint there, and never removes what is no file. So does a file there
// that no run of the program left (a stopped run records the names at which
// its member's stages may have left one).
void check_gaussian_checkpoints();
// Once the start holds the run folder: the checkpoints a stopped run left,
// which check_gaussian_checkpoints found the program's own, are removed with
// their record (nothing where that check did not run).
void clear_gaussian_checkpoints_left();
// Notices for the start of a run about defaults the chosen code will use (empty
// when there is none): PWscf without a positive second Kgrid value runs every
// stage on one k-point.
std::string code_start_notes(const inputmodule::input_paras_type& p);

// Layouts of the structure files (text of the whole file).
std::string siesta_struct_text(const struct_type& s);   // siesta.STRUCT_IN
std::string siesta_zmatrix_text(const struct_type& s);  // Zmatrix.data (places the molecules)
std::string pwscf_structure_text(const struct_type& s); // pwscf, without the k-point card
// A pw.x header (the namelists and cards before the structure) that
// describes a structure of `nat` atoms of `ntyp` species: the &SYSTEM keys nat
// and ntyp (any case, spacing, commas, several keys on a line) are given
// those values, and added to &SYSTEM where it lacks them; everything else
// stays as it stands (ntyp too when `ntyp` is 0); ibrav is added (= 0)
// where &SYSTEM has none. A header without &SYSTEM is returned unchanged.
std::string pwscf_header_for(const std::string& header, int nat, int ntyp);
// The first &SYSTEM key of a pw.x header that would make pw.x read another
// cell than the member's bare CELL_PARAMETERS card in Bohr, as written
// ("celldm(1) = 1.1"): celldm(1) (also written celldm) or A (the card would
// be read in units of alat), an ibrav other than 0 (pw.x builds its own
// cell); nullopt for none. celldm(2) to celldm(6) change no cell of ibrav 0.
std::optional<std::string> pwscf_cell_key(const std::string& header);
// The first line among a pw.x header's cards that opens a card the program
// writes itself (CELL_PARAMETERS, ATOMIC_POSITIONS, K_POINTS; in any case).
struct PwscfCard {
  int line = 0;      // from 1
  std::string text;  // the line, trimmed
  std::string card;  // its name in upper case
};
std::optional<PwscfCard> pwscf_written_card(const std::string& header);
// Who fills a PWscf template, for the words of a refusal: a member's stages
// and split jobs, or a surface candidate's submit.sh.
enum class PwscfRoad { member, surface };
// Stops the run, framed, where the PWscf template `name` makes pw.x read
// another cell than the one handed to it (pwscf_cell_key) or carries a card
// the program writes itself (pwscf_written_card).
void check_pwscf_template(const std::string& name, PwscfRoad road);
// The pw.x input of the structure text `structure` (a pwscf file, with its
// k-point card): `header` as pwscf_header_for makes it for the atoms of
// that structure and the run's species, then the structure.
std::string pwscf_input_text(const std::string& header, const std::string& structure);
// The whole pw.x input of a member that split mode hands its job, when the
// stage-1 header pw_input_1 is there: what stage 1 of a serial run would hand
// pw.x (the header for the member's atoms, its structure, its k-point card).
std::string pwscf_member_input(const struct_type& s);
std::string castep_cell_text(const base::Mat3& lat, const std::vector<int>& counts,
                             const std::vector<base::Vec3>& pos);
std::string castep_poscar_text(const struct_type& s);   // the starting POSCAR beside castep.cell
std::string dftb_gen_text(const struct_type& s);        // dftb.gen
// The k-point block of dftb_in.hsd for a cell (rows = vectors) in stage k.
std::string dftb_kpoint_block(const base::Mat3& lat, int k);
// Last "Total energy:" of a DFTB+ detailed.out (its fifth item, eV; a last such
// line that holds no number there reads as none, while nan or inf is returned
// so that the caller judges it as no energy and names the member); nullopt
// also when the file is missing. Both sides' DFTB+ readers use it.
std::optional<double> dftb_total_energy(const std::string& file);
// The line (1-based) and the word of that last line's energy where it is no
// finite number as a code prints one (textio::printed_number); nullopt
// otherwise.
std::optional<std::pair<size_t, std::string>> dftb_energy_fault(const std::string& file);
// That energy per atom of geom.out.gen; failure_value when either file is
// missing or unreadable.
double dftb_energy_per_atom(const std::string& file);
// The CP2K &CELL/&COORD block (edges, fractions reduced into [0, 1)) for the
// species counts; coordinates that cannot be reduced give the fallback line.
std::string cp2k_structure_block(const base::Vec3& edges, const std::vector<int>& counts,
                                 const std::vector<int>& atomictype, const std::vector<base::Vec3>& pos);
// A stage input: the whole template, with the structure block and
// "    &END COORD" after its "########" marker line (relax::cp2k_marker),
// which is written again after them.
std::string cp2k_input_text(const std::string& template_path, const std::string& block);

// Lines of a text file in an awk range: from a line containing `from` through
// the next line containing `to`, again for every later opening line. Empty
// when the file cannot be read.
std::string template_range(const std::string& path, const std::string& from, const std::string& to);
// The same range over `lines`, a line i opening it where from(i) holds and
// closing it where to(i) holds (one line may open and close); each line
// taken ends with a newline.
template <class From, class To>
std::string lines_in_range(const std::vector<std::string>& lines, From from, To to) {
  std::string out;
  bool in = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!in && !from(i)) continue;
    in = true;
    out += lines[i] + "\n";
    if (to(i)) in = false;
  }
  return out;
}
}  // namespace relax

// SIESTA.
void writesiesta(int i);
void writemsiesta(int i);
void siestarun();
void shscriptsiesta(int step);
void readsiesta(int step);

// PWscf.
void writepwscf(int i);
void pwscfrun();
void shscriptpwscf(int step);
void readpwscf(int step);

// CASTEP (read back by readvasp).
void writecastep(int i);
void casteprun();
// Carries the relaxed geometry of a finished stage into castep.cell and POSCAR;
// false (CONTCAR removed) when the stage left no readable structure.
bool readcastepcell();
void shscriptcastep(int step);

// CP2K. The rebuild takes the composition of the member being relaxed.
void writecp2k(int i);
// Rebuilds cp2k.inp from the last frame of cp2k-pos-1.xyz with template k;
// false when the trajectory holds no whole frame of the member.
bool writecp2k2(int k, int i);
void cp2krun(int i);
void shscriptcp2k(int step);
void readcp2k(int step);

// DFTB+.
void writedftb(int k, int i);
void dftbrun(int i);
void shscriptdftb(int step);
void readdftb(int step);
