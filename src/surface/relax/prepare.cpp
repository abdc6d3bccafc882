// Candidate input preparation: the merged atom list and stage flags shared by
// the writers, template copies, k-point and POTCAR files, the check of the
// relax-code keys and the dispatch to the per-code writer.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

const char* const kCodes[] = {"GULP", "DFTB+", "VASP", "LAMMPS", "CP2K", "PWSCF"};

bool known_code(const std::string& upper) {
  const std::string c = textio::trim_right(upper);
  for (const char* k : kCodes)
    if (c == k) return true;
  return false;
}

bool flag_of(const surface& s, size_t k) { return k < s.relaxed.size() ? static_cast<bool>(s.relaxed[k]) : true; }

}  // namespace

bool twin_mode(const type_input::input& inp) { return inp.twin_surface != 0 || inp.twin_interface != 0; }

merged_atoms merged_list(const surface& s, bool twin) {
  merged_atoms m;
  const size_t n = s.ele.size(), ns = s.sub_ele.size();
  m.n = static_cast<int>(n);
  const size_t total = n + (twin ? n : 0) + ns;
  m.symbol.reserve(total);
  m.pos.reserve(total);
  m.relax.reserve(total);
  const auto add = [&m](const std::string& sym, const Vec3& p, bool f) {
    m.symbol.push_back(sym);
    m.pos.push_back(p);
    m.relax.push_back({f, f, f});
  };
  for (size_t k = 0; k < n; ++k) add(s.ele[k], s.pos[k], flag_of(s, k));
  if (twin)
    for (size_t k = 0; k < n; ++k) add(s.ele[k], s.pos_twn[k], flag_of(s, k));
  for (size_t j = 0; j < ns; ++j) add(s.sub_ele[j], s.sub_pos[j], flag_of(s, n + j));
  return m;
}

std::vector<xtools::Flags3> stage_flags(const merged_atoms& m, const type_input::input& inp, int stage) {
  std::vector<xtools::Flags3> f = m.relax;
  const bool fix = stage == 1 ? (inp.pre_surf_relax || !inp.substrate_relax) : !inp.substrate_relax;
  if (fix)
    for (size_t k = static_cast<size_t>(m.n); k < f.size(); ++k) f[k] = {false, false, false};
  return f;
}

const std::vector<std::string>& run_output_files() {
  static const std::vector<std::string> files = {
      "OUTCAR",   "CONTCAR", "gulp.grs",        "geom.out.gen", "detailed.out", "cp2k-pos-1.xyz",
      "out.cp2k", "out.pw",  "relax.lammpstrj", "log.lammps",   "struct.dat",   ".done."};
  return files;
}

void remove_run_outputs(const std::string& dir) {
  const fs::path d(textio::trim(dir));
  for (const auto& f : run_output_files()) {
    std::error_code ec;
    fs::remove(d / f, ec);
  }
}

bool copy_template(const std::string& tdir, const std::string& name, const std::string& ddir) {
  const fs::path from = fs::path(textio::trim(tdir)) / name;
  const fs::path to = fs::path(textio::trim(ddir)) / name;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) {
    std::cerr << "cp: cannot stat '" << from.string() << "': No such file or directory" << std::endl;
    return false;
  }
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return true;  // T and D the same directory
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "cp: cannot copy '" << from.string() << "': " << ec.message() << std::endl;
    return false;
  }
  return true;
}

void write_vasp_kpoints(const std::string& file, const std::array<int, 3>& kp, bool gamma) {
  std::ofstream out(file, std::ios::trunc);
  if (!out) base::fatal_framed(base::frame_centred("ERROR: cannot write file"), "Cannot write " + file);
  out << "Auto\n0\n" << (gamma ? "G" : "M") << '\n'
      << textio::trim(xtools::int_format({kp[0], kp[1], kp[2]}, 4)) << "\n0   0   0\n";
}

void assemble_potcar(const std::vector<std::string>& spe, const std::string& tdir, const std::string& ddir) {
  const std::string t = textio::trim(tdir);
  const fs::path potcar = fs::path(textio::trim(ddir)) / "POTCAR";
  std::error_code ec;
  fs::remove(potcar, ec);
  for (const auto& sp : spe) {
    const std::string el = textio::trim(sp);
    if (el == "0") continue;
    const fs::path part = fs::path(t) / ("POTCAR-" + el);
    std::ifstream in(part, std::ios::binary);
    if (!fs::is_regular_file(part, ec) || !in)
      throw base::ProgramStop(1, "Cannot find POTCAR-" + el + " for element: " + el + " in " + t + "\n");
    std::ofstream out(potcar, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    if (!out) base::fatal_framed(base::frame_centred("ERROR: cannot write file"), "Cannot write " + potcar.string());
  }
}

void check_relax_codes(const type_input::input& inp) {
  std::string code = inp.relax_code;
  xtools::ucase(code);
  if (!known_code(code))
    base::fatal_framed(base::frame_centred("ERROR: unknown RELAX_CODE"),
                       "RELAX_CODE = '" + textio::trim_right(inp.relax_code) +
                           "' is none of VASP, GULP, DFTB+, LAMMPS, CP2K, PWSCF.");
  const std::string code2 = textio::trim_right(inp.relax_code2);
  if (code2 != "NULL" && code2 != "VASP")
    base::fatal_framed(base::frame_centred("ERROR: unknown ICODE2"),
                       "ICODE2 = '" + code2 + "' must be NULL or VASP.");
}

void prepare_locopt(surface& s, type_input::input& inp, const std::string& dir) {
  xtools::ucase(inp.relax_code);
  check_relax_codes(inp);
  // Only this run's results may ever be read back for this candidate.
  remove_run_outputs(dir);
  const std::string code = textio::trim_right(inp.relax_code);
  if (code == "GULP")
    prepare_gulp_surface(s, inp, dir);
  else if (code == "DFTB+")
    prepare_dftb_surface(s, inp, dir);
  else if (code == "VASP")
    prepare_vasp_surface(s, inp, dir);
  else if (code == "LAMMPS")
    prepare_lammps_surface(s, inp, dir);
  else if (code == "CP2K")
    prepare_cp2k_surface(s, inp, dir);
  else if (code == "PWSCF")
    prepare_pwscf_surface(s, inp, dir);
  if (textio::trim_right(inp.relax_code2) == "VASP") prepare_vaspscf_surface(s, inp, dir);
}

}  // namespace type_surface
