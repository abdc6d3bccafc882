// The per-generation driver, the per-structure dispatch on ICode and the
// collection of a generation's results.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/basemath.h"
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
#include "relax/relax.h"
#include "relax/resultfiles.h"

namespace {

bool g_pauses = true;
long g_members_cut = 0;

// The four entry points of one external code. Writers of VASP, GULP and
// Gaussian work on a snapshot of the member, so nothing they change in their
// arguments reaches the population.
struct code_interface {
  void (*write)(int i);
  void (*run)(int i);
  void (*append)(int step);
  void (*read)(int step);
};

void write_vasp(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type s = structmodule::t_gstruct[i - 1];
  writevasp(s.num_species, s.type_num, s.natom, p.element_name, s.lat_matrix, s.pos);
}
void write_gulp(int i) {
  struct_type s = structmodule::t_gstruct[i - 1];
  writegulp(s.natom, s.atomictype, s.lat_matrix, s.pos);
}
void write_gaussian(int i) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type s = structmodule::t_gstruct[i - 1];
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
  base::write_file_checked("results/SABC_info", out.str());
}

std::string split_members_file(int step) { return "results/split_members_" + std::to_string(step); }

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

void restore_split_members(int step) {
  const auto& p = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  const auto lines = relax::read_lines(split_members_file(step));
  if (!lines) return;
  const int n = std::min<int>(p.pop_size, static_cast<int>(G.size()));
  struct Fields {
    long long space_group = 0, gen_code = 0;
    double volume = 0.0;
  };
  std::vector<Fields> f(n);
  std::vector<char> seen(n, 0);
  for (const auto& l : *lines) {
    std::istringstream in(l);
    long long member = 0;
    Fields x;
    if (!(in >> member >> x.space_group >> x.gen_code >> x.volume) || member < 1 || member > n) continue;
    f[member - 1] = x;
    seen[member - 1] = 1;
  }
  for (int i = 0; i < n; ++i)
    if (!seen[i]) return;
  for (int i = 0; i < n; ++i) {
    G[i].space_group = static_cast<int>(f[i].space_group);
    G[i].gen_code = static_cast<int>(f[i].gen_code);
    G[i].cell_volume = f[i].volume;
  }
}

namespace relax {
void set_pauses(bool on) { g_pauses = on; }
void pause_seconds(int seconds) {
  if (g_pauses && seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}
}  // namespace relax

namespace {

// What the codes' runs (and the conversions after them) leave for the
// appenders to read; the user's stage templates are not among them.
constexpr const char* kRunOutputs[] = {
    "OUTCAR",  "OSZICAR",     "CONTCAR",        "CONTCAR_PSO", "siesta.out",  "siesta.STRUCT_OUT",
    "gulpopt", "gulpoutput",  "out.pw",         "pwscf.out",   "castep.castep", "castep-out.cell",
    "out.cp2k", "cp2k-pos-1.xyz", "cp2k.inp.opt", "gsoutput",  "genergy.dat", "detailed.out",
    "geom.out.gen", "log.lammps", "relax.lammpstrj"};

}  // namespace

void writefiles(int step, int i, int icode) {
  const code_interface* c = interface_of(icode);
  if (!c) return;
  relax::set_current_member(step, i);
  c->write(i);
  const long cut_before = base::runs_cut();
  c->run(i);
  // VASP and Gaussian stages have a time limit of their own (MaxTime, 7200 s
  // by default) that a long relaxation may well reach: what such a cut stage
  // left goes to the result script, which keeps a structure that reached a
  // usable step and fails one that did not.
  const bool judged_by_script = icode == code_vasp || icode == code_gaussian;
  if (base::runs_cut() != cut_before) ++g_members_cut;
  if (!judged_by_script && base::runs_cut() != cut_before) {
    // Any other run ended at its time limit leaves half-written output: the
    // member fails, and the appender, finding nothing, records it so.
    const int number = i + inputmodule::t_input_paras.pop_size * (step - 1);
    runlog::line("      structure " + textio::trim(base::int_to_char(number)) +
                 " failed: its run was ended after MaxTime seconds");
    std::error_code ec;
    for (const char* f : kRunOutputs) std::filesystem::remove(f, ec);
  }
  c->append(step);
}

long members_cut() { return g_members_cut; }

namespace {

// A mode whose run was not handed in must not fall back on the plain
// relaxation: that would run the code where the user asked for something else.
std::string not_given(const char* name, const char* modes) {
  return std::string("ERROR: the relaxation was given no '") + name + "' run, which " + modes + " need";
}

}  // namespace

void runmode(int step, const generation_runs& runs) {
  const auto& p = inputmodule::t_input_paras;
  if (p.ialgo == 3) write_sabc_info(step);
  if (p.parallel || p.split) {
    const auto write =
        base::handed_in(runs.write_member_inputs, not_given("write_member_inputs", "split and parallel modes"));
    for (int i = 1; i <= p.pop_size; ++i) write(p.icode, i);
    if (p.parallel) {
      // The stage templates by the one rule, before any job starts: mpi.py
      // hands each on as it stands.
      for (int k = 1; k <= p.number_of_local_optim; ++k) relax::template_text("INCAR_" + std::to_string(k));
      relax::start_generation_files(step);
      // mpi.py runs the jobs of every member; what it says of one member
      // names that member, and a failure of its own stops the run.
      base::run_helper_script("mpi.py", base::python_command() + " mpi.py " + textio::trim(base::int_to_char(step)),
                              {.member_named = [step](int i) { return relax::member_name(step, i); }});
      return;
    }
    save_split_members(step);
    base::write_file_checked("step", textio::free_int(step + 1) + "\n");
    base::stop_program();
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
      const int nsp = static_cast<int>(s->type_num.size());
      s->atomid.assign(nsp + 1, 0);
      for (int j = 0; j < nsp; ++j) s->atomid[j + 1] = s->atomid[j] + s->type_num[j];
      s->natom = s->atomid[nsp];
    }
  }
  if (p.ialgo != 3) return;
  const auto text = base::read_input_if_there("results/SABC_info");
  std::istringstream in(text.value_or(""));
  if (!text) {
    for (int i = 0; i < n; ++i) {
      P[i].abc_best = failure_value;
      P[i].abc_trials = -610;
    }
    return;
  }
  textio::RecordSource src(in);
  std::string header;
  src.next_record(header);
  try {
    for (int i = 0; i < n; ++i) {
      textio::ListRead{src}(P[i].abc_best);
      textio::ListRead{src}(P[i].abc_trials);
      textio::ListRead{src}(G[i].space_group);
      for (int j = 0; j < G[i].num_species && j < G[i].wyc_oc_list.n1; ++j) {
        textio::ListRead r(src);
        for (int k = 0; k < kWyckoffPositions; ++k) r(G[i].wyc_oc_list(j, k));
      }
    }
  } catch (const textio::ReadError&) {
    base::fatal("ERROR: 'results/SABC_info' does not hold the bee-colony state of every member");
  }
}
