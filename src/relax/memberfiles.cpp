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
#include "base/files.h"
#include "base/helperscript.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "relax/codeblocks.h"
#include "relax/pytools.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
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
     .poscar_start = "POSCAR"},
    {.inputs = {"siesta.STRUCT_IN", "siesta.STRUCT_IN.bak", "siesta.fdf", "Zmatrix.data"},
     .energy = "siesta.out",
     .structure = "siesta.STRUCT_OUT",
     .carried = {"siesta.STRUCT_OUT"},
     .working = {"siesta.CG", "siesta.XV", "siesta.xml", "siesta.DM", "siesta.STRUCT_NEXT_ITER"},
     .scripts = {"getes.py"}},
    {.inputs = {"gulpinput", "gulpinput.bak", "gulpinup"},
     .energy = "gulpopt",
     .structure = "gulpopt",
     .converted = {"gulpoutput", "gulpoutput1"},
     .scripts = {"gulpt.py"}},
    {.inputs = {"pwscf", "pwscf.bak", "pwscf.ini", "pw_input"},
     .energy = "out.pw",
     .structure = "out.pw",
     .carried = {"out.pw"},
     .working = {"pwscf.out"},
     .scripts = {"pwscf.py"}},
    {.inputs = {"castep.cell", "castep.cell.bak", "castep.param", "POSCAR", "POSCAR.bak"},
     .energy = "castep.castep",
     .structure = "castep-out.cell",
     .carried = {"castep-out.cell"},
     .converted = {"CONTCAR"},
     .scripts = {"readcell.py", "getes_castep.py"},
     .poscar_start = "POSCAR"},
    {.inputs = {"cp2k.inp", "cp2k.inp.ini"},
     .energy = "out.cp2k",
     .structure = "cp2k-pos-1.xyz",
     .carried = {"cp2k-pos-1.xyz"},
     .converted = {"cp2k.inp.opt", "enth.tmp"},
     .scripts = {"cp2k.py"}},
    {.inputs = {"POSCAR", "g.xyz", "gsinput"},
     .energy = "gsoutput",
     .structure = "gsoutput",
     .converted = {"genergy.dat", "CONTCAR"}},
    {.inputs = {"dftb.gen", "dftb.gen.bak", "dftb_in.hsd"},
     .energy = "detailed.out",
     .structure = "geom.out.gen",
     .carried = {"geom.out.gen"}},
    {.inputs = {"data.lammps", "POSCAR", "POSCAR.bak"},
     .energy = "log.lammps",
     .structure = "relax.lammpstrj",
     .carried = {"log.lammps", "relax.lammpstrj"},
     .converted = {"CONTCAR"},
     .error_log = "log.lammps",
     .error_mark = "ERROR",
     .scripts = {"read_lammps.py", "getes_lammps.py"},
     .poscar_start = "POSCAR"},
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
                                  .working = {"OSZICAR"}});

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
    collected_as_serial(code_pwscf, {.inputs = {"pwscf", "pwscf.bak", "pwscf.ini"}, .job_input = "pwscf"}),
    collected_as_serial(code_castep,
                      {.inputs = {"POSCAR", "POSCAR.bak"}, .converted = {"CONTCAR"}, .job_input = "POSCAR"}),
    collected_as_serial(code_cp2k, {.inputs = {"cp2k.inp.ini"},
                                  .converted = {"cp2k.inp", "cp2k.inp.opt"},
                                  .job_input = "cp2k.input"}),
    collected_as_serial(code_gaussian, {.inputs = {"POSCAR"},
                                      .converted = {"genergy.dat", "g.xyz", "CONTCAR"},
                                      .job_input = "POSCAR"}),
    collected_as_serial(code_dftbplus,
                      {.inputs = {"dftb.gen", "dftb.gen.bak"}, .job_input = "dftb.gen", .job_mark = '-'}),
    {},  // split mode runs no LAMMPS
};

// A surface candidate's run in its own directory (the surface search relaxes
// with VASP, GULP, PWscf, CP2K, DFTB+ or LAMMPS; GULP's result there is its
// restart file). Every candidate's run goes through its own copy of
// surface_run.py; LAMMPS's energy is read by getes_lammps.py, copied there too.
const MemberFiles kSurface[] = {
    {},
    reading_as_serial(code_vasp, {.run = "run", .scripts = {"surface_run.py"}}),
    {},
    {.energy = "gulp.grs", .structure = "gulp.grs", .run = "run", .scripts = {"surface_run.py"}},
    reading_as_serial(code_pwscf, {.run = "run", .scripts = {"surface_run.py"}}),
    {},
    reading_as_serial(code_cp2k, {.run = "run", .scripts = {"surface_run.py"}}),
    {},
    reading_as_serial(code_dftbplus, {.run = "run", .scripts = {"surface_run.py"}}),
    reading_as_serial(code_lammps, {.run = "run", .scripts = {"surface_run.py", "getes_lammps.py"}}),
};

