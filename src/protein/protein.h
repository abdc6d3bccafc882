// Protein structure prediction: from one amino-acid sequence to ranked backbone
// models. The mode finds templates by a profile search, ranks them by profile and
// secondary-structure agreement, predicts start dihedrals and coil stretches from
// the best template, then searches the backbone dihedrals of a population of
// models in two stages (template distance first, statistical potential second).
// Every model is built from its dihedrals, written as PBD.pdb, evaluated by the
// user's tools (side chains, minimisation, score) and read back.
//
// Owned data: the protein run state `promod::state()` (sequence, trial and
// evaluated models, personal and population bests), the stage shape (models and
// steps, shrinkable by tests) and the stage-two fragment tables. All tables are
// sized from the sequence and the templates; nothing has a fixed capacity.
//
// Indexing: containers are 0-based. Residue numbers, model numbers and steps are
// the 1-based numbers users see in files. Backbone list entry d (1-based, as in
// the files) is container entry d-1: entry 2j-2 is phi of residue j, entry 2j-1
// psi of residue j.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace promod {

inline constexpr double kFailedFitness = 610612509.0;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kNoAngle = 7.0;  // marks a residue without chi1 / an unpredicted angle
inline constexpr int kMaxQuery = 200;    // the preparation phases handle at most 200 residues
inline constexpr int kRanks = 25;        // fragment ranks per query position
inline constexpr int kWindow = 9;        // fragment length
inline constexpr int kEvalRounds = 20;   // evaluation attempts of one model before it counts as failed

// Every name the mode writes, appends to or removes in the run folder: its
// working files, what the steps of the user's tools leave there
// (blastpgp's, runpsipred's and their copies), the minimisation's outputs,
// the backups GROMACS keeps of those ("#<output>.<n>#") and the folder of
// the current models.
const std::vector<std::string>& run_folder_names();

// Population size and stage lengths; tests shrink them.
struct StageShape {
  int models = 50;
  int steps1 = 100;
  int steps2 = 1000;
  bool seed_from_clock = true;  // each stage reseeds; tests seed once themselves
};
StageShape& shape();

// Angles of one model: the backbone list (2n-2) and one chi1 per residue (n).
struct Dihedrals {
  std::vector<double> bb;
  std::vector<double> chi;
};

struct TrialModel {  // what the builder builds the next model from
  Dihedrals vp;      // backbone velocities of the swarm move (bb only)
  Dihedrals dihedral;
};

struct EvaluatedModel {  // what the last evaluation measured
  double energy = 0.0;
  Dihedrals dihedral;
};

struct ProteinState {
  std::string aa_sequence;
  int num_aa = 0;
  std::vector<int> sequence_num;  // residue codes 1..20
  std::vector<TrialModel> gstruc;
  std::vector<EvaluatedModel> pstruc;
  std::vector<Dihedrals> pbest_dihedral;
  std::vector<double> pro_pbest_energy;
  Dihedrals pro_best_dihedral;  // population best
  int popsize = 0;
  // Models 1..models, sized to the chain.
  void resize(int models);
};
ProteinState& state();

// Stage-two fragment tables: for query start position p and rank r, the template's
// whole phi and psi lists (radians) and the template residue where the fragment
// starts. Empty lists mean no fragment.
struct FragTables {
  int npos = 0;
  std::vector<std::vector<double>> phi, psi;  // index (p-1)*kRanks + (r-1)
  std::vector<int> st;
  void resize(int positions);
  std::vector<double>& top_phi(int p, int r) { return phi[(p - 1) * kRanks + (r - 1)]; }
  std::vector<double>& top_psi(int p, int r) { return psi[(p - 1) * kRanks + (r - 1)]; }
  int& top_st(int r, int p) { return st[(p - 1) * kRanks + (r - 1)]; }
};

// ---- residues and sequence ----
int residue_code(char letter);  // 1..20, 0 when unknown
// Residue name and the names of the four backbone atoms; false for unknown codes.
bool ele_sig(int code, std::string& string1, std::string& string2, std::string& string3, std::string& string4);
// The query: first item of `file`; unknown letters and chains over kMaxQuery
// residues stop with a framed error naming protein.seq.
std::string read_query(const std::string& file);
void read_sequence();
void init_dihedral(int i);

// ---- geometry ----
struct ZmatRow {
  int ref[3] = {0, 0, 0};  // reference atoms 1..3 (1-based, 0 = origin)
  double constraint[3] = {0, 0, 0};
  int optflag[3] = {0, 0, 0};
};
struct Atom3 {
  double x = 0, y = 0, z = 0;
};
void zmatrix2cartesian_protein(std::vector<ZmatRow>& zmat, std::vector<Atom3>& tau_car);
void protein_l(int step, int k);
// Writes PBD.pdb from four backbone atoms (N, CA, C, O) per residue.
void write_gromacs(const std::vector<Atom3>& backbone);

