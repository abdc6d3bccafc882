// The surface search from start-up to its end: see surface_search.h.
#include "surface/driver/surface_search.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/signals.h"
#include "base/allfailed.h"
#include "relax/memberfiles.h"
#include "relax/pytools.h"
#include "base/elementconst.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "surface/driver/input_check.h"
#include "surface/driver/opt_share.h"
#include "surface/driver/popu_log.h"
#include "surface/relax/relax_surface.h"
#include "surface/relax/surface_fitness.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/slab_patch.h"
#include "surface/bulk/type_crystal.h"
#include "surface/slab/type_surface.h"
#include "surface/substrate/surfgen_subroutine.h"
#include "surface/toolkit/type_queue.h"
#include "surface/toolkit/xtools.h"

namespace fs = std::filesystem;

namespace surface_search {

namespace {

using type_popu::popu_type;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void touch(const std::string& path) { base::append_checked(path, ""); }

void make_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directory(path, ec);
  if (ec) base::fatal("ERROR: cannot make the directory '" + path + "': " + ec.message());
}

const std::string kTildes(43, '~');

void banner() {
  static const char* const lines[] = {
      " __      __ ______  _       _______  _____   _____   _____ ",
      " \\ \\    / /|  ____|| |     |__   __||  __ \\ |_   _| / ____|",
      "  \\ \\  / / | |__   | |        | |   | |__) |  | |  | (___  ",
      "   \\ \\/ /  |  __|  | |        | |   |  _  /   | |   \\___ \\ ",
      "    \\  /   | |____ | |____    | |   | | \\ \\  _| |_  ____) |",
      "     \\/    |______||______|   |_|   |_|  \\_\\|_____||_____/ ",
      "                                                           ",
      "              surface reconstruction search                "};
  for (const char* l : lines) std::cout << ' ' << l << '\n';
  std::cout << "\nJob started at " << textio::trim(xtools::get_time_ft()) << "\n\n";
}

// The surface input file: the first argument when given (no fall-back), else
// input.dat, else IN.
std::string choose_input(const std::vector<std::string>& args) {
  if (!args.empty()) return exists(args[0]) ? args[0] : std::string();
  if (exists("input.dat")) return "input.dat";
  if (exists("IN")) return "IN";
  return {};
}

bool automatic_name(const std::string& name) {
  for (const char* a : {"Automatic", "Auto", "AUTOMATIC", "AUTO", "automatic", "auto"})
    if (name == a) return true;
  return false;
}

// A substrate file that the run needs but cannot open (missing, a directory,
// unreadable) stops the run naming the file, why, and the key that names it.
[[noreturn]] void substrate_not_read(const std::string& file, const char* key, const char* default_name) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  std::string why;
  if (st.type() == fs::file_type::not_found)
    why = "does not exist";
  else if (st.type() == fs::file_type::directory)
    why = "is a directory";
  else if (ec)
    why = "cannot be examined (" + ec.message() + ")";
  else
    why = "cannot be opened for reading";
  std::string text = "The substrate file '" + file + "' named by '" + key + "'";
  if (file == default_name) text += " (its value when the key is not given)";
  text += " " + why + " in '" + opt_share::workdir + "'. Name the substrate file (POSCAR or CIF) in '" + key + "'";
  if (std::string(key) == "SUBSTRATE" && !automatic_name(file))
    text += ", or set SUBSTRATE = AUTO to have it cut from the bulk crystal";
  base::fatal_framed(base::frame_centred("ERROR: substrate file " + file + " not read"), text + ".");
}

// A substrate file that exists but does not read, or reads into a substrate
// no search can use, stops the run naming the file, the line and the fault;
// one that cannot be read at all stops it too when `required`.
void read_one_substrate(type_subs::subs_type& sub, const std::string& file, bool& ok, bool required,
                        const char* key, const char* default_name) {
  std::string problem;
  type_subs::read_subs(sub, file, ok, problem);
  if (!ok && !problem.empty())
    base::fatal_framed(base::frame_centred("ERROR: substrate file " + file + " does not read"), problem);
  if (!ok && required) substrate_not_read(file, key, default_name);
  if (ok) type_subs::check_subs(sub, file);
}

// `required`: the files must read now (after any automatic build).
void read_substrates(bool& ok, bool required) {
  auto& inp = opt_share::inp;
  if (inp.interf_auto) {
    bool ok1 = false, ok2 = false;
    read_one_substrate(opt_share::sub1, textio::trim(inp.substrate), ok1, required, "SUBSTRATE", "SUBSTRATE.surf");
    read_one_substrate(opt_share::sub2, textio::trim(inp.substrate2), ok2, required, "SUBSTRATE2",
                       "SUBSTRATE2.surf");
    ok = ok1 && ok2;
    if (ok)
      type_subs::gen_interf_sub(opt_share::sub1, opt_share::sub2, 0.0, 0.0, inp.interface_thickness,
                                inp.forbi_thickness, inp.internal_thickness, inp.twin_interface, opt_share::sub,
                                inp.sch_box, inp.sch_box_twn, inp.limit_2d);
  } else {
    read_one_substrate(opt_share::sub, textio::trim(inp.substrate), ok, required, "SUBSTRATE", "SUBSTRATE.surf");
  }
}

// A pick-up whose population log cannot be read stops framed, naming the
// log, why, and the way to start afresh instead.
[[noreturn]] void no_log_to_resume() {
  base::no_log_to_pick_up("ERROR: Can not find saved log file", "PICKUP", "population log", opt_share::log_path(),
                          opt_share::results_dir());
}

