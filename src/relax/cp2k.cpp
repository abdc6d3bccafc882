// CP2K (ICode 6): the stage input cp2k.inp built from the user's cp2k.inp_<k>
// with the member's box (ABC) and scaled coordinates, the rebuild between
// stages from the last trajectory frame, re-boxed with the Vacancy margins,
// the appender and the reader of the &CELL/&COORD blocks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>

#include "base/energycheck.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "input/block_header.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/cp2k_sections.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/stageloop.h"

namespace {

// x - floor(x) with the floor as a 32-bit integer; false when that cannot
// give a fraction in [0, 1] (an infinite or huge coordinate).
bool reduce(double x, double& r) {
  const double f = std::floor(x);
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return false;
  r = x - static_cast<double>(static_cast<std::int32_t>(f));
  return r >= 0.0 && r <= 1.0;
}

// A &CELL/&COORD block at lines[at] (the structure part of a stage input).
std::optional<relax::ResultBlock> parse_block(const std::vector<std::string>& lines, size_t& at) {
  size_t k = at;
  if (k + 5 > lines.size() || textio::trim(lines[k]) != "&CELL") return std::nullopt;
  const auto abc = relax::fields_of(lines[k + 1]);
  relax::ResultBlock r;
  base::Vec3 e{};
  if (abc.size() != 4 || abc[0] != "ABC" || !relax::read_three(abc[1] + " " + abc[2] + " " + abc[3], e))
    return std::nullopt;
  for (int c = 0; c < 3; ++c) r.b.lat[c][c] = e[c];
  k += 5;  // &CELL, ABC, &END CELL, &COORD, SCALED
  std::vector<std::string> symbols;
  for (; k < lines.size(); ++k) {
    const auto f = relax::fields_of(lines[k]);
    if (f.size() != 4) break;
    base::Vec3 v{};
    if (!relax::read_three(f[1] + " " + f[2] + " " + f[3], v)) return std::nullopt;
    symbols.push_back(f[0]);
    r.b.pos.push_back(v);
  }
  if (symbols.empty()) return std::nullopt;
  r.b.counts = relax::counts_of_symbols(symbols);
  if (r.b.counts.empty()) return std::nullopt;
  r.diagonal_only = true;
  at = k;
  return r;
}

// Writes cp2k.inp for stage template k; the block alone goes to `block_file`.
void write_stage_input(int k, const std::string& block, const char* block_file) {
  const std::string tmpl = relax::stage_templates(*relax::member_stages(code_cp2k), k).front();
  base::write_file_checked("cp2k.inp", relax::cp2k_input_text(tmpl, block));
  if (block_file) base::write_file_checked(block_file, block);
}

bool runnable(const struct_type& s) {
  for (int c = 0; c < 3; ++c)
    if (!std::isfinite(s.lat_matrix[c][c]) || !(s.lat_matrix[c][c] > 0.0)) return false;
  for (const auto& p : s.pos)
    for (double x : p)
      if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

namespace relax {

namespace {

std::string cell_head(const base::Vec3& edges) {
  std::string t = "    &CELL\n      ABC";
  for (double e : edges) t.append(" ").append(textio::fmt_f_fit(e, 10, 5));
  return t + "\n    &END CELL\n    &COORD\n      SCALED\n";
}

std::string coord_row(std::string sym, const base::Vec3& r) {
  sym.resize(2, ' ');
  for (int k = 0; k < 3; ++k) sym.append(" ").append(textio::fmt_f_fit(r[k], 12, 8));
  return sym + "\n";
}

}  // namespace

std::string cp2k_structure_block(const base::Vec3& edges, const std::vector<int>& counts,
                                 const std::vector<int>& atomictype, const std::vector<base::Vec3>& pos) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::string t = cell_head(edges);
  size_t a = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int c = 0; c < counts[s] && a < pos.size(); ++c, ++a) {
      double r[3] = {0.0, 0.0, 0.0};
      bool ok = true;
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(pos[a][k])) r[k] = pos[a][k];
        else ok = reduce(pos[a][k], r[k]) && ok;
      }
      if (!ok) {
        const int z = a < atomictype.size() ? atomictype[a] : 0;
        t += textio::fmt_i(z, 5);
        for (int k = 0; k < 3; ++k) t.append(" ").append(textio::fmt_f(1.0, 12, 8));
        t += "\n";
        continue;
      }
      t += coord_row(s < names.size() ? names[s] : "", {r[0], r[1], r[2]});
    }
  return t;
}

std::string cp2k_block_layout(const PoscarBlock& b) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::string t = cell_head({b.lat[0][0], b.lat[1][1], b.lat[2][2]});
  size_t a = 0;
  for (size_t s = 0; s < b.counts.size(); ++s)
    for (int c = 0; c < b.counts[s] && a < b.pos.size(); ++c, ++a)
      t += coord_row(s < names.size() ? names[s] : "", b.pos[a]);
  return t;
}

