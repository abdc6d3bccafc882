#include "relax/parallel.h"

#include "relax/memberfiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/runlog.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"

namespace fs = std::filesystem;

namespace relax {

namespace {

// mpi.py runs from the working directory and loads its modules from there:
// the settings module it fills in, the job runner, and the VASP scripts that
// convert a CONTCAR and read an enthalpy.
const MemberFiles kParallelRun = {
    .inputs = {kParallelSettings},
    .run = "parallel run",
    .scripts = {"mpi.py", "mpidata.py", "rvasp.py", "contcar.py", "getenth.py", "writekp.py"}};

// The stages of a member on the parallel road, by VASP's one rule.
int parallel_stage_count(const inputmodule::input_paras_type& p) {
  return stage_count(*member_stages(code_vasp), p.number_of_local_optim, p.debug);
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Every job directory gets its equal share of the hosts as its snodefile:
// with fewer hosts than directories some would get none, and a job that reads
// its machines from it would start on no machine.
void check_hosts(const inputmodule::input_paras_type& p, const std::vector<std::string>& hosts) {
  const size_t need = static_cast<size_t>(p.number_of_parallel);
  if (hosts.size() >= need) return;
  base::fatal_framed(base::frame_centred("ERROR: 'machinefile' is too short"),
                     "ERROR: 'machinefile' holds " + plural(hosts.size(), "host", "hosts") + ", but the " +
                         std::to_string(need) + " job directories of 'NumberOfParallel' = " + std::to_string(need) +
                         " need at least " + plural(need, "host", "hosts") +
                         ": each gets an equal share of them as its machines (snodefile); blank lines and "
                         "'#' remarks are no hosts");
}

// Whether a name is one of the job directories a run makes: caldir<n>, n a
// number as the program writes it.
bool job_directory_name(const std::string& name) {
  if (name.rfind("caldir", 0) != 0 || name.size() == 6 || name[6] == '0') return false;
  return std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is one that mpi.py of a version from before the mark wrote
// in a job directory: a host share, the member files, the stage inputs, the
// directory's own records, a temporary of its whole-file writer
// (".<name>.<8 characters>") a stop cut short, or a file its VASP job left.
bool earlier_job_file(std::string_view name) {
  static constexpr std::string_view kWritten[] = {"snodefile", "POTCAR", "submit.sh", "POSCAR",     "INCAR",
                                                  "KPOINTS",   "ini",    "opt",       "CONTCAR_PSO"};
  const auto written = [](std::string_view n) {
    if (std::find(std::begin(kWritten), std::end(kWritten), n) != std::end(kWritten) || vasp_job_file(n)) return true;
    // A member's structure as dealt to the directory, POSCAR_<i>.
    constexpr std::string_view kMember = "POSCAR_";
    return n.size() > kMember.size() && n.starts_with(kMember) &&
           std::all_of(n.begin() + kMember.size(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  constexpr size_t kTemporary = 8;
  if (name.size() > kTemporary + 2 && name.front() == '.' && name[name.size() - kTemporary - 1] == '.')
    return written(name.substr(1, name.size() - kTemporary - 2));
  return written(name);
}

// A job directory of a version from before the mark: the host share is the
// first thing mpi.py wrote in one.
const base::EarlierFolder kEarlierJobDirectory = {.first = {"snodefile"}, .file = earlier_job_file};

// Why what stands at `d` is not a job directory the program made, of this
// version (marked) or an earlier one; nullopt when it is one, or nothing is
// there.
std::optional<std::string> not_job_directory(const std::string& d) {
  return base::not_marked_folder(d, kJobDirectoryMark, "the program", &kEarlierJobDirectory);
}

// The files a job directory holds, in it and in the directories below it
// (a symbolic link counts as a file and is not followed).
size_t files_below(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code st_ec; !fs::is_directory(it->symlink_status(st_ec))) ++n;
  return n;
}

// Every member's starting cell (POSCAR_<i>, as the program wrote it) must
// take the user's spacings in a grid a code can run: the first, which the
// stage that runs on it uses when there are later stages, and the second,
// which the last stage uses (the only stage of a one-stage run). What a
// code printed for a later stage is mpi.py's to judge: that fails the member
// alone.
void check_member_kgrids(const inputmodule::input_paras_type& p) {
  const int last = parallel_stage_count(p);
  for (int i = 1; i <= p.pop_size; ++i) {
    const std::string name = "POSCAR_" + std::to_string(i);
    const auto cell = read_poscar(name);
    if (!cell) continue;  // mpi.py fails the member whose structure cannot be read
    const std::string whose = "the starting cell of member " + std::to_string(i) + " (" + name + ") for stage ";
    if (last > 1) check_kgrid_divisions(cell->lat, p.kgrid[0], 1, whose + "1");
    check_kgrid_divisions(cell->lat, p.kgrid[1], 2, whose + std::to_string(last));
  }
}

// A member that the jobs' blocks record as failed, whom no judge or reader
// named with why (mpi.py's notices name the member they concern), is named
// now, as on the serial and split roads: every failed member gets a NOTICE.
void say_unsaid_failures(int step) {
  const MemberFiles* f = member_files(code_vasp, MemberRoad::parallel);
  const auto opt = read_lines(pso_opt_file(step));
  if (!f || !opt) return;
  size_t at = 0;
  for (int i = 1; i <= inputmodule::t_input_paras.pop_size && at < opt->size(); ++i) {
    const size_t energy_at = at++;
    if (!parse_poscar(*opt, at)) break;
    const auto e = first_number((*opt)[energy_at]);
    say_unsaid_failure(*f, member_name(step, i), !e || *e == failure_value);
  }
}

// Before mpi.py runs for generation `step`: every script of the whole run is
// the program's own. A job reaches them all (the working directory is its
// parent): a FIFO there would hold the interpreter for ever, a link or other
// text would run in the program's script's place. One that a job removed is
// written anew when mpi.py runs; anything else stops the run, naming the script and what
// stands there, and is left as it is for the user to see. No job of the
// generation runs then, and what earlier generations recorded stays.
void check_run_scripts(int step) {
  for (const char* name : kParallelRun.scripts) {
    // Nothing there is no fault: mpi.py's run writes a script a job removed
    // again before anything loads it (base::run_helper_script).
    const auto what = base::program_script_changed(name);
    if (!what) continue;
    const std::string script(name);
    const std::string role = script == "mpi.py" ? ", the helper script that runs the jobs of generation "
                                                : ", a helper script that mpi.py loads to run the jobs of generation ";
    // Every start writes the helper scripts anew: the generations done are
    // picked up with them.
    const std::string again = step > 1 ? "pick the run up at generation " + std::to_string(step - 1) +
                                             " (PickUp = T, PickStep = " + std::to_string(step - 1) + ")"
                                       : "start again";
    base::fatal("ERROR: " + script + role + std::to_string(step) + ", is not the program's script: " + *what +
                "; a job of this run has changed what the program wrote at its start: remove it and " + again +
                ", which writes the helper scripts anew");
  }
}

}  // namespace

const MemberFiles& parallel_run_files() { return kParallelRun; }

void check_parallel_input(const inputmodule::input_paras_type& p) {
  if (!p.parallel) return;
  if (p.number_of_parallel < 1)
    base::fatal("ERROR: 'NumberOfParallel' must be at least 1 with 'Parallel' = T");
  if (!(p.kgrid[0] > 0.0 && p.kgrid[1] > 0.0))
    base::fatal("ERROR: 'Kgrid' must hold two positive k-point spacings with 'Parallel' = T: every job's "
                "KPOINTS is made from them");
}

std::vector<std::string> machinefile_hosts(const std::string& path) {
  std::vector<std::string> hosts;
  for (const auto& line : base::read_input_lines(path)) {
    std::string host = textio::trim(std::string_view(line).substr(0, line.find('#')));
    if (!host.empty()) hosts.push_back(std::move(host));
  }
  return hosts;
}

std::string parallel_settings_text(const inputmodule::input_paras_type& p, const std::vector<std::string>& hosts) {
  std::string t = "members " + std::to_string(p.pop_size) + "\nstages " + std::to_string(parallel_stage_count(p)) +
                  "\nmaxtime " + std::to_string(p.max_time) + "\ndirectories " + std::to_string(p.number_of_parallel) +
                  "\nkgrid " + textio::shortest(p.kgrid[0]) + " " + textio::shortest(p.kgrid[1]) + "\n";
  // The names of a member's files in its job directory, as the program
  // declares them: the script clears and judges exactly these.
  if (const auto* f = member_files(code_vasp, MemberRoad::parallel)) {
    const auto line = [&t](const char* key, const std::vector<const char*>& names) {
      t += key;
      for (const char* n : names) t += std::string(" ") + n;
      t += "\n";
    };
    line("inputs", f->inputs);
    line("outputs", read_outputs(*f));
    line("converted", f->converted);
    line("working", f->working);
    // A member's stages as the serial road runs them: the templates stage k
    // reads, the outputs a stage before the last must leave, the time limit,
    // what a cut does, and the line that says it.
    const MemberStages& s = *member_stages(code_vasp);
    line("templates", s.templates);
    line("carried", f->carried);
    t += std::string("timed ") + (s.timed ? "1" : "0") + "\ncutgoeson " + (s.cut_goes_on ? "1" : "0") +
         "\nworkinggoeson " + (s.working_goes_on ? "1" : "0") + "\nkilled " + (s.killed ? s.killed : "") + "\n";
  }
  // The species of NameOfAtoms in order, and for each member the lines of
  // species symbols that name its species (one rule, the serial road's): a
  // CONTCAR's line must be one of them.
  t += "species";
  for (const auto& name : p.element_name) t += " " + textio::trim(name);
  t += "\n";
  const auto& G = structmodule::t_gstruct;
  for (int i = 1; i <= p.pop_size && i <= static_cast<int>(G.size()); ++i) {
    for (const auto& words : members_species_lines(held_structure(G[i - 1]).counts)) {
      t += "symbols " + std::to_string(i);
      for (const auto& w : words) t += " " + w;
      t += "\n";
    }
  }
  for (const auto& h : hosts) t += "host " + h + "\n";
  return t + "command " + textio::trim(p.command) + "\n";
}

void check_job_directories(const inputmodule::input_paras_type& p) {
  for (int n = 1; n <= p.number_of_parallel; ++n) {
    const std::string d = "caldir" + std::to_string(n);
    const auto why = not_job_directory(d);
    if (!why) continue;
    const std::string dirs = p.number_of_parallel == 1
                                 ? "the folder caldir1, which it makes"
                                 : "the folders caldir1 to caldir" + std::to_string(p.number_of_parallel) +
                                       ", which it makes";
    base::fatal_framed(base::frame_centred("ERROR: '" + d + "' is no job directory"),
                       "ERROR: a run with 'Parallel' = T runs its jobs in " + dirs +
                           " itself and empties at every start, but '" + d + "' is not one it made (" + *why +
                           "): move it away or rename it (or start the run in another directory); it is left as "
                           "it is");
  }
}

void prepare_job_directories(const inputmodule::input_paras_type& p, bool earlier_removed) {
  check_job_directories(p);
  std::error_code ec;
  std::vector<fs::path> earlier;
  for (fs::directory_iterator it(".", ec), end; earlier_removed && !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (job_directory_name(name) && !not_job_directory(name)) earlier.push_back(it->path());
  }
  if (ec) base::fatal("ERROR: cannot list the working directory for the job directories: " + ec.message());
  if (!earlier.empty()) {
    // What goes is said, with how much each held (the mark not counted): a
    // user who kept a file of their own in a job directory learns where it
    // went.
    std::sort(earlier.begin(), earlier.end(), [](const fs::path& a, const fs::path& b) {
      const std::string x = a.filename().string(), y = b.filename().string();
      return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::string removed;
    for (const auto& d : earlier) {
      const bool marked = fs::is_regular_file(fs::symlink_status(d / kJobDirectoryMark, ec));
      const size_t files = files_below(d) - (marked ? 1 : 0);
      fs::remove_all(d, ec);
      if (ec) base::fatal("ERROR: cannot remove the job directory '" + d.filename().string() + "' of an earlier run: " +
                          ec.message());
      removed += (removed.empty() ? "" : ", ") + d.filename().string() + " (" +
                 (files == 0 ? std::string("empty") : plural(files, "file", "files")) + ")";
    }
    runlog::notice(" NOTE: removed the job directories of an earlier run: " + removed);
  }
  for (int n = 1; n <= p.number_of_parallel; ++n) {
    const std::string d = "caldir" + std::to_string(n);
    if (fs::exists(fs::symlink_status(d, ec))) continue;
    fs::create_directory(d, ec);
    if (ec) base::fatal("ERROR: cannot make the job directory '" + d + "': " + ec.message());
    base::write_file_checked(d + "/" + kJobDirectoryMark,
                             "made by veltris.x for its parallel jobs: emptied at its next start\n");
  }
}

void run_parallel_generation(int step) {
  const auto& p = inputmodule::t_input_paras;
  // The stage templates by the one rule, before any job starts: mpi.py
  // hands each on as it stands.
  for (int k = 1; k <= parallel_stage_count(p); ++k)
    for (const auto& name : stage_templates(*member_stages(code_vasp), k)) template_text(name);
  const auto hosts = machinefile_hosts("machinefile");
  check_hosts(p, hosts);
  check_member_kgrids(p);
  check_run_scripts(step);
  // A job directory removed since the start is made again.
  prepare_job_directories(p, false);
  start_generation_files(step);
  base::write_file_checked(kParallelSettings, parallel_settings_text(p, hosts));
  // mpi.py runs the jobs of every member and judges what each printed before
  // it writes any block, so that its blocks and each job directory's record
  // agree; what it says of one member names that member, and a failure of
  // its own stops the run.
  // Its line for a stage cut at MaxTime, the declared one, counts the
  // member as cut and is logged, as on the serial road.
  std::set<int> cut;
  const std::string killed = member_stages(code_vasp)->killed;
  const auto see_cut = [&cut, &killed](int i, const std::string& line) {
    if (!line.starts_with("mpi.py: " + killed + ": ")) return;
    cut.insert(i);
    runlog::line("      " + killed);
  };
  // mpi.py loads its own modules from their checked files by path, never a
  // compiled copy a job could leave under __pycache__ (a FIFO the import
  // would wait on for ever, or code that would run in place of a module).
  base::run_helper_script("mpi.py", base::python_command() + " mpi.py " + textio::trim(base::int_to_char(step)),
                          {.member_named = [step](int i) { return member_name(step, i); }, .member_line = see_cut});
  add_members_cut(static_cast<long>(cut.size()));
  // Atoms that overlap are judged here, with the one distance kernel, before
  // anything reads the blocks.
  settle_parallel_blocks(step);
  say_unsaid_failures(step);
}

}  // namespace relax
