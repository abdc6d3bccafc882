// PWscf (ICode 4): the structure file pwscf (cell in Bohr), the stage runner
// that adds the k-point card and the user's pw_input_<k> header, the appender
// and the reader of the PWscf blocks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>

#include "base/files.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"

namespace {

// Angstrom per Bohr, the single-precision 0.529177 as a double.
constexpr double kBohr = 0.5291770100593567;

std::string pw_free_row(const base::Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]) + "\n";
}

std::string kpoint_card(const base::Mat3& angstrom_cell) {
  int k1 = 1, k2 = 1, k3 = 1;
  getkpoints(angstrom_cell, k1, k2, k3, 2);
  std::string t = " K_POINTS automatic\n";
  return t.append(textio::fmt_i(k1, 3)).append(textio::fmt_i(k2, 3)).append(textio::fmt_i(k3, 3)).append(" 1 1 1\n");
}

// The cell of a structure file in Bohr (the three lines after CELL_PARAMETERS).
std::optional<base::Mat3> bohr_cell_of(const char* path) {
  const auto lines = relax::read_lines(path);
  if (!lines) return std::nullopt;
  for (size_t k = 0; k + 3 < lines->size(); ++k)
    if (lines->at(k).find("CELL_PARAMETERS") != std::string::npos) {
      base::Mat3 m{};
      for (int r = 0; r < 3; ++r)
        if (!relax::read_three(lines->at(k + 1 + r), m[r])) return std::nullopt;
      return m;
    }
  return std::nullopt;
}

// A symbol in its two-character field, blank-padded on the right.
std::string pw_symbol2(std::string s) {
  s.resize(2, ' ');
  return s;
}

base::Mat3 scaled(base::Mat3 m, double f) {
  for (auto& row : m)
    for (double& x : row) x *= f;
  return m;
}

// The structure of a pwscf file as it stands (the cell in Bohr): the rows of
// CELL_PARAMETERS, then ATOMIC_POSITIONS and its atom rows up to the first
// line that is none (the k-point card, an empty line, the structure again).
std::optional<relax::PoscarBlock> parse_start(const std::vector<std::string>& lines, size_t& at) {
  size_t k = at;
  if (k + 5 > lines.size() || textio::trim(lines[k]) != "CELL_PARAMETERS") return std::nullopt;
  ++k;
  relax::PoscarBlock b;
  for (int row = 0; row < 3; ++row, ++k)
    if (!relax::read_three(lines[k], b.lat[row])) return std::nullopt;
  if (lines[k++].find("ATOMIC_POSITIONS") == std::string::npos) return std::nullopt;
  std::vector<std::string> symbols;
  for (; k < lines.size(); ++k) {
    const auto f = relax::fields_of(lines[k]);
    base::Vec3 v{};
    if (f.size() < 4 || !relax::read_three(f[1] + " " + f[2] + " " + f[3], v)) break;
    symbols.push_back(f[0]);
    b.pos.push_back(v);
  }
  b.counts = relax::counts_of_symbols(symbols);
  if (b.counts.empty()) return std::nullopt;
  at = k;
  return b;
}

// Starting block: the structure as parse_start reads it, its cell in
// Angstrom, then the K_POINTS card and its grid line.
std::optional<relax::ResultBlock> parse_ini(const std::vector<std::string>& lines, size_t& at) {
  size_t k = at;
  auto b = parse_start(lines, k);
  if (!b || k + 2 > lines.size() || lines[k].find("K_POINTS") == std::string::npos) return std::nullopt;
  relax::ResultBlock r;
  r.b = std::move(*b);
  r.b.lat = scaled(r.b.lat, kBohr);
  at = k + 2;
  return r;
}

// The structure part of a pwscf file (cell in Bohr).
std::string structure_layout(const relax::PoscarBlock& bohr) {
  const auto& p = inputmodule::t_input_paras;
  std::string t = " CELL_PARAMETERS\n";
  for (int r = 0; r < 3; ++r) t += pw_free_row(bohr.lat[r]);
  t += " ATOMIC_POSITIONS crystal\n";
  size_t a = 0;
  for (size_t j = 0; j < bohr.counts.size(); ++j)
    for (int c = 0; c < bohr.counts[j] && a < bohr.pos.size(); ++c, ++a)
      t.append(" ").append(pw_symbol2(j < p.element_name.size() ? p.element_name[j] : "")) +=
          textio::fmt_f_fit(bohr.pos[a][0], 12, 6) + textio::fmt_f_fit(bohr.pos[a][1], 12, 6) +
          textio::fmt_f_fit(bohr.pos[a][2], 12, 6) + "\n";
  return t;
}

