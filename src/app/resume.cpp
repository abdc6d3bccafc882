#include "app/resume.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/allfailed.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/localbest.h"
#include "population/structmodule.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/sabcstate.h"
#include "split/split.h"
#include "vsc/vscmodule.h"

namespace fs = std::filesystem;

namespace resume {
namespace {

int g_successes = 0;
bool g_collected = false;
// Members cut at the time limit up to the last generation judged.
long g_cut_before = 0;
// Judges the generations this invocation collects (a start, a pick-up, or the
// one generation a split-mode start collects).
base::AllFailedRule g_rule;

// Whole blocks of one result file; -1 when the file is missing, PopSize when
// the blocks of this code are not known here (nothing to check).
int blocks_in(const std::string& path, bool optimised) {
  const auto& p = inputmodule::t_input_paras;
  std::error_code ec;
  if (!fs::exists(path, ec)) return -1;
  const auto n = relax::whole_blocks(path, optimised, p.icode);
  return n ? *n : p.pop_size;
}

bool complete(int g) {
  const int pop = inputmodule::t_input_paras.pop_size;
  return blocks_in(relax::pso_ini_file(g), false) >= pop && blocks_in(relax::pso_opt_file(g), true) >= pop;
}

// The running number of an archive record line, or 0 when the line opens none.
int record_number(const std::string& line) {
  const std::string head = std::string(12, ' ') + "nstruct=";
  if (line.rfind(head, 0) != 0) return 0;
  long long n = 0;
  if (!textio::parse_int(textio::trim(line.substr(head.size())), n)) return 0;
  return static_cast<int>(n);
}

// What the archive held when the pick-up began.
int g_picked = 0;          // the generation the pick-up collects first (0: no pick-up)
int g_kept = 0;             // the picked generation, when its records stand whole in results/struct.dat
int g_before_relaxed = -1;   // members of the generation before it that relaxed; -1: not known
int g_reads_checked = 0;     // the generation whose lists and bee-colony state were read through

// Reads results/struct.dat before a pick-up of generation `step`. The records
// of the picked generation stay as the run that collected it wrote them when
// they are all there (the resumed run appends after them); records of later
// generations leave the file, which is first moved aside whole, so that every
// member of every generation is recorded once. Also notes how many members of
// the generation before the picked one relaxed, as their records say.
void cut_archive(int step) {
  const auto& p = inputmodule::t_input_paras;
  const std::string path = "results/struct.dat";
  const auto lines = relax::read_lines(path);
  if (!lines) return;
  const long long pop = p.pop_size;
  const long long first = pop * (step - 1) + 1, last = pop * step;
  // How often each record of the generation before and of the picked one
  // stands with an energy line, and the energies of the one before.
  std::map<long long, int> whole;
  std::map<long long, double> energy;
  long long n = 0;
  for (const auto& l : *lines) {
    if (const int r = record_number(l)) n = r;
    if (n < first - pop || n > last || l.rfind(" Energy=", 0) != 0) continue;
    ++whole[n];
    double e = failure_value;
    if (!textio::parse_real(textio::trim(l.substr(8)), e) || !std::isfinite(e)) e = failure_value;
    energy[n] = e;
  }
  bool kept = true;
  for (long long k = first; k <= last; ++k) kept = kept && whole.count(k) && whole[k] == 1;
  g_kept = kept ? step : 0;
  if (step > 1) {
    int relaxed = 0;
    for (long long k = first - pop; k < first && relaxed >= 0; ++k) {
      if (!energy.count(k)) relaxed = -1;
      else if (energy[k] < failure_value) ++relaxed;
    }
    g_before_relaxed = relaxed;
  }

  const long long last_kept = kept ? last : first - 1;
  std::string text;
  bool keep = true, dropped = false;
  for (const auto& l : *lines) {
    if (const int r = record_number(l)) keep = r <= last_kept;
    if (keep) text += l + "\n";
    else dropped = true;
  }
  if (!dropped) return;
  base::move_aside(path);
  base::write_file_checked(path, text);
}

// The local-best lists as they stood after generation g.
std::string lists_file(int g) { return "results/Local_Structure_List_" + std::to_string(g) + ".dat"; }

// Where the picked generation's pass reads the local-best lists from: the
// lists as they stood after the generation before it, so that no structure of
// a generation after the picked one is kept. None before generation 1.
void choose_lists_source(int step) {
  set_localbest_source("");
  if (step <= 1) return;
  const std::string kept = lists_file(step - 1);
  if (base::input_exists(kept)) {
    set_localbest_source(kept);
    return;
  }
  // The run that wrote this results/ kept no lists per generation: the lists
  // it left may hold later generations, so they start again from the picked one.
  if (base::input_exists(kLocalBestFile))
    runlog::note(" NOTE: " + kept + " (the local-best lists after generation " + std::to_string(step - 1) +
                 ") is missing: the lists start again from generation " + std::to_string(step) + "; " +
                 kLocalBestFile + ", which may hold later generations, is not read\n");
}

// The species counts and energies per atom of the members of generations 1 to
// step - 1, in their order, as results/struct.dat records them: the hull's
// list of a variable-composition pick-up is built from them alone. A record
// that is missing or whole in no part stops the pick-up, framed, before
// anything is written.
std::vector<std::pair<std::vector<int>, double>> members_before(int step) {
  const auto& p = inputmodule::t_input_paras;
  const long long want = static_cast<long long>(p.pop_size) * std::max(step - 1, 0);
  std::vector<std::pair<std::vector<int>, double>> members(static_cast<size_t>(want));
  if (want == 0) return members;
  std::vector<char> counted(members.size(), 0), valued(members.size(), 0);
  const std::string path = "results/struct.dat";
  long long n = 0;
  if (const auto lines = relax::read_lines(path)) {
    for (const auto& l : *lines) {
      if (const int r = record_number(l)) {
        n = r;
        continue;
      }
      if (n < 1 || n > want) continue;
      auto& [counts, energy] = members[static_cast<size_t>(n - 1)];
      if (l.rfind("  Ele_Num=", 0) == 0 && !counted[n - 1]) {
        std::istringstream in(l.substr(10));
        counts.clear();
        for (long long c = 0; in >> c;) counts.push_back(static_cast<int>(c));
        counted[n - 1] = !counts.empty();
      } else if (l.rfind(" Energy=", 0) == 0 && !valued[n - 1]) {
        double e = failure_value;
        if (!textio::parse_real(textio::trim(l.substr(8)), e) || !std::isfinite(e)) e = failure_value;
        energy = e;
        valued[n - 1] = 1;
      }
    }
  }
  for (long long k = 1; k <= want; ++k) {
    if (counted[k - 1] && valued[k - 1]) continue;
    const long long g = (k - 1) / p.pop_size + 1, m = (k - 1) % p.pop_size + 1;
    base::fatal_framed(base::frame_centred("ERROR: PickStep = " + std::to_string(step) +
                                           ": the composition list cannot be rebuilt"),
                       path + " holds no whole record of member " + std::to_string(m) + " of generation " +
                           std::to_string(g) + " (nstruct= " + std::to_string(k) +
                           "): a pick-up builds the list of compositions again from the records of "
                           "generations 1 to " + std::to_string(step - 1) + ", and results/ is left as it is.");
  }
  return members;
}

// The first line of the banner every start writes to the log.
const std::string kBannerTop = "+----------------------------------------------------------+";
const std::string kReplacedMark = " Replaced: ";

// The generation of a "  Step : " line of the log, or 0 when the line is none.
int logged_step(const std::string& line) {
  const std::string head = "  Step : ";
  if (line.rfind(head, 0) != 0 || line.size() != head.size() + 3) return 0;
  const std::string n = line.substr(head.size());
  if (n == "***") return 1000;
  long long v = 0;
  return textio::parse_int(textio::trim(n), v) && v > 0 ? static_cast<int>(v) : 0;
}

// The log of earlier starts with a line put before the first step line of a
// generation after `step` in each start, unless that line is marked already:
// what a start logged from there to its end is of generations that the
// pick-up runs again. The last line of a start that ran its search to the end
// is the step line past its last generation, which made and ran nothing: a
// start's last line that names a generation without files in results/ is no
// generation replaced. Sets `replaced` when an earlier start logged such a
// generation. Every line already there stays as it was.
std::string mark_replaced(const std::string& earlier, int step, bool& replaced) {
  const std::string mark = kReplacedMark + "a later start picked this run up at generation " + std::to_string(step) +
                           " (PickStep = " + std::to_string(step) + "); what this start logged from here to its end, " +
                           "of generations " + std::to_string(step + 1) +
                           " and later, no longer holds: that start's lines below replace it.\n";
  std::vector<std::string> wholes;
  for (size_t at = 0; at < earlier.size();) {
    size_t end = earlier.find('\n', at);
    end = end == std::string::npos ? earlier.size() : end + 1;
    wholes.push_back(earlier.substr(at, end - at));
    at = end;
  }
  auto bare = [&](size_t i) {
    const std::string& w = wholes[i];
    return w.back() == '\n' ? w.substr(0, w.size() - 1) : w;
  };
  // Whether step line i is the line past the last generation of a finished
  // search: the last line its start logged (blank lines aside), of a
  // generation that left no files.
  auto ends_a_search = [&](size_t i) {
    std::error_code ec;
    const int g = logged_step(bare(i));
    if (fs::exists(relax::pso_ini_file(g), ec) || fs::exists(relax::pso_opt_file(g), ec)) return false;
    for (size_t j = i + 1; j < wholes.size(); ++j) {
      const std::string l = bare(j);
      if (l == kBannerTop) return true;
      if (!textio::trim(l).empty()) return false;
    }
    return true;
  };
  std::string out;
  std::string previous;
  bool marked = false;
  for (size_t i = 0; i < wholes.size(); ++i) {
    const std::string line = bare(i);
    if (line == kBannerTop) marked = false;
    if (logged_step(line) > step && !ends_a_search(i)) {
      replaced = true;
      if (!marked && previous.rfind(kReplacedMark, 0) != 0) out += mark;
      marked = true;
    }
    out += wholes[i];
    previous = line;
  }
  return out;
}

// Whether the last start that results/VELTRIS.log holds says it was stopped
// by a signal inside generation `step`.
bool stopped_inside(int step) {
  const auto lines = relax::read_lines("results/VELTRIS.log");
  if (!lines) return false;
  const std::string in = " in generation " + std::to_string(step) + ";";
  bool stopped = false;
  for (const auto& l : *lines) {
    if (l == kBannerTop) stopped = false;
    else if (l.rfind(" Stopped by ", 0) == 0 && l.find(in) != std::string::npos) stopped = true;
  }
  return stopped;
}

// Whether generations 1 to `step` are whole as a run with PopSize = n (fewer
// than this run's PopSize) wrote them, rather than cut short: each holds n
// whole blocks in both files, and the run that wrote them finished generation
// 1 (a run goes on to the next generation, and records a generation's members
// in struct.dat, only once all of them are in).
bool written_with_pop(int step, int n) {
  if (n <= 0) return false;
  for (int g = 1; g <= step; ++g)
    if (blocks_in(relax::pso_ini_file(g), false) != n || blocks_in(relax::pso_opt_file(g), true) != n) return false;
  if (step > 1) return true;
  std::error_code ec;
  if (fs::exists(relax::pso_ini_file(2), ec) || fs::exists(relax::pso_opt_file(2), ec)) return true;
  if (const auto lines = relax::read_lines("results/struct.dat"))
    for (const auto& l : *lines)
      if (record_number(l) == n) return true;
  return false;
}

// The count of whole blocks that every generation before `step` holds in
// both its files, when they all hold the same; 0 when they do not, or when
// there is none before it.
int whole_before(int step) {
  int n = 0;
  for (int g = 1; g < step; ++g) {
    const int ini = blocks_in(relax::pso_ini_file(g), false);
    if (ini <= 0 || blocks_in(relax::pso_opt_file(g), true) != ini || (n > 0 && ini != n)) return 0;
    n = ini;
  }
  return n;
}

// Refuses a pick-up whose generations before `step` are whole with the same
// fewer blocks than this run's PopSize (`pop`) while generation `step` holds
// fewer still: they were written by a run with that smaller PopSize, stopped
// inside generation `step`. Returns when they are not.
void refuse_short_with_pop(int step, int pop) {
  if (const int was = whole_before(step); was > 0 && was < pop) {
    const std::string w = std::to_string(was), before = std::to_string(step - 1);
    std::string cut;
    bool none = true;  // neither file of the picked generation is there
    for (const bool opt : {false, true}) {
      const std::string f = opt ? relax::pso_opt_file(step) : relax::pso_ini_file(step);
      const int k = blocks_in(f, opt);
      none = none && k < 0;
      if (k >= was) continue;
      cut += (cut.empty() ? "" : " and ") + f +
             (k < 0 ? " is missing" : " holds " + std::to_string(k) + (k == 1 ? " whole block" : " whole blocks"));
    }
    // Neither file there: the log tells a run stopped inside the picked
    // generation from one that ended, or died, before it recorded any of it.
    const std::string k = std::to_string(step);
    std::string stop = ": that run was stopped inside generation " + k;
    if (none)
      stop = stopped_inside(step) ? stop + " before any member of it was recorded"
                                  : ": that run recorded no member of generation " + k;
    if (!cut.empty())
      base::fatal_framed(
          base::frame_centred("ERROR: PopSize = " + std::to_string(pop) + " is not that of the picked run"),
          (step > 2 ? "generations 1 to " + before + " are complete with " + w +
                          " whole blocks each in results/pso_ini_<g> and results/pso_opt_<g>"
                    : "generation 1 is complete with " + w +
                          " whole blocks in results/pso_ini_1 and results/pso_opt_1") +
              ", as a run with PopSize = " + w + " writes them, and " + cut + stop +
              ". A pick-up goes on with the PopSize of the run it continues. To pick it up, set PopSize = " + w +
              " and PickStep = " + before + "; for a search with PopSize = " + std::to_string(pop) +
              ", start anew (PickUp = F: this results/ is then moved aside to the first free results<n>/). "
              "results/ is left as it is.");
  }
}

}  // namespace

int last_complete_generation() {
  int last = 0;
  std::error_code ec;
  for (int g = 1; fs::exists(relax::pso_ini_file(g), ec) || fs::exists(relax::pso_opt_file(g), ec); ++g)
    if (complete(g)) last = g;
  return last;
}

void check_names_in_place(int first, int last) {
  // A name the run appends to, replaces through a rename or reads to compare
  // (unlike a generation's result files, which are moved aside whole): a
  // folder or a FIFO there would stop the run only after the log had its
  // banner and a generation's files had been moved aside.
  std::vector<std::string> names = {"results/struct.dat", kLocalBestFile};
  const bool bees = inputmodule::t_input_paras.ialgo == 3;
  if (bees) names.push_back(sabcstate::kFile);
  for (int g = std::max(first, 1); g <= last; ++g) {
    names.push_back(lists_file(g));
    if (bees) names.push_back(sabcstate::generation_file(g));
  }
  for (const auto& name : names) (void)base::input_exists(name);
}

void refuse_pickup_without_run() {
  const std::string log = "results/VELTRIS.log";
  if (base::path_exists(log) || base::path_exists(relax::pso_ini_file(1)) || base::path_exists(relax::pso_opt_file(1)))
    return;
  base::no_log_to_pick_up("ERROR: no run to pick up in this directory", "PickUp", "run log", log, "results");
}

void check_pickup(int step) {
  const int pop = inputmodule::t_input_paras.pop_size;
  check_names_in_place(step, inputmodule::t_input_paras.max_step);
  // A generation written with more members than PopSize was written by a run
  // with another PopSize. The archive numbers its records by PopSize, and the
  // picked population would be cut to PopSize: members and records would be
  // lost or stand in the wrong generation. The pick-up keeps that run's PopSize.
  // The generations before the picked one say it too: a run stopped inside a
  // generation leaves that one short, so that its own count may well match a
  // smaller PopSize.
  for (int g = step; g >= 1; --g) {
    const int ini = blocks_in(relax::pso_ini_file(g), false);
    const int opt = blocks_in(relax::pso_opt_file(g), true);
    if (std::max(ini, opt) > pop) {
      const std::string file = ini >= opt ? relax::pso_ini_file(g) : relax::pso_opt_file(g);
      std::string plain = file + " holds " + std::to_string(std::max(ini, opt)) + " whole blocks: the run that wrote "
                          "generation " + std::to_string(g) + " had a larger PopSize";
      if (ini == opt) plain += " (PopSize = " + std::to_string(ini) + ")";
      plain += "; a pick-up goes on with the PopSize of the run it continues, and results/ is left as it is.";
      base::fatal_framed(base::frame_centred("ERROR: PopSize = " + std::to_string(pop) +
                                             " is not that of the picked run"),
                         plain);
    }
  }
  for (const bool optimised : {false, true}) {
    const std::string path = optimised ? relax::pso_opt_file(step) : relax::pso_ini_file(step);
    const int n = blocks_in(path, optimised);
    if (n >= pop) continue;
    const int last = last_complete_generation();
    std::string plain = path + (n < 0 ? " is missing" : " holds " + std::to_string(n) + " of " +
                                                           std::to_string(pop) + " whole blocks");
    if (written_with_pop(step, n)) {
      const std::string was = std::to_string(n);
      base::fatal_framed(
          base::frame_centred("ERROR: PopSize = " + std::to_string(pop) + " is not that of the picked run"),
          (step > 1 ? "generations 1 to " + std::to_string(step) + " hold " + was +
                          " whole blocks each in results/pso_ini_<g> and results/pso_opt_<g>"
                    : "results/pso_ini_1 and results/pso_opt_1 hold " + was + " whole blocks each") +
              ", as a run with PopSize = " + was +
              " writes them: a pick-up goes on with the PopSize of the run it continues. To pick it up, set "
              "PopSize = " + was + "; for a search with PopSize = " + std::to_string(pop) +
              ", start anew (PickUp = F: this results/ is then moved aside to the first free results<n>/). "
              "results/ is left as it is.");
    }
    // The generations before the picked one, whole with fewer members than
    // PopSize, were written by a run with that smaller PopSize, and the picked
    // one is short because that run was stopped inside it.
    refuse_short_with_pop(step, pop);
    // A picked generation past the one that run was stopped in is refused
    // the same way, by the short generation after those whole with fewer
    // members: with this PopSize none of them is complete, but the run that
    // wrote them completed them (and its log says so).
    if (last == 0) {
      int whole = 0;  // generations 1 to `whole` hold the same count of whole blocks
      while (whole_before(whole + 2) > 0) ++whole;
      if (whole > 0 && whole + 1 < step && written_with_pop(whole, whole_before(whole + 1)))
        refuse_short_with_pop(whole + 1, pop);
    }
    plain += last > 0 ? "; the last complete generation is " + std::to_string(last) +
                            " (PickStep = " + std::to_string(last) + ")."
                      : "; no generation in results/ is complete.";
    base::fatal_framed(base::frame_centred("ERROR: PickStep = " + std::to_string(step) +
                                           " names a generation that is not whole"),
                       plain);
  }
  // A variable-composition pick-up builds its list of compositions from the
  // records before the picked generation: one it cannot build is refused here too.
  if (inputmodule::t_input_paras.vsc) (void)members_before(step);
}

void check_pickup_reads(int step) {
  choose_lists_source(step);
  sabcstate::choose_for_pickup(step);
  check_local_best_file();
  g_reads_checked = step;
}

void check_collect_reads(int step) {
  check_names_in_place(step, step + 1);
  check_local_best_file();
  sabcstate::check_source();
}

void prepare_pickup(int step) {
  check_pickup(step);
  if (g_reads_checked != step) check_pickup_reads(step);
  const bool vsc = inputmodule::t_input_paras.vsc;
  const auto members = vsc ? members_before(step) : std::vector<std::pair<std::vector<int>, double>>{};
  g_picked = step;
  cut_archive(step);
  if (vsc) vscmodule::rebuild_list(members);
}

void log_pickup(int step) {
  const int last = inputmodule::t_input_paras.max_step;
  bool replaced = false;
  runlog::edit_earlier([&](const std::string& earlier) { return mark_replaced(earlier, step, replaced); });
  const std::string k = std::to_string(step);
  std::string t = " Picked up at generation " + k + " (PickUp = T, PickStep = " + k + "): ";
  t += step > 2   ? "generations 1 to " + std::to_string(step - 1) + " stand as recorded and generation " + k
       : step == 2 ? "generation 1 stands as recorded and generation 2"
                   : "generation 1";
  t += " is read back from results/ without running its code; ";
  // The generations after the picked one that an earlier start ran left their
  // files in results/: they run again, and those after them (a finished run
  // extended by a larger MaxStep) run for the first time.
  int ran = step;
  std::error_code ec;
  while (ran < last && (fs::exists(relax::pso_ini_file(ran + 1), ec) || fs::exists(relax::pso_opt_file(ran + 1), ec)))
    ++ran;
  auto span = [](int first, int end) {
    return first == end ? "generation " + std::to_string(first) + " is"
                        : "generations " + std::to_string(first) + " to " + std::to_string(end) + " are";
  };
  if (step < last) {
    if (ran > step) t += span(step + 1, ran) + " made and run again";
    if (ran > step && ran < last) t += " and ";
    if (ran < last) t += span(ran + 1, last) + " made and run for the first time";
    t += ".";
  } else {
    t += "no generation after it is run (MaxStep = " + std::to_string(last) + ").";
  }
  if (replaced)
    t += " What earlier starts logged of generations " + std::to_string(step + 1) +
         " and later is marked \"Replaced\" where it begins, above.";
  runlog::notice(t);
}

void keep_generation_lists(int step) {
  const auto text = base::read_input_if_there(kLocalBestFile);
  if (!text) return;
  const std::string path = lists_file(step);
  // The same generation collected again (a pick-up of it) keeps its lists as they were.
  if (const auto old = base::read_input_if_there(path); old && *old == *text) return;
  base::move_aside(path);
  base::write_file_checked(path, *text);
}

void note_generation(int step) {
  const auto& p = inputmodule::t_input_paras;
  const auto& P = structmodule::t_pstruct;
  int ok = 0;
  for (int i = 0; i < p.pop_size && i < static_cast<int>(P.size()); ++i)
    if (std::isfinite(P[i].energy) && P[i].energy < failure_value) ++ok;
  g_successes += ok;
  g_collected = true;
  // A picked-up generation's members were not run here: no notice of theirs is missed.
  const int failed_here = step == g_picked ? 0 : p.pop_size - ok;
  if (step == g_picked && step > 1) {
    // The run that collected the generation before the picked one judged
    // it; the picked generation is judged as that run would go on.
    g_rule.carry_over(g_before_relaxed == 0);
    g_successes += std::max(g_before_relaxed, 0);
  }
  g_picked = 0;
  const long cut = members_cut() - g_cut_before;
  g_cut_before = members_cut();
  // LAMMPS members whose log ends on a pressure no relaxed cell has: a
  // search under a target pressure beyond the guard fails them all.
  const int over_pressure = p.icode == code_lammps ? base::failed_runs_saying("a last \"Pressure = \"") : 0;
  const auto verdict = g_rule.judge(ok == 0 && p.pop_size > 0, failed_here);
  if (verdict == base::AllFailedRule::Verdict::go_on) return;
  // After two whole failures in a row the last generation that relaxed is the
  // one before both.
  const bool two = g_rule.second_in_a_row();
  const int redo = two ? step - 1 : step;
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  base::AllFailed f;
  f.what = g_rule.failed_span("generation", "generations", step);
  f.code = "ICode = " + std::to_string(p.icode) + " (" + code_title(p.icode) + ")";
  f.command = std::string(1, '\'').append(textio::trim(p.command)).append(1, '\'');
  if (p.split) {
    // The jobs were the user's own: their outputs of this generation stay in place.
    const auto files = relax::job_files(p.icode, 1);
    f.command = "the job of each member (split mode)";
    f.look_at = "the output of member 1 in '" + dir.string() + "'";
    if (!files.outputs.empty()) {
      f.look_at += ":";
      for (const auto& o : files.outputs) f.look_at += " " + o;
    }
    f.resume = "the inputs and outputs of generation " + std::to_string(step) +
               " are kept; run the jobs again and start veltris.x again (the file 'step' still says " +
               std::to_string(step + 1) + ")";
  } else {
    // Every member runs where the one before it ran, after its outputs were
    // removed: what is there is the last run's.
    f.scripts = base::scripts_in_command(p.command);
    if (cut > 0)
      f.cause = (cut >= p.pop_size ? "the run of every member of generation " + std::to_string(step) + " was"
                                   : "the runs of " + std::to_string(cut) + " of " + std::to_string(p.pop_size) +
                                         " members of generation " + std::to_string(step) + " were") +
                " ended at the time limit, MaxTime = " + std::to_string(p.max_time) +
                " s: raise 'MaxTime' in input.dat";
    if (over_pressure > 0)
      f.cause += (f.cause.empty() ? "" : "; ") +
                 (over_pressure >= p.pop_size ? "the LAMMPS run of every member of generation " + std::to_string(step)
                                              : "the LAMMPS runs of " + std::to_string(over_pressure) + " of " +
                                                    std::to_string(p.pop_size) + " members of generation " +
                                                    std::to_string(step)) +
                 " printed a last \"Pressure = \" in log.lammps that no relaxed cell has (not finite, or 5e5 bar = "
                 "50 GPa or more in size): a search at such a pressure cannot run with LAMMPS here; set the "
                 "target pressure of your LAMMPS input below 5e5 bar";
    if (p.parallel) {
      dir /= "caldir1";
      f.look_at = "the last run in '" + dir.string() + "'";
    } else {
      f.look_at = "the run of member " + std::to_string(p.pop_size) + ", the last one run, in '" + dir.string() + "'";
    }
    f.resume = redo > 1 ? "mend the cause, " + pickup_advice(redo - 1) + " and start again: generation " +
                              std::to_string(redo) +
                              " is made and run again (its files now in results/ are moved aside, not lost)"
                        : "mend the cause and start again with PickUp = F (this results/ moves aside to "
                          "results<k>, nothing is lost)";
  }
  f.said = g_rule.said();
  base::meet_all_failed(verdict, f);
}

std::string pickup_advice(int step) {
  const std::string n = std::to_string(step);
  return "change the lines PickUp and PickStep of input.dat to PickUp = T and PickStep = " + n +
         " (add them where it has none; a line added below one that is there is not read)";
}

void stop_unless_any_success() {
  if (!g_collected || g_successes > 0) return;
  base::fatal_framed(base::frame_centred("ERROR: no structure relaxed successfully in this run"),
                     "ERROR: every member of every generation failed; check Command and the files it needs");
}

void reset() {
  g_successes = 0;
  g_collected = false;
  g_cut_before = members_cut();
  g_rule = {};
  g_picked = 0;
  g_kept = 0;
  g_before_relaxed = -1;
  g_reads_checked = 0;
  set_localbest_source(kLocalBestFile);
}

bool picked_generation_kept(int step) { return step > 0 && step == g_kept; }

}  // namespace resume
