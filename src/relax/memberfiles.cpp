// The member files of each code and road, and the clearing and judging that
// every road does by them.
#include "relax/memberfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "relax/codeblocks.h"
#include "relax/cp2k_sections.h"
#include "relax/pytools.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/stageloop.h"
#include "relax/unreadable.h"

namespace relax {

namespace {

// Indexed by ICode. The serial road: a member's run in the working directory.
// CASTEP's blocks are in the VASP form: its cell is converted to CONTCAR;
// Gaussian's listing to genergy.dat, g.xyz and CONTCAR; LAMMPS's dump to CONTCAR.
const MemberFiles kSerial[] = {
    {},
    {.inputs = {"POSCAR", "POSCAR.bak", "INCAR"},
     .energy = "OUTCAR",
     .structure = "CONTCAR",
     .carried = {"OUTCAR", "CONTCAR"},
     .converted = {"CONTCAR_PSO"},
     .working = {"OSZICAR"},
     .scripts = {"contcar.py", "getenth.py"},
     .poscar_start = "POSCAR",
     .structure_input = "POSCAR",
     .structure_copy = "POSCAR.bak",
     .settings_input = "INCAR"},
    {.inputs = {"siesta.STRUCT_IN", "siesta.STRUCT_IN.bak", "siesta.fdf", "Zmatrix.data"},
     .energy = "siesta.out",
     .structure = "siesta.STRUCT_OUT",
     .carried = {"siesta.STRUCT_OUT"},
     .working = {"siesta.CG", "siesta.XV", "siesta.xml", "siesta.DM", "siesta.STRUCT_NEXT_ITER"},
     .scripts = {"getes.py"},
     .structure_input = "siesta.STRUCT_IN",
     .structure_copy = "siesta.STRUCT_IN.bak"},
    {.inputs = {"gulpinput", "gulpinput.bak", "gulpinup"},
     .energy = "gulpopt",
     .structure = "gulpopt",
     .converted = {"gulpoutput", "gulpoutput1"},
     .scripts = {"gulpt.py"},
     .structure_input = "gulpinput",
     .structure_copy = "gulpinput.bak"},
    {.inputs = {"pwscf", "pwscf.bak", "pwscf.ini", "pw_input"},
     .energy = "out.pw",
     .structure = "out.pw",
     .carried = {"out.pw"},
     .scripts = {"pwscf.py"},
     .structure_input = "pwscf",
     .structure_copy = "pwscf.bak"},
    {.inputs = {"castep.cell", "castep.cell.bak", "castep.param", "POSCAR", "POSCAR.bak"},
     .energy = "castep.castep",
     .structure = "castep-out.cell",
     .carried = {"castep-out.cell"},
     .converted = {"CONTCAR"},
     .scripts = {"readcell.py", "getes_castep.py"},
     .poscar_start = "POSCAR",
     .structure_input = "castep.cell",
     .structure_copy = "castep.cell.bak"},
    {.inputs = {"cp2k.inp", "cp2k.inp.ini"},
     .energy = "out.cp2k",
     .structure = "cp2k-pos-1.xyz",
     .carried = {"cp2k-pos-1.xyz"},
     .converted = {"cp2k.inp.opt", "enth.tmp"},
     // A check of the result run after CP2K in the Command (README's
     // isolated.py) passes CP2K's listing on from out.cp2k.unchecked to
     // out.cp2k, or writes out.cp2k.refused saying why not.
     .working = {"out.cp2k.unchecked", "out.cp2k.refused"},
     .error_log = "out.cp2k",
     .error_reader = cp2k_abort_in,
     .refusal = "out.cp2k.refused",
     .unchecked = "out.cp2k.unchecked",
     .unfinished_reader = cp2k_unfinished_in,
     .scripts = {"cp2k.py"},
     .structure_input = "cp2k.inp"},
    {.inputs = {"POSCAR", "g.xyz", "gsinput"},
     .energy = "gsoutput",
     .structure = "gsoutput",
     .converted = {"genergy.dat", "CONTCAR"},
     // No working name: Gaussian's checkpoint is wherever the templates'
     // %Chk lines put it, and the stage hooks clear those names alone.
     .structure_input = "gsinput"},
    {.inputs = {"dftb.gen", "dftb.gen.bak", "dftb_in.hsd"},
     .energy = "detailed.out",
     .structure = "geom.out.gen",
     .carried = {"geom.out.gen"},
     .structure_input = "dftb.gen",
     .structure_copy = "dftb.gen.bak",
     .settings_input = "dftb_in.hsd"},
    {.inputs = {"data.lammps", "POSCAR", "POSCAR.bak"},
     .energy = "log.lammps",
     .structure = "relax.lammpstrj",
     .carried = {"log.lammps", "relax.lammpstrj"},
     .converted = {"CONTCAR"},
     .error_log = "log.lammps",
     .error_mark = "ERROR",
     .scripts = {"read_lammps.py", "getes_lammps.py"},
     .poscar_start = "POSCAR",
     .structure_input = "data.lammps"},
};

// A declaration on another road of a code whose energy and relaxed structure
// are read from the files its serial run leaves.
MemberFiles reading_as_serial(int icode, MemberFiles f) {
  f.energy = kSerial[icode].energy;
  f.structure = kSerial[icode].structure;
  return f;
}

// A declaration of split mode's collect, which runs the code's helper scripts
// on the files it copies in as the serial road runs them on its own.
MemberFiles collected_as_serial(int icode, MemberFiles f) {
  f = reading_as_serial(icode, std::move(f));
  f.scripts = kSerial[icode].scripts;
  return f;
}

// The parallel road (VASP alone): a member's run in its job directory, whose
// KPOINTS the program makes of Kgrid.
const MemberFiles kParallelVasp =
    reading_as_serial(code_vasp, {.inputs = {"POSCAR", "INCAR", "KPOINTS"},
                                  .carried = {"OUTCAR", "CONTCAR"},
                                  .converted = {"CONTCAR_PSO"},
                                  .working = {"OSZICAR"},
                                  .structure_input = "POSCAR",
                                  .settings_input = "INCAR",
                                  .kpoints_input = "KPOINTS",
                                  .judged_copy = "CONTCAR"});

// Split mode: the user's job of each member reads its job input and leaves
// the outputs read, each under its name with the member number; the collect
// copies them in under the names below (the user's own files of the jobs,
// INCAR or the templates, are not among them), with the copies it goes back
// to, and writes its conversions there. CP2K's job input is no working file:
// the collect takes the starting block out of it into cp2k.inp.ini.
const MemberFiles kSplit[] = {
    {},
    collected_as_serial(code_vasp, {.inputs = {"POSCAR"}, .converted = {"CONTCAR_PSO"}, .job_input = "POSCAR"}),
    collected_as_serial(code_siesta, {.inputs = {"siesta.STRUCT_IN"}, .job_input = "siesta.STRUCT_IN"}),
    collected_as_serial(code_gulp,
                      {.inputs = {"gulpinput"}, .converted = {"gulpoutput1", "gulpoutput"}, .job_input = "gulpinput"}),
    collected_as_serial(code_pwscf, {.inputs = {"pwscf", "pwscf.bak", "pwscf.ini"},
                                     .job_input = "pwscf",
                                     .job_whole_input = "pwscf.in"}),
    collected_as_serial(code_castep, {.inputs = {"POSCAR", "POSCAR.bak"},
                                      .converted = {"CONTCAR", "castep.cell"},
                                      .job_input = "POSCAR",
                                      .job_whole_input = "castep.cell"}),
    collected_as_serial(code_cp2k, {.inputs = {"cp2k.inp.ini"},
                                  .converted = {"cp2k.inp", "cp2k.inp.opt"},
                                  .job_input = "cp2k.input"}),
    collected_as_serial(code_gaussian, {.inputs = {"POSCAR"},
                                      .converted = {"genergy.dat", "g.xyz", "CONTCAR"},
                                      .job_input = "POSCAR",
                                      .job_whole_input = "Ginput"}),
    collected_as_serial(code_dftbplus, {.inputs = {"dftb.gen", "dftb.gen.bak"},
                                        .job_input = "dftb.gen",
                                        .job_mark = '-',
                                        .job_whole_input = "dftb_in.hsd"}),
    {},  // split mode runs no LAMMPS
};

// A surface candidate's run in its own directory (the surface search relaxes
// with VASP, GULP, PWscf, CP2K, DFTB+ or LAMMPS; GULP's result there is its
// restart file). Each VASP and DFTB+ stage takes its settings (and VASP's its
// k-point grid) from that stage's template, "<name>-<stage>"; the structure
// a stage starts from is the one the stage before left. LAMMPS's dump is
// converted to the POSCAR form as on the serial road, and PWscf's output to
// the energy its script prints, from the structure written for it. Every
// candidate's run goes through its own copy of surface_run.py; LAMMPS's
// energy is read by getes_lammps.py, copied there too.
const MemberFiles kSurface[] = {
    {},
    reading_as_serial(code_vasp, {.inputs = {"POSCAR", "INCAR", "KPOINTS"},
                                  .carried = kSerial[code_vasp].carried,
                                  .run = "run",
                                  .scripts = {"surface_run.py"},
                                  .structure_input = "POSCAR",
                                  .settings_input = "INCAR",
                                  .kpoints_input = "KPOINTS"}),
    {},
    {.energy = "gulp.grs", .structure = "gulp.grs", .run = "run", .scripts = {"surface_run.py"}},
    reading_as_serial(code_pwscf, {.inputs = {"pwscf"},
                                   .converted = {"enth.tmp"},
                                   .run = "run",
                                   .scripts = {"surface_run.py"},
                                   .structure_input = "pwscf"}),
    {},
    reading_as_serial(code_cp2k,
                      {.error_log = "out.cp2k", .error_reader = cp2k_abort_in, .run = "run", .scripts = {"surface_run.py"}}),
    {},
    reading_as_serial(code_dftbplus, {.inputs = {"dftb.gen", "dftb_in.hsd"},
                                      .carried = kSerial[code_dftbplus].carried,
                                      .run = "run",
                                      .scripts = {"surface_run.py"},
                                      .structure_input = "dftb.gen",
                                      .settings_input = "dftb_in.hsd"}),
    reading_as_serial(code_lammps, {.inputs = {"data.lammps", "POSCAR"},
                                    .converted = kSerial[code_lammps].converted,
                                    .run = "run",
                                    .scripts = {"surface_run.py", "getes_lammps.py"},
                                    .poscar_start = "POSCAR",
                                    .structure_input = "data.lammps"}),
};

// A surface candidate's stages, run by surface_run.py (VASP and DFTB+): two,
// each taking its settings (and VASP's k-point grid) from that stage's
// template "<name>-<stage>", written as <name>; VASP's structure input is
// made from SD-<stage> with the structure the stage before left.
const MemberStages kSurfaceStages[] = {
    {},
    {.templates = {"INCAR-#", "KPOINTS-#"}, .count = StageCount::two},
    {},
    {},
    {},
    {},
    {},
    {},
    {.templates = {"dftb_in.hsd-#"}, .count = StageCount::two},
    {},
};

// The helper scripts that are no script of a code's member run, with the
// declaration whose names each takes (a script of several runs takes each
// run's names under its prefix): the images of a NEB job and the user's own
// tools read VASP's files as its serial run leaves them, a ReaxFF input of
// the user's and the conversion to LAMMPS's data file LAMMPS's, the parallel
// road's scripts a job directory's, and a surface candidate's stages its
// code's.
struct ScriptNames {
  const char* script;
  const MemberFiles* files;
  const char* prefix = "";
  // The stages the script runs itself, where it runs them.
  const MemberStages* stages = nullptr;
};
const ScriptNames kOtherRunScripts[] = {
    {"getenergy.py", &kSerial[code_vasp]},
    {"getforce.py", &kSerial[code_vasp]},
    {"getenthclu.py", &kSerial[code_vasp]},
    {"poscar.py", &kSerial[code_vasp]},
    {"pos2find.py", &kSerial[code_vasp]},
    {"getes_lammps_reax.py", &kSerial[code_lammps]},
    {"v2lammps.py", &kSerial[code_lammps]},
    {"mpi.py", &kParallelVasp},
    {"writekp.py", &kParallelVasp},
    {"remoteparallel.py", &kParallelVasp},
    {"surface_run.py", &kSurface[code_vasp], "VASP_", &kSurfaceStages[code_vasp]},
    {"surface_run.py", &kSurface[code_dftbplus], "DFTB_", &kSurfaceStages[code_dftbplus]},
};

// The NOTICE's words for what a run left at a helper script's name: a file
// of other text, or something else.
std::string script_spoiled_text(const std::string& path, const std::string& what) {
  struct stat st {};
  const bool text = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return base::script_changed_text(path, what, text);
}

std::string under(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (std::filesystem::path(dir) / name).string();
}

// The first line of the regular file at `path` that starts with `mark`
// (without one, the first that is not blank), trimmed.
std::optional<std::string> first_line_of(const std::string& path, const char* mark) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto text = base::read_file_if_there(path);
  if (!text) return std::nullopt;
  for (const auto& l : textio::split_lines(*text)) {
    const std::string t = textio::trim(l);
    if (mark ? t.rfind(mark, 0) == 0 : !t.empty()) return t;
  }
  return std::nullopt;
}

}  // namespace

