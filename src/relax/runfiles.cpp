/*
 * Judges the outputs an external run left and clears their names before and after it.
 * clear_before_run comes first, so that the judge does not take an earlier run's file for this
 * one's; run_outputs_usable then turns the fault found by outputs_fault into a notice for the
 * member last set by set_current_member.
 */
#include "relax/runfiles.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/energycheck.h"
#include "base/textio.h"
#include "relax/resultfiles.h"
#include "relax/unreadable.h"

namespace relax {

namespace {

std::string under(const std::string& dir, const char* name) {
  return dir.empty() ? std::string(name) : (std::filesystem::path(dir) / name).string();
}

}  // namespace

// An unreadable output returns at once, in list order; missing and empty ones are gathered over
// the whole list, so one text names them together. Missing outranks empty: with A missing and B
// empty, only A is named.
std::optional<std::string> outputs_fault(const std::vector<RunOutput>& read, const std::string& dir,
                                         const std::string& when, const CommandEnd& end) {
  std::vector<std::string> missing, empty;
  for (const auto& o : read) {
    const std::string path = under(dir, o.name);
    bool there = false;
    // Named as the member's judge names an output it cannot read.
    if (const auto why = why_unreadable(path, there)) return "cannot read " + path + ": " + *why;
    // Standing after the readability check, this lets an optional output be absent or empty, but
    // not unreadable.
    if (!o.needed) continue;
    struct stat st {};
    if (!there)
      missing.push_back(path);
    else if (::stat(path.c_str(), &st) == 0 && st.st_size == 0)
      // A code that ran writes something into each of its outputs.
      empty.push_back(path);
  }
  if (!missing.empty()) return missing_after_run(textio::spoken_list(missing), missing.size() > 1, when, end);
  if (!empty.empty())
    return empty_after_run(textio::spoken_list(empty), empty.size() > 1, when, "the run " + run_ending(end));
  return std::nullopt;
}

bool run_outputs_usable(const RunFiles& files, const CommandEnd& end) {
  const auto why = outputs_fault(files.read, "", "the " + std::string(files.run), end);
  if (!why) return true;
  base::note_failed_run(current_member_name(), *why);
  // Nothing reads what is left there; the next run must not meet it.
  const std::string after = current_member_name() + "'s " + files.run;
  // Regular files stay here, so the next run still needs clear_before_run.
  for (const auto& o : files.read) clear_leftover_at(o.name, after);
  for (const char* f : files.cleared) clear_leftover_at(f, after);
  for (const char* f : files.kept) clear_leftover_at(f, after);
  return false;
}

void clear_before_run(const RunFiles& files, const std::string& after) {
  clear_names(files.cleared, "", after);
  for (const char* f : files.kept) clear_leftover_at(f, after);
}

void clear_names(const std::vector<const char*>& names, const std::string& dir, const std::string& after) {
  for (const char* f : names) {
    const std::string path = under(dir, f);
    // Whatever is no file goes first, with its message; the remove below then takes a regular
    // file, and an absent name is no error.
    clear_leftover_at(path, after);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

}  // namespace relax