// The elements of the slab atoms, the substrate's added when `with_substrate`.
std::vector<std::string> cell_elements(bool with_substrate) {
  std::vector<std::string> elements(opt_share::inp.surf_ele.begin(), opt_share::inp.surf_ele.end());
  if (with_substrate)
    elements.insert(elements.end(), opt_share::sub.subele.begin(), opt_share::sub.subele.end());
  return elements;
}

// The checks of a search's start that need no substrate: the templates and
// job script of LOCOPT_INPUT_DIR (those of the slab's elements) and, for a
// pick-up, its population log. The builder writes nothing before they pass.
void check_before_building() {
  type_surface::check_locopt_inputs(opt_share::inp, cell_elements(false));
  if (opt_share::inp.pickup && !base::read_input_if_there(opt_share::log_path())) no_log_to_resume();
}

void obtain_substrate() {
  auto& inp = opt_share::inp;
  const std::string name = textio::trim(inp.substrate);
  bool ok = false;
  if (automatic_name(name)) {
    // An earlier build made with other keys is no substrate of these: built
    // again, replacing it (a search going on from it was refused at start).
    const std::string changed = surfgen::earlier_build_changes(name);
    if (changed.empty()) read_substrates(ok, false);
    if (!changed.empty())
      std::cout << " NOTE: the substrate '" << name << "' was built with other builder keys than input.dat's ("
                << changed << "): it is built again with these, replacing that build"
                << std::endl;
    if (!ok) {
      // a substrate-only build needs none of the search's files
      if (!inp.gen_substrate) check_before_building();
      // ... and the files its elements need are there before it writes any of its own
      surfgen::surfgen_subroutine(name, opt_share::workdir, [&inp](const std::vector<std::string>& substrate) {
        if (inp.gen_substrate) return;
        std::vector<std::string> elements = cell_elements(false);
        elements.insert(elements.end(), substrate.begin(), substrate.end());
        type_surface::check_locopt_inputs(inp, elements);
      });
    }
    if (inp.gen_substrate) {
      std::cout << " generating SUBSRTATE done" << std::endl;
      opt_share::closed = true;
      throw base::ProgramStop(0, "");
    }
  }
  std::cout << "Reading substrate from file:" << name << std::endl;
  if (inp.interf_auto) std::cout << "Reading substrate2 from file:" << textio::trim(inp.substrate2) << std::endl;
  read_substrates(ok, true);
  if (!ok) cleanup_stop(1);
  std::cout << "Substrate info was read successfully." << std::endl;
  type_input::check_substrate(inp, opt_share::sub);
  type_surface::check_search_setup(opt_share::sub, inp, name);
}

std::string code_arg() { return base::shell_quote(textio::trim(opt_share::inp.relax_code)); }

// How one run of the relaxation script ended.
enum class Relaxation { finished, cut, failed };

// One run of the relaxation script, under the MaxTime bound when the input
// gives one. A script that failed fails the candidate `who` with a notice
// (stops the run framed where `who` is empty).
// The command line that runs the relaxation script of the directory `dir`.
std::string run_script_command(const std::string& dir, const std::string& arg) {
  return base::python_command() + " " + base::shell_quote(dir + "/surface_run.py") + " " + arg;
}

Relaxation run_script(const std::string& dir, const std::string& arg, const std::string& who) {
  const long cut_before = base::runs_cut();
  const bool ok = base::run_helper_script("surface_run.py", run_script_command(dir, arg),
                                          {.member = who, .bounded = true, .at = dir + "/surface_run.py"});
  if (base::runs_cut() != cut_before) return Relaxation::cut;
  return ok ? Relaxation::finished : Relaxation::failed;
}

// The program's helper scripts after candidate `who`'s run: the working
// directory's, which the read-backs run, and the copies in the directories
// of generation n's candidates. Every candidate runs before any is read
// back, and a script is otherwise looked at only before it runs, in the
// read-back of whichever candidate comes first: what this run changed is put
// back now, and this candidate fails, named with the script (false).
bool scripts_sound_after_run(const std::string& who, int n, size_t pop) {
  bool sound = true;
  for (const std::string_view name : script_names())
    sound = base::program_script_sound(xtools::working_script(std::string(name).c_str()), who) && sound;
  const auto own = type_surface::candidate_files(opt_share::inp).scripts;
  for (size_t j = 0; j < pop; ++j)
    for (const char* name : own) sound = base::program_script_sound(member_dir(n, j) + "/" + name, who) && sound;
  return sound;
}

// Both stages of one member's relaxation; not finished when a stage was ended
// at MaxTime (its files are half written) or its script failed: the member fails.
Relaxation relax_member(type_surface::surface& s, const std::string& dir) {
  auto& inp = opt_share::inp;
  const std::string who = "candidate " + dir;
  const Relaxation first = run_script(dir, code_arg(), who);
  if (first != Relaxation::finished) return first;
  if (textio::trim(inp.relax_code2) == "VASP") {
    if (type_surface::prepare_vaspscf_structure(s, inp, dir)) return run_script(dir, "VASP1", who);
  }
  return Relaxation::finished;
}

