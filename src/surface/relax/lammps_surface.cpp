// LAMMPS inputs of a surface candidate and their read-back.
#include "surface/relax/lammps_surface.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/shell.h"
#include "base/textio.h"
#include "relax/relax.h"
#include "surface/relax/merged_atoms.h"

namespace type_surface {
namespace {

// POSCAR without its "Selective dynamics" line, so that "Direct" is line 7.
void drop_selective_line(const std::string& path) {
  std::ifstream in(path);
  std::string kept, line;
  while (std::getline(in, line))
    if (line.find("Selective") == std::string::npos) kept += line + "\n";
  in.close();
  std::ofstream out(path, std::ios::trunc);
  if (!(out << kept)) base::fatal_framed(base::frame_centred("ERROR: cannot write file '" + path + "'"));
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
  std::ofstream out(path, std::ios::trunc);
  out << "# atoms kept in place during the relaxation\n";
  if (count > 0)
    out << "group fixed id" << ids.str() << '\n';
  else
    out << "group fixed empty\n";
  out << "fix fixed_atoms fixed setforce 0.0 0.0 0.0\n";
  if (!out) base::fatal_framed(base::frame_centred("ERROR: cannot write file '" + path + "'"));
}

}  // namespace

void prepare_lammps_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const std::string d = trimmed_dir(dir);
  remove_outputs(d, {"relax.lammpstrj", "log.lammps", "CONTCAR", "data.lammps", ".done."});
  MergedAtoms m = merged_atoms(s, twin_in_use(inp));
  s.posindex.assign(m.symbol.size(), -1);
  xtools::write_poscar_posindex(s.lat_matrix, m.symbol, m.pos, d + "/POSCAR", s.posindex);
  drop_selective_line(d + "/POSCAR");
  // SD-2 first: stage 1 fixes at least what stage 2 fixes.
  if (!inp.substrate_relax) fix_after_slab(m);
  xtools::write_select(m.relax, s.posindex, d + "/SD-2");
  // LAMMPS relaxes once, with the flags of the final stage.
  write_fixed_group(m.relax, s.posindex, d + "/" + kLammpsFixedFile);
  if (inp.pre_surf_relax || !inp.substrate_relax) fix_after_slab(m);
  xtools::write_select(m.relax, s.posindex, d + "/SD-1");
  // This candidate's own data.lammps, converted where it will run.
  base::run_shell("cd " + base::shell_quote(d) + " && python " + base::shell_quote(xtools::working_script("v2lammps.py")) +
                  " POSCAR");
  copy_templates(inp.locopt_input_dir, d, {"in.lammps", "potential", "surface_run.py", "submit.sh", "getes_lammps.py"});
}

void readbk_lammps(surface& s, const std::string& dir, bool& ok, int twin_surface) {
  ok = false;
  const std::string d = trimmed_dir(dir);
  const bool twin = twin_surface != 0;
  const int n_all = merged_count(s, twin);
  const std::string dump = d + "/relax.lammpstrj";
  if (!std::ifstream(dump)) {
    std::cout << "FILE: " << dump << " does not exist." << std::endl;
    return;
  }
  // The converter would hand back the starting POSCAR for a broken dump.
  remove_outputs(d, {"CONTCAR"});
  if (!relax::lammps_dump_holds_frame(dump, n_all)) {
    std::cout << "Cannot read position info from " << d << std::endl;
    return;
  }
  base::run_shell("cd " + base::shell_quote(d) + " && python " + base::shell_quote(xtools::working_script("read_lammps.py")) +
                  " relax.lammpstrj");
  std::vector<Vec3> tot;
  Mat3 lat = s.lat_matrix;
  const auto got = read_poscar_layout(d + "/CONTCAR", n_all, s.posindex, lat, tot, [&](int k, int) {
    if (k == 0) {
      std::cout << " ele";
      for (const auto& e : s.ele) std::cout << ' ' << textio::trim(e);
      std::cout << "\n sub_ele";
      for (const auto& e : s.sub_ele) std::cout << ' ' << textio::trim(e);
      std::cout << '\n';
    }
    std::cout << " lp_atom " << s.posindex[static_cast<size_t>(k)] + 1 << '\n';
  });
  if (got == PoscarRead::missing) {
    std::cout << "FILE: " << d << "/CONTCAR does not exist." << std::endl;
    return;
  }
  if (got == PoscarRead::no_direct) std::cout << "Cannot read position info from " << d << std::endl;
  // A failed read leaves the whole record as it was, cell included.
  if (got != PoscarRead::ok) return;
  s.lat_matrix = lat;
  store_merged(s, tot, twin);
  ok = true;
}

}  // namespace type_surface
