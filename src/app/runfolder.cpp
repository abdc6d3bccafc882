#include "app/runfolder.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "property/vasp_workflow.h"
#include "relax/memberfiles.h"
#include "relax/parallel.h"
#include "relax/pytools.h"
#include "relax/relax.h"
#include "spacegroup/prototype.h"
#include "transition/transtatemodule.h"

namespace runfolder {

namespace {

const char* code_title(int icode) {
  static const char* const kNames[] = {"",     "VASP",     "SIESTA", "GULP",  "PWscf", "CASTEP",
                                       "CP2K", "Gaussian", "DFTB+",  "LAMMPS", "XYZ"};
  return icode >= 1 && icode <= 10 ? kNames[icode] : "unknown";
}

// Adds `name` once; a name met again keeps its first entry.
void add(Mode& m, const std::string& name, Meets meets) {
  for (const Name& n : m.names)
    if (n.name == name) return;
  m.names.push_back({name, meets});
}

// Every name of a declaration: what the run writes, reads and clears there.
void add_declared(Mode& m, const relax::MemberFiles& f, Meets meets) {
  for (const char* n : relax::read_outputs(f)) add(m, n, meets);
  for (const std::string& n : relax::all_names(f)) add(m, n, meets);
}

Mode helper_scripts() {
  Mode m{"Helper scripts (every mode but MLP_IMODE 1, 2 and 3)", {}};
  for (std::string_view s : script_names()) add(m, std::string(s), Meets::refused);
  return m;
}

Mode every_mode() {
  Mode m{"Every mode", {}};
  add(m, "results/", Meets::moved_aside);
  // No part of the program writes or reads these any more; they are named so
  // that a user who knew them from elsewhere finds them left alone.
  add(m, "SG_List.dat", Meets::kept);
  add(m, "SG_dis.dat", Meets::kept);
  return m;
}

Mode crystal(int icode) {
  Mode m{std::string("Crystal search, ICode = ") + std::to_string(icode) + " (" + code_title(icode) + ")", {}};
  // PWscf's own log of a run started by hand is the user's: never touched.
  if (icode == code_pwscf) add(m, "pwscf.out", Meets::kept);
  add_declared(m, *relax::member_files(icode), Meets::cleared);
  // VASP is asked to stop at MaxTime through its STOPCAR; RecordOUTCAR's
  // copies (getenth.py) take the first number at which nothing stands.
  if (icode == code_vasp) {
    add(m, "STOPCAR", Meets::cleared);
    add(m, "<output>_<n>.bz2", Meets::kept);
  }
  // The prototype listings (DBP) are written under results/.
  add(m, rivo::kDirListFile, Meets::kept);
  add(m, rivo::kStructureNameFile, Meets::kept);
  return m;
}

Mode clusters() {
  Mode m{"Clusters (Cluster = T)", {}};
  // The generators' and the swarm move's debug files, under results/.
  for (const char* n : {"a.xyz", "gpso1.xyz", "gpso2.xyz"}) add(m, n, Meets::kept);
  return m;
}

Mode variable_composition() {
  Mode m{"Variable composition (VSC = T)", {}};
  // The hull's files and the composition move's saved structure, under results/.
  for (const char* n : {"test_qconvex.in", "test_qconvex.out", "VSCtype_num"}) add(m, n, Meets::kept);
  return m;
}

Mode split(int icode) {
  const relax::MemberFiles* f = relax::member_files(icode, relax::MemberRoad::split);
  Mode m{std::string("Split mode (Split = T), ICode = ") + std::to_string(icode) + " (" + code_title(icode) + ")", {}};
  const std::string mark = std::string(1, f->job_mark) + "<i>";
  add(m, std::string(f->job_input) + mark, Meets::replaced);
  if (f->job_whole_input) add(m, std::string(f->job_whole_input) + mark, Meets::replaced);
  if (icode == code_xyz) add(m, "in_<i>.xyz", Meets::replaced);
  // What a job left and no start collected is kept aside before its member's
  // new input is written.
  for (const char* n : relax::read_outputs(*f)) add(m, std::string(n) + mark, Meets::moved_aside);
  add(m, "step", Meets::replaced);
  // The collect copies each member's files in under the code's working names.
  add_declared(m, *f, Meets::cleared);
  return m;
}

Mode parallel() {
  Mode m{"Parallel VASP (Parallel = T)", {}};
  add(m, "caldir<n>/", Meets::refused);
  add(m, "POSCAR_<i>", Meets::replaced);
  add_declared(m, relax::parallel_run_files(), Meets::cleared);
  add(m, "snodefile<n>", Meets::kept);
  return m;
}

Mode surface() {
  Mode m{"Surface reconstruction (LSURFACE = T)", {}};
  add(m, "<i>.cif", Meets::refused);
  add(m, "global_best.cif", Meets::refused);
  // The substrate builder's (SUBSTRATE = AUTO; the substrate file takes the
  // key's value as its name).
  for (const char* n : {"AUTO", "bulk-p1.cif", "uv.dat", "wb-surfgin.dat"}) add(m, n, Meets::refused);
  add(m, "INCAR-1", Meets::kept);
  add(m, "INCAR-2", Meets::kept);
  add(m, "SUBS/", Meets::kept);
  add(m, ".kill", Meets::consumed);
  return m;
}

Mode transition() {
  Mode m{"Transition states (LTranState = T)", {}};
  add(m, std::string(transtatemodule::kNebFolder) + "/", Meets::refused);
  for (const char* n : {"OUTCAR_m1", "OUTCAR_m2", "update"}) add(m, n, Meets::replaced);
  return m;
}

Mode protein() {
  Mode m{"Protein structure prediction (LProtein = T)", {}};
  for (const char* n :
       {"PBD.pdb", "1.pdb", "2.pdb", "gpso_b", "ff", "de.dat", "de", "diffsort", "Sort", "energy", "nan", "emjust",
        "fit", "plus", "dis", "tem_score", "structure.dat", "update", "dehidral", "dehidral_1", "frament",
        "frament1", "frament2", "begin", "begin_stran", "begintop", "backbond", "sec", "score", "Score", "expect",
        "expect2", "template.pdb", "sequence", "em.gro", "em.log", "em.pdb", "em.tpr", "em.trr", "em.edr",
        "potential.xvg", "topol.top", "posre.itp", "#<output>.<n>#", "current/"})
    add(m, n, Meets::replaced);
  return m;
}

Mode mlp() {
  Mode m{"GAP potentials (MLP_IMODE)", {}};
  add(m, "gap_parameters", Meets::replaced);
  for (const char* n : {"predicted.dat", "fort.14", "CONTCAR", "OUTCAR"}) add(m, n, Meets::replaced);
  return m;
}

Mode tco() {
  Mode m{"Band-gap design and TCO searches (VASP)", {}};
  // The user's KPOINTS is read by every relaxation and kept; while the TCO
  // stages after it run it waits under a name of the program's, put back
  // when they end (or at the next start, after a kill). The hybrid stage's
  // job log is the user's name too: only one that stage wrote is read.
  add(m, "KPOINTS", Meets::kept);
  add(m, vasp_workflow::kKeptKpoints, Meets::put_back);
  add(m, "log", Meets::kept);
  for (const char* n : {"hse.data", "11.dat"}) add(m, n, Meets::appended);
  for (const relax::MemberFiles* f : vasp_workflow::tco_run_files()) add_declared(m, *f, Meets::cleared);
  add_declared(m, vasp_workflow::band_edge_run_files(), Meets::cleared);
  add_declared(m, vasp_workflow::transport_run_files(), Meets::cleared);
  // VASP is asked to stop at MaxTime through its STOPCAR here too.
  for (const char* n : {"DOS_fermi", "OUTCAR_4st", "STOPCAR"}) add(m, n, Meets::cleared);
  return m;
}

Mode xrd() {
  Mode m{"Powder XRD likeness (LXRD = T)", {}};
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
  out.push_back(tco());
  out.push_back(xrd());
  out.push_back(transition());
  out.push_back(protein());
  out.push_back(mlp());
  out.push_back(surface());
  return out;
}

}  // namespace runfolder
