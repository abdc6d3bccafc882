// What a run does with a generation (pass, step) in which no member relaxed.
// One such generation after others that relaxed may be bad luck, as a small
// population can draw nothing but broken structures: the run says so in a
// NOTICE and goes on. The first generation a start or a pick-up collects, or a
// second such generation in a row, shows that the runs themselves do not work:
// going on would only repeat the failure, so the run stops (framed message on
// standard output and in the run log, exit status 1). Every mode fills in what
// its user needs to see; the rule itself is AllFailedRule, one per invocation.
// The transition-state search alone keeps a rule of its own: a path scored
// there is an answer already found, so once one pass has scored a path, later
// passes that fail whole are passed over however many follow.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct AllFailed {
  std::string what;     // "generation 3", "pass 2", "step 4" (or "generations 2 and 3")
  std::string code;     // the external code, e.g. "ICode = 9 (LAMMPS)"
  std::string command;  // what ran each member (a command line in quotes, or a description)
  std::string look_at;  // a member directory or file to look at
  std::string missing;  // what the read-back needed and did not find (may be empty)
  std::string resume;   // how to go on once the cause is mended
  // The job scripts the members' runs went through (paths from the working
  // directory): one that no shell can run as written is named as the likely
  // cause when the run stops.
  std::vector<std::string> scripts;
  // A cause the mode saw itself (e.g. runs ended at the time limit, and the
  // key to raise), named as the likely cause beside the job scripts' own.
  std::string cause;
  // What the failed runs' own NOTICEs said (AllFailedRule::said): a run
  // that names its cause leaves the stop naming it too.
  std::string said;
};

// The scripts a shell runs for a command line: the word after a shell (sh,
// bash, ..., source, .) and a command word given as a path (./run.sh), each
// only when it is a regular file. Other words (input files, programs found on
// PATH, scripts of other interpreters) are not scripts of a shell.
std::vector<std::string> scripts_in_command(std::string_view command);

// What in these scripts fails every run of them: a byte-order mark at the
// start (a shell takes it for part of the first word, and the kernel no longer
// sees a "#!" line) or CRLF line ends (each line's last word, and the "#!"
// interpreter, end in a CR). Empty when no script has either.
std::string job_script_cause(const std::vector<std::string>& scripts);

// The rule, fed once per generation that this invocation collects, in order.
// It holds whether a generation was seen yet and whether the last one failed
// whole; a new start or pick-up begins with a new rule.
class AllFailedRule {
 public:
  enum class Verdict { go_on, notice, stop };
  // Also takes what the failed runs' notices said since the last judgement
  // (base::take_failed_runs_said), so that each judgement holds its own.
  // `failed`: how many runs failed, so that those no notice named are counted.
  Verdict judge(bool all_failed, int failed = 0);
  // What the failed runs of the generation just judged said.
  const std::string& said() const { return said_; }
  // The generation just judged is the second in a row that failed whole.
  bool second_in_a_row() const { return in_a_row_ >= 2; }
  // A run that goes on from an earlier one's generation (a pick-up) starts
  // where that run stood after the generation before it: seen, and one whole
  // failure in a row when that generation failed whole.
  void carry_over(bool all_failed) {
    seen_ = true;
    in_a_row_ = all_failed ? 1 : 0;
  }
  // What failed, for the messages: "pass 3", or "passes 2 and 3" after the
  // second in a row (one = "pass", many = "passes", n = the generation just judged).
  std::string failed_span(const std::string& one, const std::string& many, int n) const;

 private:
  bool seen_ = false;
  int in_a_row_ = 0;
  std::string said_;
};

// The lines that follow the frame (each but the first opens with a blank).
std::string all_failed_text(const AllFailed& f);

// The one-line NOTICE of a generation that failed whole and is passed over,
// with what the failed runs' NOTICEs said (`said`) when they said anything;
// `then` says what the run does next.
std::string all_failed_notice(const AllFailed& f,
                              std::string_view then = "the search goes on, and a second such one in a row stops it");

// Ends the run with that text and exit status 1.
[[noreturn]] void stop_all_failed(const AllFailed& f);

// Carries out a verdict: stop_all_failed, or the NOTICE on standard output and
// in the run log, or nothing.
void meet_all_failed(AllFailedRule::Verdict v, const AllFailed& f);

}  // namespace base
