#include "app/runfolder.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "input/inputmodule.h"
#include "property/vasp_workflow.h"
#include "protein/protein.h"
#include "relax/memberfiles.h"
#include "relax/parallel.h"
#include "relax/pytools.h"
#include "relax/relax.h"
#include "spacegroup/prototype.h"
#include "surface/substrate/surfgen_subroutine.h"
#include "transition/transtatemodule.h"
#include "vsc/vscmodule.h"

namespace runfolder {

namespace {

using inputmodule::input_paras_type;

bool writes(Meets meets) { return meets == Meets::cleared || meets == Meets::replaced || meets == Meets::appended; }

// Adds `name` once; a name met again keeps its first entry, checked at start
// where the program writes or clears it.
void add(Mode& m, const std::string& name, Meets meets, const std::string& by = {}) {
  for (Name& n : m.names)
    if (n.name == name) {
      if (writes(meets) && !n.checked) {
        n.checked = true;
        n.by = by;
      }
      return;
    }
  m.names.push_back({name, meets, by, writes(meets)});
}

// Every name of a declaration: what the run writes, reads and clears there,
// in the order its clearing meets them.
void add_declared(Mode& m, const relax::MemberFiles& f, Meets meets, const std::string& by = {}) {
  for (const std::string& n : relax::all_names(f)) add(m, n, meets, by);
}

// The code a search's members relax with: the workflows relax with VASP,
// whatever ICode says.
int member_code(const input_paras_type& p) { return p.tco || p.band_gap_design ? code_vasp : p.icode; }

// Whether the members run one by one in the working directory.
bool serial_search(const input_paras_type& p) {
  return !p.lprotein && !p.ltranstate && p.mlp_imode != 1 && p.mlp_imode != 2 && !p.split && !p.parallel;
}

bool crystal_search(const input_paras_type& p) {
  return !p.lprotein && !p.ltranstate && p.mlp_imode != 1 && p.mlp_imode != 2;
}

Mode helper_scripts() {
  Mode m{"Helper scripts (every mode but MLP_IMODE 1, 2 and 3)", {}, "", [](const input_paras_type& p) {
           return p.mlp_imode != 1 && p.mlp_imode != 2 && p.mlp_imode != 3;
         }};
  for (std::string_view s : script_names()) add(m, std::string(s), Meets::refused);
  return m;
}

Mode every_mode() {
  Mode m{"Every mode", {}, "", [](const input_paras_type&) { return true; }};
  add(m, "results/", Meets::moved_aside);
  // No part of the program writes or reads these any more; they are named so
  // that a user who knew them from elsewhere finds them left alone.
  add(m, "SG_List.dat", Meets::kept);
  add(m, "SG_dis.dat", Meets::kept);
  return m;
}

Mode crystal(int icode) {
  Mode m{std::string("Crystal search, ICode = ") + std::to_string(icode) + " (" + code_title(icode) + ")", {},
         "every member's run (ICode " + std::to_string(icode) + ") clears that name before it runs, taking what "
         "stands there for an earlier run's output",
         [icode](const input_paras_type& p) { return serial_search(p) && member_code(p) == icode; }};
  // PWscf's own log of a run started by hand is the user's: never touched.
  if (icode == code_pwscf) add(m, "pwscf.out", Meets::kept);
  add_declared(m, *relax::member_files(icode), Meets::cleared);
  // VASP is asked to stop at MaxTime through its STOPCAR; RecordOUTCAR's
  // copies (getenth.py) take the first number at which nothing stands.
  if (icode == code_vasp) {
    add(m, "STOPCAR", Meets::cleared);
    add(m, "<output>_<n>.bz2", Meets::kept);
  }
  // CP2K's own restart files (PROJECT cp2k), which nothing reads.
  if (icode == code_cp2k)
    for (const char* n : {"cp2k-1.restart", "cp2k-1.restart.bak-<k>", "cp2k-BFGS.Hessian"})
      add(m, n, Meets::replaced, "CP2K's run in the working directory writes that name");
  // Gaussian's checkpoints: every name a stage template gives with %Chk
  // (checked at start by relax::check_gaussian_checkpoints: only those a
  // run of the program left, by its record, are the program's).
  if (icode == code_gaussian) add(m, "<%Chk>", Meets::refused);
  // The prototype listings (DBP) are written under results/.
  add(m, rivo::kDirListFile, Meets::kept);
  add(m, rivo::kStructureNameFile, Meets::kept);
  return m;
}

Mode clusters() {
  Mode m{"Clusters (Cluster = T)", {}, "", [](const input_paras_type& p) { return p.cluster; }};
  // The generators' and the swarm move's debug files, under results/.
  for (const char* n : {"a.xyz", "gpso1.xyz", "gpso2.xyz"}) add(m, n, Meets::kept);
  return m;
}

Mode variable_composition() {
  Mode m{"Variable composition (VSC = T)", {}, "", [](const input_paras_type& p) { return p.vsc; }};
  // The hull's files and the composition move's saved structure, under results/.
  for (const char* n : {vscmodule::kHullInput, vscmodule::kHullOutput, vscmodule::kSavedTypes}) add(m, n, Meets::kept);
  return m;
}

Mode split(int icode) {
  const relax::MemberFiles* f = relax::member_files(icode, relax::MemberRoad::split);
  Mode m{std::string("Split mode (Split = T), ICode = ") + std::to_string(icode) + " (" + code_title(icode) + ")",
         {},
         "split mode's collect clears that name before it runs, taking what stands there for an earlier run's "
         "output",
         [icode](const input_paras_type& p) { return crystal_search(p) && p.split && p.icode == icode; }};
  const std::string job_inputs = "split mode writes each member's input for your job there";
  const std::string mark = std::string(1, f->job_mark) + "<i>";
  add(m, std::string(f->job_input) + mark, Meets::replaced, job_inputs);
  if (f->job_whole_input) add(m, std::string(f->job_whole_input) + mark, Meets::replaced, job_inputs);
  if (icode == code_xyz) add(m, "in_<i>.xyz", Meets::replaced, job_inputs);
  // What a job left and no start collected is kept aside before its member's
  // new input is written.
  for (const char* n : relax::read_outputs(*f)) add(m, std::string(n) + mark, Meets::moved_aside);
  add(m, "step", Meets::replaced, "split mode writes the step file there at every start that hands out a generation");
  // The collect copies each member's files in under the code's working names.
  add_declared(m, *f, Meets::cleared);
  return m;
}

Mode parallel() {
  Mode m{"Parallel VASP (Parallel = T)", {}, "",
         [](const input_paras_type& p) { return crystal_search(p) && !p.split && p.parallel; }};
  add(m, "caldir<n>/", Meets::refused);
  add(m, "POSCAR_<i>", Meets::replaced, "every generation writes the members' structures there for mpi.py");
  add_declared(m, relax::parallel_run_files(), Meets::cleared,
               "every generation writes the settings of its parallel run there for mpi.py");
  add(m, "snodefile<n>", Meets::kept);
  return m;
}

Mode surface() {
  // The surface search takes the run before input.dat is read as the other
  // modes read it, and checks its names itself.
  Mode m{"Surface reconstruction (LSURFACE = T)", {}, "", [](const input_paras_type&) { return false; }};
  add(m, "<i>.cif", Meets::refused);
  add(m, "global_best.cif", Meets::refused);
  // The substrate builder's (SUBSTRATE = AUTO; the substrate file takes the
  // key's value as its name).
  add(m, "AUTO", Meets::refused);
  for (const std::string& n : surfgen::output_names()) add(m, n, Meets::refused);
  add(m, "INCAR-1", Meets::kept);
  add(m, "INCAR-2", Meets::kept);
  add(m, "SUBS/", Meets::kept);
  add(m, ".kill", Meets::consumed);
  return m;
}

Mode transition() {
  Mode m{"Transition states (LTranState = T)", {}, "", [](const input_paras_type& p) { return p.ltranstate; }};
  add(m, std::string(transtatemodule::kNebFolder) + "/", Meets::refused);
  // The search builds each path's end states and collects its structures in
  // the NEB folder: the names that a VASP run and its helper scripts use
  // there, and the end states nebmake.pl reads, are left alone here, the
  // end states' outputs of the user's included.
  for (const std::string& n : transtatemodule::path_names()) add(m, n, Meets::kept);
  for (const char* n : {"OUTCAR_m1", "OUTCAR_m2", "update"}) add(m, n, Meets::kept);
  return m;
}

Mode protein() {
  Mode m{"Protein structure prediction (LProtein = T)", {}, "the protein search writes or removes that name as it goes",
         [](const input_paras_type& p) { return p.lprotein; }};
  for (const std::string& n : promod::run_folder_names()) add(m, n, Meets::replaced);
  return m;
}

// The GAP facility's three roads, each with what it does in the run folder.
Mode gap_fit() {
  Mode m{"GAP fit and test (MLP_IMODE = 2)", {}, "a GAP fit (MLP_IMODE = 2) writes its model there",
         [](const input_paras_type& p) { return p.mlp_imode == 2; }};
  // The training and test sets and the descriptor table, read where they stand.
  for (const char* n : {"config", "test", "neural.in"}) add(m, n, Meets::kept);
  add(m, "gap_parameters", Meets::replaced);
  // A failed fit moves an earlier model to the first free number, so that it
  // cannot pass for this fit's.
  add(m, "gap_parameters.old<k>", Meets::kept);
  add(m, "predicted.dat", Meets::replaced, "a GAP test (MLP_IMODE = 2) writes its predictions there");
  add(m, "fort.14", Meets::replaced, "a GAP fit (MLP_IMODE = 2) whose solve fails writes that name");
  return m;
}

Mode gap_relax() {
  Mode m{"GAP relaxation (MLP_IMODE = 1)", {},
         "a relaxation on a GAP model (MLP_IMODE = 1) writes the relaxed structure there",
         [](const input_paras_type& p) { return p.mlp_imode == 1; }};
  // The structure and the fitted model are only read: their readers refuse
  // what is no file there, naming it.
  add(m, "gulpinput", Meets::kept);
  add(m, "gap_parameters", Meets::kept);
  for (const char* n : {"CONTCAR", "OUTCAR"}) add(m, n, Meets::replaced);
  return m;
}

// Fresh structures for a training set (MLP_IMODE = 3): a search of the
// ICode's road (split mode: every start collects the jobs and hands out a
// fresh population) whose names that road declares, only the helper scripts
// are not written: the runs use what stands at their names.
Mode gap_structures() {
  Mode m{"Fresh structures for a training set (MLP_IMODE = 3)", {}, "",
         [](const input_paras_type& p) { return p.mlp_imode == 3; }};
  for (std::string_view s : script_names()) add(m, std::string(s), Meets::kept);
  return m;
}

// The band-gap design's and the TCO search's runs after each relaxation.
std::string workflow_run(const relax::MemberFiles& f) {
  return "every member's " + std::string(f.run) +
         " clears that name before it runs, taking what stands there for an earlier run's output";
}

Mode band_gap_design() {
  Mode m{"Band-gap design (BandGapDesign = T, VASP)", {}, "",
         [](const input_paras_type& p) { return crystal_search(p) && p.band_gap_design; }};
  const relax::MemberFiles& f = vasp_workflow::band_edge_run_files();
  add(m, "11.dat", Meets::appended, "every member's band edges are appended there");
  add_declared(m, f, Meets::cleared, workflow_run(f));
  // The band edges' working files, and VASP's STOPCAR (MaxTime).
  for (const char* n : {"DOS_fermi", "OUTCAR_4st", "STOPCAR"}) add(m, n, Meets::cleared, workflow_run(f));
  return m;
}

Mode tco() {
  // The band-gap design takes the place of the TCO stages where both are set.
  Mode m{"TCO searches (Tco = T, VASP)", {}, "",
         [](const input_paras_type& p) { return crystal_search(p) && p.tco && !p.band_gap_design; }};
  // The user's KPOINTS is read by every relaxation and kept; while the TCO
  // stages after it run it waits under a name of the program's, put back
  // when they end (or at the next start, after a kill). The hybrid stage's
  // job log is the user's name too: only one that stage wrote is read.
  add(m, "KPOINTS", Meets::kept);
  add(m, vasp_workflow::kKeptKpoints, Meets::put_back);
  add(m, "log", Meets::kept);
  add(m, "hse.data", Meets::appended, "every member's hybrid-stage log is appended there");
  for (const relax::MemberFiles* f : vasp_workflow::tco_run_files()) add_declared(m, *f, Meets::cleared, workflow_run(*f));
  add_declared(m, vasp_workflow::transport_run_files(), Meets::cleared,
               workflow_run(vasp_workflow::transport_run_files()));
  // VASP is asked to stop at MaxTime through its STOPCAR here too.
  add(m, "STOPCAR", Meets::cleared, workflow_run(*vasp_workflow::tco_run_files().front()));
  return m;
}

Mode xrd() {
  Mode m{"Powder XRD likeness (LXRD = T)", {}, "", [](const input_paras_type& p) { return p.lxrd; }};
  // The measured pattern's working files, under results/.
  for (const char* n : {"inin", "background", "uvw", "gua", "gua1"}) add(m, n, Meets::kept);
  return m;
}

}  // namespace

const char* meets_words(Meets m) {
  switch (m) {
    case Meets::kept: return "kept";
    case Meets::refused: return "refused at start";
    case Meets::cleared: return "replaced; a folder refuses the start";
    case Meets::replaced: return "replaced";
    case Meets::moved_aside: return "moved aside";
    case Meets::consumed: return "removed";
    case Meets::appended: return "appended to; a link is replaced by a file";
    case Meets::put_back: return "renamed back at the next start";
  }
  return "";
}

std::vector<Mode> modes() {
  std::vector<Mode> out = {every_mode(), helper_scripts()};
  for (int icode = 1; icode <= 10; ++icode)
    if (relax::member_files(icode)) out.push_back(crystal(icode));
  out.push_back(clusters());
  out.push_back(variable_composition());
  for (int icode = 1; icode <= 10; ++icode)
    if (relax::member_files(icode, relax::MemberRoad::split)) out.push_back(split(icode));
  out.push_back(parallel());
  out.push_back(band_gap_design());
  out.push_back(tco());
  out.push_back(xrd());
  out.push_back(transition());
  out.push_back(protein());
  out.push_back(gap_fit());
  out.push_back(gap_relax());
  out.push_back(gap_structures());
  out.push_back(surface());
  return out;
}

std::vector<Mode> run_modes(const input_paras_type& p) {
  std::vector<Mode> out;
  for (Mode& m : modes())
    if (m.used(p)) out.push_back(std::move(m));
  return out;
}

namespace {

// The names of the run folder that `name` stands for in a run of `p`: itself,
// or member i's for every member ("<i>"), job directory n's for every one
// ("<n>"); none for a folder or a name made of parts the run picks.
std::vector<std::string> names_in_run(const std::string& name, const input_paras_type& p) {
  if (name.empty() || name.back() == '/') return {};
  for (const auto& [mark, count] : {std::pair<std::string, int>{"<i>", p.pop_size}, {"<n>", p.number_of_parallel}}) {
    const size_t at = name.find(mark);
    if (at == std::string::npos) continue;
    std::vector<std::string> v;
    for (int k = 1; k <= count; ++k)
      v.push_back(name.substr(0, at) + std::to_string(k) + name.substr(at + mark.size()));
    return v;
  }
  if (name.find('<') != std::string::npos) return {};
  return {name};
}

}  // namespace

void refuse_what_no_file_replaces(const input_paras_type& p) {
  for (const Mode& m : run_modes(p))
    for (const Name& n : m.names) {
      if (!n.checked) continue;
      const std::string& by = n.by.empty() ? m.by : n.by;
      for (const std::string& name : names_in_run(n.name, p)) relax::refuse_no_file_at(name, by);
    }
}

}  // namespace runfolder