void bare_substrate() {
  auto& inp = opt_share::inp;
  const std::string dir = opt_share::results_dir() + "/SUBS";
  const bool done = exists(dir + "/.done.");
  type_surface::surface rec;
  rec.lat_matrix = opt_share::sub.subs_lat;
  rec.sub_ele = opt_share::sub.subele;
  rec.sub_pos = opt_share::sub.subpos;
  rec.relaxed.assign(rec.sub_pos.size(), false);
  rec.posindex.assign(rec.sub_pos.size(), 0);
  if (done) {
    std::cout << "Substrate energy done." << std::endl;
  } else {
    std::cout << "Calculating total energy of the substrate..." << std::endl;
    // results/SUBS is made by this search (results/ itself is new for a new
    // run); one an earlier start of it left unfinished is reused as a
    // candidate's directory is: prepare_locopt clears the outputs of the
    // earlier job and writes the inputs anew, and nothing else there is
    // removed. What is no directory of its own there (a file, a link) is
    // not the program's and is refused.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (fs::exists(st) && st.type() != fs::file_type::directory)
      base::fatal_framed(base::frame_centred("ERROR: results/SUBS is not the bare substrate's directory"),
                         "'" + dir + "' stands there as " +
                             (st.type() == fs::file_type::symlink ? std::string("a link") : "no directory") +
                             ", where CAL_SUBSTRATE = T relaxes the bare substrate in a directory the search "
                             "makes; move it elsewhere and start again.");
    if (!fs::exists(st)) make_dir(dir);
    type_surface::prepare_locopt(rec, inp, dir);
    if (run_script(dir, code_arg(), "") != Relaxation::finished)
      base::fatal("ERROR: the relaxation of the bare substrate in '" + dir +
                  "' ran past MaxTime; raise 'MaxTime' in input.dat");
  }
  std::cout << "Energy of bare surface:" << std::endl;
  type_surface::get_surface_energy(inp.bare_surface_energy, rec, inp, dir);
  std::cout << std::endl;
}

// Members whose relaxation is still missing, for the user to run (split mode).
[[noreturn]] void list_missing(const popu_type& node, const std::vector<bool>& failed) {
  xtools::write_str(">>>The following individual(s) need to be relaxed:", 90);
  for (size_t i = 0; i < node.relaxdone.size(); ++i)
    if (!node.relaxdone[i] && !failed[i]) std::cout << member_dir(opt_share::iteration, i) << std::endl;
  cleanup_stop(0);
}

void space_saving_cleanup(const std::string& dir) {
  std::error_code ec;
  const std::string outcar = dir + "/" + relax::member_files(code_vasp, relax::MemberRoad::surface)->energy;
  if (exists(outcar)) {
    std::istringstream in(base::read_input_if_there(outcar).value_or(""));
    std::string line, kept;
    while (std::getline(in, line))
      if (line.find("enthalpy") != std::string::npos || line.find("energy  without entropy") != std::string::npos)
        kept += line + "\n";
    base::write_file_checked(outcar, kept);
  }
  for (const char* f : {"POTCAR", "vasprun.xml", "XDATCAR"}) fs::remove(dir + "/" + f, ec);
}

// The slab atoms bonded (through other atoms) to the substrate component of
// the last substrate atom stay; the deposition repair refills the rest.
// Returns false when the slab is connected; sets `failed` when the repair
// cannot refill it.
bool repair_member(type_surface::surface& s, const std::string& dir, bool& failed) {
  auto& inp = opt_share::inp;
  std::vector<std::vector<double>> lap;
  type_surface::cal_lapmat(s, lap, inp.max_bond_ratio);
  bool connected = true;
  type_surface::cal_connectivity(lap, connected);
  if (connected) return false;
  xtools::write_str(
      "There is at least one disconnected componts in this structure. The disconnected unit(s) will be "
      "eliminate from the surface.",
      90);
  opt_share::check_kill();
  type_surface::cal_lapmat(s, lap, inp.max_bond_ratio);
  std::vector<bool> visited(lap.size(), false);
  if (!lap.empty()) type_queue::bfs_search(lap, visited, static_cast<int>(lap.size()) - 1);
  type_surface::eliminate_discon_units(s, visited);
  if (!type_surface::patch_surface(s, inp, opt_share::sub)) {
    failed = true;
    return true;
  }
  // prepare_locopt removes the old outputs of both stages before it writes
  if (!type_surface::prepare_locopt(s, inp, dir, "candidate " + dir)) {
    failed = true;
    return true;
  }
  std::error_code ec;
  fs::remove(dir + "/.done.", ec);
  return true;
}

// The generations this start evaluates, judged by the one all-failed rule.
base::AllFailedRule g_all_failed_rule;

// The run lock handed in by the application (see RunLock).
RunLock g_lock;