const MemberFiles* member_files(int icode, MemberRoad road) {
  if (icode < code_vasp || icode > code_lammps) return nullptr;
  switch (road) {
    case MemberRoad::serial: return &kSerial[icode];
    case MemberRoad::parallel: return icode == code_vasp ? &kParallelVasp : nullptr;
    case MemberRoad::split: return kSplit[icode].job_input ? &kSplit[icode] : nullptr;
    case MemberRoad::surface: return kSurface[icode].energy ? &kSurface[icode] : nullptr;
  }
  return nullptr;
}

std::vector<const char*> read_outputs(const MemberFiles& f) {
  std::vector<const char*> v;
  const auto add = [&v](const char* name) {
    const auto same = [name](const char* n) { return std::strcmp(n, name) == 0; };
    if (name && std::none_of(v.begin(), v.end(), same)) v.push_back(name);
  };
  add(f.energy);
  add(f.structure);
  for (const char* name : f.outputs) add(name);
  return v;
}

JobFiles job_files(int icode, int i) {
  JobFiles v;
  const MemberFiles* f = member_files(icode, MemberRoad::split);
  if (!f) return v;
  const std::string n = f->job_mark + digits(i);
  v.named.emplace_back(f->job_input, f->job_input + n);
  v.inputs.push_back(v.named.back().second);
  for (const char* name : read_outputs(*f)) {
    v.named.emplace_back(name, name + n);
    v.outputs.push_back(v.named.back().second);
  }
  return v;
}

