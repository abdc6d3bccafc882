// Relaxing a surface candidate with an external code: the input files of one
// candidate directory (per-code writers behind `prepare_locopt`), reading the
// relaxed structure back into the slab record (per-code readers behind
// `readbk_pos_surface`) and the VASP runs around them.
//
// Shared rules of every writer and reader:
// - merged order: the n slab atoms, then (twin mode) their n twin copies, then
//   the m substrate atoms; N = n + m or 2n + m; indices are 0-based;
// - `posindex[k]` is the merged index of the k-th atom of the structure file
//   last written for the code; writers that group atoms by species fill it,
//   readers of such files store atom k at merged place posindex[k];
// - T is `locopt_input_dir`, D the candidate directory, both trimmed; the
//   user's templates and job scripts come from T, the program's own helper
//   scripts (surface_run.py, getes_lammps.py) from the working directory where
//   they are written at start-up; files are copied with std::filesystem, never
//   through a shell;
// - before every run of a candidate (`prepare_locopt`) the output files of the
//   previous run in D are removed, so a reader only ever sees this run's files;
// - a reader reports through `ok` only; any missing, short or unreadable result
//   gives ok = false (the driver then scores the candidate 610612509.0).
// The writers and readers of LAMMPS, CP2K and PWscf live in their own files.
#pragma once
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "relax/memberfiles.h"
#include "relax/pytools.h"
#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

// ---- shared pieces of the writers -----------------------------------------
// The candidate's atoms in merged order with per-coordinate relax flags (each
// atom's own flag three times; twin copies take their slab atom's flag).
struct merged_atoms {
  int n = 0;  // slab atoms; entries n.. are twin copies and substrate
  std::vector<std::string> symbol;
  std::vector<Vec3> pos;
  std::vector<xtools::Flags3> relax;
};

// Twin copies are in use when twin_surface or twin_interface is non-zero.
bool twin_mode(const type_input::input& inp);
merged_atoms merged_list(const surface& s, bool twin);
// Flags of one stage (1 or 2): atoms after the slab are fixed in stage 1 when
// pre_surf_relax is set or substrate_relax is not, in stage 2 when
// substrate_relax is not; otherwise they keep their own flags.
std::vector<xtools::Flags3> stage_flags(const merged_atoms& m, const type_input::input& inp, int stage);

// Output files a run of any code leaves in a candidate directory: what is
// cleared before every run of a candidate.
const std::vector<const char*>& run_output_files();
// The files of a candidate's run by its code (relax_code, or VASP for the
// second stage): its declaration on the surface road (the energy and the
// relaxed structure read back), with the other codes' outputs as working
// names.
relax::MemberFiles candidate_files(const type_input::input& inp);
// Clears them in dir (missing ones are no error): a file goes, anything else
// is taken away whole (or moved aside) with a line saying so.
void remove_run_outputs(const std::string& dir);
// Copies T/name into D (replacing), as `as` when given; a missing template
// gives the copy program's own one-line complaint on standard error and false.
bool copy_template(const std::string& tdir, const std::string& name, const std::string& ddir,
                   const std::string& as = {});
// The VASP stage templates are read where they stand, never renamed: stage k
// (1 or 2) reads T/INCAR-k, or T/INCAR_k when only that stands there. The name
// read (INCAR-k when neither stands); each candidate's copy is INCAR-k.
std::string stage_incar(const std::string& tdir, int k);
// Writes one of the program's own helper scripts (surface_run.py,
// getes_lammps.py) into D, the program's text (write_script), whatever the
// working directory's copy now holds; false (with the copy program's
// complaint) when the working directory's copy, written at start-up, is gone.
bool copy_helper_script(const std::string& name, const std::string& ddir);
// KPOINTS layout: "Auto", "0", "G" or "M", the mesh, "0   0   0".
void write_vasp_kpoints(const std::string& file, const std::array<int, 3>& kp, bool gamma);
// POTCAR of the species in order from T/POTCAR-<El> (species "0" skipped);
// a missing file stops the run naming it. Replaces D/POTCAR.
void assemble_potcar(const std::vector<std::string>& spe, const std::string& tdir, const std::string& ddir);