// A generation in which no candidate could be scored stops the run when it is
// the first this start evaluates or the second in a row: every later one would
// fail the same way. The candidates' markers of a finished relaxation then go,
// so that a pick-up runs the generation again (the population log ends with
// its starting block); their outputs stay until then. A single one after a
// generation that scored is passed over with a notice.
// `cut` counts the candidates whose relaxation was ended at MaxTime (among
// the lost ones).
void stop_if_all_failed(const popu_type& node, const std::vector<bool>& lost, size_t cut) {
  const auto& inp = opt_share::inp;
  const int n = opt_share::iteration;
  const size_t pop = std::min(static_cast<size_t>(std::max(inp.pop_size, 0)), node.fit.size());
  size_t look = pop;
  bool all_failed = pop > 0;
  for (size_t i = 0; i < pop && all_failed; ++i) {
    if (std::isfinite(node.fit[i]) && node.fit[i] != type_popu::kFailure) all_failed = false;
    if (look == pop && !lost[i]) look = i;
  }
  const auto verdict = g_all_failed_rule.judge(all_failed);
  if (verdict == base::AllFailedRule::Verdict::go_on) return;
  // Every candidate lost before it ran (its input could not be made): no
  // output is missing, the NOTICEs of the preparation name the cause.
  const bool none_ran = look == pop;
  if (none_ran) look = 0;
  std::error_code ec;
  if (verdict == base::AllFailedRule::Verdict::stop)
    for (size_t i = 0; i < pop; ++i) fs::remove(member_dir(n, i) + "/.done.", ec);
  const std::string code = textio::trim(inp.relax_code);
  base::AllFailed f;
  f.what = g_all_failed_rule.failed_span("generation", "generations", n);
  f.code = "RELAX_CODE = " + code + (textio::trim(inp.relax_code2) == "VASP" ? ", ICODE2 = VASP" : "");
  const std::string look_dir = member_dir(n, look);
  f.command = run_script_command(look_dir, code_arg()) +
              ", which runs submit.sh in that candidate's directory (each candidate's command is alike)";
  f.look_at = "'" + look_dir + "'";
  // Candidates ended at the time limit ran but left nothing to read; what
  // they left is half written, so no output is named as missing for them.
  if (cut > 0)
    f.cause = (cut >= pop ? "the relaxation of every candidate of generation " + std::to_string(n) + " was"
                          : "the relaxations of " + std::to_string(cut) + " of " + std::to_string(pop) +
                                " candidates of generation " + std::to_string(n) + " were") +
              " ended at the time limit, MaxTime = " + std::to_string(base::run_bound()) +
              " s: raise 'MaxTime' in input.dat";
  if (none_ran && cut < pop)
    f.cause += std::string(cut > 0 ? "; no other" : "no") +
               " candidate could be prepared for its run: the NOTICE of each names the helper script and its error";
  if (!none_ran) f.missing = type_surface::missing_output(inp, look_dir);
  f.scripts = {look_dir + "/submit.sh"};
  if (textio::trim(inp.relax_code2) == "VASP") f.scripts.push_back(look_dir + "/submit2.sh");
  f.resume = "mend the cause, set PICKUP = T and start again: generation " + std::to_string(n) +
             " is run again (the population log keeps every generation before it)";
  f.said = g_all_failed_rule.said();
  base::meet_all_failed(verdict, f);
}

// Whether results/ holds anything besides the run lock.
bool holds_an_earlier_run(const std::string& results) {
  std::error_code ec;
  if (!fs::is_directory(results, ec)) return exists(results);
  for (const auto& e : fs::directory_iterator(results, ec))
    if (e.path().filename() != "veltris.lock") return true;
  return false;
}

// A block of the population log goes through the checked append: a failed
// write (a full disk, a file-size limit) cuts the log back to its last whole
// block, which a resumed run reads, and stops the run naming the log.
void append_log(const popu_type& node, const type_input::input& inp, const char* stage) {
  std::ostringstream text;
  popu_log::write_log(text, node, inp, stage);
  base::append_checked(opt_share::log_path(), text.str());
}

}  // namespace

std::string generation_dir(int n) { return opt_share::results_dir() + "/Generation_" + std::to_string(n); }
std::string member_dir(int n, size_t i) { return generation_dir(n) + "/Indv_" + std::to_string(i + 1); }

void new_opt() {
  opt_share::iteration = 0;
  const std::string results = opt_share::results_dir();
  // never reuse an earlier tree: its markers would count for this run; a
  // results/ that holds only this run's lock is already fresh
  if (holds_an_earlier_run(results)) {
    const std::string aside = base::move_aside_numbered(results);
    make_dir(results);
    g_lock.moved(aside);
  } else {
    make_dir(results);
  }
  std::ostringstream text;
  popu_log::write_version_line(text);
  base::append_checked(opt_share::log_path(), text.str());
}

// Where a stopped search stands: its population log holds what a pick-up
// (PICKUP = T) goes on from, the stopped generation run again.
std::string stop_text(const std::string& signal_name) {
  std::string t = " Stopped by " + signal_name;
  if (opt_share::tail) t += " in generation " + std::to_string(opt_share::tail->generation);
  t += "; the external code was stopped and no result file was left half written.\n";
  const std::string log = opt_share::log_path();
  if (exists(log))
    return t + " The population log '" + log +
           "' holds the search so far: to go on, set PICKUP = T in input.dat and start again.\n";
  return t + " The search wrote no population log yet: start the run again.\n";
}

void continue_lastrun() {
  opt_share::iteration = 0;
  // One open that never waits: a name that holds no regular file (a FIFO, a
  // directory) or cannot be read stops the run naming it and why.
  const auto text = base::read_input_if_there(opt_share::log_path());
  if (!text) no_log_to_resume();
  std::istringstream in(*text);
  popu_log::read_log(in, opt_share::head, opt_share::tail, opt_share::inp, opt_share::sub);
  // The log is appended to from here on: a log that cannot be is refused now.
  base::append_checked(opt_share::log_path(), "");
}