std::vector<std::string> written_names(const MemberFiles& f) {
  std::vector<std::string> v(f.inputs.begin(), f.inputs.end());
  v.insert(v.end(), f.converted.begin(), f.converted.end());
  return v;
}

std::vector<std::string> all_names(const MemberFiles& f) {
  std::vector<std::string> v(f.inputs.begin(), f.inputs.end());
  for (const char* name : read_outputs(f)) v.emplace_back(name);
  for (const auto* part : {&f.read_if_there, &f.converted, &f.working, &f.kept})
    v.insert(v.end(), part->begin(), part->end());
  return v;
}

bool no_file_at(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
         !std::filesystem::is_symlink(st);
}

void clear_leftover(const std::string& f, const std::string& after) {
  if (!no_file_at(f)) return;
  const std::string kind = base::kind_of(f);
  // kind: "it is a directory", "it is a FIFO (named pipe), not a regular file", ...
  runlog::notice("      " + f + ", left by " + after + ", " + kind.substr(kind.rfind("it ", 0) == 0 ? 3 : 0) + ": " +
                 base::take_away(f));
}

void clear_member_names(const MemberFiles& f, const std::string& after, const std::string& dir) {
  for (const auto& name : all_names(f)) clear_leftover(under(dir, name), after);
  put_back_scripts(f, after, dir);
}

