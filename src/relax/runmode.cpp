// The per-generation driver, the per-structure dispatch on ICode and the
// collection of a generation's results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/parallel.h"
#include "relax/relax.h"
#include "relax/unreadable.h"
#include "relax/resultfiles.h"
#include "relax/sabcstate.h"

namespace {

bool g_pauses = true;
long g_members_cut = 0;

// VASP and Gaussian stages have a time limit of their own (MaxTime, 7200 s
// by default) that a long relaxation may well reach: what such a cut stage
// left goes to the result script, which keeps a structure that reached a
// usable step and fails one that did not. A run of any other code ended at
// its time limit leaves half-written output: it fails its member, and no
// later stage runs on it.
bool cut_run_fails_member(int icode) {
  const auto* stages = relax::member_stages(icode);
  return !stages || !stages->timed;
}

// The four entry points of one external code. Its member files (what it
// writes, reads and clears in the run directory) are declared in
// relax/memberfiles. Writers of VASP, GULP and Gaussian work on a snapshot of
// the member (its own atoms, not its slot's allocation), so nothing they
// change in their arguments reaches the population.
struct code_interface {
  void (*write)(int i);
  void (*run)(int i);
  void (*append)(int step);
  void (*read)(int step);
};

void write_vasp(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type s = relax::held_member(structmodule::t_gstruct[i - 1]);
  writevasp(s.num_species, s.type_num, s.natom, p.element_name, s.lat_matrix, s.pos);
}
void write_gulp(int i) {
  struct_type s = relax::held_member(structmodule::t_gstruct[i - 1]);
  writegulp(s.natom, s.atomictype, s.lat_matrix, s.pos);
}
void write_gaussian(int i) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type s = relax::held_member(structmodule::t_gstruct[i - 1]);
  writegaussian(s.num_species, s.type_num, s.natom, p.element_name, s.lat_matrix, s.pos);
}
void run_vasp(int) { vasprun(); }
void run_gulp(int) { gulprun(); }
void run_gaussian(int) { gaussianrun(); }
void run_lammps(int) { lammpsrun(); }

void write_dftb(int i) { writedftb(1, i); }
void run_siesta(int) { siestarun(); }
void run_pwscf(int) { pwscfrun(); }
void run_castep(int) { casteprun(); }

// Indexed by ICode; CASTEP's blocks are in the VASP form and read by readvasp.
const code_interface kCodes[] = {
    {nullptr, nullptr, nullptr, nullptr},
    {write_vasp, run_vasp, shscriptvasp, readvasp},
    {writesiesta, run_siesta, shscriptsiesta, readsiesta},
    {write_gulp, run_gulp, shscriptgulp, readgulp},
    {writepwscf, run_pwscf, shscriptpwscf, readpwscf},
    {writecastep, run_castep, shscriptcastep, readvasp},
    {writecp2k, cp2krun, shscriptcp2k, readcp2k},
    {write_gaussian, run_gaussian, shscriptgaussian, readgaussian},
    {write_dftb, dftbrun, shscriptdftb, readdftb},
    {writelammps, run_lammps, shscriptlammps, readlammps},
};

const code_interface* interface_of(int icode) {
  if (icode < code_vasp || icode > code_lammps) return nullptr;
  return &kCodes[icode];
}

void write_sabc_info(int step) {
  const auto& p = inputmodule::t_input_paras;
  std::ostringstream out;
  out << "#PopSize is " << textio::fmt_i(p.pop_size, 8)
      << " Every four lines are Best_fitness,Backward,Nsg and Wyckoff \n";
  for (int i = 0; i < p.pop_size; ++i) {
    const auto& g = structmodule::t_gstruct[i];
    const auto& o = structmodule::t_pstruct[i];
    if (step == 1) {
      out << textio::free_int(610612509) << '\n' << textio::free_int(0) << '\n';
    } else {
      out << textio::free_real(o.abc_best) << '\n' << textio::free_int(o.abc_trials) << '\n';
    }
    out << textio::free_int(g.space_group) << '\n';
    for (int j = 0; j < g.num_species; ++j) {
      out << "  ";
      for (int k = 0; k < kWyckoffPositions; ++k)
        out << textio::fmt_i(j < g.wyc_oc_list.n1 ? g.wyc_oc_list(j, k) : 0, 5);
      out << '\n';
    }
  }
  sabcstate::write(step, out.str());
}

