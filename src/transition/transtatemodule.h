// Transition-state search (LTranState): a population of paths between the two
// end structures of IF_struct.dat. Every path is a chain of num_neb structures
// (initial state, images, final state) built from an atom mapping per species;
// each path is run through nebmake.pl and the user's submit.sh in nebcal/, the
// images come back through results/pso_ini_<i> / pso_opt_<i>, the paths are
// scored by their barriers into results/TS.dat and results/g_<i>, and the
// mappings are renewed from the scores for the next pass.
//
// This module owns the state of the mode: the end states, the mappings, the
// image workspace, the forces read back for every slot and the barrier tables.
//
// Indexing: containers are 0-based. Pass numbers (step), population slots (j,
// 1..PopSize) and structure numbers within a path (k, 1..num_neb) are passed
// 1-based, as they appear in file names and on standard output. Slot j holds
// structure ((j-1) mod num_neb) + 1 of path (j-1) div num_neb + 1. Atom mappings
// hold 0-based atom indices within a species.
#pragma once
#include <string>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace transtatemodule {

extern int num_neb;  // structures per path, end states included (NumberOfImages + 2)
extern base::Mat3 lat_matrix_trs;   // initial state, rows = lattice vectors (angstrom)
extern base::Mat3 lat_matrix_trs2;  // final state
extern std::vector<double> ele_num_trs;  // atoms per species as read (final state's)
// pos_m[state](species, atom within species, component): fractional end-state
// positions, state 0 = initial, 1 = final.
extern std::vector<base::Array3<double>> pos_m;
extern base::Array3<int> dist_atom;    // (path, species, atom): final-state partner of each initial atom
extern base::Array2<int> distatom_s;   // (species, atom): mapping of the run's lowest barrier
extern base::Array3<int> distatom_ss;  // (path, species, atom): mapping of each path's lowest barrier
extern base::Array2<base::Vec3> distpos;     // (species, atom): fractional displacement of the current path
extern base::Array2<base::Vec3> tau_ts;      // (species, atom): fractional positions of the image in work
extern base::Array2<base::Vec3> force_scf2;  // (slot, atom): Cartesian force read back, eV/angstrom
extern base::Array2<double> g_sep2;          // (slot, atom): force magnitude
extern std::vector<double> g_n;              // (slot): mean force magnitude
extern std::vector<double> energy_c;   // (path): barriers of the last scored pass, in path order
extern std::vector<double> energy_si;  // (path): lowest barrier each path has had
extern double energy_min_save;         // lowest barrier of the run
extern double energy_ratio;            // barrier threshold of the guided renewal
extern int loc_min;                    // 1-based path with the lowest barrier of the last pass
extern bool flag_min;                  // that barrier reached the run's lowest
extern double temperature;             // of the Metropolis fall-back (1.0)
// A path bounds a barrier only when its highest image lies above both end
// states by more than this (eV, totals): EDIFF of INCAR_1, the NEB's own
// electronic tolerance, or VASP's default 1e-4 when INCAR_1 sets none. Below
// it the "barrier" is an image that relaxed into a minimum.
extern double energy_tolerance;
// (path): in the last scored pass every image of the path came back, yet none
// lay above both end states by more than energy_tolerance; scored failed.
extern std::vector<bool> path_no_rise;

// --- Set-up ---------------------------------------------------------------
// Sizes the tables from the run record (each only when still empty).
void allocatetranstate();
// Reads both end states from IF_struct.dat (same parser and checks as the input reader).
void readisfs();
// The files the mode needs before its first path: OUTCAR_m1, OUTCAR_m2, INCAR_1,
// POTCAR, submit.sh, and nebmake.pl on PATH. A missing one is a framed error,
// and so is an end-state OUTCAR that does not give, read as the collection
// reads it, an energy and one force row per atom (checked with the helper
// scripts of the working directory). Sets energy_tolerance from INCAR_1.
void check_transition_files();
// What is wrong with an end state's OUTCAR (empty when nothing): read in a
// scratch directory by getenergy.py and getforce.py of the working directory,
// for natom atoms.
std::string end_state_fault(const std::string& outcar, int natom);
// EDIFF of an INCAR (the last setting), or 1e-4 when it sets none; a value that
// is not a number of at least 0 is a framed error naming the key and the file.
double incar_ediff(const std::string& path);

// --- Paths ----------------------------------------------------------------
// Lattice and fractional positions (species after species) of slot j in pass step.
// Within a pass the slots must come in increasing order: the first structure of
// a path renews its mapping and displacements, which the other structures reuse.
void structtranstate(int step, int j, std::vector<base::Vec3>& tau, base::Mat3& lat);
// Minimum-image fractional difference p1 - p2 (one whole-cell shift per
// component; a tie keeps the earlier of d + 1, d, d - 1).
base::Vec3 dmin(const base::Vec3& p1, const base::Vec3& p2);
// Renews the mapping rant (n atoms, 0-based partners) of one species of one path:
// a guided move towards the path's and the run's best mappings, or a random rebuild.
void urrannum(int n, std::vector<int>& rant, const int* best_all, const int* best_path, int step,
              bool guide_flag);