void initialize() {
  popu_type& node = *opt_share::tail;
  opt_share::iteration = node.generation;
  // a generation already in the log has its directories and its finished jobs
  if (node.stage > 0) return;
  if (!exists(opt_share::log_path())) {
    std::cout << "results/VELTRIS.log does not exist" << std::endl;
    return;
  }
  const std::string gdir = generation_dir(node.generation);
  if (exists(gdir + "/.start.")) {
    std::cout << gdir << " exist." << std::endl;
  } else {
    make_dir(gdir);
    touch(gdir + "/.start.");
  }
  const size_t pop = static_cast<size_t>(std::max(opt_share::inp.pop_size, 0));
  for (size_t i = 0; i < pop; ++i) {
    const std::string idir = member_dir(node.generation, i);
    if (exists(idir + "/.start.")) {
      std::cout << idir << " exist." << std::endl;
      // nothing of this generation is in the log: its members are new, and a
      // marker left by an earlier start belongs to another structure
      std::error_code ec;
      fs::remove(idir + "/.done.", ec);
    } else {
      make_dir(idir);
      touch(idir + "/.start.");
    }
  }
}

int rank_generation(popu_type& node, const type_input::input& inp) {
  const size_t pop = std::min(static_cast<size_t>(std::max(inp.pop_size, 0)), node.fit.size());
  std::vector<double> fit_tp(node.fit.begin(), node.fit.begin() + static_cast<long>(pop));
  const auto failed = [](double f) { return !std::isfinite(f) || f == type_popu::kFailure; };
  // failed members sort behind every scored one
  for (double& f : fit_tp)
    if (failed(f)) f = std::numeric_limits<double>::infinity();
  std::vector<int> ind;
  xtools::sort_real(fit_tp, ind);
  const double want = std::ceil(static_cast<double>(pop) * inp.random_ratio);
  const int rand_num = static_cast<int>(std::min<double>(static_cast<double>(pop), std::max(1.0, want)));
  std::cout << " RAND_NUM=" << rand_num << std::endl;
  for (size_t l = 0; l < pop; ++l) {
    const size_t i = static_cast<size_t>(ind[l]);
    const bool keep = static_cast<long>(l) < static_cast<long>(pop) - rand_num && !failed(node.fit[i]);
    node.structdone[i] = keep;
    node.next_gen_method[i] = keep ? 'P' : 'R';
  }
  return rand_num;
}