// Scripts written for a code's other runs (the images of a NEB job, a
// ReaxFF input of the user's), which read that code's files too.
const std::pair<const char*, int> kOtherRunScripts[] = {{"getenergy.py", code_vasp},
                                                        {"getes_lammps_reax.py", code_lammps}};

// The NOTICE's words for what a run left at a helper script's name: a file
// of other text, or something else.
std::string script_spoiled_text(const std::string& path, const std::string& what) {
  struct stat st {};
  const bool text = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return "its run " +
         (text ? "changed the text of the helper script " + path + " (" + what + ")"
               : "left something else at the helper script " + path + ": " + what) +
         "; the program's script is put back";
}

std::string under(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (std::filesystem::path(dir) / name).string();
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

std::vector<std::pair<std::string, std::string>> job_files(const MemberFiles& f, int i) {
  std::vector<std::pair<std::string, std::string>> v;
  if (!f.job_input) return v;
  const std::string n = f.job_mark + digits(i);
  v.emplace_back(f.job_input, f.job_input + n);
  for (const char* name : read_outputs(f)) v.emplace_back(name, name + n);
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

}  // namespace

std::optional<std::string> script_member_names(std::string_view script) {
  int code = 0;
  for (int k = code_vasp; k <= code_lammps; ++k)
    for (const char* s : kSerial[k].scripts)
      if (script == s) code = k;
  for (const auto& [s, k] : kOtherRunScripts)
    if (script == s) code = k;
  if (code == 0) return std::nullopt;
  const MemberFiles& f = kSerial[code];
  std::string t =
      "# The member's files as veltris.x declares them for the code this script\n"
      "# serves, written in when it writes the script.\n"
      "INPUTS = " + python_tuple(f.inputs) + "\nOUTPUTS = " + python_tuple(read_outputs(f)) +
      "\nCONVERTED = " + python_tuple(f.converted) + "\nWORKING = " + python_tuple(f.working) +
      "\n# The structure the code reads; the file its energy is read from and the\n"
      "# relaxed structure's; the conversion the program reads.\n"
      "STRUCTURE_INPUT = INPUTS[0]\nENERGY_FILE = '" + std::string(f.energy) + "'\nSTRUCTURE_FILE = '" +
      std::string(f.structure) + "'\n"
      "CONVERTED_FILE = CONVERTED[0] if CONVERTED else None\n";
  // The member's start in the POSCAR form, by its place among the inputs.
  const auto& in = f.inputs;
  const auto at = std::find_if(in.begin(), in.end(), [&](const char* n) {
    return f.poscar_start && std::string_view(n) == f.poscar_start;
  });
  t += at == in.end() ? std::string("START_FILE = None\n")
                      : "START_FILE = INPUTS[" + std::to_string(at - in.begin()) + "]\n";
  // The copy of the structure input that the program keeps of each stage's
  // start ("pwscf.bak" beside "pwscf"), where the code has one.
  const std::string copy = std::string(in.front()) + ".bak";
  const auto kept = std::find_if(in.begin(), in.end(), [&](const char* n) { return copy == n; });
  t += kept == in.end() ? std::string("STRUCTURE_COPY = None\n")
                        : "STRUCTURE_COPY = INPUTS[" + std::to_string(kept - in.begin()) + "]\n";
  return t;
}

bool member_script_sound(const std::string& script) {
  return base::program_script_sound(script, current_member_name());
}

void clear_run_names(const MemberFiles& f, const std::string& after, const std::string& dir) {
  clear_member_names(f, after, dir);
  std::error_code ec;
  for (const char* name : read_outputs(f)) std::filesystem::remove(under(dir, name), ec);
  for (const auto* part : {&f.read_if_there, &f.converted, &f.working})
    for (const char* name : *part) std::filesystem::remove(under(dir, name), ec);
}

void clear_before_run(int icode) {
  if (const auto* f = member_files(icode)) clear_run_names(*f, "an earlier run");
}

void clear_stage_outputs(int icode) {
  std::error_code ec;
  if (const auto* f = member_files(icode))
    for (const char* name : read_outputs(*f)) std::filesystem::remove(name, ec);
}

void remove_working_files(int icode) {
  std::error_code ec;
  if (const auto* f = member_files(icode))
    for (const char* name : f->working) std::filesystem::remove(name, ec);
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
  if (seen.script_spoiled)
    return RunFault{RunVerdict::unreadable,
                    script_spoiled_text(seen.script_spoiled->first, seen.script_spoiled->second), false, true};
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
  if (seen.needed_missing)
    return RunFault{RunVerdict::missing,
                    missing_after_run(textio::spoken_list(seen.missing), seen.missing.size() > 1, when, end) + quoted};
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
  if (!f.error_log || !f.error_mark) return std::nullopt;
  const std::string path = under(dir, f.error_log);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto text = base::read_file_if_there(path);
  if (!text) return std::nullopt;
  for (const auto& l : textio::split_lines(*text)) {
    const std::string t = textio::trim(l);
    if (t.rfind(f.error_mark, 0) == 0) return t;
  }
  return std::nullopt;
}

}  // namespace relax