// ---- start-up ----
// Every external program and script the run calls, and every part of the
// template database (the search database AAA, AAA.sec, AAA.phi, AAA.psi, MTX/,
// PDB/), each found before the first program runs: a missing one is a framed
// error listing all that are missing and what each is for.
void check_programs();

// ---- preparation steps ----
// One step of the preparation pipeline: the command line as run, the program
// that a failure names, and the files it must leave (each not empty). A step
// whose output is what the command prints names the file that keeps it: the
// program writes it through the checked writer, never the shell.
struct PipelineStep {
  std::string command;
  std::string program;
  std::vector<std::string> outputs;
  std::string printed_to = {};
};
// Removes the step's outputs (so that nothing an earlier run left counts),
// runs the command and checks it: a non-zero exit status, or an output of
// `check_now` (all outputs when empty) missing or empty, stops the run with a
// framed error naming the program, its status and the outputs it should have
// left.
void run_step(const PipelineStep& step, const std::vector<std::string>& check_now = {});
// A copy from one file of the pipeline to another by the checked copy, checked
// as run_step checks a step ("cp" failing when the source is missing).
void copy_step(const std::string& from, const std::string& to);
// What a command prints, kept in `file` through the checked writer (the
// command runs under the run bound when `bounded`).
void keep_printed(const std::string& command, const std::string& file, bool bounded = false);
// The output check of run_step for outputs looked at later (the step ended
// with status 0, or run_step would have stopped the run).
void check_step_outputs(const PipelineStep& step, const std::vector<std::string>& files);

// ---- evaluation ----
void loc(int step, int i);
void pro_create_pbest(int step);
// Both readers return false when model i could not be evaluated within
// kEvalRounds attempts (it then holds kFailedFitness).
bool readgrotem(int i, int step);
bool read_gro(int i, int step);
void distance();

// One atom line of a .gro file, read by its fixed columns.
struct GroAtom {
  int resnr = 0;
  std::string resname, name;
  double x = 0, y = 0, z = 0;  // angstrom
};
std::vector<GroAtom> read_gro_atoms(const std::string& file);
// Backbone list and chi1 (kNoAngle where the residue has none or lacks atoms).
Dihedrals measure_dihedrals(const std::vector<GroAtom>& atoms, int n);

// ---- moves ----
double draw();  // uniform in (0, 1)
// Residue drawn from the coil stretches of `frament`; nothing when it lists none.
std::optional<int> region(double x);
std::optional<int> region_residue();  // draws again on a boundary
int dihedral_pick(int m);             // backbone entry (1-based) for residue m
void pro_gpso(int step, int k, int& status);
double weight(int step);
void ran(int step, int k, int& status);
void fra(int step, int m, int& status, FragTables& t);

// ---- templates ----
struct AlignBlock {
  std::string token;  // ">" + id
  int count = 0;      // template residue count
  int qs = 0, qe = 0, ss = 0, se = 0;
  std::string query_seq, tem_seq;
};
// Alignment blocks of a search report (old "Query:" or new "Query" lines).
std::vector<AlignBlock> parse_blast_report(const std::string& report);
void write_blocks(const std::string& file, const std::vector<AlignBlock>& blocks);
std::vector<AlignBlock> read_blocks(const std::string& file);
std::string block_text(const AlignBlock& b);
void tranbegin();
// A record of AAA.sec / AAA.phi / AAA.psi: the header naming id, then its data lines.
struct DbRecord {
  int n = 0;
  std::vector<std::string> lines;
};
std::optional<DbRecord> db_record(const std::string& file, const std::string& id);
int prefij();
void sortscore();
// Position scores sco[(i-1)*M + (j-1)] of query residue i against template residue j.
std::vector<double> pretota(const std::string& token, int m, int query_length);
struct TopLists {
  std::vector<double> top;            // (p-1)*kRanks + (r-1)
  std::vector<int> top_st;
  std::vector<std::string> top_seq;   // template id, "T" when empty
  explicit TopLists(int positions = 0);
};
void tota(const std::vector<int>& query_begin, const std::vector<int>& tem_begin, const std::string& token, int m,
          TopLists& lists);
void fij(FragTables& t);
void predih();
void dehi(int n);
void genfrag();

// ---- driver ----
void temmain();
void prenext(int n);
void nextmain();
[[noreturn]] void promain();

}  // namespace promod

// The main program's hand-over to the protein run.
void promain();