std::optional<std::string> script_left_spoiled(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return base::program_script_changed(path);
  if (!S_ISLNK(st.st_mode)) return base::kind_of(path);
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return "it is a link" + (ec ? std::string() : " to " + target.string()) + ", not the program's script";
}

std::optional<std::pair<std::string, std::string>> scripts_left_spoiled(const MemberFiles& f,
                                                                       const std::string& dir) {
  for (const char* name : f.scripts) {
    const std::string path = under(dir, name);
    if (auto what = script_left_spoiled(path)) return std::make_pair(path, std::move(*what));
  }
  return std::nullopt;
}

void put_back_scripts(const MemberFiles& f, const std::string& after, const std::string& dir) {
  for (const char* name : f.scripts) {
    const std::string path = under(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone (a job that tidied up): the next member's run needs it.
      if (errno == ENOENT) write_script(name, path);
      continue;
    }
    const auto what = script_left_spoiled(path);
    if (!what) continue;
    // Taken away first (a link alone, never its target), then written anew.
    const std::string how = base::take_away(path);
    write_script(name, path);
    runlog::notice("      " + path + ", left by " + after + ", " + what->substr(what->rfind("it ", 0) == 0 ? 3 : 0) +
                   ": " + how + ", and the program's script was put back");
  }
}