void evaluate() {
  auto& inp = opt_share::inp;
  popu_type& node = *opt_share::tail;
  if (node.stage >= 2) return;
  std::cout << "\n" << kTildes << std::endl;
  const int n = opt_share::iteration;
  const size_t pop = std::min(static_cast<size_t>(std::max(inp.pop_size, 0)), node.pheno.size());
  std::vector<bool> failed(pop, false);
  // Of the failed ones, those whose run ended and left no usable result: they
  // ran, so the stop for a generation that failed whole names their outputs.
  std::vector<bool> ran_unusable(pop, false);
  size_t cut = 0;  // relaxations ended at MaxTime
  // members read back after their relaxation and not relaxed again need no second read
  std::vector<bool> read_ok(pop, false);
  for (size_t i = 0; i < pop; ++i) node.relaxdone[i] = exists(member_dir(n, i) + "/.done.");
  xtools::write_str(">>>Prepare files(potential,input,structure and submit.sh) for structure relaxation.", 90);
  if (inp.fit && n == 1) {
    for (int i = 0; i < inp.dftpopsize && static_cast<size_t>(i) < pop; ++i)
      type_surface::vasp_potfit_surface(node.pheno[static_cast<size_t>(i)], inp);
    base::run_helper_script("fit.py", base::user_script_command() + " fit.py", {.users = true});
  }
  for (size_t i = 0; i < pop; ++i) {
    if (node.relaxdone[i]) {
      std::cout << "Individual " << i + 1 << " done." << std::endl;
    } else {
      const std::string dir = member_dir(n, i);
      if (type_surface::prepare_locopt(node.pheno[i], inp, dir, "candidate " + dir))
        std::cout << "Individual " << i + 1 << " ready." << std::endl;
      else
        failed[i] = true;  // its notice is given
    }
  }
  append_log(node, inp, "ini");
  for (auto& s : node.pheno) s.pos_ini = s.pos;

  const auto missing = [&]() {
    for (size_t i = 0; i < pop; ++i)
      if (!node.relaxdone[i] && !failed[i]) return true;
    return false;
  };
  const auto relax_pass = [&](const char* title, const char* snapshot) {
    std::cout << kTildes << "\n" << title << std::endl;
    if (!inp.space_saving)
      for (size_t i = 0; i < pop; ++i) type_surface::cif_surface(node.pheno[i], member_dir(n, i) + "/" + snapshot, 1);
    for (size_t i = 0; i < pop; ++i) {
      if (node.relaxdone[i] || failed[i]) continue;
      read_ok[i] = false;
      std::cout << "Enter directory: " << member_dir(n, i) << "\nCalling submit.sh..." << std::endl;
      opt_share::check_kill();
      const Relaxation r = relax_member(node.pheno[i], member_dir(n, i));
      const bool sound = scripts_sound_after_run("candidate " + member_dir(n, i), n, pop);
      if (r == Relaxation::finished && sound) {
        std::cout << "Local relaxation finished." << std::endl;
      } else {
        // a failed script has given its notice
        if (r == Relaxation::cut) {
          std::cout << "Local relaxation ended after MaxTime seconds; the individual failed." << std::endl;
          ++cut;
        }
        failed[i] = true;
        ran_unusable[i] = ran_unusable[i] || !sound;
      }
    }
  };
  // What a candidate's run left that is no result (outputs missing, empty,
  // or a directory or FIFO in a file's place) fails it alone, with one NOTICE
  // naming it, the file and how its run ended; nothing of it is read.
  const auto judged = [&](size_t i) {
    const std::string dir = member_dir(n, i);
    const auto why =
        type_surface::unusable_output(inp, dir, type_surface::merged_count(node.pheno[i], inp.twin_surface != 0));
    if (!why) return true;
    base::note_failed_run("candidate " + dir, *why);
    // A helper script its run spoiled is the program's again for whatever runs there next.
    relax::put_back_scripts(type_surface::candidate_files(inp), "candidate " + dir + "'s run", dir);
    failed[i] = true;
    ran_unusable[i] = true;
    return false;
  };
  // A relaxed structure that the read-back cannot take (cut, or another
  // file's text) fails its candidate alone, named with the file, unless a
  // reader named why already; relaxing it again would give the same.
  const auto unread = [&](size_t i) {
    const std::string dir = member_dir(n, i);
    if (!base::failed_run_noted("candidate " + dir))
      base::note_failed_run("candidate " + dir, type_surface::unread_structure(inp, dir));
    failed[i] = true;
    ran_unusable[i] = true;
  };
  if (missing()) {
    if (inp.split) list_missing(node, failed);
    relax_pass(">>>Relax the initial structures", "ini.cif");
  }
  std::cout << "\n" << kTildes << std::endl;
  xtools::write_str(">>>readback the relaxed structure.", 90);
  for (size_t i = 0; i < pop; ++i) {
    if (failed[i] || !judged(i)) continue;
    const std::string dir = member_dir(n, i);
    bool ok = false;
    type_surface::readbk_pos_surface(node.pheno[i], inp.relax_code, inp.relax_code2, dir, ok, inp.twin_surface);
    if (!ok) {
      unread(i);
      continue;
    }
    node.relaxdone[i] = true;
    read_ok[i] = ok;
    bool lost = false;
    if (inp.connectivity && repair_member(node.pheno[i], dir, lost)) {
      failed[i] = lost;
      node.relaxdone[i] = false;
      read_ok[i] = false;
    }
  }
  if (missing()) {
    if (inp.split) list_missing(node, failed);
    relax_pass(">>>Relax the patched structures", "patini.cif");
  }
  for (size_t i = 0; i < pop; ++i) {
    const std::string dir = member_dir(n, i);
    node.fit[i] = type_popu::kFailure;
    node.relaxdone[i] = true;
    if (failed[i]) continue;
    bool ok = read_ok[i];
    if (!ok && !judged(i)) continue;
    if (!ok) {
      type_surface::readbk_pos_surface(node.pheno[i], inp.relax_code, inp.relax_code2, dir, ok, inp.twin_surface);
      if (!ok) {
        unread(i);
        continue;
      }
    }
    type_surface::get_surface_energy(node.fit[i], node.pheno[i], inp, dir);
    if (!std::isfinite(node.fit[i])) node.fit[i] = type_popu::kFailure;
  }
  std::vector<bool> lost(pop);
  for (size_t i = 0; i < pop; ++i) lost[i] = failed[i] && !ran_unusable[i];
  stop_if_all_failed(node, lost, cut);
  if (inp.space_saving) {
    std::cout << "Deleting unnecessary files..." << std::endl;
    if (textio::trim(inp.relax_code) == "VASP")
      for (size_t i = 0; i < pop; ++i) space_saving_cleanup(member_dir(n, i));
  }
  rank_generation(node, inp);
  if (inp.fit) {
    std::vector<double> fit_tp(node.fit.begin(), node.fit.begin() + static_cast<long>(pop));
    std::vector<int> ind;
    xtools::sort_real(fit_tp, ind);
    for (size_t l = 0; l < pop && static_cast<long>(l) < static_cast<long>(pop) - inp.dftpopsize; ++l) {
      const std::string dir = member_dir(n, static_cast<size_t>(ind[l]));
      // The candidate's dump, converted here, is the structure VASP starts from.
      const auto* lammps = relax::member_files(code_lammps, relax::MemberRoad::surface);
      base::run_helper_script("read_lammps.py", base::python_command() + " read_lammps.py " +
                                                    base::shell_quote(dir + "/" + lammps->structure));
      base::copy_if_there(lammps->converted.front(),
                          relax::member_files(code_vasp, relax::MemberRoad::surface)->structure_input);
      std::cout << " start vasp" << std::endl;
      base::run_helper_script("vasp.py", base::user_script_command() + " vasp.py", {.users = true});
    }
    base::run_helper_script("fit.py", base::user_script_command() + " fit.py", {.users = true});
  }
  append_log(node, inp, "opt");
}

