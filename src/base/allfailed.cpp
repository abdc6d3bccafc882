#include "base/allfailed.h"


#include "base/fatal.h"
#include "base/runlog.h"

namespace base {

AllFailedRule::Verdict AllFailedRule::judge(bool all_failed) {
  const bool first = !seen_;
  seen_ = true;
  in_a_row_ = all_failed ? in_a_row_ + 1 : 0;
  if (!all_failed) return Verdict::go_on;
  return first || in_a_row_ >= 2 ? Verdict::stop : Verdict::notice;
}

std::string AllFailedRule::failed_span(const std::string& one, const std::string& many, int n) const {
  if (!second_in_a_row()) return one + " " + std::to_string(n);
  return many + " " + std::to_string(n - 1) + " and " + std::to_string(n);
}

std::string all_failed_text(const AllFailed& f) {
  std::string t = "Code: " + f.code;
  t += "\n Command: " + f.command;
  t += "\n Look at: " + f.look_at;
  if (!f.missing.empty()) t += "\n Missing: " + f.missing;
  t += "\n To go on: " + f.resume;
  return t;
}

std::string all_failed_notice(const AllFailed& f, std::string_view then) {
  return " NOTICE: every member of " + f.what + " failed (" + f.code + "; look at " + f.look_at + "); " +
         std::string(then);
}

void stop_all_failed(const AllFailed& f) {
  fatal_framed(frame_centred("ERROR: every member of " + f.what + " failed"), all_failed_text(f));
}

void meet_all_failed(AllFailedRule::Verdict v, const AllFailed& f) {
  if (v == AllFailedRule::Verdict::stop) stop_all_failed(f);
  if (v != AllFailedRule::Verdict::notice) return;
  runlog::notice(all_failed_notice(f));
}

}  // namespace base
