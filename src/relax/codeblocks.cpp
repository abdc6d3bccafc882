#include "relax/codeblocks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/energycheck.h"
#include "base/files.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codes.h"
#include "relax/relax.h"

namespace relax {

std::string digits(int n) { return textio::trim(base::int_to_char(n)); }

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::vector<int> counts_of_indices(const std::vector<int>& species) {
  const int nsp = inputmodule::t_input_paras.number_of_species;
  std::vector<int> counts(nsp, 0);
  int last = 0;
  for (int s : species) {
    if (s < 1 || s > nsp || s < last) return {};
    ++counts[s - 1];
    last = s;
  }
  return counts;
}

namespace {

// The names of the member's species: the first NumberOfSpecies of NameOfAtoms.
std::vector<std::string> member_species_names() {
  const auto& p = inputmodule::t_input_paras;
  const size_t nsp = std::min<size_t>(static_cast<size_t>(std::max(p.number_of_species, 0)), p.element_name.size());
  return {p.element_name.begin(), p.element_name.begin() + static_cast<std::ptrdiff_t>(nsp)};
}

}  // namespace

std::optional<std::vector<int>> species_counts_in_any_order(const std::vector<std::string>& symbols) {
  const std::vector<std::string> names = member_species_names();
  std::vector<int> counts(names.size(), 0);
  for (const auto& sym : symbols) {
    const std::string l = lower(textio::trim(sym));
    size_t s = 0;
    while (s < names.size() && lower(textio::trim(names[s])) != l) ++s;
    if (s == names.size()) return std::nullopt;
    ++counts[s];
  }
  return counts;
}

std::optional<std::vector<int>> species_counts_of_numbers(const std::vector<long long>& atomic_numbers) {
  const std::vector<std::string> names = member_species_names();
  std::vector<int> counts(names.size(), 0);
  for (const long long z : atomic_numbers) {
    size_t s = 0;
    while (s < names.size() && elementconst::find_element(textio::trim(names[s])) != z) ++s;
    if (s == names.size() || z <= 0) return std::nullopt;
    ++counts[s];
  }
  return counts;
}

std::vector<int> counts_of_symbols(const std::vector<std::string>& symbols) {
  const auto& names = inputmodule::t_input_paras.element_name;
  std::vector<int> idx;
  idx.reserve(symbols.size());
  for (const auto& sym : symbols) {
    const std::string l = lower(textio::trim(sym));
    int found = 0;
    for (size_t s = 0; s < names.size() && !found; ++s)
      if (lower(textio::trim(names[s])) == l) found = static_cast<int>(s) + 1;
    if (!found) return {};
    idx.push_back(found);
  }
  return counts_of_indices(idx);
}

RowJudge rows_said_by(NoticingReader read) {
  return [read](const std::vector<std::string>& lines, const char* file, const PoscarBlock& start) {
    RowNotices notices{file, &start};
    size_t at = 0;
    read(lines, at, &notices);
    return !notices.said;
  };
}

std::string not_whole_carried_text(const std::string& path, const std::string& shown, int stage) {
  return not_carried_text(shown, stage,
                          output_cut(path) ? "ends inside a line, so the run stopped while writing it"
                                           : "holds no whole structure: what it holds does not read as the structure "
                                             "the code prints");
}

bool carried_not_cut(const std::string& path, const std::string& shown, int stage) {
  if (!output_cut(path)) return true;
  note_not_carried(shown, stage, "");
  base::note_failed_run(current_member_name(), not_whole_carried_text(path, shown, stage));
  return false;
}

std::optional<std::string> carried_atoms_fault(const std::string& shown, int stage, const std::vector<int>& got,
                                               const std::vector<int>& want, const std::vector<std::string>& species) {
  if (got == want) return std::nullopt;
  return not_carried_text(shown, stage, atoms_words(got, want, species));
}

bool carried_atoms_usable(const std::string& file, int stage, const std::vector<int>& got,
                          const std::vector<int>& member) {
  const auto why = carried_atoms_fault(file, stage, got, member, member_species_names());
  if (!why) return true;
  note_not_carried(file, stage, "");
  base::note_failed_run(current_member_name(), *why);
  return false;
}

namespace {

// The structure file `start` a stage was handed, read by `read` without a
// word: nullopt where there is none or it does not read.
std::optional<ResultBlock> block_as_handed(const std::string& start, NoticingReader read) {
  if (start.empty()) return std::nullopt;
  const auto given = read_lines(start);
  RowNotices rows_only{start, nullptr, false, true};
  size_t from = 0;
  return given ? read(*given, from, &rows_only) : std::nullopt;
}

}  // namespace

std::optional<std::string> carried_structure_fault(const std::string& path, const std::string& shown, int stage,
                                                   NoticingReader read, const PoscarBlock* member,
                                                   const std::string& start) {
  if (output_cut(path)) return not_whole_carried_text(path, shown, stage);
  const auto lines = read_lines(path);
  RowNotices notices{shown + " of stage " + std::to_string(stage), member, false, true};
  size_t at = 0;
  const auto r = lines ? read(*lines, at, &notices) : std::nullopt;
  if (notices.said) return notices.kept;
  if (!r) return not_whole_carried_text(path, shown, stage);
  if (member) {
    // A count line of the species present only is read as the member's where
    // it can be (block_species_counts).
    return carried_atoms_fault(shown, stage, block_species_counts(r->b, &member->counts).value_or(r->b.counts),
                               member->counts, member_species_names());
  }
  // Without the member, the structure the stage was handed in `start` (a
  // surface candidate's, as written for it) says its species and counts, in
  // its own order, read by the same reader.
  const auto s = block_as_handed(start, read);
  if (!s) return std::nullopt;
  return carried_atoms_fault(shown, stage, r->b.counts, s->b.counts, s->b.symbols);
}

std::optional<std::string> relaxed_structure_fault(const std::string& path, NoticingReader read,
                                                   const std::string& start) {
  const auto lines = read_lines(path);
  RowNotices quiet{path, nullptr, false, true};
  size_t at = 0;
  const auto r = lines ? read(*lines, at, &quiet) : std::nullopt;
  const auto s = r ? block_as_handed(start, read) : std::nullopt;
  if (!s || r->b.counts == s->b.counts) return std::nullopt;
  return "the relaxed structure in " + path + " " + atoms_words(r->b.counts, s->b.counts, s->b.symbols);
}

bool carried_structure_usable(const char* file, int stage, NoticingReader read, const PoscarBlock& member) {
  const auto why = carried_structure_fault(file, file, stage, read, &member);
  if (!why) return true;
  note_not_carried(file, stage, "");
  base::note_failed_run(current_member_name(), *why);
  return false;
}

bool read_three(const std::string& line, base::Vec3& v) {
  std::istringstream s(line);
  std::string w;
  for (int k = 0; k < 3; ++k)
    if (!(s >> w) || !textio::printed_number(w, v[k])) return false;
  return true;
}

bool three_printed(const std::vector<std::string>& lines, size_t k, const std::string& what, RowNotices* notices,
                   double* v) {
  const auto f = fields_of(lines[k]);
  double own[3];
  return f.size() >= 3 && printed_numbers({f[0], f[1], f[2]}, v ? v : own, notices, k + 1, what);
}

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> f;
  std::string w;
  while (s >> w) f.push_back(w);
  return f;
}