void update() {
  auto& inp = opt_share::inp;
  std::cout << "Updating the new strucutres." << std::endl;
  opt_share::current = opt_share::tail;
  popu_type& prev = *opt_share::current;
  type_popu::add_list(opt_share::tail, inp, prev.generation);
  popu_type& next = *opt_share::tail;
  type_popu::init_popu(next, opt_share::sub);
  next.gen_method = prev.next_gen_method;
  next.gen_method.resize(next.structdone.size(), 'U');
  const int scheme = inp.update_scheme;
  if (scheme == 1) {
    std::cout << "Update via real-representation PSO." << std::endl;
    const size_t pop = std::min(static_cast<size_t>(std::max(inp.pop_size, 0)), next.pheno.size());
    for (size_t i = 0; i < pop; ++i)
      type_surface::init_surface(next.pheno[i], opt_share::sub, inp, prev.pheno[i].ele);
    popu_type* gbest = nullptr;
    int g = -1;
    type_popu::point_gbest(opt_share::head.get(), opt_share::tail, gbest, g);
    for (size_t i = 0; i < pop; ++i) {
      if (!prev.structdone[i] || next.gen_method[i] != 'P') continue;
      popu_type* pbest = nullptr;
      type_popu::point_pbest(opt_share::head.get(), opt_share::tail, pbest, static_cast<int>(i));
      const auto to_random = [&]() {
        next.structdone[i] = false;
        next.gen_method[i] = 'R';
      };
      if (pbest == nullptr || gbest == nullptr) {
        to_random();
        continue;
      }
      const auto& pb = pbest->pheno[i];
      const auto& gb = gbest->pheno[static_cast<size_t>(g)];
      const auto& cur = prev.pheno[i];
      // a move needs the same atoms in the same order in all four records
      const auto same = [&](const type_surface::surface& s) {
        return s.ele == cur.ele && s.pos_ini.size() == cur.ele.size();
      };
      if (!same(pb) || !same(gb) || !same(cur) || cur.vel.size() != cur.ele.size()) {
        to_random();
        continue;
      }
      if (pbest->generation == next.generation - 1 && static_cast<int>(i) == g) {
        xtools::write_str(
            "pbest, gbest and the current indv are the same, this structure will be generated via random method",
            90);
        to_random();
        continue;
      }
      bool ok = false;
      type_surface::pso_move(next.pheno[i], cur, pb, gb, inp, next.generation, ok);
      if (ok) {
        next.structdone[i] = true;
        std::cout << "Structure-" << i + 1 << " updated." << std::endl;
      } else {
        to_random();
      }
    }
  } else if (scheme < 1 || scheme > 4) {
    type_popu::random_popu(next, opt_share::sub1, opt_share::sub2, opt_share::sub, inp);
  }
  // members marked 'P' that got no move are made at random in the next pass
  type_popu::settle_gen_method(next);
}

std::vector<OutputName> run_folder_outputs(const type_input::input& inp) {
  std::vector<OutputName> out;
  for (int i = 1; i <= inp.pop_size; ++i) out.push_back({std::to_string(i) + ".cif", type_surface::kSurfaceCifTitle});
  if (inp.rand_scheme == 2) out.push_back({"global_best.cif", type_crystal::kCrystalCifTitle});
  return out;
}

namespace {

// Why `name` cannot take a file `writer` writes there: empty when nothing
// stands there or it is a file `own` recognises (an earlier run's).
std::string why_not_writable(const std::string& name, const std::string& writer,
                             const std::function<bool(const std::string&)>& own, const std::string& not_own) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(name, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return "it cannot be examined (" + ec.message() + ")";
  if (fs::is_symlink(st)) return "it is a link, and the " + writer + " never writes through a link";
  if (!fs::is_regular_file(st)) return base::kind_of(name);
  int err = 0;
  const auto text = base::read_file(name, {.may_be_absent = true, .raw = true, .at_most = 1 << 20, .error = &err});
  if (text && own(*text)) return {};
  return "it is no file the " + writer + " wrote (" + not_own + ")";
}

[[noreturn]] void refuse_output(const std::string& name, const std::string& writer, const std::string& why) {
  base::fatal("ERROR: the " + writer + " writes '" + name + "' in the working directory, but " + why +
              "; move it away (or start the search in another directory): nothing was written");
}

// With SUBSTRATE = AUTO the builder runs when no file stands at that name
// (or, for an interface, at SUBSTRATE2): it then writes the substrate there
// and its three other files beside it.
void check_builder_outputs(const type_input::input& inp) {
  const std::string sub = textio::trim(inp.substrate);
  if (!automatic_name(sub)) return;
  const std::string writer = "substrate builder (SUBSTRATE = " + sub + ")";
  const std::string who = "builder";
  std::error_code ec;
  const auto readable = [&ec](const std::string& f) { return fs::is_regular_file(fs::status(f, ec)); };
  const bool second_missing = inp.interf_auto && !readable(textio::trim(inp.substrate2));
  const std::string changed = surfgen::earlier_build_changes(sub);
  if (readable(sub) && !second_missing && changed.empty()) return;  // read as the substrate: nothing is built
  // A search that goes on stands on the substrate it ran on.
  if (!changed.empty() && (inp.pickup || (inp.split && exists(opt_share::log_path()))))
    base::fatal_framed(base::frame_centred("ERROR: the substrate '" + sub + "' was built with other keys"),
                       "ERROR: the search goes on (" + std::string(inp.pickup ? "PICKUP = T" : "SPLIT = T") +
                           ") on its substrate '" + sub + "', which the builder made with other keys than input.dat's (" +
                           changed +
                           "): set them back as 'wb-surfgin.dat' holds them, or start a new search, for which "
                           "the substrate is built again; nothing was written");
  // The builder's earlier build is replaced.
  const std::string why =
      changed.empty() ? why_not_writable(sub, who, [](const std::string&) { return false; }, "") : std::string();
  if (!why.empty())
    refuse_output(sub, writer,
                  fs::is_regular_file(fs::symlink_status(sub, ec))
                      ? "it is a file, which it would write over as 'SUBSTRATE2' cannot be read"
                      : why);
  for (const std::string& name : surfgen::output_names()) {
    const std::string w = why_not_writable(
        name, who, [&name](const std::string& text) { return surfgen::is_own_output(name, text); },
        name == "uv.dat" ? "not two lines of three numbers as it prints them"
                         : name == "bulk-p1.cif" ? "its first line is not \"" +
                                                       xtools::cif_title_line(type_crystal::kCrystalCifTitle) + "\""
                                                 : "not its echo of the substrate keys");
    if (!w.empty()) refuse_output(name, writer, w);
  }
}

}  // namespace

