// GULP: the gulpinput writer, the stage runner, the result appender and the
// reader of the GULP form of the result files.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "base/files.h"

namespace {

// The structure part of a GULP dump: every range from a line holding "space"
// to the next one holding "dump" removed, and (when asked) every line holding "#".
std::string cut_dump(const std::vector<std::string>& lines, bool drop_comments) {
  std::string t;
  bool in_range = false;
  for (const auto& l : lines) {
    if (!in_range && l.find("space") != std::string::npos) {
      in_range = true;  // the end of a range is looked for from the next line on
      continue;
    }
    if (in_range) {
      if (l.find("dump") != std::string::npos) in_range = false;
      continue;
    }
    if (drop_comments && l.find('#') != std::string::npos) continue;
    t += l + "\n";
  }
  return t;
}

bool six_numbers(const std::string& line, std::array<double, 6>& v) {
  try {
    textio::ListRead r(line);
    for (auto& x : v) r(x);
  } catch (const textio::ReadError&) {
    return false;
  }
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// A row of `words` words followed by three numbers.
bool row(const std::string& line, int words, base::Vec3& x) {
  try {
    textio::ListRead r(line);
    std::string w;
    for (int k = 0; k < words; ++k) r(w);
    r(x[0], x[1], x[2]);
  } catch (const textio::ReadError&) {
    return false;
  }
  return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

base::Mat3 cell_matrix(std::array<double, 6> par) {
  for (int k = 3; k < 6; ++k) par[k] = par[k] / 180.0 * 3.141592653589793;
  base::Mat3 m{};
  base::lat2matrix(par, m, 1);
  return m;
}

// One GULP structure block (keyword line, "cell", cell line, "fractional",
// natom rows) starting at lines[at]; `words` words stand before the coordinates
// (0: either one or two).
bool parse_block(const std::vector<std::string>& lines, size_t& at, int natom, int words,
                 base::Mat3& lat, std::vector<base::Vec3>& pos) {
  if (at + 4 + natom > lines.size()) return false;
  std::array<double, 6> par{};
  if (!six_numbers(lines[at + 2], par)) return false;
  lat = cell_matrix(par);
  pos.assign(natom, base::Vec3{});
  for (int k = 0; k < natom; ++k) {
    const std::string& l = lines[at + 4 + k];
    const bool ok = words ? row(l, words, pos[k]) : (row(l, 1, pos[k]) || row(l, 2, pos[k]));
    if (!ok) return false;
  }
  at += 4 + natom;
  return true;
}

}  // namespace

bool gulp_result_block(const std::vector<std::string>& lines, size_t& at, int natom, bool optimised) {
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  return parse_block(lines, at, natom, optimised ? 2 : 0, lat, pos);
}

namespace relax {

std::string gulpinput_text(const std::string& keyword, int natom, const std::vector<int>& atomictype,
                           const base::Mat3& lat, std::vector<base::Vec3>& pos, const std::vector<char>* fixed) {
  std::string t = textio::fmt_a(keyword, 30) + "\ncell\n";
  const auto par = base::cal_vect(lat);
  for (int k = 0; k < 6; ++k) {
    if (k) t += ' ';
    t += textio::fmt_f_fit(par[k], 10, 5);
  }
  if (fixed) t += " 0 0 0 0 0 0 0  ";
  t += "\nfractional\n";
  for (int k = 0; k < natom; ++k) {
    for (double& x : pos[k]) x = x - std::floor(x);
    t += textio::fmt_i(atomictype[k], 5);
    for (double x : pos[k]) {
      t += ' ';
      t += textio::fmt_f_fit(x, 12, 8);
    }
    if (fixed) {
      // An atom without a mark (no cell.dat, or fewer marks than atoms) moves freely.
      const bool f = k < static_cast<int>(fixed->size()) && (*fixed)[k];
      t += "  " + textio::fmt_a(f ? "0 0 0    " : "fix_sig1", 9);
    }
    t += '\n';
  }
  return t;
}

void gulp_cut_dump() {
  if (const auto dump = relax::read_lines("gulpopt")) {
    base::write_file_checked("gulpoutput1", cut_dump(*dump, false));
    base::write_file_checked("gulpoutput", cut_dump(*dump, true));
  }
}

}  // namespace relax

void writegulp(int natom, const std::vector<int>& atomictype, const base::Mat3& lat,
               std::vector<base::Vec3>& pos) {
  base::write_file_checked("gulpinput",
                           relax::gulpinput_text("opti conj conp nosymmetry", natom, atomictype, lat, pos, nullptr));
}

void gulprun() {
  const auto& p = inputmodule::t_input_paras;
  // Dumps of an earlier structure must never be read as this one's.
  relax::remove_files({"gulpopt", "gulpoutput1", "gulpoutput", "gulpinput.bak"});
  for (int k = 1; k <= p.number_of_local_optim; ++k) {
    relax::copy_file("gulpinput", "gulpinput.bak");
    // Appended by the program: a cut append stops the run (the structure is
    // cut back whole), and the template is taken by the one rule (there or
    // the run stops naming it, its byte-order mark never in the middle of the
    // input).
    base::append_checked("gulpinput", relax::template_text("ginput_" + textio::trim(base::int_to_char(k))));
    relax::copy_file("gulpinput", "gulpinup");
    relax::remove_files({"gulpopt"});
    // A dump that cannot be read fails the member: nothing of it is read,
    // and no later stage runs. A stage that left none passes its own input
    // structure on; the last stage's dump is the result.
    if (!relax::stage_outputs_usable(k, relax::run_code_command(), k == p.number_of_local_optim)) break;
    // The relaxed structure of this stage is the input of the next.
    if (const auto dump = relax::read_lines("gulpopt"))
      base::write_file_checked("gulpinput", cut_dump(*dump, true));
    else
      relax::copy_file("gulpinput.bak", "gulpinput");
  }
  if (relax::run_verdict() == relax::RunVerdict::usable) relax::gulp_cut_dump();
  if (base::path_exists("gulpinput.bak")) relax::copy_file("gulpinput.bak", "gulpinput");
}

void shscriptgulp(int step) {
  const std::string start = relax::file_text("gulpinput");
  const auto start_lines = relax::read_lines("gulpinput");
  const int natom = start_lines && start_lines->size() >= 4 ? static_cast<int>(start_lines->size()) - 4 : 0;
  // Without a dump there is nothing for gulpt.py to judge; a dump cut inside
  // a line is what a run stopped while writing it left, even where its rows read.
  const bool ran = relax::run_verdict() == relax::RunVerdict::usable;
  const bool cut = ran && relax::output_cut("gulpopt");
  if (cut) relax::note_no_whole_structure("gulpopt");
  std::string energy = ran && !cut && base::path_exists("gulpopt") ? relax::energy_from_script("gulpt.py", "< gulpopt")
                                                                   : std::string(relax::kFailureText);
  std::optional<relax::Relaxed> relaxed;
  const auto out = relax::read_lines("gulpoutput");
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  size_t at = 0;
  if (!cut && out && natom > 0 && static_cast<int>(out->size()) == 4 + natom &&
      parse_block(*out, at, natom, 2, lat, pos)) {
    // The block is the lines read, as in every code's block.
    std::string text;
    for (size_t k = 0; k < at; ++k) text += (*out)[k] + "\n";
    relaxed = relax::Relaxed{text, lat, pos, "gulpopt"};
    energy = relax::energy_line(energy, natom, false);
  } else if (const auto e = relax::first_number(energy); out && natom > 0 && e && *e != failure_value) {
    // The energy was taken, the structure is not: say why the member fails.
    const int rows = static_cast<int>(out->size()) - 4;
    if (rows != natom)
      relax::note_refused_structure("in gulpopt", {std::max(rows, 0)}, natom);
    else
      base::note_failed_run(relax::current_member_name(), "the relaxed structure in gulpopt cannot be read");
  }
  // A failed member's block repeats the starting structure in the form of a
  // dump (two words before the coordinates).
  std::string failed;
  if (start_lines) {
    for (size_t k = 0; k < start_lines->size(); ++k) {
      if (k < 4) {
        failed += (*start_lines)[k] + "\n";
        continue;
      }
      std::istringstream s((*start_lines)[k]);
      std::string w;
      s >> w;
      std::string rest;
      std::getline(s, rest);
      failed += w + "    core" + rest + "\n";
    }
  }
  relax::append_result(step, start, energy, relaxed, failed);
}

void readgulp(int step) {
  const auto& ip = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const int n = std::min<int>(ip.pop_size, static_cast<int>(G.size()));
  int bad = n;
  const auto ini = relax::read_lines(relax::pso_ini_file(step));
  if (!ini) bad = 0;
  else {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      base::Mat3 lat{};
      std::vector<base::Vec3> pos;
      if (!parse_block(*ini, at, G[i].natom, 0, lat, pos)) {
        bad = i;
        break;
      }
      G[i].lat_matrix = lat;
      G[i].pos = pos;
    }
  }
  for (int i = bad; i < n; ++i) relax::mark_failed(i);
  const auto opt = relax::read_lines(relax::pso_opt_file(step));
  size_t at = 0;
  for (int i = 0; i < bad; ++i) {
    base::Mat3 lat{};
    std::vector<base::Vec3> pos;
    std::optional<double> e;
    if (opt && at < opt->size()) e = relax::first_number((*opt)[at]);
    size_t next = at + 1;
    if (!opt || !e || !parse_block(*opt, next, G[i].natom, 2, lat, pos)) {
      // Without a readable block the following blocks cannot be found either.
      for (int j = i; j < bad; ++j) relax::mark_failed(j);
      return;
    }
    at = next;
    auto& m = P[i];
    m.energy = *e;  // judged by fail_unphysical_members
    m.lat_matrix = lat;
    m.natom = G[i].natom;
    m.type_num = G[i].type_num;
    m.pos = pos;
  }
}