std::string cp2k_input_text(const std::string& template_path, const std::string& block) {
  // Every section of the template is CP2K's to read wherever it stands
  // (&GLOBAL before &FORCE_EVAL, as CP2K's own inputs have it): the whole
  // template, the member's &CELL and &COORD after its marker line, which is
  // written again after them, both a comment to CP2K.
  const auto lines = textio::split_lines(template_text(template_path));
  const auto marker = std::find_if(lines.begin(), lines.end(), cp2k_marker);
  std::string head, tail;
  for (auto l = lines.begin(); l != lines.end(); ++l) {
    if (l <= marker) head += *l + "\n";
    if (l >= marker) tail += *l + "\n";
  }
  return head + block + "    &END COORD\n" + tail;
}

}  // namespace relax

namespace {

// Says why the trajectory's lines up to `end` hold no last frame of the
// member's atoms (`member`: its count per species): the run stopped while
// writing it, its last frame counts other atoms, or it does not read as
// CP2K's frames; where `stage` (not 0) left it for a later one to go on from,
// as the judge of every code's carried structure words it
// (relax::carried_structure_fault, relax::carried_atoms_fault).
void no_last_frame(const std::vector<std::string>& lines, size_t end, const std::vector<int>& member, int stage) {
  int n = 0;
  for (int c : member) n += c;
  const std::string file = "cp2k-pos-1.xyz";
  const auto no_whole = [&] {
    base::note_failed_run(relax::current_member_name(),
                          stage == 0 ? relax::no_whole_structure(file)
                                     : relax::not_whole_carried_text(file, file, stage));
  };
  if (relax::output_cut(file)) {
    no_whole();
    return;
  }
  // Frames one after another from the top: a count line, a comment line and
  // that many atom lines.
  size_t at = 0;
  long long last = -1;
  while (at < end) {
    const auto f = relax::fields_of(lines[at]);
    long long c = 0;
    if (f.size() != 1 || !textio::parse_int(f[0], c) || c <= 0 || at + 2 + static_cast<size_t>(c) > end) break;
    last = c;
    at += 2 + static_cast<size_t>(c);
  }
  // A frame a later stage would go on from was held to the one rule of a
  // carried structure's atoms per species before (writecp2k2); one counted
  // here has a row that names no species of the member (or no element at
  // all), so its atoms cannot be counted per species: its total is said.
  if (at == end && last >= 0 && last != n) {
    base::note_failed_run(relax::current_member_name(),
                          "the last frame of " + file + (stage == 0 ? "" : " of stage " + relax::digits(stage)) + " holds " +
                              std::to_string(last) +
                              (last == 1 ? " atom" : " atoms") + " where the member has " + std::to_string(n));
    return;
  }
  no_whole();
}

// The energy (a.u.) of the last "ENERGY|" line of out.cp2k's last run, read
// as cp2k.py reads it: CP2K appends to a listing that is there, each run
// begun with its banner ("PROGRAM STARTED AT"), and only the last run's part
// counts. nullopt when there is none to read or that part is not whole (no
// "PROGRAM ENDED AT", or an abort, also one of a later run that stopped
// before its banner): the energy's reader says why.
std::optional<std::pair<double, std::string>> last_energy_of_run() {
  const auto all = relax::read_lines("out.cp2k");
  if (!all || relax::output_cut("out.cp2k") || relax::cp2k_abort(*all)) return std::nullopt;
  if (!relax::cp2k_last_run_ended(*all)) return std::nullopt;
  const auto start = all->begin() + static_cast<long>(relax::cp2k_last_run(*all));
  for (auto l = all->end(); l != start;) {
    --l;
    if (l->find("ENERGY|") == std::string::npos) continue;
    const auto w = textio::words(*l);
    double e = 0.0;
    if (w.size() < 9 || !textio::printed_number(w[8], e)) return std::nullopt;
    return std::pair{e, w[8]};
  }
  return std::nullopt;
}

// The energy a frame's comment line gives (" i =  12, E =  -15.1234567890"),
// as its words: "E", "=", the value, or "E=" and the value.
std::optional<std::string> frame_energy_word(std::string comment) {
  for (char& c : comment)
    if (c == ',') c = ' ';
  const auto w = textio::words(comment);
  for (size_t k = 0; k + 1 < w.size(); ++k) {
    if (w[k] == "E=") return w[k + 1];
    if (w[k] == "E" && w[k + 1] == "=" && k + 2 < w.size()) return w[k + 2];
    if (w[k].rfind("E=", 0) == 0 && w[k].size() > 2) return w[k].substr(2);
  }
  return std::nullopt;
}

// Whether the last frame (its comment at line `comment_at`, 0-based) is the
// structure whose energy the run's listing ends with: a trajectory that lost
// its last frames would hand an earlier structure the final energy. A frame
// whose comment gives no energy, or a listing without one, is not compared.
bool frame_of_final_energy(const std::vector<std::string>& lines, size_t comment_at) {
  const std::string file = "cp2k-pos-1.xyz";
  const auto final_energy = last_energy_of_run();
  const auto word = frame_energy_word(lines[comment_at]);
  if (!final_energy || !word) return true;
  double e = 0.0;
  if (!textio::printed_number(*word, e)) {
    relax::note_not_finite(file, comment_at + 1, "the comment of the last frame", *word);
    return false;
  }
  // The frame prints ten decimals; frames of one relaxation differ by more.
  const double want = final_energy->first;
  if (std::fabs(e - want) <= 1.0e-8 * std::max(1.0, std::fabs(want))) return true;
  base::note_failed_run(relax::current_member_name(),
                        "the last frame of " + file + " (line " + std::to_string(comment_at + 1) + ") gives E = " +
                            *word + " where out.cp2k's last energy is " + final_energy->second +
                            ": it is not the structure of that energy (the trajectory lost its last frames)");
  return false;
}

}  // namespace