void check_run_folder_outputs(const type_input::input& inp) {
  for (const OutputName& o : run_folder_outputs(inp)) {
    const std::string why = why_not_writable(
        o.name, "search", [&o](const std::string& text) { return xtools::written_cif(text, o.title); },
        "its first line is not \"" + xtools::cif_title_line(o.title) + "\"");
    if (!why.empty()) refuse_output(o.name, "surface search", why);
  }
  check_builder_outputs(inp);
}

void run(const std::vector<std::string>& args, const RunLock& lock) {
  auto& inp = opt_share::inp;
  opt_share::closed = false;
  g_all_failed_rule = {};
  try {
    g_lock.take = base::handed_in(lock.take, "ERROR: the surface search was started without the run lock");
    g_lock.moved = base::handed_in(lock.moved, "ERROR: the surface search was started without the run lock");
    banner();
    base::seed_random_from_clock();
    base::progress_seconds_from_environment();
    const std::string name = choose_input(args);
    if (name.empty()) {
      std::cout << "Cannot find input file, STOP." << std::endl;
      cleanup_stop(1);
    }
    std::cout << "Reading input from file:" << textio::trim(name) << std::endl;
    type_input::read_input(inp, name);
    std::cout << "Input file was read suceessfully." << std::endl;
    type_input::check_input(inp);
    type_surface::check_relax_codes(inp);
    type_popu::check_generator_composition(inp);
    // A file of the user's at a helper script's name, or at a name of the
    // search's fixed outputs, is refused before the lock or anything else is
    // written.
    check_script_names();
    check_run_folder_outputs(inp);
    // One run at a time: the lock of an existing results/ is taken before a
    // substrate is written ...
    g_lock.take(false);
    xtools::get_current_dir(opt_share::workdir);
    opt_share::workdir = textio::trim(opt_share::workdir);
    elementconst::init_eleconst(inp.bond_type);
    // A substrate file that stands there is read before anything is written:
    // one that does not read stops the start with the run folder as it was.
    if (std::error_code sec; fs::exists(fs::symlink_status(textio::trim(inp.substrate), sec))) {
      bool read = false;
      read_substrates(read, false);
    }
    // The helper scripts are rewritten only once no other run holds the directory.
    writepytools(type_surface::helper_python_needs(inp));
    obtain_substrate();
    // every file the candidate directories need is in place before the first job
    type_surface::check_locopt_inputs(inp, cell_elements(true));
    // ... and a new run makes results/ with its lock only now, before anything
    // in it is moved or written: a substrate-only start leaves none, a
    // pick-up never makes one.
    g_lock.take(!inp.pickup);
    type_popu::add_1st_list(opt_share::head, opt_share::tail, inp);
    type_popu::init_popu(*opt_share::tail, opt_share::sub);
    std::cout << std::endl;

    const std::string code = textio::trim(inp.relax_code);
    const auto fresh = [&]() {
      std::cout << "New global serach, making directories..." << std::endl;
      new_opt();
      type_input::write_input(inp, opt_share::results_dir() + "/VELTRIS_" + fs::path(name).filename().string());
      opt_share::iteration = 0;
    };
    const auto resume = [&]() {
      continue_lastrun();
      const popu_type& t = *opt_share::tail;
      opt_share::iteration = t.stage > 0 ? t.generation : t.generation - 1;
    };
    if (inp.pickup) {
      std::cout << "Run mode: Pickup + " << code << std::endl;
      resume();
    } else if (inp.split) {
      std::cout << "Run mode: Split + " << code << std::endl;
      if (exists(opt_share::log_path())) {
        std::cout << ' ' << opt_share::iteration << " iteration" << std::endl;
        resume();
      } else {
        fresh();
      }
    } else {
      std::cout << "Run mode: New + " << code << std::endl;
      fresh();
    }
    base::set_stop_describer(stop_text);
    if (inp.cal_substrate) bare_substrate();
    std::cout << "\nNow enter the main loop..." << std::endl;
    // a resumed run whose last generation was the last one is complete
    if (opt_share::tail->stage == 0 && opt_share::iteration > 0 && opt_share::check_stop()) cleanup_stop(0);
    for (;;) {
      std::cout << "\n" << std::string(80, '*') << "\n*Generation: " << opt_share::tail->generation << "\n"
                << std::string(80, '*') << std::endl;
      {
        const base::LongWork work("the structures of generation " + std::to_string(opt_share::tail->generation));
        type_popu::settle_gen_method(*opt_share::tail);
        type_popu::random_popu(*opt_share::tail, opt_share::sub1, opt_share::sub2, opt_share::sub, inp);
        initialize();
      }
      evaluate();
      if (opt_share::check_stop()) cleanup_stop(0);
      const base::LongWork work("the moves after generation " + std::to_string(opt_share::tail->generation));
      update();
    }
  } catch (const base::ProgramStop& stop) {
    if (opt_share::closed) throw;
    // an error raised anywhere in the run: its message, then the orderly end
    std::cout << stop.text();
    cleanup_stop(stop.status() == 0 ? 0 : stop.status());
  }
}

}  // namespace surface_search
