// CASTEP (ICode 5): castep.cell and the starting POSCAR, the stage runner with
// the user's cinput_<k> and castep.param_<k>, the carry-over of the relaxed
// cell between stages and the appender of VASP-form blocks (read by readvasp).
#include <cctype>
#include <cmath>
#include <fstream>

#include "base/files.h"
#include "base/shell.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "input/block_header.h"
#include "input/constrinfomodule.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"

namespace {

std::string free_row(const base::Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]) + "\n";
}

std::string stage_poscar_text(const relax::PoscarBlock& b) {
  std::string t = " castep\n1.0\n";
  for (int r = 0; r < 3; ++r) t += free_row(b.lat[r]);
  for (int c : b.counts) t += textio::free_int(c);
  t += "\nDirect\n";
  for (const auto& v : b.pos) t += free_row(v);
  return t;
}

// The output cell CASTEP printed, at lines[at], as readcell.py reads it: the
// three rows before "%ENDBLOCK LATTICE_CART" and the atom rows of the
// positions_frac block, each a species symbol and three fractions (keywords
// in any case). With notices, every row is judged as CASTEP printed it: its
// numbers finite, its symbol the member's atom there, the first that fails
// said.
std::optional<relax::ResultBlock> read_cell(const std::vector<std::string>& lines, size_t& at,
                                            relax::RowNotices* notices) {
  const auto line_of = [&](const char* key) {
    for (size_t k = at; k < lines.size(); ++k) {
      std::string words;
      for (const auto& w : relax::fields_of(lines[k])) words += (words.empty() ? "" : " ") + w;
      if (inputmodule::same_ignoring_case(words, key)) return k;
    }
    return lines.size();
  };
  const size_t lat0 = line_of("%block lattice_cart"), lat1 = line_of("%endblock lattice_cart");
  const size_t pos0 = line_of("%block positions_frac"), pos1 = line_of("%endblock positions_frac");
  if (pos1 >= lines.size() || lat1 >= lines.size() || lat1 < lat0 + 4 || pos1 < pos0 + 2) return std::nullopt;
  relax::ResultBlock r;
  for (int row = 0; row < 3; ++row)
    if (!relax::three_printed(lines, lat1 - 3 + row, "lattice row " + std::to_string(row + 1), notices,
                              r.b.lat[row].data()))
      return std::nullopt;
  const auto species = notices && notices->member ? relax::member_symbols(notices->member->counts)
                                                  : std::vector<std::string>{};
  std::vector<std::string> symbols;
  for (size_t k = pos0 + 1; k < pos1; ++k) {
    const auto f = relax::fields_of(lines[k]);
    const size_t atom = k - pos0;
    const std::string what = "atom " + std::to_string(atom);
    if (f.size() < 4 || !std::isalpha(static_cast<unsigned char>(f[0][0]))) {
      relax::note_not_atom_row(notices, k + 1, what, lines[k]);
      return std::nullopt;
    }
    if (atom <= species.size() && !inputmodule::same_ignoring_case(f[0], species[atom - 1])) {
      relax::note_other_species(*notices, k + 1, what, f[0], species[atom - 1]);
      return std::nullopt;
    }
    base::Vec3 p{};
    if (!relax::printed_numbers({f[1], f[2], f[3]}, p.data(), notices, k + 1, what)) return std::nullopt;
    r.b.pos.push_back(p);
    symbols.push_back(f[0]);
  }
  r.b.counts = relax::counts_of_symbols(symbols);
  if (r.b.counts.empty()) return std::nullopt;
  at = pos1 + 1;
  return r;
}

}  // namespace

namespace relax {

std::string castep_cell_text(const base::Mat3& lat, const std::vector<int>& counts,
                             const std::vector<base::Vec3>& pos) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::string t = "%BLOCK LATTICE_CART\n";
  for (int r = 0; r < 3; ++r) t += free_row(lat[r]);
  t += "%ENDBLOCK LATTICE_CART\n%BLOCK POSITIONS_FRAC\n";
  size_t a = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int c = 0; c < counts[s] && a < pos.size(); ++c, ++a) {
      std::string sym = s < names.size() ? names[s] : "";
      sym.resize(2, ' ');
      t.append(" ").append(sym).append(free_row(pos[a]));
    }
  t += "%ENDBLOCK POSITIONS_FRAC\n";
  return t;
}

