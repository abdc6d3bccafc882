#include "app/resume.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "app/services.h"
#include "base/allfailed.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "split/split.h"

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

}  // namespace

int last_complete_generation() {
  int last = 0;
  std::error_code ec;
  for (int g = 1; fs::exists(relax::pso_ini_file(g), ec) || fs::exists(relax::pso_opt_file(g), ec); ++g)
    if (complete(g)) last = g;
  return last;
}

void prepare_pickup(int step) {
  const int pop = inputmodule::t_input_paras.pop_size;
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
      plain += "; a pick-up goes on with the PopSize of the run it continues, and results/ is left as it is";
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
    plain += last > 0 ? "; the last complete generation is " + std::to_string(last) +
                            " (PickStep = " + std::to_string(last) + ")"
                      : "; no generation in results/ is complete";
    // Every generation up to the picked one holding the same smaller number of
    // blocks is the mark of a run with a smaller PopSize, not of a cut file.
    bool same = step > 1 && n > 0;
    for (int g = 1; g <= step && same; ++g)
      same = blocks_in(relax::pso_ini_file(g), false) == n && blocks_in(relax::pso_opt_file(g), true) == n;
    if (same)
      plain += "; generations 1 to " + std::to_string(step) + " hold " + std::to_string(n) +
               " members each, as a run with PopSize = " + std::to_string(n) +
               " writes them: a pick-up goes on with the PopSize of the run it continues";
    base::fatal_framed(base::frame_centred("ERROR: PickStep = " + std::to_string(step) +
                                           " names a generation that is not whole"),
                       plain);
  }
  check_local_best_file();
  g_picked = step;
  cut_archive(step);
}

namespace {

const char* code_name(int icode) {
  static const char* const kNames[] = {"",      "VASP",     "SIESTA",   "GULP",  "PWscf", "CASTEP",
                                       "CP2K",  "Gaussian", "DFTB+",    "LAMMPS", "XYZ"};
  return icode >= 1 && icode <= 10 ? kNames[icode] : "unknown";
}

}  // namespace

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
  f.code = "ICode = " + std::to_string(p.icode) + " (" + code_name(p.icode) + ")";
  f.command = std::string(1, '\'').append(textio::trim(p.command)).append(1, '\'');
  if (p.split) {
    // The jobs were the user's own: their outputs of this generation stay in place.
    const auto files = split::member_files(p.icode, 1);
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
}

bool picked_generation_kept(int step) { return step > 0 && step == g_kept; }

}  // namespace resume