namespace {

std::string python_tuple(const std::vector<const char*>& names) {
  std::string t = "(";
  for (const char* n : names) t += std::string("'") + n + "', ";
  return t + ")";
}

std::string python_name(const char* name) { return name ? std::string("'") + name + "'" : std::string("None"); }

// The names of `f` as the Python lines a script takes them by, each under
// `prefix`.
std::string python_names(const MemberFiles& f, const std::string& prefix) {
  const std::pair<const char*, std::string> lines[] = {
      {"INPUTS", python_tuple(f.inputs)},
      {"OUTPUTS", python_tuple(read_outputs(f))},
      {"CONVERTED", python_tuple(f.converted)},
      {"WORKING", python_tuple(f.working)},
      {"ENERGY_FILE", python_name(f.energy)},
      {"STRUCTURE_FILE", python_name(f.structure)},
      {"CONVERTED_FILE", python_name(f.converted.empty() ? nullptr : f.converted.front())},
      {"STRUCTURE_INPUT", python_name(f.structure_input)},
      {"STRUCTURE_COPY", python_name(f.structure_copy)},
      {"START_FILE", python_name(f.poscar_start)},
      {"SETTINGS_INPUT", python_name(f.settings_input)},
      {"KPOINTS_INPUT", python_name(f.kpoints_input)},
  };
  std::string t;
  for (const auto& [name, value] : lines) t += prefix + name + " = " + value + "\n";
  return t;
}

// The stages a script runs itself as the Python lines it takes them by, under
// `prefix`: how many (STAGES), the templates each reads ('#' standing for the
// stage) and the outputs a stage before the last must leave (CARRIED).
std::string python_stage_names(const MemberFiles& f, const MemberStages& s, const std::string& prefix) {
  return "# The stages this script runs: how many (STAGES), the templates each\n"
         "# reads ('#' for the stage) and what a stage before the last must leave\n"
         "# for the next to go on from (CARRIED).\n" +
         prefix + "STAGES = " + std::to_string(stage_count(s, 0, false)) + "\n" + prefix +
         "STAGE_TEMPLATES = " + python_tuple(s.templates) + "\n" + prefix + "CARRIED = " + python_tuple(f.carried) +
         "\n";
}

}  // namespace

std::optional<std::string> script_member_names(std::string_view script) {
  struct Run {
    const MemberFiles* files;
    const char* prefix;
    const MemberStages* stages = nullptr;
  };
  std::vector<Run> runs;
  for (int k = code_vasp; k <= code_lammps; ++k)
    for (const char* s : kSerial[k].scripts)
      if (script == s) runs.push_back({&kSerial[k], ""});
  for (const auto& s : kOtherRunScripts)
    if (script == s.script) runs.push_back({s.files, s.prefix, s.stages});
  if (runs.empty()) return std::nullopt;
  std::string t =
      "# The files of the run this script serves as veltris.x declares them,\n"
      "# written in when it writes the script: what the program writes there\n"
      "# (INPUTS), what the code leaves that is read (OUTPUTS: the ENERGY_FILE\n"
      "# and the STRUCTURE_FILE first), their CONVERTED forms and the code's\n"
      "# WORKING files; of the inputs the STRUCTURE_INPUT the code reads, its\n"
      "# STRUCTURE_COPY, the START_FILE in the POSCAR form, the SETTINGS_INPUT\n"
      "# of a stage and its KPOINTS_INPUT (None for none).\n";
  for (const auto& run : runs) {
    t += python_names(*run.files, run.prefix);
    if (run.stages) t += python_stage_names(*run.files, *run.stages, run.prefix);
  }
  return t;
}

