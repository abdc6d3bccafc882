// LAMMPS: data.lammps and POSCAR of a member, one run of the user's command,
// the result appender and the reader.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"

namespace {

// u - floor(u), the floor taken as a 32-bit integer.
double reduce(double u) { return u - static_cast<double>(static_cast<std::int32_t>(std::floor(u))); }

}  // namespace

void writelammps(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& member = structmodule::t_gstruct[i - 1];
  // data.lammps describes the member as it stands; a cluster member is then
  // re-boxed in place, and POSCAR shows the re-boxed member.
  const struct_type s = member;
  if (p.cluster) buildcluster(p.vacancy, member.natom, member.lat_matrix, member.pos);
  const int nsp = s.num_species;
  const int n = s.natom;
  const auto par = base::cal_vect(s.lat_matrix);
  const double rad = base::kPiSingle / 180.0;
  double lx, ly, lz, xy, xz, yz;
  base::abc_to_triclinic_box(par[0], par[1], par[2], par[3] * rad, par[4] * rad, par[5] * rad, lx, ly,
                             lz, xy, xz, yz);
  {
    std::ostringstream out;
    out << " lammps\n";
    out << textio::free_int(n) << " atoms\n";
    out << textio::free_int(nsp) << " atom types\n\n";
    out << textio::free_real(0.0) << textio::free_real(lx) << " xlo xhi\n";
    out << textio::free_real(0.0) << textio::free_real(ly) << " ylo yhi\n";
    out << textio::free_real(0.0) << textio::free_real(lz) << " zlo zhi\n";
    out << " " << textio::fmt_f(xy, 12, 6) << " " << textio::fmt_f(xz, 12, 6) << " "
        << textio::fmt_f(yz, 12, 6) << " " << textio::fmt_a("xy xz yz ", 10) << "\n";
    out << " Atoms\n\n";
    int a = 0;
    for (int sp = 0; sp < nsp; ++sp)
      for (int c = 0; c < s.type_num[sp] && a < n; ++c, ++a) {
        const double u1 = reduce(s.pos[a][0]), u2 = reduce(s.pos[a][1]), u3 = reduce(s.pos[a][2]);
        const double x = u1 * lx + u2 * xy + u3 * xz;
        const double y = u2 * ly + u3 * yz;
        const double z = u3 * lz;
        out << textio::fmt_i(a + 1, 5) << " " << textio::fmt_i(sp + 1, 5) << " "
            << textio::fmt_f_fit(x, 12, 8) << " " << textio::fmt_f_fit(y, 12, 8) << " "
            << textio::fmt_f_fit(z, 12, 8) << '\n';
      }
    base::write_file_checked("data.lammps", out.str());
  }
  std::string title = " ";
  title += textio::trim(p.system_name);
  base::write_file_checked("POSCAR", relax::poscar_f20_text(title, "1.0", member.lat_matrix,
                                std::vector<int>(s.type_num.begin(), s.type_num.begin() + nsp), "Direct",
                                member.pos, n));
}

void lammpsrun() {
  // Output of an earlier structure must never be read as this one's.
  relax::remove_files({"log.lammps", "relax.lammpstrj", "CONTCAR"});
  relax::copy_file("POSCAR", "POSCAR.bak");
  // A run that left neither its log nor its dump, or one that cannot be
  // read, fails the member before the converter reads anything.
  if (!relax::stage_outputs_usable(1, relax::run_code_command())) return;
  // A conversion that failed leaves no structure: the member fails.
  if (!relax::run_member_script("read_lammps.py")) relax::remove_files({"CONTCAR"});
}

namespace {
// The fields of a line read as the given kinds ('i' integer, 'r' finite real);
// false when the line holds fewer fields or one is not of its kind.
bool fields_are(const std::string& line, const char* kinds) {
  std::istringstream s(line);
  std::string f;
  for (const char* k = kinds; *k; ++k) {
    if (!(s >> f)) return false;
    if (*k == 'i') {
      long long v = 0;
      if (!textio::parse_int(f, v)) return false;
    } else {
      double v = 0.0;
      if (!textio::parse_real(f, v) || !std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

// The converter falls back to the starting structure when the dump is broken,
// so the dump itself must hold a whole first frame of natom atoms, every box
// bound and atom line complete and numeric, for the result to count.
bool relax::lammps_dump_holds_frame(const std::string& path, int natom) {
  const auto lines = relax::read_lines(path);
  if (!lines || natom <= 0 || lines->size() < static_cast<size_t>(9 + natom)) return false;
  const auto& l = *lines;
  long long count = 0;
  std::istringstream head(l[3]);
  std::string f;
  if (!(head >> f) || !textio::parse_int(f, count) || count != natom) return false;
  for (int r = 5; r < 8; ++r)
    if (!fields_are(l[r], "rr")) return false;
  for (int a = 0; a < natom; ++a)
    if (!fields_are(l[9 + a], "iirrr")) return false;
  return true;
}

void shscriptlammps(int step) {
  const std::string start = relax::file_text("POSCAR.bak");
  const auto b = relax::read_poscar("POSCAR.bak");
  const int natom = b ? b->natom() : 0;
  // A run judged failed left nothing for the scripts to read.
  const bool ran = relax::run_verdict() == relax::RunVerdict::usable;
  std::string energy = ran ? relax::energy_from_script("getes_lammps.py") : std::string(relax::kFailureText);
  auto relaxed = b && ran ? relax::relaxed_poscar_text("CONTCAR", b->counts) : std::nullopt;
  if (!relaxed || !relax::lammps_dump_holds_frame("relax.lammpstrj", natom)) {
    energy = relax::kFailureText;
    relaxed = start;
  } else {
    energy = relax::energy_line(energy, natom, false);
  }
  relax::append_text(relax::pso_ini_file(step), start);
  relax::append_text(relax::pso_opt_file(step), energy + "\n" + *relaxed);
}

void readlammps(int step) { relax::read_poscar_form(step, 1); }
