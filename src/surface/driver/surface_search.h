// The surface-reconstruction search: the run from the start-up to its end
// (input, substrate, new run or resume, the generation loop), the random
// members of a generation, the directory tree under results/, the evaluation
// of a generation (relaxation, connectivity repair, fitness, ranking) and the
// update that makes the next generation. All of them work on the run-wide
// state of `opt_share`.
//
// Numbering: generation n is the directory results/Generation_<n>, the log
// blocks <Generation-n-...> and the node whose `generation` is n, in every run
// mode; a split start resumes the generation whose relaxations are missing.
// Individuals are 0-based in memory and 1-based in names and messages.
#pragma once
#include <string>
#include <vector>

#include "surface/driver/type_popu.h"

namespace type_popu {

// Attempts for one member before the random generation gives up.
inline constexpr long kGenerationTries = 1000000;
// Attempts of the inner-swarm generator (about 0.1 s each) for one member.
inline constexpr long kSwarmGenerationTries = 200;

// Stops with a framed error when VARY_STOICHIOMETRY is asked of a generator
// that places a fixed composition (RAND_SCHEME 1 plane groups, 2 inner swarm).
void check_generator_composition(const type_input::input& inp);

// New slabs for every member without a structure that is neither relaxed nor
// marked 'P': RAND_SCHEME 1 plane groups (region-random after a failure), 2
// inner swarm, 3 coordination (INTERFACE_THICKNESS + 0.5 after a failure),
// any other the region-random generator; retried until no atoms clash; then
// velocities, the twin copy and "<i>.cif" in the working directory.
void random_popu(popu_type& node, const type_subs::subs_type& sub1, const type_subs::subs_type& sub2,
                 type_subs::subs_type& sub, type_input::input& inp);

}  // namespace type_popu

namespace surface_search {

// The run lock of results/ that every mode takes, handed in by the
// application: `take` takes it (creating results/ when `create` is set; a
// missing results/ otherwise stays unlocked) and stops the run with a framed
// error when another run holds it; `moved` follows results/ after it was
// renamed to the given directory, taking the lock of the new results/.
struct RunLock {
  void (*take)(bool create) = nullptr;
  void (*moved)(const std::string& moved_to) = nullptr;
};

// The whole surface run; `args` are the command-line arguments after the
// program name (the first names the surface input file). Ends the process
// through cleanup_stop on every road. The lock is taken once the input is
// read, before anything under results/ is moved or written.
[[noreturn]] void run(const std::vector<std::string>& args, const RunLock& lock);

// New run: an earlier results/ (anything in it besides the run lock) moves to
// the first results<k> that does not exist, and the lock follows to the fresh
// results/; a new log with its version line.
void new_opt();
// Resume: the list rebuilt from the log, which stays open for appending.
void continue_lastrun();
// Directories of the tail's generation (each with its ".start." marker),
// made once: only for a generation that is not in the log yet.
void initialize();
// Relaxation, read-back, connectivity repair, fitness, ranking and the two
// log blocks of the tail's generation.
void evaluate();
// Ranks the tail: the worst RAND_NUM members and every failed member get 'R'
// and lose their structure, the others 'P'. Returns RAND_NUM.
int rank_generation(type_popu::popu_type& node, const type_input::input& inp);
// Appends the next generation with the swarm moves of the 'P' members.
void update();

// The files the search writes for the user at fixed names in the working
// directory: "<i>.cif" for i = 1 .. POP_SIZE (the members last made at
// random) and, with RAND_SCHEME 2, "global_best.cif" (the inner swarm's last
// box), each with the title of the CIF the search writes there.
struct OutputName {
  std::string name;
  std::string title;
};
std::vector<OutputName> run_folder_outputs(const type_input::input& inp);
// Refuses the start, framed and naming it, before anything is written, when
// something stands at one of those names that the search did not write: a
// directory, a link (never written through), a FIFO, or a file that is no
// CIF of that title (xtools::written_cif). A file the search wrote (an
// earlier run's) is replaced as the run goes. The same holds, with
// SUBSTRATE = AUTO when no substrate file stands at that name, for the files
// the builder writes: the substrate file itself (nothing may stand there) and
// those of surfgen::output_names(), recognised by surfgen::is_own_output.
void check_run_folder_outputs(const type_input::input& inp);

// Directory of generation n and of its member i (0-based).
std::string generation_dir(int n);
std::string member_dir(int n, size_t i);

}  // namespace surface_search