// One line per member: its number, space group, generation type and volume.
void save_split_members(int step) {
  const auto& p = inputmodule::t_input_paras;
  std::string text = "# member  space_group  gen_type  volume\n";
  for (int i = 0; i < p.pop_size && i < static_cast<int>(structmodule::t_gstruct.size()); ++i) {
    const auto& g = structmodule::t_gstruct[i];
    text += textio::fmt_i(i + 1, 6) + textio::fmt_i(g.space_group, 6) + textio::fmt_i(g.gen_code, 6) +
            textio::fmt_f(g.cell_volume, 20, 8) + "\n";
  }
  const std::string path = split_members_file(step);
  base::move_aside(path);
  base::write_file_checked(path, text);
}

}  // namespace

std::string split_members_file(int step) { return "results/split_members_" + std::to_string(step); }

namespace {

// The generation whose records cannot say how their members were made (0: none).
int g_origin_unknown = 0;

bool known_generation_code(long long code) {
  switch (code) {
    case gen_symmetric: case gen_grid: case gen_subcell: case gen_random: case gen_prototype:
    case gen_lattice_mutation: case gen_pso_global: case gen_pso_local: case gen_abc_scout:
    case gen_abc_employed: case gen_abc_onlooker: case gen_cluster_random: case gen_cluster_pso_global:
    case gen_cluster_pso_local: case gen_layer_random: case gen_layer_pso_global: case gen_layer_pso_local:
    case gen_film_random: case gen_film_pso_global: case gen_film_pso_local: case gen_mol_random:
    case gen_mol_pso_global: case gen_mol_pso_local: case gen_adsorption_random: case gen_adsorption_pso:
      return true;
    default:
      return false;
  }
}

struct Origin {
  long long space_group = 0, gen_code = 0;
  double volume = 0.0;
};

// The origins of members 1..n as `text` (the file's content) gives them, one
// line each; empty `why` when it holds them all, else what is wrong with it.
std::vector<Origin> parse_origins(const std::string& text, int n, std::string& why) {
  std::vector<Origin> f(n);
  std::vector<char> seen(n, 0);
  if (!text.empty() && text.back() != '\n') {
    why = "ends inside a line (the file was cut)";
    return f;
  }
  const auto lines = textio::split_lines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string t = textio::trim(lines[k]);
    if (t.empty() || t[0] == '#') continue;
    const std::string at = "line " + std::to_string(k + 1) + " ";
    std::istringstream in(t);
    std::string w[5];
    int words = 0;
    while (words < 5 && in >> w[words]) ++words;
    long long member = 0;
    Origin x;
    if (words != 4 || !textio::parse_int(w[0], member) || !textio::parse_int(w[1], x.space_group) ||
        !textio::parse_int(w[2], x.gen_code) || !textio::parse_real(w[3], x.volume)) {
      why = at + "is not \"<member> <space group> <generation type> <volume>\"";
      return f;
    }
    const std::string of = " of member " + std::to_string(member);
    if (member < 1 || member > n) {
      why = at + "names member " + std::to_string(member) + ", but a generation has " + std::to_string(n);
    } else if (seen[member - 1]) {
      why = at + "names member " + std::to_string(member) + " a second time";
    } else if (x.space_group < 0 || x.space_group > 230) {
      // 0: a member drawn without a space group (an adsorbate on a slab)
      why = at + "gives the space group " + std::to_string(x.space_group) + of + " (not 0 to 230)";
    } else if (!known_generation_code(x.gen_code)) {
      why = at + "gives the generation type " + std::to_string(x.gen_code) + of + ", which is none";
    } else if (!(x.volume > 0.0) || !std::isfinite(x.volume)) {
      why = at + "gives the volume " + w[3] + of + " (not above 0)";
    }
    if (!why.empty()) return f;
    f[member - 1] = x;
    seen[member - 1] = 1;
  }
  const auto held = std::count(seen.begin(), seen.end(), 1);
  if (held < n) why = "holds " + std::to_string(held) + " of the " + std::to_string(n) + " members";
  return f;
}

}  // namespace