void clear_kept_links(const MemberFiles& f, const std::string& dir) {
  std::error_code ec;
  for (const char* name : f.kept)
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(under(dir, name), ec)))
      std::filesystem::remove(under(dir, name), ec);
}

void clear_run_names(const MemberFiles& f, const std::string& after, const std::string& dir) {
  clear_member_names(f, after, dir);
  clear_kept_links(f, dir);
  std::error_code ec;
  for (const char* name : read_outputs(f)) std::filesystem::remove(under(dir, name), ec);
  for (const auto* part : {&f.read_if_there, &f.converted, &f.working})
    for (const char* name : *part) std::filesystem::remove(under(dir, name), ec);
}

std::optional<std::string> no_file_kind(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return std::nullopt;
  const auto words = [](std::string kind) { return kind.rfind("it ", 0) == 0 ? kind.substr(3) : kind; };
  if (!std::filesystem::is_symlink(st)) return words(base::kind_of(path));
  // A link is replaced by the program's file, unless it leads to something
  // that is no file: what stands there then is no earlier run's output.
  const auto to = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(to) || std::filesystem::is_regular_file(to)) return std::nullopt;
  const auto target = std::filesystem::read_symlink(path, ec);
  const std::string kind = std::filesystem::is_directory(to) ? "a directory" : words(base::kind_of(path)).substr(3);
  return "is a link to " + kind + (ec ? std::string() : " (" + target.string() + ")");
}

void refuse_no_file_at(const std::string& name, const std::string& why) {
  const auto kind = no_file_kind(name);
  if (!kind) return;
  base::fatal_framed(base::frame_centred("ERROR: '" + name + "' is no file"),
                     "ERROR: '" + name + "' " + *kind + ": " + why +
                         ", and the program removes nothing there that is no file; move it away or rename it, "
                         "then start again");
}

void clear_stage_outputs(int icode) {
  std::error_code ec;
  if (const auto* f = member_files(icode))
    for (const char* name : read_outputs(*f)) std::filesystem::remove(name, ec);
}

void clear_working_names(const MemberFiles& f) {
  clear_member_names(f, "an earlier run");
  std::error_code ec;
  for (const auto& name : all_names(f)) std::filesystem::remove(name, ec);
}

std::optional<std::pair<std::string, std::string>> written_name_left_spoiled(const MemberFiles& f,
                                                                            const std::string& dir) {
  for (const auto* part : {&f.inputs, &f.converted})
    for (const char* name : *part) {
      const std::string path = under(dir, name);
      if (no_file_at(path)) return std::make_pair(path, base::kind_of(path));
    }
  return std::nullopt;
}

