// The archive results/struct.dat: one record per member and generation, the
// structure handed to the external code and the one that came back.
#include <fstream>
#include <string>

#include "relax/relax.h"
#include "base/files.h"
#include "base/basemath.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "base/textio.h"
#include "relax/resultfiles.h"

namespace {


std::string rule(char c, int n) {
  std::string t(n + 2, c);
  t.front() = ' ';
  t.back() = '\n';
  return t;
}

std::string ele_num_line(const struct_type& s) {
  std::string l = "  Ele_Num=";
  for (int j = 0; j < s.num_species && j < static_cast<int>(s.type_num.size()); ++j)
    l += textio::fmt_i(s.type_num[j], 6);
  return l + "\n";
}

std::string lattice_lines(const base::Mat3& m) {
  std::string t;
  for (int r = 0; r < 3; ++r)
    t.append(" ").append(textio::fmt_f_fit(m[r][0], 16, 8)).append(textio::fmt_f_fit(m[r][1], 16, 8))
        .append(textio::fmt_f_fit(m[r][2], 16, 8)).append("\n");
  return t;
}

std::string rows(const std::vector<base::Vec3>& v, int n) {
  std::string t;
  for (int a = 0; a < n && a < static_cast<int>(v.size()); ++a)
    t.append(" ").append(textio::fmt_f_fit(v[a][0], 12, 8)).append(textio::fmt_f_fit(v[a][1], 12, 8))
        .append(textio::fmt_f_fit(v[a][2], 12, 8)).append("\n");
  return t;
}

// `unknown`: nothing says how the member was made (a split run whose
// record of its members was lost); the record says so instead of a value.
std::string record(int number, const struct_type& g, struct_type& o, bool unknown) {
  const auto& p = inputmodule::t_input_paras;
  std::string t;
  t += std::string(12, ' ') + "nstruct=" + textio::fmt_i(number, 5) + "\n";
  t += rule('+', 34);
  t += std::string(12, ' ') + "Initial Structure\n";
  t += " Space Group=" + (unknown ? std::string("unknown") : textio::fmt_i(g.space_group, 3)) + "\n";
  t += std::string(" GenType: ") +
       (unknown ? "Unknown" : g.gen_code == 1 ? "Symmetry" : g.gen_code == 2 ? "Grid" : "Other") + "\n";
  t += " Volume=" + (unknown ? std::string(9, ' ') + "unknown" : textio::fmt_f(g.cell_volume, 16, 8)) + "\n";
  t += " Number Species=" + textio::fmt_i(g.num_species, 4) + "\n";
  t += ele_num_line(g);
  t += rule('-', 24);
  t += " lat_matrix\n";
  t += lattice_lines(g.lat_matrix);
  t += rule('-', 24) + rule('-', 24);
  t += " Atomic Positions\n";
  t += rows(g.pos, g.natom);
  t += rule('-', 24) + rule('-', 24);
  t += " Velocity\n";
  t += rows(g.v, g.natom);
  t += rule('-', 24);
  t += rule('=', 38);

  t += std::string(12, ' ') + "Optimized Structure\n";
  t += " Energy=" + textio::fmt_f(o.energy, 18, 8) + "\n";
  // The value printed is the one the ranking uses: a diffraction run computes
  // no hardness even when Hardness is also set.
  if (p.lxrd) {
    t += " XRDdiff=" + textio::fmt_f(o.xrd_diff, 12, 8) + "\n";
  } else if (p.hardness) {
    t += " Hardness=" + textio::fmt_f(o.hardness_value, 12, 8) + "\n";
  } else if (p.band_gap_design) {
    t += " DiffGap=" + textio::fmt_f(o.diff_gap, 12, 8) + "\n";
  } else if (p.tco) {
    t += " TCO(Alpha,Mass*,Gap)" + textio::fmt_f(o.tco_alpha, 20, 8) +
         textio::fmt_f(o.tco_mass, 20, 8) + textio::fmt_f(o.tco_gap, 20, 8) + "\n";
  }
  o.cell_volume = base::cal_volume(o.lat_matrix);
  t += " Volume=" + textio::fmt_f(o.cell_volume, 16, 8) + "\n";
  t += " Number Species=" + textio::fmt_i(o.num_species, 4) + "\n";
  t += ele_num_line(g);
  t += rule('-', 24);
  t += " lat_matrix\n";
  t += lattice_lines(o.lat_matrix);
  t += rule('-', 24);
  t += "\n";
  t += rule('-', 24);
  t += " Atomic Positions\n";
  t += rows(o.pos, o.natom);
  t += rule('-', 24);
  t += "\n\n";
  return t;
}

}  // namespace

void writedata(int step, bool records) {
  const auto& p = inputmodule::t_input_paras;
  const char* path = "results/struct.dat";
  // The archive of a search starts with its first generation; an archive
  // already there (a rerun in the same directory) is kept aside, not replaced.
  if (!((p.split && step > 1) || p.pick_up) && step == 1) base::move_aside(path);
  std::string text;
  for (int i = 0; i < p.pop_size && i < static_cast<int>(structmodule::t_gstruct.size()); ++i)
    text += record(i + 1 + p.pop_size * (step - 1), structmodule::t_gstruct[i], structmodule::t_pstruct[i],
                   p.split && split_members_unknown(step));
  // One checked append per generation: a failed write leaves the archive as it was.
  if (records) base::append_checked(path, text);
}