void restore_split_members(int step) {
  const auto& p = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  const int n = std::min<int>(p.pop_size, static_cast<int>(G.size()));
  const std::string path = split_members_file(step);
  // One that is there but cannot be read stops the run, naming it, before
  // anything is collected.
  const auto text = base::read_file_if_there(path);
  std::string why = "is missing";
  std::vector<Origin> f;
  if (text) {
    why.clear();
    f = parse_origins(*text, n, why);
  }
  if (!why.empty()) {
    // The jobs' results are collected all the same; only what the records
    // say of how the members were made is lost, and they say so.
    g_origin_unknown = step;
    runlog::notice(" NOTICE: generation " + std::to_string(step) + ": " + path + " " + why +
                   "; its records say that the space group, generation type and starting volume of its "
                   "members are unknown");
    return;
  }
  for (int i = 0; i < n; ++i) {
    G[i].space_group = static_cast<int>(f[i].space_group);
    G[i].gen_code = static_cast<int>(f[i].gen_code);
    G[i].cell_volume = f[i].volume;
  }
}

bool split_members_unknown(int step) { return step > 0 && g_origin_unknown == step; }

namespace relax {
void set_pauses(bool on) { g_pauses = on; }
void pauses_from_environment() {
  const char* v = std::getenv("VELTRIS_PAUSES");
  const std::string text = v ? v : "";
  if (text.empty() || text == "1") return set_pauses(true);
  if (text == "0") return set_pauses(false);
  base::fatal("ERROR: VELTRIS_PAUSES is '" + text +
              "': give 0 to run without the pauses between the stages of a run, or 1 (or unset it) to keep them");
}
void pause_seconds(int seconds) {
  if (g_pauses && seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}
}  // namespace relax

namespace {

// Clears what a run left under one of the code's member names that is no
// file (a directory, even one holding files, a FIFO, ...): it is the
// program's own name in the working directory, and left there it would fail
// every later member or stop the run where a runner writes that name. Says
// so, naming whose run it follows. Nothing else is ever removed.
void clear_leftovers(const std::string& after) {
  if (const auto* f = relax::member_files(inputmodule::t_input_paras.icode)) relax::clear_member_names(*f, after);
}

// The text of every file the program wrote at its own names before the
// Command of the current stage: what a run spoiled there is put back, so
// that the member's record still starts from its own structure.
std::vector<std::pair<std::string, std::string>> g_written_before;

}  // namespace

void writefiles(int step, int i, int icode) {
  const code_interface* c = interface_of(icode);
  if (!c) return;
  relax::set_current_member(step, i);
  clear_leftovers("an earlier run");
  c->write(i);
  const long cut_before = base::runs_cut();
  relax::start_member_run();
  c->run(i);
  const bool cut = base::runs_cut() != cut_before;
  if (cut) ++g_members_cut;
  if (cut && cut_run_fails_member(icode)) {
    // The member fails, and the appender, finding nothing, records it so.
    // The stage judge named it in a NOTICE; a run that no judge saw is named here.
    const int number = i + inputmodule::t_input_paras.pop_size * (step - 1);
    runlog::line("      structure " + textio::trim(base::int_to_char(number)) +
                 " failed: its run was ended after MaxTime seconds");
    if (!base::failed_run_noted(relax::current_member_name()))
      base::note_failed_run(relax::current_member_name(), "its run " + relax::run_ending({0, true}));
    std::error_code ec;
    if (const auto* f = relax::member_files(icode)) {
      for (const char* name : relax::read_outputs(*f)) std::filesystem::remove(name, ec);
      for (const auto* part : {&f->converted, &f->working})
        for (const char* name : *part) std::filesystem::remove(name, ec);
    }
  }
  c->append(step);
  // A member that failed is named with why in a NOTICE; where no judge nor
  // reader said why (a run cut at its time limit is said above), this one does.
  if (!cut) relax::say_unsaid_failure(*relax::member_files(icode));
  clear_leftovers(relax::member_name(step, i) + "'s run");
}

namespace {

relax::RunVerdict g_verdict = relax::RunVerdict::usable;

}  // namespace

std::optional<std::string> relax::why_unreadable(const std::string& path, bool& there) {
  struct stat st {};
  there = false;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // A symbolic link whose target is not there is something at the name
    // that no reader can open, not an output the run never wrote.
    std::error_code ec;
    if (err == ENOENT && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
      there = true;
      const auto target = std::filesystem::read_symlink(path, ec);
      return "it is a symbolic link to '" + target.string() + "', which does not exist";
    }
    if (err == ENOENT) return std::nullopt;
    there = true;
    return std::string(std::strerror(err));
  }
  there = true;
  // "Is a directory", as the parallel jobs' reader words a directory
  if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return base::kind_of(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

namespace {

// Whether the regular file at `path` holds nothing.
bool is_empty(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

relax::CommandEnd relax::run_code_command(std::optional<int> limit, const MemberFiles* written) {
  const std::string& command = inputmodule::t_input_paras.command;
  g_written_before.clear();
  if (const auto* f = written ? written : member_files(inputmodule::t_input_paras.icode))
    for (const char* name : f->inputs) {
      struct stat st {};
      if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (auto text = base::read_file_if_there(name)) g_written_before.emplace_back(name, std::move(*text));
    }
  CommandEnd end;
  if (limit) {
    end.cut = base::rvasp(command, *limit, &end.status) == 1;
    return end;
  }
  const long before = base::runs_cut();
  end.status = base::run_external(command);
  end.cut = base::runs_cut() != before;
  return end;
}

bool relax::stage_outputs_usable(const MemberFiles& f, const MemberStages& s, const std::string& when,
                                 const CommandEnd& end, bool last_stage) {
  const auto fault = run_fault(f, "", when, end, last_stage);
  // "stage 2", "the INCAR_scf stage": whose is said before it.
  const std::string its = when.rfind("the ", 0) == 0 ? when.substr(4) : when;
  if (!fault) {
    if (!end.cut || s.timed) return true;
    g_verdict = RunVerdict::cut;
    base::note_failed_run(current_member_name(),
                          "its " + its + " " + run_ending(end) + ", and a cut run's output is no result");
    return false;
  }
  g_verdict = fault->verdict;
  base::note_failed_run(current_member_name(), fault->why);
  // Nothing reads what is left there; the next member must not meet it.
  if (fault->verdict == RunVerdict::unreadable) clear_member_names(f, current_member_name() + "'s " + its);
  // The files the program had written are put back for the member's record.
  if (fault->written_spoiled)
    for (const auto& [name, text] : g_written_before)
      if (!base::path_exists(name)) base::write_file_checked(name, text);
  return false;
}

bool relax::job_outputs_usable(const std::vector<std::string>& outputs) {
  std::vector<std::string> empty;
  for (const auto& f : outputs)
    if (is_empty(f.c_str())) empty.push_back(f);
  if (empty.empty()) return true;
  g_verdict = RunVerdict::empty;
  base::note_failed_run(current_member_name(), empty_after_run(textio::spoken_list(empty), empty.size() > 1,
                                                               "its job", "the job wrote nothing there"));
  return false;
}

std::string relax::empty_after_run(const std::string& empty, bool many, const std::string& when,
                                   const std::string& how) {
  return empty + (many ? " are" : " is") + " empty after " + when + ": " + how;
}

std::string relax::run_ending(const CommandEnd& end) {
  // "ended with exit status 1", "was ended by signal 9 (SIGKILL)"
  return end.cut ? "was ended at the time limit, MaxTime = " + std::to_string(inputmodule::t_input_paras.max_time) + " s"
                 : base::ending_text(end.status);
}

std::string relax::missing_after_run(const std::string& missing, bool many, const std::string& when,
                                     const CommandEnd& end) {
  // "ended with exit status 1 without", "was ended by signal 9 (SIGKILL) before"
  const std::string ending = run_ending(end);
  const std::string how = end.cut ? ending + ", before" : ending + (ending.rfind("was ", 0) == 0 ? " before" : " without");
  return missing + (many ? " are" : " is") + " missing after " + when + ": the run " + how + " writing " +
         (many ? "them" : "it");
}

bool relax::printed_cell_usable(const base::Mat3& lat, int which, const std::string& file, int stage) {
  const auto why = printed_cell_kgrid_fault(lat, which, file, stage);
  if (!why) return true;
  g_verdict = RunVerdict::no_kgrid;
  base::note_failed_run(current_member_name(), *why);
  return false;
}

std::string relax::not_carried_text(const std::string& file, int stage, const std::string& why) {
  return file + " of stage " + std::to_string(stage) + ", which stage " + std::to_string(stage + 1) +
         " would go on from, " + why;
}

void relax::note_not_carried(const std::string& file, int stage, const std::string& why) {
  g_verdict = RunVerdict::not_carried;
  if (why.empty()) return;
  base::note_failed_run(current_member_name(), not_carried_text(file, stage, why));
}

relax::RunVerdict relax::run_verdict() { return g_verdict; }
void relax::start_member_run() { g_verdict = RunVerdict::usable; }

long members_cut() { return g_members_cut; }
void add_members_cut(long n) { g_members_cut += n; }

namespace {

// A mode whose run was not handed in must not fall back on the plain
// relaxation: that would run the code where the user asked for something else.
std::string not_given(const char* name, const char* modes) {
  return std::string("ERROR: the relaxation was given no '") + name + "' run, which " + modes + " need";
}

}  // namespace

void runmode(int step, const generation_runs& runs) {
  const auto& p = inputmodule::t_input_paras;
  // The user's spacings are judged before anything of the generation is written or run.
  relax::check_starting_kgrids(step);
  if (p.ialgo == 3) write_sabc_info(step);
  if (p.parallel || p.split) {
    const auto write =
        base::handed_in(runs.write_member_inputs, not_given("write_member_inputs", "split and parallel modes"));
    for (int i = 1; i <= p.pop_size; ++i) write(p.icode, i);
    if (p.parallel) {
      relax::run_parallel_generation(step);
      return;
    }
    save_split_members(step);
    base::write_file_checked("step", textio::free_int(step + 1) + "\n");
    // The start ends here with its work done; say what the user does next.
    base::stop_program(" Split mode: wrote the inputs of generation " + std::to_string(step) + " for members 1 to " +
                       std::to_string(p.pop_size) +
                       "; run them, then start veltris.x again in this directory to collect them.\n");
  }
  if (p.band_gap_design) {
    base::handed_in(runs.band_edge, not_given("band_edge", "band-gap design runs"))(step, p.icode);
    return;
  }
  if (p.tco) {
    base::handed_in(runs.tco, not_given("tco", "TCO runs"))(step, p.icode);
    return;
  }
  // A generation that is run again starts its result files afresh; earlier
  // blocks are kept aside, never read as this run's.
  relax::start_generation_files(step);
  for (int i = 1; i <= p.pop_size; ++i) {
    std::cout << " run istruct=" << textio::free_int(i + p.pop_size * (step - 1)) << std::endl;
    writefiles(step, i, p.icode);
  }
}

void readoptdata(int step, int icode) {
  const auto& p = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const int n = std::min<int>(p.pop_size, static_cast<int>(G.size()));
  for (int i = 0; i < n; ++i) {
    P[i].num_species = G[i].num_species;
    P[i].formula_units = G[i].formula_units;
    P[i].type_num = G[i].type_num;
    P[i].atomid = G[i].atomid;
    P[i].atomictype = G[i].atomictype;
    P[i].cell_volume = G[i].cell_volume;
  }
  if (const code_interface* c = interface_of(icode)) c->read(step);
  // Whatever the code or the mode, an energy that cannot be a result fails its member.
  relax::fail_unphysical_members(step, n);
  for (int i = 0; i < n; ++i) {
    for (auto* s : {&G[i], &P[i]}) {
      // Each record's volume is that of the cell it now holds: the one handed
      // to the code (as the starting file holds it) and the relaxed one.
      s->cell_volume = base::cal_volume(s->lat_matrix);
      const int nsp = static_cast<int>(s->type_num.size());
      s->atomid.assign(nsp + 1, 0);
      for (int j = 0; j < nsp; ++j) s->atomid[j + 1] = s->atomid[j] + s->type_num[j];
      s->natom = s->atomid[nsp];
    }
  }
  if (p.ialgo == 3) sabcstate::read_back(n);
}
