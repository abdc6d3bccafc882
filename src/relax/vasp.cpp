// VASP: the POSCAR writer, the stage runner under MaxTime, the result appender
// and the reader of the POSCAR form of the result files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/stageloop.h"

namespace {

// Set by vasprun when a stage left nothing to go on from; the appender then
// records the member as failed whatever an energy script makes of the files.
bool g_stage_failed = false;

std::string free3(const base::Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]);
}

}  // namespace

// A structure in the POSCAR form as VASP prints its CONTCAR, at lines[at]
// (parse_poscar). With notices, every row is judged first as VASP printed it:
// the lattice rows and each atom's three coordinates finite numbers, a line
// where an atom row stands one (an empty line or the file's end there: its
// rows stop short), and its line of species symbols, where it has one, the
// member's; the first that fails is said.
std::optional<relax::ResultBlock> relax::read_contcar(const std::vector<std::string>& lines, size_t& at,
                                                      relax::RowNotices* notices) {
  size_t k = at + 2;  // past the title and the scale
  for (int r = 0; r < 3; ++r, ++k)
    if (k >= lines.size() || !relax::three_printed(lines, k, "lattice row " + std::to_string(r + 1), notices))
      return std::nullopt;
  // The atom count: the sum of the count line, which a line of species
  // symbols may stand before; -1 where a line is no count line.
  const auto count_sum = [&lines](size_t line) {
    const auto f = relax::fields_of(lines[line]);
    long long sum = f.empty() ? -1 : 0, c = 0;
    for (const auto& w : f)
      if (sum >= 0) sum = textio::parse_int(w, c) && c >= 0 ? sum + c : -1;
    return sum;
  };
  if (k >= lines.size()) return std::nullopt;
  long long natom = count_sum(k);
  if (natom < 0 && ++k < lines.size()) natom = count_sum(k);
  if (natom <= 0) return std::nullopt;
  ++k;
  if (k < lines.size()) {
    const std::string t = textio::trim_left(lines[k]);
    if (!t.empty() && (t[0] == 'S' || t[0] == 's')) ++k;  // "Selective dynamics"
  }
  ++k;  // the coordinate kind
  for (long long a = 0; a < natom; ++a, ++k) {
    if (k >= lines.size() || relax::fields_of(lines[k]).empty()) {
      relax::note_rows_short(notices, static_cast<size_t>(a), static_cast<size_t>(natom));
      return std::nullopt;
    }
    const std::string what = "atom " + std::to_string(a + 1);
    if (relax::fields_of(lines[k]).size() < 3) {
      relax::note_not_atom_row(notices, k + 1, what, lines[k]);
      return std::nullopt;
    }
    if (!relax::three_printed(lines, k, what, notices)) return std::nullopt;
  }
  size_t end = at;
  auto b = relax::parse_poscar(lines, end);
  if (!b) return std::nullopt;
  if (notices && notices->member && !relax::species_line_is_members(*b, notices->member->counts, *notices))
    return std::nullopt;
  at = end;
  return relax::ResultBlock{.b = std::move(*b)};
}

namespace relax {

std::string poscar_text(const std::string& title, const std::vector<int>& counts, int count_width,
                        const base::Mat3& lat, const std::vector<base::Vec3>& pos, int natom,
                        const std::vector<char>* fixed) {
  std::string t = " " + title + "\n1.0\n";
  for (int r = 0; r < 3; ++r) t += free3(lat[r]) + "\n";
  for (int c : counts) t += count_width > 0 ? textio::fmt_i(c, count_width) : textio::free_int(c);
  const int n = std::min<int>(natom, static_cast<int>(pos.size()));
  if (!fixed) {
    t += "\nDirect\n";
    for (int k = 0; k < n; ++k) t += free3(pos[k]) + "\n";
    return t;
  }
  t += "\nSelective Dynamics\nD\n";
  for (int k = 0; k < n; ++k) {
    // An atom without a mark (no cell.dat, or fewer marks than atoms) moves freely.
    const bool f = k < static_cast<int>(fixed->size()) && (*fixed)[k];
    t += textio::fmt_f_fit(pos[k][0], 12, 7) + "  " + textio::fmt_f_fit(pos[k][1], 12, 7) + "  " +
         textio::fmt_f_fit(pos[k][2], 12, 7) + "  " + (f ? "F F F" : "T T T") + "\n";
  }
  return t;
}

}  // namespace relax

void writevasp(int nsp, const std::vector<int>& ele_num, int& natom,
               const std::vector<std::string>& /*symbols*/, const base::Mat3& lat,
               const std::vector<base::Vec3>& tau) {
  if (inputmodule::t_input_paras.vsc) {
    natom = 0;
    for (int j = 0; j < nsp; ++j) natom += ele_num[j];
  }
  base::write_file_checked("POSCAR", relax::poscar_text("VELTRIS_Struct", std::vector<int>(ele_num.begin(), ele_num.begin() + nsp), 6,
                                                       lat, tau, natom, nullptr));
}