std::string template_range(const std::string& path, const std::string& from, const std::string& to) {
  const auto lines = textio::split_lines(template_text(path));
  return lines_in_range(
      lines, [&](size_t i) { return lines[i].find(from) != std::string::npos; },
      [&](size_t i) { return lines[i].find(to) != std::string::npos; });
}

namespace {

// Blocks of one file; an entry is empty where its block could not be read.
std::vector<std::optional<ResultBlock>> blocks_of(const std::string& path, int n, const BlockParser& parse) {
  std::vector<std::optional<ResultBlock>> out(n);
  const auto lines = read_lines(path);
  if (!lines) return out;
  size_t at = 0;
  for (int i = 0; i < n && at < lines->size(); ++i) {
    size_t t = at;
    if (auto b = parse(*lines, t)) {
      out[i] = std::move(b);
      at = t;
      continue;
    }
    // A bad block fails its member; the next member's block starts at the
    // first line from which a whole block reads.
    size_t s = at + 1;
    for (; s < lines->size(); ++s) {
      size_t t2 = s;
      if (parse(*lines, t2)) break;
    }
    at = s;
  }
  return out;
}

void keep_off_diagonal(const base::Mat3& before, base::Mat3& lat) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != c) lat[r][c] = before[r][c];
}

}  // namespace