// ---- input check and dispatch ------------------------------------------------
// Stops with a framed error naming RELAX_CODE when the code (upper-cased, left
// blanks counting) is none of VASP, GULP, DFTB+, LAMMPS, CP2K, PWSCF, and
// naming ICODE2 when that is neither NULL nor VASP. The input reader calls it.
void check_relax_codes(const type_input::input& inp);
// What the helper scripts of a search with this RELAX_CODE need of their
// interpreter (writepytools checks it at start).
PythonNeeds helper_python_needs(const type_input::input& inp);
// Before the first generation: LOCOPT_INPUT_DIR must be a directory holding
// every template and job script the writers of RELAX_CODE (and ICODE2) copy
// from it for a cell of these elements (slab and substrate): a framed error
// naming the directory and the first missing file otherwise. INCAR-k and
// INCAR_k both standing there are refused, naming both: which one is this
// search's (the other may be a crystal search's) is the user's to say. With FIT = T the
// user's vasp.py and fit.py must be files in the working directory: a framed
// error naming each one that is not.
void check_locopt_inputs(const type_input::input& inp, const std::vector<std::string>& elements);
// Writes the inputs of the candidate in dir for inp.relax_code (upper-cased in
// place) and, when relax_code2 is "VASP", the single-point second stage.
// False when a helper script that makes one of this candidate's inputs failed
// (v2lammps.py): its notice names `who` and the candidate cannot run. With
// `who` empty (the bare substrate, which the whole run needs) such a failure
// stops the run framed.
bool prepare_locopt(surface& s, type_input::input& inp, const std::string& dir, const std::string& who = {});

void prepare_vasp_surface(surface& s, const type_input::input& inp, const std::string& dir);
void prepare_gulp_surface(surface& s, const type_input::input& inp, const std::string& dir);
void prepare_dftb_surface(surface& s, const type_input::input& inp, const std::string& dir);
bool prepare_lammps_surface(surface& s, const type_input::input& inp, const std::string& dir,
                            const std::string& who = {});
void prepare_cp2k_surface(surface& s, const type_input::input& inp, const std::string& dir);
void prepare_pwscf_surface(surface& s, const type_input::input& inp, const std::string& dir);
// Second stage: KPOINTS-1/2, SD-1 (species-grouped merged order, which it
// stores in posindex), POTCAR, INCAR-*, surface_run.py and submit2.sh.
void prepare_vaspscf_surface(surface& s, const type_input::input& inp, const std::string& dir);
// Structure of the second stage, once the first code has run: reads the first
// stage back (relax_code's reader), writes D/POSCAR from it in posindex order,
// removes the first stage's CONTCAR and OUTCAR and puts submit2.sh in place of
// submit.sh. False (nothing written) when the first stage cannot be read.
bool prepare_vaspscf_structure(surface& s, type_input::input& inp, const std::string& dir);

// Potential-fitting: the whole candidate as POSCAR in the working directory,
// "start vasp", then "python vasp.py" (waited for).
void vasp_potfit_surface(surface& s, const type_input::input& inp);

// ---- read-back ----------------------------------------------------------------
// Chooses the reader: relax_code2 "NULL" -> by relax_code (upper-cased in place),
// "VASP" -> the VASP reader; anything else ok = false.
void readbk_pos_surface(surface& s, std::string& relax_code, const std::string& relax_code2,
                        const std::string& dir, bool& ok, int twin_surface);
// Distributes merged positions into pos, pos_twn (twin mode) and sub_pos and
// wraps pos and sub_pos into [0, 1).
void store_merged(surface& s, const std::vector<Vec3>& tot_pos, bool twin);
// Opens the result file dir/name of a finished run; when it cannot, prints
// "FILE: <dir>/<name> does not exist." and returns false.
bool open_result(const std::string& dir, const std::string& name, std::istringstream& in);
// Atoms in merged order of the record: n + m, or 2n + m in twin mode.
int merged_count(const surface& s, bool twin);

// A structure in the POSCAR form: the relaxed structure a VASP run declares
// (the default), or `file` (LAMMPS's dump as converted).
void readbk_vasp(surface& s, const std::string& dir, bool& ok, int twin_surface, const char* file = nullptr);
void readbk_gulp(surface& s, const std::string& dir, bool& ok);
void readbk_dftb(surface& s, const std::string& dir, bool& ok, int twin_surface);
void readbk_lammps(surface& s, const std::string& dir, bool& ok, int twin_surface);
void readbk_cp2k(surface& s, const std::string& dir, bool& ok, int twin_surface);
void readbk_pwscf(surface& s, const std::string& dir, bool& ok, int twin_surface);

}  // namespace type_surface
