#include "app/veltris.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <algorithm>
#include <string>
#include <vector>

#include "app/resume.h"
#include "app/runfolder.h"
#include "app/runlock.h"
#include "app/services.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "split/split.h"
#include "base/random.h"
#include "base/runlog.h"
#include "base/signals.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "input/readfile.h"
#include "population/localbest.h"
#include "population/ranking.h"
#include "property/vasp_workflow.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/sabcstate.h"
#include "relax/parallel.h"
#include "relax/relax.h"
#include "transition/transtatemodule.h"

namespace fs = std::filesystem;

namespace {

const char* const kBanner[8] = {
    "+----------------------------------------------------------+",
    "|                                                          |",
    "|    V   V  EEEEE  L      TTTTT  RRRR   III   SSSS         |",
    "|    V   V  E      L        T    R   R   I   S             |",
    "|     V V   EEEE   L        T    RRRR    I    SSS          |",
    "|     V V   E      L        T    R  R    I       S         |",
    "|      V    EEEEE  LLLLL    T    R   R  III  SSSS          |",
    "+----------------------------------------------------------+",
};

void write_banner() {
  std::string text;
  for (const char* l : kBanner) {
    text += l;
    text += '\n';
  }
  runlog::write(text);
  std::cout << text;
  const std::string rule = " !" + std::string(71, '-');
  std::cout << rule << '\n' << rule << '\n';
}

}  // namespace

void dateandtime(std::string& cdate, std::string& ctime) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  cdate = textio::fmt_i(tm.tm_mday, 2) + kMonths[tm.tm_mon] + textio::fmt_i(tm.tm_year + 1900, 4);
  ctime = textio::fmt_i(tm.tm_hour, 2) + ":" + textio::fmt_i(tm.tm_min, 2) + ":" +
          textio::fmt_i(tm.tm_sec, 2) + " ";
}

void writehead() {
  std::string cdate, ctime;
  dateandtime(cdate, ctime);
  runlog::line("");
  runlog::line("Program VELTRIS   v.7.0      starts ...");
  runlog::line("Today is " + cdate + " at " + ctime);
}


void mkresdir() {
  const auto& p = inputmodule::t_input_paras;
  if (!base::path_exists("./results/VELTRIS.log")) {
    std::error_code ec;
    fs::create_directory("results", ec);
    return;
  }
  if (p.split) return;
  // An earlier run's results/ moves to the first free results<n>; an existing
  // directory of that name is never overwritten.
  const std::string aside = base::move_aside_numbered("results");
  std::error_code ec;
  fs::create_directory("results", ec);
  runlock::moved(aside);
}

namespace {

// Whether a split-mode start whose step file names `step` finds the search
// finished: the last generation was collected by an earlier start.
bool split_finished(int step) {
  const auto& p = inputmodule::t_input_paras;
  return step > 1 && step - 1 >= p.max_step && resume::last_complete_generation() >= step - 1;
}

}  // namespace

void inirun() {
  runlog::drop_kept_notes();
  base::seed_random_from_clock();
  relax::pauses_from_environment();
  base::progress_seconds_from_environment();
  // SG_List.dat and SG_dis.dat are not removed: nothing the program runs
  // writes or reads them, so a file of that name is the user's.
  std::error_code ec;
  inputmodule::readfile(app_reader_hooks());
  const auto& p = inputmodule::t_input_paras;
  // A folder of the user's where the NEB jobs run is refused before anything is written.
  if (p.ltranstate) transtatemodule::check_neb_folder();
  // So is one at a job directory of the parallel road.
  if (p.parallel) relax::check_job_directories(p);
  split::check_restart(p);
  relax::check_stage_templates(p);
  // What no file can replace at a name this run writes, clears or appends
  // to in the run folder is refused before anything is written.
  runfolder::refuse_what_no_file_replaces(p);
  base::set_shell_debug(p.debug);
  // A MaxTime of the input bounds every external run; without it only the
  // runs that always had a limit (VASP, Gaussian, property workflows) keep one.
  base::set_run_bound(p.max_time_given ? p.max_time : -1);
  // The learned potential's own modes write no helper script.
  const bool scripts = !(p.mlp_imode == 1 || p.mlp_imode == 2 || p.mlp_imode == 3);
  // A file of the user's at a helper script's name is refused before
  // anything is written, the lock's results/ too.
  if (scripts) check_script_names();
  // Before anything in the directory is written: one run at a time.
  runlock::take(!p.pick_up);
  if (p.pick_up) resume::refuse_pickup_without_run();
  // Before results/ moves aside with their record.
  relax::clear_gaussian_checkpoints_left();
  // A KPOINTS a killed TCO run kept aside is the user's: back before any run.
  vasp_workflow::put_back_kept_kpoints();
  // A pick-up that cannot go on is refused before the log gets a line.
  if (p.pick_up && !p.split && fs::is_directory("results", ec)) resume::check_pickup(p.pick_step);
  if (scripts) writepytools();
  if (!p.pick_up) mkresdir();
  allocate_run_records();
  // So is one whose saved lists or bee-colony state do not read through.
  if (p.pick_up && !p.split && fs::is_directory("results", ec)) resume::check_pickup_reads(p.pick_step);
  // And a split-mode start that collects a generation: its jobs' files are
  // all there and read, and its lists read back, before the log opens (the
  // jobs' outputs are taken before it reads its lists back).
  if (p.split && p.mlp_imode != 3) {
    const int step = split::read_step_file().value_or(1);
    if (step > 1 && !split_finished(step)) {
      split::check_collect(step - 1);
      resume::check_collect_reads(step - 1);
    }
  }
  if (!runlog::open("results/VELTRIS.log"))
    base::fatal("ERROR: cannot open the run log 'results/VELTRIS.log'");
  write_banner();
  runlog::write_kept_notes();
  if (const std::string notes = relax::code_start_notes(p); !notes.empty()) {
    runlog::write(notes);
    std::cout << notes;
  }
  // The job directories of earlier runs go, and only they: a caldir<n> the program marked.
  if (p.parallel) relax::prepare_job_directories(p, true);
}

