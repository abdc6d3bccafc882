// Every name a member's run uses in its run directory, declared once per code
// and road: the inputs the program writes there, the outputs of the code that
// are read, the names the program writes itself from those outputs, and the
// code's working files that nothing reads. Clearing before a run, judging
// after it, the NOTICE's file name, the names handed to the helper scripts
// and the tests' spoiled-output rows all come from here, never from a second
// list kept by hand.
//
// A stage or mode that runs a code in a directory of its own (the band-edge
// and TCO runs, the surface candidates, the NEB images) declares its names in
// the same form, a MemberFiles of its own, and uses the same clearing and the
// same judge (clear_member_names, written_name_left_spoiled).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace relax {

// Where a member's files are met: its own run in the working directory, a
// job directory of the parallel road (caldir<k>), or split mode's collect,
// which copies each member's files in under the code's working names.
enum class MemberRoad { serial, parallel, split };

struct MemberFiles {
  // The program writes these before the Command (the member's structure, the
  // stage inputs, the copies it goes back to) and reads some of them again
  // after it. A run that leaves something that is no file at one of them
  // fails that member alone; what it left is cleared and the program's own
  // file put back.
  std::vector<const char*> inputs;
  // What the code's run leaves that the program reads, judged after every
  // stage before anything reads it: the energy file first where there are two.
  std::vector<const char*> outputs;
  // Of `outputs`, which a stage before the last must leave for the next one
  // to go on from (a mask over `outputs`).
  unsigned carried = 0;
  // What the program (or a helper script it runs) writes from the outputs
  // after the Command: their conversions. Judged as `inputs`.
  std::vector<const char*> converted;
  // What the code leaves that nothing reads (its restart and scratch files):
  // cleared, never judged.
  std::vector<const char*> working;
  // The file in which the code prints its own error line, and how such a
  // line starts ("ERROR"): a member that fails quotes it. Null for none.
  const char* error_log = nullptr;
  const char* error_mark = nullptr;
};

// The declaration of ICode `icode` on `road`; null for a code that does not
// take that road (or no code).
const MemberFiles* member_files(int icode, MemberRoad road = MemberRoad::serial);

// Every name of a declaration: inputs, outputs, converted, working.
std::vector<std::string> all_names(const MemberFiles& f);
// The names the program writes there: inputs and converted.
std::vector<std::string> written_names(const MemberFiles& f);

// Whether something that is no regular file (nor a link) stands at `path`.
bool no_file_at(const std::string& path);

// Takes away what stands at `path` when it is no file (a directory, even one
// holding files, a FIFO, ...): removed whole, or, where something in it may
// not be removed, moved aside to the first free "<path>.left<k>". A line
// says so, as left by `after`. Nothing else is ever removed.
void clear_leftover(const std::string& path, const std::string& after);
// The same for every name of `f`, each under `dir` ("" for the working directory).
void clear_member_names(const MemberFiles& f, const std::string& after, const std::string& dir = "");

// The first name the program writes of `f` (under `dir`) at which a run left
// something that is no file, with what is there ("it is a directory"); the
// judge then fails the member "cannot write <name>, which its run left
// behind: <kind>".
std::optional<std::pair<std::string, std::string>> written_name_left_spoiled(const MemberFiles& f,
                                                                            const std::string& dir = "");

// After a member's record is written: a failed one that no NOTICE named yet
// is named now, with the outputs of `f` (every failed member gets one).
void say_unsaid_failure(const MemberFiles& f);

// The code's own error line in its error log (the first line that starts
// with its mark, trimmed), when the log is a regular file that holds one.
std::optional<std::string> code_error_line(const MemberFiles& f, const std::string& dir = "");

}  // namespace relax
