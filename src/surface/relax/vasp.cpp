// VASP inputs of a surface candidate: the two-stage relaxation (POSCAR, SD-1,
// SD-2, KPOINTS-1/2, POTCAR, templates), the single-point second stage that
// follows any first code, and the structure handed to the potential fit.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "relax/memberfiles.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

std::string in_dir(const std::string& dir, const std::string& name) {
  return (fs::path(textio::trim(dir)) / name).string();
}

// KPOINTS-1 (spacing kspacing / 0.6, coarser) and KPOINTS-2, or the user's
// two files from the working directory.
void kpoints_files(const surface& s, const type_input::input& inp, const std::string& dir) {
  if (inp.gen_kpoints) {
    copy_template(".", "KPOINTS-1", dir);
    copy_template(".", "KPOINTS-2", dir);
    return;
  }
  std::array<int, 3> kp{};
  xtools::generate_kpoints(inp.kspacing / 0.6, s.lat_matrix, kp);
  write_vasp_kpoints(in_dir(dir, "KPOINTS-1"), kp, inp.gkpoints);
  xtools::generate_kpoints(inp.kspacing, s.lat_matrix, kp);
  write_vasp_kpoints(in_dir(dir, "KPOINTS-2"), kp, inp.gkpoints);
}

// Every INCAR-<k> template of T, and a stage's INCAR_k under the candidate's
// name INCAR-k where only that stands in T (the templates stay as they are).
void copy_incars(const std::string& tdir, const std::string& dir) {
  const fs::path t(textio::trim(tdir));
  std::error_code ec;
  bool any = false;
  for (const auto& e : fs::directory_iterator(t, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("INCAR-", 0) == 0 && e.is_regular_file(ec)) any = copy_template(tdir, name, dir) || any;
  }
  for (int k = 1; k <= 2; ++k) {
    const std::string name = stage_incar(tdir, k);
    if (name.rfind("INCAR_", 0) == 0) any = copy_template(tdir, name, dir, "INCAR-" + std::to_string(k)) || any;
  }
  if (!any) std::cerr << "cp: cannot stat '" << (t / "INCAR-*").string() << "': No such file or directory" << std::endl;
}

std::vector<std::string> species_of(const merged_atoms& m) {
  std::vector<std::string> spe;
  std::vector<int> cnt;
  xtools::count_species(m.symbol, spe, cnt);
  return spe;
}

// A candidate's VASP run, as the surface search declares it.
const relax::MemberFiles& vasp_files() { return *relax::member_files(code_vasp, relax::MemberRoad::surface); }

}  // namespace

void prepare_vasp_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const merged_atoms m = merged_list(s, twin_mode(inp));
  kpoints_files(s, inp, dir);
  xtools::write_poscar_posindex(s.lat_matrix, m.symbol, m.pos, in_dir(dir, vasp_files().structure_input),
                                s.posindex);
  xtools::write_select(stage_flags(m, inp, 2), s.posindex, in_dir(dir, "SD-2"));
  xtools::write_select(stage_flags(m, inp, 1), s.posindex, in_dir(dir, "SD-1"));
  assemble_potcar(species_of(m), inp.locopt_input_dir, dir);
  copy_incars(inp.locopt_input_dir, dir);
  copy_helper_script("surface_run.py", dir);
  copy_template(inp.locopt_input_dir, "submit.sh", dir);
}

// SD-1 follows the species-grouped merged order, the order of the POSCAR that
// prepare_vaspscf_structure writes after the first stage, whatever file order
// the first code used (GULP and CP2K keep merged order).
void prepare_vaspscf_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const merged_atoms m = merged_list(s, twin_mode(inp));
  kpoints_files(s, inp, dir);
  xtools::count_posindex(m.symbol, s.posindex);
  xtools::write_select(m.relax, s.posindex, in_dir(dir, "SD-1"));
  assemble_potcar(species_of(m), inp.locopt_input_dir, dir);
  copy_incars(inp.locopt_input_dir, dir);
  copy_helper_script("surface_run.py", dir);
  copy_template(inp.locopt_input_dir, "submit2.sh", dir);
}

bool prepare_vaspscf_structure(surface& s, type_input::input& inp, const std::string& dir) {
  bool ok = false;
  readbk_pos_surface(s, inp.relax_code, "NULL", dir, ok, inp.twin_surface);
  if (!ok) return false;
  const merged_atoms m = merged_list(s, twin_mode(inp));
  xtools::write_poscar_posindex(s.lat_matrix, m.symbol, m.pos, in_dir(dir, vasp_files().structure_input),
                                s.posindex);
  // A first stage run by VASP leaves its outputs and its marker; the second
  // stage must make its own.
  std::error_code ec;
  for (const char* f : relax::read_outputs(vasp_files()))
    fs::remove(in_dir(dir, f), ec);
  fs::remove(in_dir(dir, ".done."), ec);
  const fs::path d(textio::trim(dir));
  if (!base::copy_if_there((d / "submit2.sh").string(), (d / "submit.sh").string()))
    std::cerr << "cp: cannot copy '" << (d / "submit2.sh").string() << "': " << std::strerror(ENOENT) << std::endl;
  return true;
}

void vasp_potfit_surface(surface& s, const type_input::input& inp) {
  const merged_atoms m = merged_list(s, twin_mode(inp));
  xtools::write_poscar_posindex(s.lat_matrix, m.symbol, m.pos, vasp_files().structure_input, s.posindex);
  std::cout << "start vasp" << std::endl;
  base::run_helper_script("vasp.py", base::user_script_command() + " vasp.py", {.users = true});
}

}  // namespace type_surface