int getstep() {
  const auto& p = inputmodule::t_input_paras;
  int step = 1;
  if (p.split) {
    step = split::read_step_file().value_or(1);
  } else if (p.pick_up) {
    step = p.pick_step;
  }
  // Every start says when it began, also one that goes on from a later
  // generation (a pick-up, a split start that collects one).
  writehead();
  return step;
}

namespace {

// Where a run stopped by a signal stands and how to go on from there.
std::string stop_text(const std::string& signal_name) {
  const int last = resume::last_complete_generation();
  std::string t = " Stopped by " + signal_name;
  if (runlog::current_step() > 0) t += " in generation " + std::to_string(runlog::current_step());
  t += "; the external code was stopped and no result file was left half written.\n";
  if (last > 0)
    t += (last == 1 ? " Generation 1 is" : " Generations 1 to " + std::to_string(last) + " are") +
         " complete in results/: to go on, " +
         resume::pickup_advice(last) + " and start again.\n";
  else
    t += " No generation is complete in results/: start the run again.\n";
  return t;
}

void run(const std::vector<std::string>& args) {
  veltsurface(args);
  inirun();
  auto& p = inputmodule::t_input_paras;
  mlp_main(p.mlp_imode);
  if (p.lprotein) promain();
  if (p.ltranstate) transtatemain();
  if (p.lxrd) uvw();
  int step = getstep();
  if (p.split && split_finished(step)) {
    // The last generation was collected by an earlier start: nothing is left to do.
    const std::string text = " Split mode: the search is finished; generation " + std::to_string(step - 1) +
                             " (MaxStep) was collected and its results are in results/.\n";
    base::stop_program(text);
  }
  if (p.split && step > 1) {
    step -= 1;
    shscriptsplit(step);
    if (p.mlp_imode == 3) {
      structgenerator(step);
      step += 1;
      runmode(step, app_generation_runs());
      return;
    }
  } else {
    runlog::log_step(step);
    if (p.pick_up) {
      crypickupinistruct();
      resume::prepare_pickup(step);
      resume::log_pickup(step);
    } else {
      structgenerator(step);
      runmode(step, app_generation_runs());
    }
  }
  while (true) {
    readoptdata(step, p.icode);
    resume::note_generation(step);
    if (p.split) split::remove_member_files();
    if (p.lxrd) {
      xrdfunction(step);
    } else if (p.hardness) {
      for (int i = 1; i <= p.pop_size; ++i) hardness(i);
    }
    if (p.vsc) {
      for (int i = 0; i < p.pop_size; ++i) vsclist(step, i);
      vscfitness(step);
    }
    fail_fitness_of_failed_members(p.pop_size);
    writedata(step, !resume::picked_generation_kept(step));
    if (p.pick_up || (p.split && step > 0)) readdata();
    // After the picked generation's pass the lists and the bee-colony state
    // read back are this run's.
    set_localbest_source(kLocalBestFile);
    sabcstate::set_source(sabcstate::kFile);
    dataprocessor(step);
    resume::keep_generation_lists(step);
    step += 1;
    if (step > p.max_step) break;
    runlog::log_step(step);
    base::stop_if_signalled();
    structevolution(step);
    runmode(step, app_generation_runs());
  }
  // The search is over: a stop asked for while its last generation was ranked
  // ends it here, so that only a search that ran to its end logs the line
  // past its last generation that marks the end.
  base::stop_if_signalled();
  runlog::log_end_step(step);
  if (p.vsc) vscwrite();
  resume::stop_unless_any_success();
}

}  // namespace

namespace {

int report_stop(const base::ProgramStop& stop) {
  std::cout << stop.text();
  std::cout.flush();
  try {
    if (runlog::is_open()) runlog::write(stop.text());
  } catch (const base::ProgramStop&) {
    // The log cannot take the message (a full disk): it is on standard output.
  }
  return stop.status();
}

}  // namespace

int veltris_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + std::max(argc, 1));
  base::reset_stop_signal();
  base::set_stop_describer(stop_text);
  base::install_stop_signals();
  runlog::set_current_step(0);
  try {
    resume::reset();
    run(args);
    runlock::release();
    return 0;
  } catch (const base::ProgramStop& stop) {
    runlock::release();
    return report_stop(stop);
  } catch (const std::bad_alloc&) {
    // Sizes are checked when the input is read; this is the last resort for an
    // allocation that still cannot succeed.
    runlock::release();
    try {
      base::fatal(inputmodule::t_input_paras.vsc
                      ? "ERROR: not enough memory for this run; reduce 'PopSize', '@CtrlRange' or 'MaxNumAtom'"
                      : "ERROR: not enough memory for this run; reduce 'PopSize' or 'NumberOfAtoms'");
    } catch (const base::ProgramStop& stop) {
      return report_stop(stop);
    }
  } catch (const std::exception& e) {
    // Whatever a check before missed (a file that cannot be examined, a
    // library's refusal) ends the run framed and named, never in an abort.
    runlock::release();
    try {
      base::fatal(std::string("ERROR: ") + e.what());
    } catch (const base::ProgramStop& stop) {
      return report_stop(stop);
    }
  }
}
