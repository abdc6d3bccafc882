// The member files of each code and road, and the clearing and judging that
// every road does by them.
#include "relax/memberfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "relax/relax.h"

namespace relax {

namespace {

// Indexed by ICode. The serial road: a member's run in the working directory.
// CASTEP's blocks are in the VASP form: its cell is converted to CONTCAR;
// Gaussian's listing to genergy.dat, g.xyz and CONTCAR; LAMMPS's dump to CONTCAR.
const MemberFiles kSerial[] = {
    {},
    {{"POSCAR", "POSCAR.bak", "INCAR"}, {"OUTCAR", "CONTCAR"}, 3, {"CONTCAR_PSO"}, {"OSZICAR"}},
    {{"siesta.STRUCT_IN", "siesta.STRUCT_IN.bak", "siesta.fdf", "Zmatrix.data"},
     {"siesta.out", "siesta.STRUCT_OUT"},
     2,
     {},
     {"siesta.CG", "siesta.XV", "siesta.xml", "siesta.DM", "siesta.STRUCT_NEXT_ITER"}},
    {{"gulpinput", "gulpinput.bak", "gulpinup"}, {"gulpopt"}, 0, {"gulpoutput", "gulpoutput1"}, {}},
    {{"pwscf", "pwscf.bak", "pwscf.ini", "pw_input"}, {"out.pw"}, 1, {}, {"pwscf.out"}},
    {{"castep.cell", "castep.cell.bak", "castep.param", "POSCAR", "POSCAR.bak"},
     {"castep.castep", "castep-out.cell"},
     2,
     {"CONTCAR"},
     {}},
    {{"cp2k.inp", "cp2k.inp.ini"}, {"out.cp2k", "cp2k-pos-1.xyz"}, 2, {"cp2k.inp.opt", "enth.tmp"}, {}},
    {{"POSCAR", "g.xyz", "gsinput"}, {"gsoutput"}, 0, {"genergy.dat", "CONTCAR"}, {}},
    {{"dftb.gen", "dftb.gen.bak", "dftb_in.hsd"}, {"detailed.out", "geom.out.gen"}, 2, {}, {}},
    {{"data.lammps", "POSCAR", "POSCAR.bak"},
     {"log.lammps", "relax.lammpstrj"},
     3,
     {"CONTCAR"},
     {},
     "log.lammps",
     "ERROR"},
};

// The parallel road (VASP alone): a member's run in its job directory, whose
// KPOINTS the program makes of Kgrid.
const MemberFiles kParallelVasp = {{"POSCAR", "INCAR", "KPOINTS"}, {"OUTCAR", "CONTCAR"}, 3, {"CONTCAR_PSO"},
                                   {"OSZICAR"}};

// Split mode's collect: the names under which it copies each member's files
// in (the user's own files of the jobs, INCAR or the templates, are not
// among them) and the conversions it writes there.
const MemberFiles kSplit[] = {
    {},
    {{"POSCAR"}, {"OUTCAR", "CONTCAR"}, 3, {"CONTCAR_PSO"}, {}},
    {{"siesta.STRUCT_IN"}, {"siesta.out", "siesta.STRUCT_OUT"}, 2, {}, {}},
    {{"gulpinput"}, {"gulpopt"}, 0, {"gulpoutput1", "gulpoutput"}, {}},
    {{"pwscf", "pwscf.bak", "pwscf.ini"}, {"out.pw"}, 1, {}, {}},
    {{"POSCAR", "POSCAR.bak"}, {"castep.castep", "castep-out.cell"}, 2, {"CONTCAR"}, {}},
    {{"cp2k.inp.ini"}, {"out.cp2k", "cp2k-pos-1.xyz"}, 2, {"cp2k.inp", "cp2k.inp.opt"}, {}},
    {{"POSCAR"}, {"gsoutput"}, 0, {"genergy.dat", "g.xyz", "CONTCAR"}, {}},
    {{"dftb.gen", "dftb.gen.bak"}, {"detailed.out", "geom.out.gen"}, 2, {}, {}},
    {},  // split mode runs no LAMMPS
};

std::string under(const std::string& dir, const char* name) { return dir.empty() ? name : dir + "/" + name; }

// Takes away what is at `f`: removed whole, or, where something in it may not
// be removed (a folder the user may not write), moved aside whole to the
// first free "<f>.left<k>" (a rename needs only the working directory's
// write right, and replaces nothing). Says which.
std::string take_away(const std::string& f) {
  std::error_code ec;
  std::filesystem::remove_all(f, ec);
  if (!ec) return "removed before the next member";
  const std::string why = "it could not be removed (" + ec.message() + ")";
  for (int k = 1; k < 1000; ++k) {
    const std::string aside = f + ".left" + std::to_string(k);
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return why + ", so it was moved aside to " + aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return why + ", nor moved aside (" + std::strerror(errno) + ")";
    // A file system without the no-replace rename: the first name that holds nothing.
    std::error_code there;
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, there)) || there) continue;
    if (::rename(f.c_str(), aside.c_str()) == 0) return why + ", so it was moved aside to " + aside;
    return why + ", nor moved aside (" + std::strerror(errno) + ")";
  }
  return why + ", nor moved aside (every name up to " + f + ".left999 is taken)";
}

}  // namespace

const MemberFiles* member_files(int icode, MemberRoad road) {
  if (icode < code_vasp || icode > code_lammps) return nullptr;
  switch (road) {
    case MemberRoad::serial: return &kSerial[icode];
    case MemberRoad::parallel: return icode == code_vasp ? &kParallelVasp : nullptr;
    case MemberRoad::split: return kSplit[icode].outputs.empty() ? nullptr : &kSplit[icode];
  }
  return nullptr;
}

std::vector<std::string> written_names(const MemberFiles& f) {
  std::vector<std::string> v(f.inputs.begin(), f.inputs.end());
  v.insert(v.end(), f.converted.begin(), f.converted.end());
  return v;
}

std::vector<std::string> all_names(const MemberFiles& f) {
  std::vector<std::string> v(f.inputs.begin(), f.inputs.end());
  for (const auto* part : {&f.outputs, &f.converted, &f.working}) v.insert(v.end(), part->begin(), part->end());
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
                 take_away(f));
}

void clear_member_names(const MemberFiles& f, const std::string& after, const std::string& dir) {
  for (const auto& name : all_names(f)) clear_leftover(dir.empty() ? name : dir + "/" + name, after);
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