void writecp2k(int i) {
  const struct_type& s = structmodule::t_gstruct[i - 1];
  // The box is written with its true edges: a shorter one would squeeze the cluster.
  const base::Vec3 edges{s.lat_matrix[0][0], s.lat_matrix[1][1], s.lat_matrix[2][2]};
  write_stage_input(1, relax::cp2k_structure_block(edges, s.type_num, s.atomictype, s.pos), "cp2k.inp.ini");
  if (std::isnan(edges[0])) std::cout << " NaN" << std::endl;
}

bool writecp2k2(int k, int i) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type& s = structmodule::t_gstruct[i - 1];
  const int n = s.natom;
  const auto lines = relax::read_lines("cp2k-pos-1.xyz");
  // A trajectory that is not there or cannot be read was named when its stage ended.
  if (!lines || n <= 0) return false;
  // The last frame: its count line, a comment line and n atom lines. Frames
  // are walked from the top; lines after the last whole one (empty lines, a
  // remark) are no frame and no part of it.
  size_t end = lines->size();
  while (end > 0 && textio::trim((*lines)[end - 1]).empty()) --end;
  // Before a later stage, what it would go on from is named with the stage
  // that left it (0: none).
  const int after = k > 1 ? k - 1 : 0;
  const auto refuse = [&] {
    no_last_frame(*lines, end, s.type_num, after);
    return false;
  };
  if (relax::output_cut("cp2k-pos-1.xyz")) return refuse();
  // Frames are told by their count lines alone; the last whole one is the
  // relaxed structure, and every row of it is judged: its species the
  // member's atom there, its three coordinates finite numbers. A frame that
  // does not read is no structure: an earlier frame is not taken for it.
  size_t last_at = 0, at = 0;
  long long last = -1;
  while (at < end) {
    const auto cf = relax::fields_of((*lines)[at]);
    long long count = 0;
    if (cf.size() != 1 || !textio::parse_int(cf[0], count) || count <= 0) break;
    if (at + 2 + static_cast<size_t>(count) > end) return refuse();
    last = count;
    last_at = at;
    at += 2 + static_cast<size_t>(count);
  }
  // A last frame a later stage would go on from is held to the one rule of a
  // carried structure's atoms, per species: its rows name their elements, in
  // whatever order, and are counted per species of the member.
  if (after != 0 && at == end && last > 0) {
    std::vector<std::string> symbols;
    for (long long a = 0; a < last; ++a) {
      const auto w = relax::fields_of((*lines)[last_at + 2 + static_cast<size_t>(a)]);
      symbols.push_back(w.empty() ? "" : w[0]);
    }
    if (const auto got = relax::species_counts_in_any_order(symbols))
      if (!relax::carried_atoms_usable("cp2k-pos-1.xyz", after, *got, s.type_num)) return false;
  }
  if (last != n) return refuse();
  if (!frame_of_final_energy(*lines, last_at + 1)) return false;
  const std::string file = after == 0 ? "cp2k-pos-1.xyz" : "cp2k-pos-1.xyz of stage " + relax::digits(after);
  const auto species = relax::member_symbols(s.type_num);
  std::vector<base::Vec3> r(n);
  for (int a = 0; a < n; ++a) {
    const size_t k = last_at + 2 + static_cast<size_t>(a);
    const std::string what = "atom " + std::to_string(a + 1) + " of the last frame";
    const auto f = relax::fields_of((*lines)[k]);
    if (f.size() < 4 || !std::isalpha(static_cast<unsigned char>(f[0][0]))) {
      relax::note_not_atom_row(file, k + 1, what, (*lines)[k]);
      return false;
    }
    if (a < static_cast<int>(species.size()) && !inputmodule::same_ignoring_case(f[0], species[a])) {
      relax::note_other_species(file, k + 1, what, f[0], species[a]);
      return false;
    }
    if (!relax::printed_numbers({f[1], f[2], f[3]}, r[a].data(), file, k + 1, what)) return false;
  }
  base::Vec3 lo = r[0], hi = r[0];
  for (const auto& v : r)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], v[c]);
      hi[c] = std::max(hi[c], v[c]);
    }
  // Fractions of the extent; along an axis without extent every atom sits at one half.
  base::Mat3 box{};
  std::vector<base::Vec3> u(n);
  for (int c = 0; c < 3; ++c) {
    const double e = hi[c] - lo[c];
    box[c][c] = e;
    for (int a = 0; a < n; ++a) u[a][c] = e > 0.0 ? (r[a][c] - lo[c]) / e : 0.5;
  }
  buildcluster({p.vacancy[0], p.vacancy[1], p.vacancy[2]}, n, box, u);
  const base::Vec3 edges{box[0][0], box[1][1], box[2][2]};
  write_stage_input(k, relax::cp2k_structure_block(edges, s.type_num, s.atomictype, u),
                    k == 1 ? "cp2k.inp.opt" : nullptr);
  return true;
}