void read_code_blocks(int step, const BlockParser& ini, const BlockParser& opt) {
  const auto& ip = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const int n = std::min<int>(ip.pop_size, static_cast<int>(G.size()));
  const auto starts = blocks_of(pso_ini_file(step), n, ini);
  const auto results = blocks_of(pso_opt_file(step), n, opt);
  const bool another_run = written_by_another_run(step);
  const bool known = compositions_known(step);
  for (int i = 0; i < n; ++i) {
    const auto& s = starts[i];
    bool ok = s.has_value();
    if (ok) {
      const auto counts = block_species_counts(s->b, known ? &G[i].type_num : nullptr);
      if (!counts && another_run) refuse_block_counts(pso_ini_file(step), i + 1, s->b);
      ok = counts && resize_slot(i, *counts, s->b.natom());
      if (ok) {
        const base::Mat3 before = G[i].lat_matrix;
        store_counted(s->b, *counts, G[i]);
        if (s->diagonal_only) keep_off_diagonal(before, G[i].lat_matrix);
      }
    }
    const auto& r = results[i];
    if (!ok || !r) {
      mark_failed(i);
      continue;
    }
    // The relaxed atoms are the member's own, whose composition its starting
    // block has just given (a count line of the species present is read by it).
    const auto counts = block_species_counts(r->b, &G[i].type_num);
    if (!counts && another_run) refuse_block_counts(pso_opt_file(step), i + 1, r->b);
    // Each species counted, not the atom total: a block of as many atoms of
    // another composition is another member's.
    if (!counts || *counts != G[i].type_num || r->b.natom() != G[i].natom) {
      if (r->energy != failure_value) note_refused_block(step, i + 1, r->b.counts, G[i].type_num);
      mark_failed(i);
      continue;
    }
    const base::Mat3 before = P[i].lat_matrix;
    store_counted(r->b, *counts, P[i]);
    if (r->diagonal_only) keep_off_diagonal(before, P[i].lat_matrix);
    P[i].energy = r->energy;  // per atom; judged by fail_unphysical_members
  }
}

BlockParser with_energy_line(BlockParser structure) {
  return [structure = std::move(structure)](const std::vector<std::string>& lines,
                                            size_t& at) -> std::optional<ResultBlock> {
    if (at >= lines.size() || fields_of(lines[at]).size() != 1) return std::nullopt;
    const auto e = first_number(lines[at]);
    if (!e) return std::nullopt;
    size_t k = at + 1;
    auto r = structure(lines, k);
    if (!r) return std::nullopt;
    r->energy = *e;
    at = k;
    return r;
  };
}

StartParser start_parser(BlockParser ini) {
  return [ini = std::move(ini)](const std::vector<std::string>& lines, size_t& at) -> std::optional<PoscarBlock> {
    auto r = ini(lines, at);
    if (!r) return std::nullopt;
    return std::move(r->b);
  };
}

void append_checked(int step, const char* start_file, const char* relaxed_file, const BlockParser& parse,
                    const StartLayout& layout, const std::string& start_shown,
                    const std::function<std::string()>& energy, bool total, bool printed, const RowJudge& rows,
                    void (*held)(PoscarBlock&)) {
  // A block is the lines its parser took: whatever a file holds after its
  // structure (empty lines, remarks, the structure printed again) is no part
  // of it, and in a result file it would stand where the next member's block
  // is read.
  struct Parsed {
    ResultBlock r;
    std::string text;
  };
  auto block_of = [&](const char* path) -> std::optional<Parsed> {
    const auto lines = read_lines(path);
    size_t at = 0;
    auto r = lines ? parse(*lines, at) : std::nullopt;
    if (!r) return std::nullopt;
    std::string text;
    for (size_t k = 0; k < at; ++k) text += (*lines)[k] + "\n";
    return Parsed{std::move(*r), std::move(text)};
  };
  const auto s = member_start(start_file, start_shown, start_parser(parse), layout, held);
  // A run judged failed left nothing to read. A file cut inside a line is
  // what a run stopped while writing it left, even where its rows happen to read.
  const bool judged = s.read && run_verdict() == RunVerdict::usable && base::path_exists(relaxed_file);
  const bool whole = judged && !(printed && output_cut(relaxed_file));
  // Rows that say what no structure of the member can fail it, named.
  bool rows_sound = true;
  if (whole && rows)
    if (const auto lines = read_lines(relaxed_file)) rows_sound = rows(*lines, relaxed_file, s.b);
  const auto r = whole && rows_sound ? block_of(relaxed_file) : std::nullopt;
  if (judged && rows_sound && !r && printed) note_no_whole_structure(relaxed_file);
  std::optional<Relaxed> relaxed;
  std::string e = kFailureText;
  if (r && r->r.b.counts != s.b.counts)
    note_refused_structure(std::string("in ") + relaxed_file, r->r.b.counts, s.b.counts);
  if (r && r->r.b.counts == s.b.counts) {
    e = energy_line(energy(), r->r.b.natom(), total);
    relaxed = Relaxed{r->text, r->r.b.lat, r->r.b.pos, relaxed_file, r->r.b.counts};
  }
  append_result(step, s.text, e, relaxed, s.text);
}


}  // namespace relax
