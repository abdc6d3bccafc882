#include "base/energycheck.h"

#include <cctype>
#include <iostream>
#include <utility>

#include "base/cellmeasure.h"
#include "base/noticenames.h"
#include "base/runlog.h"
#include "base/textio.h"

namespace base {

std::optional<StructureFault> structure_fault(const Mat3& lat, const std::vector<Vec3>& pos, int natom) {
  for (int r = 0; r < 3; ++r) {
    for (double x : lat[r])
      if (!std::isfinite(x)) return StructureFault{"cell", "a lattice component of " + textio::shortest(x)};
    const double len = std::hypot(lat[r][0], lat[r][1], lat[r][2]);  // no overflow to inf
    if (!(len < kMaxCellLength))
      return StructureFault{"cell", "lattice vector " + std::to_string(r + 1) + " of length " + textio::shortest(len)};
  }
  if (natom >= 1) {
    // A cell of no volume handed in long sheared rows (a, b, a + b) would
    // pass in plain doubles at 1e-2 A^3: the volume is judged exactly.
    const double v = cell_volume(lat) / natom;
    if (!(v >= kMinVolumePerAtom && v <= kMaxVolumePerAtom))
      return StructureFault{"cell", "a volume of " + textio::shortest(v) + " per atom"};
  }
  for (size_t k = 0; k < pos.size(); ++k)
    for (double x : pos[k])
      if (!(std::fabs(x) < kMaxFractionalCoordinate))
        return StructureFault{"position of atom " + std::to_string(k + 1), "fractional coordinate " + textio::shortest(x)};
  return std::nullopt;
}

namespace {

std::string g_outcome = "it counts as a failed run (610612509)";

// The cause each run named in a notice since take_failed_runs_said: the
// first one said for it, in order.
std::vector<std::pair<std::string, std::string>>& failed_runs() {
  static std::vector<std::pair<std::string, std::string>> runs;
  return runs;
}

void keep_cause(const std::string& who, const std::string& why) {
  // A run's notices follow one another (each member is judged whole before
  // the next), so the last one kept is the only one that can be this run's.
  auto& runs = failed_runs();
  if (!runs.empty() && runs.back().first == who) return;
  runs.emplace_back(who, why);
}

std::vector<std::pair<std::string, std::string>>& notice_file_names() {
  static std::vector<std::pair<std::string, std::string>> names;
  return names;
}

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/';
}

// `text` with every whole file name of notice_file_names() as the user knows
// it. A name is whole when no character of a file name touches it, a full
// stop after it aside when nothing of a name follows that (the end of a
// sentence).
std::string with_file_names(const std::string& text) {
  std::string t = text;
  for (const auto& [from, to] : notice_file_names()) {
    if (from.empty()) continue;
    for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at)) {
      const size_t end = at + from.size();
      const bool after_stop = end < t.size() && t[end] == '.' && (end + 1 == t.size() || !name_char(t[end + 1]));
      const bool whole = (at == 0 || !name_char(t[at - 1])) && (end == t.size() || !name_char(t[end]) || after_stop);
      if (!whole) {
        at = end;
        continue;
      }
      t.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return t;
}

}  // namespace

NoticeFileNames::NoticeFileNames(std::vector<std::pair<std::string, std::string>> names)
    : before_(std::move(notice_file_names())) {
  notice_file_names() = std::move(names);
}

NoticeFileNames::~NoticeFileNames() { notice_file_names() = std::move(before_); }

const std::string& failed_run_outcome() { return g_outcome; }

FailedRunOutcome::FailedRunOutcome(std::string said) : before_(std::move(g_outcome)) { g_outcome = std::move(said); }
FailedRunOutcome::~FailedRunOutcome() { g_outcome = std::move(before_); }

void note_unphysical_energy(const std::string& who, const std::string& what_read) {
  const std::string what = with_file_names(what_read);
  const std::string text = " NOTICE: " + who + ": " + what + " is not physical; " + g_outcome + "\n";
  keep_cause(who, what + " is not physical");
  std::cout << text;
  std::cout.flush();
  runlog::write(text);
}

void note_failed_run(const std::string& who, const std::string& why_read) {
  const std::string why = with_file_names(why_read);
  const std::string text = " NOTICE: " + who + ": " + why + "; " + g_outcome + "\n";
  keep_cause(who, why);
  std::cout << text;
  std::cout.flush();
  runlog::write(text);
}

bool failed_run_noted(const std::string& who) {
  for (const auto& r : failed_runs())
    if (r.first == who) return true;
  return false;
}

int failed_runs_saying(const std::string& text) {
  int n = 0;
  for (const auto& r : failed_runs()) n += r.second.find(text) != std::string::npos;
  return n;
}

std::string take_failed_runs_said(int failed) {
  auto runs = std::move(failed_runs());
  failed_runs().clear();
  const int unsaid = failed - static_cast<int>(runs.size());
  const std::string without =
      unsaid <= 0 ? ""
                  : std::to_string(unsaid) + (unsaid == 1 ? " run" : " runs") + " failed without a NOTICE";
  if (runs.empty()) return without;
  const std::string more = without.empty() ? "" : "; " + without;
  bool one_cause = true;
  for (const auto& r : runs) one_cause = one_cause && r.second == runs.front().second;
  if (runs.size() == 1) return "the NOTICE above says of " + runs.front().first + ": " + runs.front().second + more;
  if (one_cause)
    return "each of the " + std::to_string(runs.size()) + " NOTICEs above says: " + runs.front().second + more;
  return "the NOTICEs above say each run's own; the last, of " + runs.back().first + ": " + runs.back().second + more;
}

void relay_script_errors(const std::vector<std::string>& lines, const std::string& who) {
  static const std::string marker = " is not physical";
  static const std::string failed = "; printing 610612509";
  for (const auto& l : lines) {
    const auto at = l.find(marker);
    const auto failed_at = l.rfind(failed);
    // A line the notice says again is not passed on as well: said twice, one
    // failure would read as two.
    if (at == std::string::npos && failed_at == std::string::npos) {
      std::cerr << l << '\n';
      continue;
    }
    // "<script>: <what>" becomes "<what> (<script>)"
    std::string what = l.substr(0, at != std::string::npos ? at : failed_at);
    const auto colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2) + " (" + what.substr(0, colon) + ")";
    if (at != std::string::npos)
      note_unphysical_energy(who, what);
    else
      note_failed_run(who, what);
  }
  std::cerr.flush();
}

}  // namespace base