OutputsSeen outputs_seen(const MemberFiles& f, const std::string& dir, bool last_stage) {
  OutputsSeen seen;
  seen.written_spoiled = written_name_left_spoiled(f, dir);
  seen.script_spoiled = scripts_left_spoiled(f, dir);
  const auto look = [&](const char* name, bool needed, bool optional) {
    const std::string path = under(dir, name);
    bool there = false;
    if (const auto why = why_unreadable(path, there)) {
      seen.unreadable.push_back(path + ": " + *why);
      return;
    }
    if (!there) {
      if (optional) return;
      seen.missing.push_back(path);
      seen.needed_missing = seen.needed_missing || needed;
      return;
    }
    // A code that ran writes something into each of its outputs: an empty
    // one is a run that died before it wrote, whatever else it left.
    struct stat st {};
    if (needed && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      seen.empty.push_back(path);
  };
  for (const char* name : read_outputs(f)) {
    const bool carried = std::any_of(f.carried.begin(), f.carried.end(),
                                     [name](const char* c) { return std::strcmp(c, name) == 0; });
    look(name, last_stage || carried, false);
  }
  // Read only when there: neither its absence nor an empty one is a fault.
  for (const char* name : f.read_if_there) look(name, false, true);
  return seen;
}

std::optional<RunFault> run_fault(const MemberFiles& f, const std::string& dir, const std::string& when,
                                  const CommandEnd& end, bool last_stage) {
  const OutputsSeen seen = outputs_seen(f, dir, last_stage);
  // The program's own script at its name is what reads the outputs: a FIFO
  // there would hold the interpreter forever, anything else would be run in
  // its place.
  if (seen.script_spoiled) {
    const auto& [path, what] = *seen.script_spoiled;
    const std::string said = script_spoiled_text(path, what);
    // The NOTICE says the script is put back: it is, at once, so that the
    // clearing before the next run finds nothing to say of the same event.
    (void)base::take_away(path);
    write_script(std::filesystem::path(path).filename().string(), path);
    return RunFault{RunVerdict::unreadable, said, false, true};
  }
  // A name the program writes itself (an input it goes back to, a conversion
  // after the run) that the run left holding no file would stop the run at
  // that write.
  if (seen.written_spoiled)
    return RunFault{RunVerdict::unreadable,
                    "cannot write " + seen.written_spoiled->first +
                        ", which its run left behind: " + seen.written_spoiled->second,
                    true};
  // No failed calculation but a file the program cannot see: it is named as
  // the parallel jobs name theirs.
  if (!seen.unreadable.empty()) return RunFault{RunVerdict::unreadable, "cannot read " + seen.unreadable.front()};
  // What the code said of its own failure, where it prints an error line.
  const auto said = code_error_line(f, dir);
  const std::string quoted = said ? "; " + std::string(f.error_log) + " says: " + *said : "";
  if (seen.needed_missing) {
    // The check after the code held its result back, saying why: the run
    // wrote its listing, which the check kept under another name.
    if (const auto refused = f.refusal ? first_line_of(under(dir, f.refusal), nullptr) : std::nullopt)
      return RunFault{RunVerdict::missing, "the check after " + when + " refused its result: " +
                                               std::string(f.refusal) + " says: " + *refused};
    // The code wrote its listing, and the Command ended without the check
    // after it passing it on (the code failed, and the check never ran, or
    // the check itself failed): the listing is where to look.
    // A code that said it failed there, or whose listing stops before the
    // code finished (it was killed), ran no check after it.
    std::error_code ec;
    const bool unchecked = f.unchecked && std::filesystem::is_regular_file(under(dir, f.unchecked), ec);
    const auto failed = unchecked && f.error_reader ? f.error_reader(under(dir, f.unchecked)) : std::nullopt;
    const auto cut = unchecked && !failed && f.unfinished_reader ? f.unfinished_reader(under(dir, f.unchecked))
                                                                 : std::nullopt;
    const std::string stands = "; the code's listing stands as " + std::string(f.unchecked ? f.unchecked : "");
    const std::string listing = !unchecked ? ""
                                : failed   ? stands + ", which says: " + *failed
                                : cut      ? stands + ", which " + *cut
                                           : stands + ": the check after it did not pass it on";
    return RunFault{RunVerdict::missing,
                    missing_after_run(textio::spoken_list(seen.missing), seen.missing.size() > 1, when, end) + quoted +
                        listing};
  }
  if (!seen.empty.empty())
    return RunFault{RunVerdict::empty, empty_after_run(textio::spoken_list(seen.empty), seen.empty.size() > 1, when,
                                                       "the run " + run_ending(end)) +
                                           quoted};
  return std::nullopt;
}

bool run_outputs_usable(const MemberFiles& f, const CommandEnd& end) {
  const std::string run = f.run ? f.run : "run";
  const auto fault = run_fault(f, "", "the " + run, end);
  if (!fault) return true;
  base::note_failed_run(current_member_name(), fault->why);
  // Nothing reads what is left there; the next run must not meet it.
  clear_member_names(f, current_member_name() + "'s " + run);
  return false;
}

void say_unsaid_failure(const MemberFiles& f) { say_unsaid_failure(f, current_member_name(), last_block_failed()); }

void say_unsaid_failure(const MemberFiles& f, const std::string& who, bool failed) {
  if (!failed || base::failed_run_noted(who)) return;
  const auto read = read_outputs(f);
  std::vector<std::string> outputs(read.begin(), read.end());
  base::note_failed_run(who, textio::spoken_list(outputs) +
                                 " gave no energy and relaxed structure that the program could read, and no "
                                 "reader said why");
}

std::optional<std::string> code_error_line(const MemberFiles& f, const std::string& dir) {
  if (!f.error_log) return std::nullopt;
  if (f.error_reader) return f.error_reader(under(dir, f.error_log));
  return first_line_of(under(dir, f.error_log), f.error_mark);
}

// ---- A member's stages ----

namespace {

using namespace stage_hooks;

// Indexed by ICode. VASP and Gaussian run under MaxTime: a cut VASP stage is
// the member's last (its result script judges what it left), a cut Gaussian
// stage is followed by the next, which goes on from the checkpoint. SIESTA's
// restart files and Gaussian's checkpoint are kept between stages.
const MemberStages kStages[] = {
    {},
    {.templates = {"INCAR_#"},
     .timed = true,
     .killed = "vasp is killed by veltris.x",
     .pause = 3,
     .begin = vasp_begin,
     .input = vasp_input,
     .carry = vasp_carry,
     .failed = vasp_failed,
     .end = vasp_end},
    {.templates = {"sinput_#"},
     .count = StageCount::at_most_four,
     .working_goes_on = true,
     .begin = siesta_begin,
     .input = siesta_input,
     .end = siesta_end},
    {.templates = {"ginput_#"}, .begin = gulp_begin, .input = gulp_input, .carry = gulp_carry, .end = gulp_end},
    {.templates = {"pw_input_#"},
     .count = StageCount::at_most_four,
     .pause = 3,
     .begin = pwscf_begin,
     .input = pwscf_input},
    {.templates = {"cinput_#", "castep.param_#"},
     .count = StageCount::one_in_debug,
     .pause = 2,
     .begin = castep_begin,
     .input = castep_input,
     .carry = castep_carry},
    {.templates = {"cp2k.inp_#"},
     .count = StageCount::at_most_four,
     .begin = cp2k_begin, .input = cp2k_input, .carry = cp2k_carry, .end = cp2k_end},
    {.templates = {"gsinput_#"},
     .timed = true,
     .killed = "gaus is killed by veltris.x",
     .cut_goes_on = true,
     .pause = 2,
     .working_goes_on = true,
     .begin = gaussian_begin,
     .input = gaussian_input,
     .carry = gaussian_carry,
     .end = gaussian_end},
    {.templates = {"dftb_in_#.hsd"}, .count = StageCount::at_most_four, .begin = dftb_begin, .input = dftb_input},
    {.count = StageCount::one, .begin = lammps_begin, .carry = lammps_carry},
};

}  // namespace

const MemberStages* member_stages(int icode) {
  if (icode < code_vasp || icode > code_lammps) return nullptr;
  return &kStages[icode];
}

int stage_count(const MemberStages& s, int n, bool debug) {
  switch (s.count) {
    case StageCount::as_given: return n;
    case StageCount::at_most_four: return std::min(n, kMostStages);
    case StageCount::one_in_debug: return debug ? std::min(n, 1) : n;
    case StageCount::one: return 1;
    case StageCount::two: return 2;
  }
  return n;
}

std::vector<std::string> stage_templates(const MemberStages& s, int k) {
  std::vector<std::string> v;
  for (std::string name : s.templates) {
    const size_t at = name.find('#');
    if (at != std::string::npos) name.replace(at, 1, std::to_string(k));
    v.push_back(std::move(name));
  }
  return v;
}

const char* conversion_of(const MemberFiles& f) { return f.converted.empty() ? nullptr : f.converted.front(); }

bool vasp_job_file(std::string_view name) {
  static constexpr std::string_view kLeft[] = {
      "OUTCAR",  "CONTCAR", "OSZICAR", "WAVECAR", "CHG",     "CHGCAR",  "DOSCAR",      "EIGENVAL",
      "IBZKPT",  "PCDAT",   "XDATCAR", "REPORT",  "PROCAR",  "LOCPOT",  "ELFCAR",      "AECCAR0",
      "AECCAR1", "AECCAR2", "WAVEDER", "PARCHG",  "STOPCAR", "vasprun.xml", "vaspout.h5", "vaspwave.h5"};
  return std::find(std::begin(kLeft), std::end(kLeft), name) != std::end(kLeft);
}

}  // namespace relax