// pwscf.ini: the structure and the k-point card of stage 1 (split mode's
// collect gives every member the card of one k-point).
std::string start_layout(const relax::PoscarBlock& bohr) {
  if (inputmodule::t_input_paras.split) return structure_layout(bohr) + "K_POINTS automatic\n  1  1  1 1 1 1\n";
  return structure_layout(bohr) + kpoint_card(scaled(bohr.lat, kBohr));
}

// The one conversion of a held cell (Angstrom) to the Bohr of a pwscf file:
// the recorded start is then the very text pw.x was handed.
void to_bohr(relax::PoscarBlock& b) {
  for (auto& row : b.lat)
    for (double& x : row) x /= kBohr;
}

// Optimised block: energy (Ry per atom), CELL_PARAMETERS, the scale line,
// three rows in Angstrom, the counts, ATOMIC_POSITIONS, one row per atom.
constexpr size_t kCountsLine = 6;
std::optional<relax::ResultBlock> parse_opt(const std::vector<std::string>& lines, size_t& at) {
  size_t k = at;
  if (k + 8 > lines.size() || relax::fields_of(lines[k]).size() != 1) return std::nullopt;
  const auto e = relax::first_number(lines[k++]);
  if (!e || textio::trim(lines[k++]) != "CELL_PARAMETERS") return std::nullopt;
  ++k;  // scale, never applied
  relax::ResultBlock r;
  for (int row = 0; row < 3; ++row, ++k)
    if (!relax::read_three(lines[k], r.b.lat[row])) return std::nullopt;
  for (const auto& w : relax::fields_of(lines[k++])) {
    long long c = 0;
    if (!textio::parse_int(w, c) || c < 0) return std::nullopt;
    r.b.counts.push_back(static_cast<int>(c));
  }
  if (r.b.counts.empty() || lines[k++].find("ATOMIC_POSITIONS") == std::string::npos) return std::nullopt;
  const int n = r.b.natom();
  if (n <= 0 || k + n > lines.size()) return std::nullopt;
  r.b.pos.resize(n);
  for (int a = 0; a < n; ++a, ++k)
    if (!relax::read_three(lines[k], r.b.pos[a])) return std::nullopt;
  r.energy = *e;
  at = k;
  return r;
}

}  // namespace