// --- NEB runs and collection ----------------------------------------------
// The folder of the NEB jobs, and the mark the search leaves in it when it
// makes it: the folder is emptied whole for every path, so only one that
// holds the mark (made by the search) is ever emptied.
inline constexpr const char* kNebFolder = "nebcal";
inline constexpr const char* kNebMark = ".veltris-nebcal";
// Refuses the start, naming nebcal, when what stands there is not the
// search's own folder (a link, a file, a folder of the user's); nothing
// there, or the search's, lets it go on: one it made holds the mark, or,
// made by a version from before the mark, nothing but what that version and
// its NEB job left there (the end states IS and FS first).
void check_neb_folder();
// The folder inside the NEB folder where each structure of a path is
// collected: its files are copied in there under a VASP run's names and the
// helper scripts read and convert them there, so that nothing of the user's
// in the run folder (an end state named IS, a POSCAR, an OUTCAR) is written
// over, removed or read as the path's.
inline constexpr const char* kCollectFolder = ".veltris-collect";
// The names the search uses inside the NEB folder that a user may keep in
// the run folder under the same names: the end states nebmake.pl reads, the
// job's files, and what the collection copies and converts.
std::vector<std::string> path_names();
// Makes nebcal/ with the end states `is` and `fs` (POSCAR texts, written
// there as IS and FS) and POTCAR, submit.sh and INCAR_1, runs nebmake.pl
// and submit.sh there (submit.sh under the MaxTime bound).
void nebrun(const std::string& is, const std::string& fs);
// Set by nebrun when submit.sh was ended at MaxTime: the path's inner images fail.
extern bool path_cut;
// Set by nebrun: how submit.sh ended (base::run_external's status).
extern int path_status;
// Set by nebrun, (structure k - 1, k = 1..num_neb), as the files of an
// image are declared and judged (relax::MemberFiles, relax::outputs_seen):
// the files of structure k that the path's job left missing in nebcal/
// (nebmake.pl's POSCAR; for an image also OUTCAR and CONTCAR), those it left
// empty, those there but unreadable ("nebcal/02/CONTCAR: Is a directory"),
// and those that hold no whole result, each with why ("nebcal/02/CONTCAR
// holds no whole structure: it ends inside a line, ...").
extern std::vector<std::vector<std::string>> path_missing;
extern std::vector<std::vector<std::string>> path_empty;
extern std::vector<std::vector<std::string>> path_unreadable;
extern std::vector<std::vector<std::string>> path_spoiled;
// How a NOTICE names path `path` (1-based within pass step): "pass 2, path 5
// of results/TS.dat", its running number there; every NOTICE of its images
// (a helper script that fails or is not the program's, an energy) names it so.
std::string path_name(int step, int path);
// Says in a NOTICE naming path `path` (1-based within pass step) what its job
// left missing or empty and how the job ended, or that it was ended at
// MaxTime: such a path fails. Nothing when the job left every file.
void note_path_outputs(int step, int path);
// Fetches structure k (1..num_neb) of the path in nebcal/ (collected in
// nebcal/<kCollectFolder>) and appends its block to results/pso_ini_<step>
// and results/pso_opt_<step>.
void sh_script_neb_vasp(int step, int k);
// The same collection for one slot j computed in the working directory.
void sh_script_ts_vasp(int step, int j);
// Reads results/pso_opt_<step> into the optimised population and force_scf2.
void read_vasp(int step);
// Directory name of structure number m (0-based) in nebcal/: at least two digits.
std::string neb_dir(int m);

// --- Scoring --------------------------------------------------------------
// Scores the paths of pass step - 1 into results/TS.dat and results/g_<step-1>.
void transtatescorefun(int step);

// --- The mode's own NEB step and image update (no caller in the search) -----
// One NEB step of slot i: lattice and new fractional positions of the image.
void neb(int i, int natom, base::Mat3& lat, std::vector<base::Vec3>& tau);
// Cartesian positions of fractional ones (lattice rows); car may alias frac.
void cry2car(const std::vector<base::Vec3>& frac, const base::Mat3& lat, std::vector<base::Vec3>& car,
             int natom);
// Scales natom 3-vectors to unit total length (zeros stay zeros); u may alias v.
void return_unit(const std::vector<base::Vec3>& v, int natom, std::vector<base::Vec3>& u);
// Refreshes slot (1..PopSize) from OUTCAR and CONTCAR_PSO in the working directory.
void updatets(int step, int slot);
// Fractional positions of Cartesian ones, in place, and a copy of one formula unit.
void car2cry(std::vector<base::Vec3>& tau, const base::Mat3& lat, std::vector<base::Vec3>& pos_old, int n);
// B = A^-1; false (B untouched) when |det A| <= 1e-12.
bool brinv(const base::Mat3& a, base::Mat3& b);
// ok := no two atoms of tau_ts (n atoms, species order) within 0.8 angstrom of
// each other over the periodic images of the cell m (vectors as columns);
// unchanged when n is 0.
void dist(const base::Mat3& m, int n, bool& ok);

}  // namespace transtatemodule

// The transition-state search: takes over the whole run.
void transtatemain();