namespace relax::stage_hooks {

// A box or coordinate that is not a number cannot run: the member fails unrun.
bool cp2k_begin(int member) { return runnable(structmodule::t_gstruct[member - 1]); }

// A later stage's input is the last frame of the one before, re-boxed. A
// stage that CP2K aborted (its listing in out.cp2k, or where a check after it
// would have taken it from) fails the member: what frames it left are no
// relaxation's end.
bool cp2k_input(int k, int member, const Templates&) {
  if (k == 1) return true;
  const relax::MemberFiles& f = *relax::member_files(code_cp2k);
  for (const char* listing : {f.energy, f.unchecked})
    if (const auto said = relax::cp2k_abort_in(listing)) {
      base::note_failed_run(relax::current_member_name(), "CP2K aborted stage " + relax::digits(k - 1) + ": " +
                                                              listing + " says: " + *said);
      return false;
    }
  return writecp2k2(k, member);
}

bool cp2k_carry(int k, int, bool, bool) {
  const auto& p = inputmodule::t_input_paras;
  if (k != 2 || p.number_of_local_optim != 4) return true;
  // The energy after the second stage; its notices come when the member's
  // result is read, so the script's messages are not passed on here: they
  // only word the notice of a script that failed.
  const auto printed =
      base::run_helper_script_capture("cp2k.py", base::python_command() + " cp2k.py",
                                      {.member = relax::current_member_name(), .errors_only_for_failure = true});
  if (!printed) return false;
  base::write_file_checked("enth.tmp", *printed);
  return true;
}

void cp2k_end(int member, bool whole) {
  const relax::MemberFiles& f = *relax::member_files(code_cp2k);
  // The relaxed structure is the last frame, re-boxed (the conversion the
  // appender reads, without which it reads no energy); none when a stage
  // left no frame. CP2K's listing stays, for a failed member too: the
  // working directory holds the last member's files to look at.
  if (!whole || !writecp2k2(1, member)) relax::remove_files({relax::conversion_of(f)});
  relax::remove_files({f.structure});
}

}  // namespace relax::stage_hooks

void cp2krun(int i) { relax::run_member_stages(code_cp2k, i); }

void shscriptcp2k(int step) {
  // The start is the structure the program holds for the member, in its box;
  // in split mode, where the collect holds none, the structure part of the
  // member's whole input.
  const bool split = inputmodule::t_input_paras.split;
  relax::append_checked(step, "cp2k.inp.ini", "cp2k.inp.opt", parse_block, relax::cp2k_block_layout,
                        split ? "cp2k.input" : "cp2k.inp.ini", [] { return relax::energy_from_script("cp2k.py"); },
                        true, false, {}, [](relax::PoscarBlock& b) {
                          // CP2K is handed the box's edges and each coordinate
                          // as its fraction in it (cp2k_structure_block).
                          for (int r = 0; r < 3; ++r)
                            for (int c = 0; c < 3; ++c)
                              if (r != c) b.lat[r][c] = 0.0;
                          for (auto& p : b.pos)
                            for (double& x : p)
                              if (double f = 0.0; !std::isnan(x) && reduce(x, f)) x = f;
                        });
}

relax::BlockReaders relax::cp2k_blocks() { return {parse_block, relax::with_energy_line(parse_block)}; }

void readcp2k(int step) {
  const auto r = relax::cp2k_blocks();
  relax::read_code_blocks(step, r.ini, r.opt);
}