namespace relax {

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

namespace {

// One assignment of the first &SYSTEM of a pw.x header: its key in lower
// case with its subscript as written, blanks dropped ("celldm(1)"), and
// where its value stands in the header.
struct SystemKey {
  std::string key;
  size_t value_at = 0, value_end = 0;
};

// A line of a pw.x header outside its namelists that is not blank, a
// comment or a namelist's start: a card's first line or one of its rows.
struct CardLine {
  int number = 0;    // from 1
  std::string text;  // as written, without its line end
  std::string word;  // its first word up to a blank, "{" or "(", in upper case
};

// Reads `header` as pw.x's Fortran namelist read does: groups open with
// "&name" and close with "/" (or "&end"); "!" starts a comment to the end of
// the line (so does "#" between groups, among the cards); a quoted value
// (in ' or ", a doubled quote standing for one inside) is one value whatever
// it holds, blanks, commas, "!", "/" and "&" included; a key is matched whole
// and in any case, and blanks, line ends and comments may stand between it,
// its subscript and its "="; several assignments may share a line, parted by
// commas or blanks. Only the first &SYSTEM counts: pw.x reads its keys
// there. Calls on_key for each of its assignments (a replacement value, or
// nullopt to keep it), on_close as it closes (the text to put right after
// its name) and on_card for each line among the cards; returns the header
// with those changes.
std::string scan_system(const std::string& header,
                        const std::function<std::optional<std::string>(const SystemKey&)>& on_key,
                        const std::function<std::string()>& on_close,
                        const std::function<void(const CardLine&)>& on_card = {}) {
  std::string out;
  out.reserve(header.size() + 32);
  bool in_group = false, in_system = false, seen_system = false;
  size_t system_at = std::string::npos;  // in `out`, right after the group's name
  char quote = 0;
  size_t i = 0;
  const auto close_group = [&] {
    in_group = false;
    if (!in_system) return;
    in_system = false;
    out.insert(system_at, on_close());
  };
  const auto lower = [](std::string t) {
    for (char& x : t) x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
    return t;
  };
  // Past blanks, line ends and comments from v.
  const auto skip = [&header](size_t v) {
    while (v < header.size()) {
      if (std::isspace(static_cast<unsigned char>(header[v]))) {
        ++v;
      } else if (header[v] == '!') {
        v = header.find('\n', v);
        if (v == std::string::npos) v = header.size();
      } else {
        break;
      }
    }
    return v;
  };
  // The end of a value that starts at v: a quoted one with its closing
  // quote, any other at the first blank, ",", "/" or "!".
  const auto value_end = [&header](size_t v) {
    if (v < header.size() && (header[v] == '\'' || header[v] == '"')) {
      const char q = header[v];
      for (size_t w = v + 1; w < header.size(); ++w) {
        if (header[w] != q) continue;
        if (w + 1 < header.size() && header[w + 1] == q) {
          ++w;  // a doubled quote stands for one inside the value
          continue;
        }
        return w + 1;
      }
      return header.size();
    }
    size_t w = v;
    while (w < header.size() && !std::isspace(static_cast<unsigned char>(header[w])) && header[w] != ',' &&
           header[w] != '/' && header[w] != '!')
      ++w;
    return w;
  };
  int line = 1;
  size_t counted = 0;  // `line` is the number of the line that holds header[counted]
  while (i < header.size()) {
    const char c = header[i];
    if (on_card && !quote && !in_group && (i == 0 || header[i - 1] == '\n')) {
      line += static_cast<int>(std::count(header.begin() + static_cast<std::ptrdiff_t>(counted),
                                          header.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
      counted = i;
      const size_t end = std::min(header.find('\n', i), header.size());
      CardLine card{line, header.substr(i, end - i), {}};
      const size_t first = card.text.find_first_not_of(" \t\r");
      if (first != std::string::npos && card.text[first] != '&' && card.text[first] != '!' && card.text[first] != '#') {
        card.word = card.text.substr(first, card.text.find_first_of(" \t\r{(", first) - first);
        for (char& x : card.word) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
        on_card(card);
      }
    }
    if (quote) {
      out += c;
      ++i;
      if (c == quote) quote = 0;  // a doubled quote reopens at once
      continue;
    }
    if (in_group && (c == '\'' || c == '"')) {
      quote = c;
      out += c;
      ++i;
      continue;
    }
    if (c == '!' || (!in_group && c == '#')) {
      const size_t end = header.find('\n', i);
      const size_t stop = end == std::string::npos ? header.size() : end;
      out.append(header, i, stop - i);
      i = stop;
      continue;
    }
    if (c == '&') {
      size_t e = i + 1;
      while (e < header.size() && name_char(header[e])) ++e;
      const std::string name = lower(header.substr(i + 1, e - i - 1));
      out.append(header, i, e - i);
      i = e;
      close_group();
      if (name != "end") {
        in_group = true;
        if (name == "system" && !seen_system) {
          in_system = seen_system = true;
          system_at = out.size();
        }
      }
      continue;
    }
    if (in_group && c == '/') {
      close_group();
      out += c;
      ++i;
      continue;
    }
    if (in_system && std::isalpha(static_cast<unsigned char>(c)) && (out.empty() || !name_char(out.back()))) {
      size_t e = i;
      while (e < header.size() && name_char(header[e])) ++e;
      SystemKey k{lower(header.substr(i, e - i))};
      size_t v = skip(e);
      if (v < header.size() && header[v] == '(') {
        const size_t close = header.find(')', v);
        if (close != std::string::npos) {
          k.key += '(';
          for (size_t x = v + 1; x < close; ++x)
            if (!std::isspace(static_cast<unsigned char>(header[x]))) k.key += header[x];
          k.key += ')';
          v = skip(close + 1);
        }
      }
      if (v >= header.size() || header[v] != '=') {
        out.append(header, i, e - i);
        i = e;
        continue;
      }
      v = skip(v + 1);
      const size_t w = value_end(v);
      k.value_at = v;
      k.value_end = w;
      const auto value = on_key(k);
      out.append(header, i, v - i);
      out += value ? *value : header.substr(v, w - v);
      i = w;
      continue;
    }
    out += c;
    ++i;
  }
  close_group();
  return out;
}

}  // namespace

std::string pwscf_header_for(const std::string& header, int nat, int ntyp) {
  bool found_nat = false, found_ntyp = false, found_ibrav = false;
  return scan_system(
      header,
      [&](const SystemKey& k) -> std::optional<std::string> {
        found_ibrav = found_ibrav || k.key == "ibrav";
        if (k.key == "nat") {
          found_nat = true;
          return std::to_string(nat);
        }
        if (k.key == "ntyp" && ntyp > 0) {
          found_ntyp = true;
          return std::to_string(ntyp);
        }
        return std::nullopt;
      },
      [&] {
        std::string keys;
        // pw.x has no ibrav of its own, and 0 is the one that reads the
        // member's CELL_PARAMETERS card as it is written.
        if (!found_ibrav) keys += "\n  ibrav = 0";
        if (!found_nat) keys += "\n  nat = " + std::to_string(nat);
        if (!found_ntyp && ntyp > 0) keys += "\n  ntyp = " + std::to_string(ntyp);
        return keys;
      });
}

std::optional<std::string> pwscf_cell_key(const std::string& header) {
  std::optional<std::string> found;
  scan_system(
      header,
      [&](const SystemKey& k) -> std::optional<std::string> {
        if (found) return std::nullopt;
        const std::string value = header.substr(k.value_at, k.value_end - k.value_at);
        long long ibrav = 0, index = 0;
        // celldm(2) to celldm(6) shape only the cells pw.x builds itself
        // (ibrav other than 0): with ibrav = 0 it reads the card as before.
        const bool shape_only = k.key.rfind("celldm(", 0) == 0 && k.key.back() == ')' &&
                                textio::parse_int(k.key.substr(7, k.key.size() - 8), index) && index >= 2 &&
                                index <= 6;
        if ((k.key.rfind("celldm", 0) == 0 && !shape_only) || k.key == "a" ||
            (k.key == "ibrav" && !(textio::parse_int(value, ibrav) && ibrav == 0)))
          found = k.key + " = " + value;
        return std::nullopt;
      },
      [] { return std::string(); });
  return found;
}

std::optional<PwscfCard> pwscf_written_card(const std::string& header) {
  std::optional<PwscfCard> found;
  scan_system(
      header, [](const SystemKey&) -> std::optional<std::string> { return std::nullopt; },
      [] { return std::string(); },
      [&](const CardLine& c) {
        if (!found && (c.word == "CELL_PARAMETERS" || c.word == "ATOMIC_POSITIONS" || c.word == "K_POINTS"))
          found = PwscfCard{c.number, textio::trim(c.text), c.word};
      });
  return found;
}

std::string pwscf_input_text(const std::string& header, const std::string& structure) {
  const auto lines = textio::split_lines(structure);
  size_t at = 0;
  for (; at < lines.size() && textio::trim(lines[at]) != "CELL_PARAMETERS"; ++at) {
  }
  const auto b = parse_start(lines, at);
  // No structure to count (none is handed): the header goes as it stands.
  if (!b) return header + structure;
  const int species = inputmodule::t_input_paras.number_of_species;
  return pwscf_header_for(header, b->natom(), species > 0 ? species : static_cast<int>(b->counts.size())) + structure;
}

std::string pwscf_member_input(const struct_type& s) {
  const std::string structure = pwscf_structure_text(s);
  return pwscf_input_text(template_text("pw_input_1"), structure + kpoint_card(s.lat_matrix));
}

std::string pwscf_structure_text(const struct_type& s) {
  relax::PoscarBlock b = relax::held_structure(s);
  to_bohr(b);
  return structure_layout(b);
}

}  // namespace relax

void writepwscf(int i) {
  base::write_file_checked("pwscf", relax::pwscf_structure_text(structmodule::t_gstruct[i - 1]));
}

namespace {

// Stage k's pw_input: the template of the stage with the member's own atom
// and species counts, then the structure file as it stands for the stage
// (the member's structure and its k-point card).
std::string pw_stage_input_text(int /*k*/, const std::string& template_path) {
  return relax::pwscf_input_text(relax::template_text(template_path), relax::file_text("pwscf"));
}

}  // namespace

namespace relax::stage_hooks {

bool pwscf_begin(int) {
  relax::copy_file("pwscf", "pwscf.bak");
  return true;
}

bool pwscf_input(int k, int, const Templates& t) {
  if (k >= 2) {
    relax::copy_file("pwscf", "pwscf.bak");
    // The next stage's structure is what the script prints of stage k - 1's
    // out.pw, judged as the last stage's is (named by that stage), read as
    // every pwscf file is and written in the layout of the first stage by the
    // program, so that a failed write stops the run rather than let PWscf
    // run on a cut structure.
    const auto next =
        textio::split_lines(relax::member_script_output("pwscf.py", std::to_string(k - 1)).value_or(""));
    size_t at = 0;
    const auto b = parse_start(next, at);
    // A script that printed nothing found no structure of this member in
    // out.pw (and said why): no structure to go on from, and the member
    // fails on what it has; it never goes on from the stage's own input.
    if (!b) {
      relax::clear_stage_outputs(code_pwscf);
      return false;
    }
    base::write_file_checked("pwscf", structure_layout(*b));
  }
  // The grid follows the cell this stage starts from, in Angstrom; a cell
  // PWscf printed that no grid fits fails the member.
  const auto cell = bohr_cell_of("pwscf");
  const base::Mat3 angstrom = cell ? scaled(*cell, kBohr) : base::Mat3{};
  if (k >= 2 && !relax::printed_cell_usable(angstrom, 2, "out.pw", k - 1)) return false;
  relax::append_text("pwscf", kpoint_card(angstrom));
  if (k == 1) relax::copy_file("pwscf", "pwscf.ini");  // the starting block of the member
  // Made afresh for every stage.
  base::write_file_checked("pw_input", pw_stage_input_text(k, t[0]));
  return true;
}

}  // namespace relax::stage_hooks

void pwscfrun() { relax::run_member_stages(code_pwscf, relax::current_member_number()); }

void shscriptpwscf(int step) {
  // The member's start: pwscf.ini read by the block reader, written again in its layout.
  const auto start = relax::member_start("pwscf.ini", "pwscf", parse_start, start_layout, to_bohr);
  // The start in the units of the optimised blocks (Angstrom), as parse_ini gives it.
  relax::PoscarBlock s = start.b;
  s.lat = scaled(start.b.lat, kBohr);
  std::optional<relax::Relaxed> relaxed;
  std::string energy = relax::kFailureText;
  std::string failed = "CELL_PARAMETERS\n1.0000000\n";
  for (int r = 0; r < 3; ++r)
    failed += textio::fmt_f_fit(s.lat[r][0], 13, 7) + textio::fmt_f_fit(s.lat[r][1], 13, 7) +
              textio::fmt_f_fit(s.lat[r][2], 13, 7) + "\n";
  // One count per species, zeros included, as in every block.
  for (int c : s.counts) failed.append(" ").append(std::to_string(c));
  failed += "\nATOMIC_POSITIONS crystal\n";
  for (const auto& v : s.pos) failed += pw_free_row(v);
  if (start.read) {
    // A run judged failed left nothing for the script to read.
    const bool ran = relax::run_verdict() == relax::RunVerdict::usable;
    const auto out = textio::split_lines(ran ? relax::member_script_output("pwscf.py").value_or("") : "");
    size_t k = 0;
    const auto r = parse_opt(out, k);
    // The relaxed block names the member's composition by the starting
    // block's counts, one per species, also where the script listed only the
    // species present.
    const auto counts = r ? relax::counts_for_species(r->b.counts, s.counts) : std::vector<int>{};
    if (r && (r->b.natom() != s.natom() || counts != s.counts) && r->energy != failure_value)
      relax::note_refused_structure("that pwscf.py read from out.pw", r->b.counts, s.counts);
    // pwscf.py prints the total energy of the cell; the file holds it per atom.
    if (r && r->b.natom() == s.natom() && counts == s.counts)
      energy = relax::energy_line(out[0], r->b.natom(), true);
    // A failed member's block is the structure handed to PWscf in the
    // block's own units (`failed`, Angstrom), not the script's copy of it.
    if (energy != relax::kFailureText) {
      std::string block;
      for (size_t l = 1; l < k; ++l) {
        if (l != kCountsLine) {
          block += out[l] + "\n";
          continue;
        }
        for (size_t c = 0; c < counts.size(); ++c) block += (c ? " " : "") + std::to_string(counts[c]);
        block += "\n";
      }
      relaxed = relax::Relaxed{block, r->b.lat, r->b.pos, "out.pw", counts};
    }
  }
  relax::append_result(step, start.text, energy, relaxed, failed);
}

relax::BlockReaders relax::pwscf_blocks() { return {parse_ini, parse_opt}; }

void readpwscf(int step) { relax::read_code_blocks(step, parse_ini, parse_opt); }