std::string castep_poscar_layout(const PoscarBlock& b) {
  const auto& p = inputmodule::t_input_paras;
  std::string t = " ";
  t.append(p.system_name).append("\n1.0\n");
  for (int r = 0; r < 3; ++r) t += free_row(b.lat[r]);
  for (int c : b.counts) t += textio::free_int(c);
  t += "\n";
  const int n = std::min<int>(b.natom(), static_cast<int>(b.pos.size()));
  if (p.fix_atom) {
    const auto& fixed = constrinfomodule::latom;
    t += "Selective Dynamics\nD\n";
    for (int a = 0; a < n; ++a) {
      const bool f = a < static_cast<int>(fixed.size()) && fixed[a];
      t += textio::fmt_f_fit(b.pos[a][0], 12, 7) + "  " + textio::fmt_f_fit(b.pos[a][1], 12, 7) + "  " +
           textio::fmt_f_fit(b.pos[a][2], 12, 7) + "  " + (f ? "F F F" : "T T T") + "\n";
    }
  } else {
    t += "Direct\n";
    for (int a = 0; a < n; ++a) t += free_row(b.pos[a]);
  }
  return t;
}

std::string castep_poscar_text(const struct_type& s) { return castep_poscar_layout(held_structure(s)); }

}  // namespace relax

void writecastep(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& s = structmodule::t_gstruct[i - 1];
  if (p.cluster) buildcluster({p.vacancy[0], p.vacancy[1], p.vacancy[2]}, s.natom, s.lat_matrix, s.pos);
  base::write_file_checked("castep.cell", relax::castep_cell_text(s.lat_matrix, s.type_num, s.pos));
  base::write_file_checked("POSCAR", relax::castep_poscar_text(s));
}

bool readcastepcell() {
  // readcell.py's conversion of the cell CASTEP printed.
  const char* conversion = relax::conversion_of(*relax::member_files(code_castep));
  relax::remove_files({conversion});
  // A cell cut inside a line is what a run stopped while writing it left.
  if (relax::output_cut("castep-out.cell")) {
    relax::note_no_whole_structure("castep-out.cell");
    return false;
  }
  const auto start = relax::read_poscar("POSCAR.bak");
  // The member's atoms by their symbols, in the order castep.cell gave them:
  // each atom row of the output cell must name its own.
  std::string species;
  if (start)
    for (const auto& sym : relax::member_symbols(start->counts)) species += " " + sym;
  const bool converted = relax::run_member_script("readcell.py", species);
  const auto b = converted ? relax::read_poscar("CONTCAR") : std::nullopt;
  std::vector<int> counts;
  if (start && b) counts = relax::counts_for_species(b->counts, start->counts);
  // Judged as every relaxed structure is (relaxed_poscar_text): the next
  // stage must not run on other atoms than the member's.
  const bool members = start && b && counts == start->counts;
  if (start && b && !members) relax::note_refused_structure("in castep-out.cell", b->counts, start->counts);
  if (!members) {
    // No structure of this member to go on from: the member fails.
    relax::remove_files({conversion});
    return false;
  }
  relax::PoscarBlock next = *b;
  next.counts = counts;
  base::write_file_checked("castep.cell", relax::castep_cell_text(next.lat, next.counts, next.pos));
  base::write_file_checked("POSCAR", stage_poscar_text(next));
  return true;
}

namespace relax::stage_hooks {

bool castep_begin(int) {
  relax::copy_file("POSCAR", "POSCAR.bak");
  return true;
}

bool castep_input(int, int, const Templates& t) {
  relax::copy_file("castep.cell", "castep.cell.bak");
  relax::append_text("castep.cell", relax::template_text(t[0]));
  relax::copy_input(t[1], "castep.param");
  return true;
}

bool castep_carry(int k, int member, bool last, bool) {
  // The cell the next stage would start from, judged as every code's carried
  // structure is before it is converted.
  if (!last) {
    const auto& G = structmodule::t_gstruct;
    if (member < 1 || member > static_cast<int>(G.size()) ||
        !relax::carried_structure_usable("castep-out.cell", k, read_cell, relax::held_block(G[member - 1])))
      return false;
  }
  return readcastepcell();
}

}  // namespace relax::stage_hooks

void casteprun() { relax::run_member_stages(code_castep, relax::current_member_number()); }

void shscriptcastep(int step) {
  // The member's start, read as CASTEP's POSCAR beside castep.cell.
  const auto s = relax::member_start("POSCAR.bak", "POSCAR", relax::parse_poscar, relax::castep_poscar_layout);
  const std::optional<relax::PoscarBlock> b = s.read ? std::optional(s.b) : std::nullopt;
  const int natom = b ? b->natom() : 0;
  std::optional<relax::Relaxed> relaxed;
  std::string energy = relax::kFailureText;
  if (natom > 0 && relax::run_verdict() == relax::RunVerdict::usable && base::input_exists("castep-out.cell")) {
    // readcell.py's CONTCAR is judged, but named as the file CASTEP printed.
    relaxed = relax::relaxed_poscar("CONTCAR", b->counts, "castep-out.cell");
    energy = relax::energy_line(relax::energy_from_script("getes_castep.py"), natom, false);
  }
  relax::append_result(step, s.text, energy, relaxed, s.text);
  relax::remove_files({relax::member_files(code_castep)->energy});
}
