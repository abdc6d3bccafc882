// The one stage loop of a member's run.
#include "relax/stageloop.h"

#include <filesystem>
#include <optional>

#include "base/energycheck.h"
#include "base/runlog.h"
#include "input/inputmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"

namespace relax {

namespace {

// What a stage writes, cleared before it runs so that the stage is judged by
// its own outputs alone: the outputs read and what is made of them, and the
// working files unless a later stage goes on from them. What a run left at
// one of those names that is no file is taken away, saying so.
void clear_stage(const MemberFiles& f, const MemberStages& s, const std::string& after) {
  MemberFiles stage = f;
  if (s.working_goes_on) stage.working.clear();
  clear_run_names(stage, after);
}

// One stage, as run_stage; where `after_cut` is given, a cut stage that the
// next goes on from is said there for the rest of the member's stages.
bool one_stage(const MemberFiles& f, const MemberStages& s, int k, int n, int member,
               std::optional<base::FailedRunOutcome>* after_cut) {
  const auto& p = inputmodule::t_input_paras;
  const bool last = k == n;
  // The input is built first, from the member's start or what the stage
  // before left; then what this stage writes is cleared.
  if (s.input && !s.input(k, member, stage_templates(s, k))) return false;
  const std::string after = k == 1 ? "an earlier run" : current_member_name() + "'s stage " + std::to_string(k - 1);
  clear_stage(f, s, after);
  const CommandEnd end = run_code_command(s.timed ? std::optional<int>(p.max_time) : std::nullopt, &f);
  if (end.cut && s.killed) runlog::line(std::string("      ") + s.killed);
  const bool ends = end.cut && !s.cut_goes_on;
  if (after_cut && end.cut && !ends && !last && !*after_cut)
    after_cut->emplace("stage " + std::to_string(k) + " was cut at MaxTime = " + std::to_string(p.max_time) +
                       " s and stage " + std::to_string(k + 1) + " went on from what it left; " +
                       base::failed_run_outcome());
  if (!ends) pause_seconds(s.pause);
  const std::string when = f.run ? std::string("the ") + f.run : "stage " + std::to_string(k);
  if (!stage_outputs_usable(f, s, when, end, last)) {
    if (s.failed) s.failed(k);
    return false;
  }
  if (s.carry && !s.carry(k, member, last, end.cut)) return false;
  return !ends;
}

}  // namespace

bool run_stage(const MemberFiles& f, const MemberStages& s, int k, int n, int member) {
  return one_stage(f, s, k, n, member, nullptr);
}

void run_member_stages(int icode, int member) {
  const auto& p = inputmodule::t_input_paras;
  const MemberFiles* f = member_files(icode);
  const MemberStages* s = member_stages(icode);
  if (!f || !s) return;
  start_member_run();
  // Nothing an earlier member's run left is judged or read as this one's.
  clear_run_names(*f, "an earlier run");
  const int n = stage_count(*s, p.number_of_local_optim, p.debug);
  bool whole = !s->begin || s->begin(member);
  // A stage cut at MaxTime that the next goes on from (Gaussian's) is said in
  // every NOTICE of the member's failure after it: the cut may be its cause.
  std::optional<base::FailedRunOutcome> after_cut;
  for (int k = 1; whole && k <= n; ++k) whole = one_stage(*f, *s, k, n, member, &after_cut);
  if (s->working_goes_on) {
    std::error_code ec;
    for (const char* name : f->working) std::filesystem::remove(name, ec);
  }
  if (s->end) s->end(member, whole);
}

}  // namespace relax
