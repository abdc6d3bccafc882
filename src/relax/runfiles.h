// The names one run of an external code uses in its directory, declared once
// per run (a member's property stage, a surface candidate's relaxation): the
// outputs read after it, each judged before anything reads it, and the names
// cleared before it. One judge and one clearing serve every declaration, in
// the words a member's relaxation is judged and cleared with.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "relax/relax.h"

namespace relax {

// One output of a run that something reads after it.
struct RunOutput {
  const char* name;
  // The run must leave it, holding something; one that is not `needed` is
  // read only when it is there, and judged only then.
  bool needed = true;
};

// The declaration of one run: what it is called in a NOTICE ("band-edge run":
// "... is missing after the band-edge run"), the outputs read after it, the
// names cleared before it (what it writes and what is read after it, so that
// nothing of an earlier run is judged or read as this one's), and the names
// it writes that it may also go on from (a wavefunction of the run before):
// a file there is kept, anything else is cleared.
struct RunFiles {
  const char* run;
  std::vector<RunOutput> read;
  std::vector<const char*> cleared;
  std::vector<const char*> kept = {};
};

// Why the outputs `read` under `dir` ("" for the working directory) are no
// result of a run (`when`, "the band-edge run") that ended as `end`: the first
// that is there but cannot be read as a file ("cannot read DOSCAR: Is a
// directory"), else the needed ones that are missing, with how the run ended,
// else the needed ones that are empty; nullopt when none of that holds. Every
// file is named as under `dir`.
std::optional<std::string> outputs_fault(const std::vector<RunOutput>& read, const std::string& dir,
                                         const std::string& when, const CommandEnd& end);

// Judges, right after the run `files` declares and before anything reads its
// outputs, those of the current member: a fault fails the member alone, with
// a NOTICE naming it, the file and why (false); what is then left under one
// of its names that is no file is taken away, saying so.
bool run_outputs_usable(const RunFiles& files, const CommandEnd& end);

// Clears `names` under `dir` ("" for the working directory) before a run
// writes them: a file goes silently; anything else (a directory, even one
// holding files, a FIFO) is taken away whole, or moved aside to
// "<name>.left<k>" where it may not be removed, and a line says so, as left
// by `after` ("an earlier run").
void clear_names(const std::vector<const char*>& names, const std::string& dir, const std::string& after);
// Clears the names of `files` before its run in the working directory: the
// cleared ones whatever they hold, the kept ones when they hold no file.
void clear_before_run(const RunFiles& files, const std::string& after);
// The same for one name: what is at `path` when it is no file.
void clear_leftover_at(const std::string& path, const std::string& after);

}  // namespace relax
