// The run-wide state of the surface search and its stop controls: the input
// record, the substrates, the generation list, the generation counter and the
// working directory, shared by every step of the search (the population log is
// appended to block by block, see popu_log.h); the kill-file test, the generation-limit test and the one
// orderly end of a surface run.
//
// The state lives for the whole process. `reset` brings it back to its start
// values (a new process, or a test that runs the search more than once).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "surface/driver/type_popu.h"
#include "surface/slab/type_input.h"
#include "surface/substrate/type_subs.h"

namespace opt_share {

extern type_input::input inp;
extern type_subs::subs_type sub;   // the working substrate, copied into every slab record
extern type_subs::subs_type sub1;  // first substrate of an interface
extern type_subs::subs_type sub2;  // second substrate of an interface
extern std::unique_ptr<type_popu::popu_type> head;
extern type_popu::popu_type* tail;
extern type_popu::popu_type* current;  // the record the update step starts from
extern int iteration;                  // number of the last generation whose directories were made
extern std::string workdir;            // absolute, no trailing slash
extern bool closed;                    // the run's closing lines are printed: what ends it now ends the process

void reset();

// "<workdir>/results", "<workdir>/results/VELTRIS.log".
std::string results_dir();
std::string log_path();

// Ends the run when the file ".kill" is in the working directory: the message
// "Optimization killed by signal .kill", the file removed, the orderly end with
// status 0. A pending stop signal stops the program first (base/signals.h).
// Returns normally otherwise.
void check_kill();
// True when the counter has reached MAX_ITERATION.
bool check_stop();

}  // namespace opt_share

// The orderly end of a surface run: releases the state (every block of the
// population log written so far stays in it), prints "Destroy list, deallocate memories.",
// "DONE." and the end time, and ends the process with `status`: 0 for the normal
// end, a split step and a kill file, 1 after an error. Never returns.
[[noreturn]] void cleanup_stop(int status);
