// LAMMPS inputs of a surface candidate and their read-back.
#include "surface/relax/lammps_surface.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"

namespace type_surface {
namespace {

// POSCAR without its "Selective dynamics" line, so that "Direct" is line 7.
void drop_selective_line(const std::string& path) {
  std::istringstream in(base::read_input_if_there(path).value_or(""));
  std::string kept, line;
  while (std::getline(in, line))
    if (line.find("Selective") == std::string::npos) kept += line + "\n";
  base::write_file_checked(path, kept);
}

// The group of atoms whose three flags are false, as LAMMPS ids (the POSCAR
// line numbers that v2lammps.py gives them), held by a zero-force fix.
void write_fixed_group(const std::vector<xtools::Flags3>& relax, const std::vector<int>& posindex,
                       const std::string& path) {
  std::ostringstream ids;
  int count = 0;
  for (size_t k = 0; k < posindex.size(); ++k) {
    const int a = posindex[k];
    if (a < 0 || static_cast<size_t>(a) >= relax.size()) continue;
    const auto& f = relax[static_cast<size_t>(a)];
    if (f[0] || f[1] || f[2]) continue;
    if (count > 0 && count % 16 == 0) ids << " &\n   ";
    ids << ' ' << (k + 1);
    ++count;
  }
  std::ostringstream out;
  out << "# atoms kept in place during the relaxation\n";
  if (count > 0)
    out << "group fixed id" << ids.str() << '\n';
  else
    out << "group fixed empty\n";
  out << "fix fixed_atoms fixed setforce 0.0 0.0 0.0\n";
  base::write_file_checked(path, out.str());
}

}  // namespace

namespace {

// A candidate's LAMMPS run: its start in the POSCAR form, converted to the
// data file before the run, and the dump converted back after it.
const relax::MemberFiles& lammps_files() { return *relax::member_files(code_lammps, relax::MemberRoad::surface); }

}  // namespace

bool prepare_lammps_surface(surface& s, const type_input::input& inp, const std::string& dir,
                            const std::string& who) {
  const std::string d = textio::trim(dir);
  const merged_atoms m = merged_list(s, twin_mode(inp));
  s.posindex.assign(m.symbol.size(), -1);
  const char* start = lammps_files().poscar_start;
  xtools::write_poscar_posindex(s.lat_matrix, m.symbol, m.pos, d + "/" + start, s.posindex);
  drop_selective_line(d + "/" + start);
  const auto last = stage_flags(m, inp, 2);
  xtools::write_select(last, s.posindex, d + "/SD-2");
  // LAMMPS relaxes once, with the flags of the final stage.
  write_fixed_group(last, s.posindex, d + "/" + kLammpsFixedFile);
  xtools::write_select(stage_flags(m, inp, 1), s.posindex, d + "/SD-1");
  // This candidate's own data.lammps, converted where it will run. A
  // conversion that failed fails this candidate alone, with its notice.
  if (!base::run_helper_script("v2lammps.py", "cd " + base::shell_quote(d) + " && " +
                                                  base::python_command(base::ScriptImports::installed) + " " +
                                                  base::shell_quote(xtools::working_script("v2lammps.py")) + " " +
                                                  base::shell_quote(start),
                               {.member = who}))
    return false;
  // The user's templates and job script from T, the program's own scripts
  // from the working directory where they were written.
  for (const char* f : {"in.lammps", "potential", "submit.sh"}) copy_template(inp.locopt_input_dir, f, d);
  for (const char* f : {"surface_run.py", "getes_lammps.py"}) copy_helper_script(f, d);
  return true;
}

void readbk_lammps(surface& s, const std::string& dir, bool& ok, int twin_surface) {
  ok = false;
  const std::string d = textio::trim(dir);
  const bool twin = twin_surface != 0;
  const int n_all = merged_count(s, twin);
  const relax::MemberFiles& files = lammps_files();
  const std::string dump = d + "/" + files.structure;
  if (!base::input_exists(dump)) {
    std::cout << "FILE: " << dump << " does not exist." << std::endl;
    return;
  }
  // The converter would hand back the starting POSCAR for a broken dump.
  std::error_code ec;
  const char* converted = files.converted.front();
  std::filesystem::remove(std::filesystem::path(d) / converted, ec);
  if (!relax::lammps_dump_holds_frame(dump, n_all)) {
    std::cout << "Cannot read position info from " << d << std::endl;
    return;
  }
  if (!base::run_helper_script("read_lammps.py",
                               "cd " + base::shell_quote(d) + " && " + base::python_command() + " " +
                                   base::shell_quote(xtools::working_script("read_lammps.py")) + " " +
                                   base::shell_quote(files.structure),
                               {.member = "candidate " + d}))
    return;  // its notice names the candidate
  // The conversion is a POSCAR-layout file in the written atom order.
  readbk_vasp(s, d, ok, twin_surface, converted);
  if (!ok) return;
  std::cout << " ele";
  for (const auto& e : s.ele) std::cout << ' ' << textio::trim(e);
  std::cout << "\n sub_ele";
  for (const auto& e : s.sub_ele) std::cout << ' ' << textio::trim(e);
  std::cout << '\n';
  for (int k = 0; k < n_all; ++k) std::cout << " lp_atom " << s.posindex[static_cast<size_t>(k)] + 1 << '\n';
  std::cout << std::flush;
}

}  // namespace type_surface