namespace relax::stage_hooks {

bool vasp_begin(int) {
  g_stage_failed = false;
  relax::copy_file("POSCAR", "POSCAR.bak");
  relax::copy_file("POSCAR", "CONTCAR");
  return true;
}

bool vasp_input(int, int, const Templates& t) {
  relax::copy_input(t[0], "INCAR");
  return true;
}

bool vasp_carry(int k, int member, bool last, bool cut) {
  // The structure the next stage would start from, judged as every code's is
  // (as VASP printed it, before its flags are dropped): VASP prints NaN where
  // its run diverged, and would read it.
  if (!last && !cut) {
    const auto& G = structmodule::t_gstruct;
    if (member < 1 || member > static_cast<int>(G.size()) ||
        !relax::carried_structure_usable("CONTCAR", k, read_contcar, relax::held_block(G[member - 1]))) {
      g_stage_failed = true;
      return false;
    }
  }
  relax::drop_selective("CONTCAR");
  // A cut stage is the member's last: what it left is judged by the result
  // script like any other run's (a relaxation cut after a complete ionic
  // step within the force and stress limits keeps its energy and structure,
  // one that left nothing usable fails there).
  if (cut) return false;
  const char* conversion = relax::conversion_of(*relax::member_files(code_vasp));
  if (!relax::run_member_script("contcar.py") || !base::path_exists(conversion)) {
    // No structure of this stage to go on from (the script said why): the member fails.
    g_stage_failed = true;
    return false;
  }
  base::copy_if_there("CONTCAR", "POSCAR");
  return true;
}

void vasp_failed(int) {
  // A stage that left no output (or one that cannot be read) fails the
  // member; later stages would only run on a structure that never came
  // back. Where the files are only missing, CONTCAR holds the start for the
  // workflows that go on from it.
  g_stage_failed = true;
  if (relax::run_verdict() == relax::RunVerdict::missing) relax::copy_file("POSCAR", "CONTCAR");
}

void vasp_end(int, bool) { relax::copy_file("POSCAR.bak", "POSCAR"); }

}  // namespace relax::stage_hooks

void vasprun() { relax::run_member_stages(code_vasp, relax::current_member_number()); }

bool vasprun_failed() { return g_stage_failed; }

void shscriptvasp(int step) {
  relax::pause_seconds(3);
  relax::remove_files({relax::conversion_of(*relax::member_files(code_vasp))});
  const bool stage_failed = g_stage_failed;
  g_stage_failed = false;
  // A conversion that failed leaves no CONTCAR_PSO to read: the member fails.
  // A stage that failed has been judged (and said why) already.
  const bool judged_usable = relax::run_verdict() == relax::RunVerdict::usable;
  // contcar.py that found no whole structure (and said so) leaves no CONTCAR_PSO.
  // The member's start, as VASP's reader takes POSCAR (a line of species
  // names a user inserted in split mode's POSCAR_<i> is read and not kept).
  const auto s = relax::member_start("POSCAR", "POSCAR", relax::parse_poscar, relax::vasp_start_layout);
  const bool converted = s.read && !stage_failed && judged_usable && relax::run_member_script("contcar.py") &&
                         base::path_exists("CONTCAR_PSO");
  relax::pause_seconds(3);
  const std::optional<relax::PoscarBlock> b = s.read ? std::optional(s.b) : std::nullopt;
  const int natom = b ? b->natom() : 0;
  // An output that cannot be read or is empty is read by nothing (getenth.py
  // is still run when it is only missing, for what it records of the run).
  const auto verdict = relax::run_verdict();
  std::string energy = relax::kFailureText;
  if (stage_failed || !converted) {
    // The member has failed, and said why: getenth.py runs only for what it
    // keeps of the run, and its verdict on the same files is not said again.
    if (s.read && verdict != relax::RunVerdict::unreadable && verdict != relax::RunVerdict::empty)
      relax::run_member_script_for_its_files("getenth.py");
  } else {
    energy = relax::energy_from_script("getenth.py");
  }
  // contcar.py's conversion is read, but a refusal names the file VASP printed.
  auto relaxed =
      b && !stage_failed && converted ? relax::relaxed_poscar("CONTCAR_PSO", b->counts, "CONTCAR") : std::nullopt;
  // Without a readable relaxed structure the member fails and its block
  // repeats the starting structure, so that the file keeps one block per member.
  // The species VASP names (from its POTCAR) must be the member's, in order:
  // another order would give one species the positions of another.
  if (relaxed)
    if (const auto printed = relax::read_poscar("CONTCAR"); printed && !relax::species_line_is_members(*printed, b->counts, "CONTCAR"))
      relaxed.reset();
  if (relaxed) {
    // Judged as VASP wrote it, before the conversion moved a coordinate into the cell.
    if (const auto printed = relax::read_poscar("CONTCAR"); printed && printed->natom() == natom) {
      relaxed->lat = printed->lat;
      relaxed->pos = printed->pos;
    }
    energy = relax::energy_line(energy, natom, false);
  }
  relax::append_result(step, s.text, energy, relaxed, s.text);
}

void readvasp(int step) { relax::read_poscar_form(step, 0); }
