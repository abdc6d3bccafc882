#include "input/readfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <type_traits>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/adsor_info.h"
#include "input/block_header.h"
#include "input/constrinfomodule.h"
#include "input/generatevol.h"
#include "input/hardinfomodule.h"
#include "input/input_checks.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "input/tsinfomodule.h"
#include "base/files.h"

namespace hardinfomodule {
double rcut = 0.0;
std::array<double, 3> rcutele{};
std::array<int, 3> numvalence{};
}  // namespace hardinfomodule

namespace inputmodule {

int aindex(const std::vector<std::string>& keyword, std::string_view key) {
  for (size_t k = 0; k < keyword.size(); ++k)
    if (textio::trim_right(keyword[k]) == textio::trim_right(key)) return static_cast<int>(k) + 1;
  return 0;
}

namespace {

constexpr size_t kLineWidth = 220;
constexpr size_t kKeyWidth = 40;
constexpr size_t kValueWidth = 160;
constexpr size_t kCommandWidth = 100;
constexpr size_t kNameWidth = 100;

// A hook the run needs and that the caller did not hand in is a fault of the
// program, not of the input: the stop names the hook.
std::string no_hook(const char* name, const char* what) {
  return std::string("ERROR: the input reader was given no '") + name + "' hook (" + what + ")";
}

// The lines of input.dat and its key lines (with the index in buffer of each).
struct Tables {
  std::vector<std::string> buffer;
  std::vector<std::string> keyword;
  std::vector<std::string> vaule;
  std::vector<size_t> key_line;
};

// A block of input.dat starts at its header: the name in column 1, in its own
// case, alone on the line or followed by a remark, which starts as a key
// line's does.
const header_form kHeaderForm{false, false, "#!",
                              "a block starts with the line '%' alone, from column 1, or followed by a remark "
                              "from '#' or '!' on"};

// A line a user writes as a remark: '#' first, after any blanks.
bool is_comment_line(std::string_view line) {
  const std::string t = textio::trim_left(line);
  return !t.empty() && t[0] == '#';
}

// The framed message for a required key that is absent, laid out as the
// program has always printed it.
[[noreturn]] void missing_required(std::string_view message, int before, std::string_view plain) {
  base::fatal_framed(base::frame_field(message, before), plain);
}

// A block the run cannot go on without that is not given, or whose header
// was not read as one (the NOTE on that line comes before this message).
[[noreturn]] void block_not_given(std::string_view name, std::string_view why) {
  base::fatal("ERROR: the block '" + std::string(name) + "' is not given (no line '" + std::string(name) +
              "' from column 1 is read as its header); " + std::string(why));
}

// What the value of a key whose form a user may mistake must be, said with
// the error: a time limit of 0.5, 1e2 or 60s is no whole number of seconds.
std::string value_form(std::string_view key) {
  if (key == "MaxTime") return ": it takes whole seconds, e.g. MaxTime = 600";
  return "";
}

// `detail` says what in the value is wrong, where more than its form is known.
[[noreturn]] void bad_value(std::string_view key, std::string_view detail = {}) {
  const std::string form = value_form(key);
  base::fatal("ERROR: cannot read the value of '" + std::string(key) + "' in input.dat" + form +
              (detail.empty() ? "" : (form.empty() ? ": " : "; ") + std::string(detail)));
}

// The text of a key line's value that the key reads: a remark, from '#' or
// '!' outside quotes to the end of the line, is no part of it ("600#s" is
// 600), as a block header keeps its name before one. Command and DBP take
// their whole text instead.
std::string without_remark(std::string_view value) {
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' || c == '!') {
      return std::string(value.substr(0, i));
    }
  }
  return std::string(value);
}

// Why one item of a key's value is not taken although it reads: an empty
// item or a '/' leaves its target as it was, and a number or logical in
// quotes is a text.
enum class ItemFault { none, unset, quoted };

template <class T>
ItemFault read_item(textio::ListRead& r, T& target) {
  if (!r.read(target)) return ItemFault::unset;
  if (!std::is_same_v<T, std::string> && r.quoted()) return ItemFault::quoted;
  return ItemFault::none;
}

// Reads a key's value, up to its remark, through `read_items` (which returns
// the first item fault), and refuses it naming the key unless the items take
// the whole of it: "MaxTime = 600 / ten minutes", "1 x", "600," or "PopSize =
// 2 two" would otherwise stand for a number the user did not write alone.
template <class F>
void read_whole(std::string_view key, const std::string& value, F read_items) {
  ItemFault fault = ItemFault::unset;
  std::string rest;
  try {
    textio::ListRead r(without_remark(value));
    fault = read_items(r);
    rest = r.rest();
  } catch (const textio::ReadError&) {
    bad_value(key);
  }
  if (fault == ItemFault::quoted) bad_value(key, "a number or a logical is written without quotes");
  if (fault == ItemFault::unset) bad_value(key);
  if (!rest.empty())
    bad_value(key, "'" + rest + "' stands after the value, where only a remark from '#' or '!' may follow");
}

// Reals of the input are numbers a run can compute with: inf and nan are refused.
template <class T>
void check_finite(const T& v, std::string_view key) {
  if constexpr (std::is_floating_point_v<T>) require_finite(v, key);
}

// The items of a value up to a trailing comment word.
int count_items(const std::string& value) {
  int n = 0;
  try {
    textio::ListRead r(value);
    std::string w;
    while (r.read(w)) {
      if (!w.empty() && (w[0] == '#' || w[0] == '!')) break;
      ++n;
    }
  } catch (const textio::ReadError&) {
  }
  return n;
}

// A value as a NOTE shows it: numbers as short as they read, logicals T or F.
template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "T" : "F";
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
    return text;
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else {
    return textio::trim(v).empty() ? std::string("blank") : textio::trim(v);
  }
}

template <class... T>
std::string shown_all(const T&... v) {
  std::string out;
  ((out += (out.empty() ? "" : " ") + shown(v)), ...);
  return out;
}

// The word a line starts with (after blanks): letters, digits and '_', the
// characters keys are made of.
std::string_view first_word(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
  size_t e = b;
  while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
  return line.substr(b, e - b);
}

class Reader {
 public:
  explicit Reader(Tables t) : t_(std::move(t)) {}

  // The value of a key line; every key asked for is remembered, so that a line
  // meant for it but not read as it can be named (unread_line_notes).
  const std::string* value(std::string_view key) const {
    const std::string k_name = textio::trim_right(key);
    if (std::find(asked_.begin(), asked_.end(), k_name) == asked_.end()) asked_.push_back(k_name);
    const int k = aindex(t_.keyword, key);
    return k == 0 ? nullptr : &t_.vaule[static_cast<size_t>(k - 1)];
  }
  bool present(std::string_view key) const { return value(key) != nullptr; }

  // Reads the first items of the key's value into the targets; false when absent.
  template <class... T>
  bool get(std::string_view key, T&... targets) const {
    const std::string* v = value(key);
    if (!v) {
      defaults_.emplace(textio::trim_right(key), shown_all(targets...));
      return false;
    }
    read_whole(key, *v, [&](textio::ListRead& r) {
      ItemFault fault = ItemFault::none;
      ((fault = fault == ItemFault::none ? read_item(r, targets) : fault), ...);
      return fault;
    });
    (check_finite(targets, key), ...);
    return true;
  }

  // n items of one kind into a vector (sized n already or resized here).
  template <class T>
  bool get_n(std::string_view key, std::vector<T>& out, int n) const {
    const std::string* v = value(key);
    if (!v) return false;
    if (static_cast<int>(out.size()) < n) out.resize(static_cast<size_t>(n));
    read_whole(key, *v, [&](textio::ListRead& r) {
      for (int i = 0; i < n; ++i)
        if (const ItemFault f = read_item(r, out[static_cast<size_t>(i)]); f != ItemFault::none) return f;
      return ItemFault::none;
    });
    for (int i = 0; i < n; ++i) check_finite(out[static_cast<size_t>(i)], key);
    return true;
  }

  // A text key: the first item, cut to width.
  bool get_word(std::string_view key, std::string& out, size_t width) const {
    const std::string* v = value(key);
    if (!v) {
      defaults_.emplace(textio::trim_right(key), shown(out));
      return false;
    }
    std::string w;
    try {
      textio::ListRead r(without_remark(*v));
      r.read(w);
    } catch (const textio::ReadError&) {
      bad_value(key);
    }
    if (w.size() > width) w.resize(width);
    out = textio::trim_right(w);
    return true;
  }

  // What a key that is not given stands for, where its starting value is not
  // what the run takes (a value guessed or applied later).
  void default_is(std::string_view key, std::string text) const {
    defaults_[textio::trim_right(key)] = std::move(text);
  }

  // Rows of a block: every occurrence of the header line is read, the last one
  // standing. row_reader(ListRead&, r) reads row r.
  template <class F>
  void block(std::string_view name, int rows, F row_reader) const {
    ask_block(name);
    for (size_t i = 0; i < t_.buffer.size(); ++i) {
      if (!is_block_header(t_.buffer[i], name, kHeaderForm)) continue;
      const std::vector<size_t> lines = rows_after(i, rows);
      for (int r = 0; r < rows; ++r) {
        if (r >= static_cast<int>(lines.size()))
          base::fatal("ERROR: block '" + std::string(name) + "' in input.dat has too few rows");
        try {
          textio::ListRead rd(t_.buffer[lines[static_cast<size_t>(r)]]);
          row_reader(rd, r);
        } catch (const textio::ReadError&) {
          base::fatal("ERROR: cannot read row " + std::to_string(r + 1) + " of block '" +
                      std::string(name) + "' in input.dat");
        }
      }
    }
  }

  // The raw first data row of the first occurrence of a block, or empty.
  std::string first_block_row(std::string_view name) const { return block_row(name, 0, true); }

  // Data row r (0-based) of the first occurrence of a block, or of the last
  // one (the occurrence whose rows stand); empty when there is no such row.
  std::string block_row(std::string_view name, int r, bool first = false) const {
    ask_block(name);
    std::string row;
    for (size_t i = 0; i < t_.buffer.size(); ++i) {
      if (!is_block_header(t_.buffer[i], name, kHeaderForm)) continue;
      const std::vector<size_t> lines = rows_after(i, r + 1);
      row = static_cast<int>(lines.size()) > r ? t_.buffer[lines[static_cast<size_t>(r)]] : std::string();
      if (first) break;
    }
    return row;
  }

  bool has_block(std::string_view name) const {
    ask_block(name);
    for (const auto& l : t_.buffer)
      if (is_block_header(l, name, kHeaderForm)) return true;
    return false;
  }

  // What the run takes when a block is not given, for the NOTE on a header
  // line that is not read as the block's.
  void block_absent_means(std::string_view name, std::string text) const {
    ask_block(name);
    for (known_block& b : asked_blocks_)
      if (b.name == name) b.absent = std::move(text);
  }

  // One NOTE line for each line whose first word names a key asked for but
  // which is not read as that key (no '=', a leading blank, another case, ...),
  // and for each line that names a block asked for but is not read as its
  // header (a leading blank, another case, a blank after '@', a ':' after the
  // name, no '@'): such a line would otherwise be passed over without a word,
  // and a block's rows with it. It names the line as it stands and what the
  // key or block is taken as instead (the block NOTE is the one every keyword
  // file's reader writes).
  std::string unread_line_notes() const {
    std::string notes;
    for (size_t i = 0; i < t_.buffer.size(); ++i) {
      const std::string& line = t_.buffer[i];
      if (is_comment_line(line)) continue;
      if (const std::string note = unread_header_note(t_.buffer, i, "input.dat", asked_blocks_, kHeaderForm);
          !note.empty()) {
        notes += note;
        continue;
      }
      const std::string quoted = "line " + std::to_string(i + 1) + " of input.dat ('" + textio::trim_right(line) + "')";
      if (const size_t first = first_line_of_key_given_again(i); first != kNoLine) {
        const std::string& key = t_.keyword[key_entry(i)];
        const std::string at = "line " + std::to_string(first + 1);
        notes += " NOTE: " + quoted + " is not read: '" + key + "' is given on " + at +
                 " as well, and a key given twice takes its first value; the value of " + at + " stands ('" +
                 textio::trim_right(t_.buffer[first]) + "')\n";
        continue;
      }
      const std::string_view word = first_word(line);
      if (word.empty()) continue;
      const auto key = std::find_if(asked_.begin(), asked_.end(),
                                    [&](const std::string& k) { return same_ignoring_case(k, word); });
      if (key == asked_.end() || read_as(i, *key)) continue;
      notes += " NOTE: " + quoted + " is not read as the key '" + *key + "' (a key line starts in column 1 with '" +
               *key + "', then '=' and the value); ";
      const int k = aindex(t_.keyword, *key);
      const auto d = defaults_.find(*key);
      if (k != 0)
        notes += "the value of line " + std::to_string(t_.key_line[static_cast<size_t>(k - 1)] + 1) + " stands\n";
      else if (d != defaults_.end())
        notes += "'" + *key + "' keeps its default: " + d->second + "\n";
      else
        notes += "'" + *key + "' counts as not given\n";
    }
    return notes;
  }

 private:
  // The lines of the first `rows` data rows after the header line: comment
  // lines and blank lines in a block annotate it and are passed over.
  std::vector<size_t> rows_after(size_t header, int rows) const {
    std::vector<size_t> lines;
    for (size_t li = header + 1; li < t_.buffer.size() && static_cast<int>(lines.size()) < rows; ++li)
      if (!is_comment_line(t_.buffer[li]) && !textio::trim(t_.buffer[li]).empty()) lines.push_back(li);
    return lines;
  }

  void ask_block(std::string_view name) const {
    if (std::none_of(asked_blocks_.begin(), asked_blocks_.end(), [&](const known_block& b) { return b.name == name; }))
      asked_blocks_.push_back({std::string(name)});
  }

  static constexpr size_t kNoLine = static_cast<size_t>(-1);

  // The entry of the key tables that line i is, or kNoLine.
  size_t key_entry(size_t i) const {
    const auto at = std::find(t_.key_line.begin(), t_.key_line.end(), i);
    return at == t_.key_line.end() ? kNoLine : static_cast<size_t>(at - t_.key_line.begin());
  }

  // When line i is a key line of a key the run reads and an earlier key line
  // gives the same key (as the reader matches keys: same case, from column 1),
  // that earlier line, whose value is the one read; otherwise kNoLine.
  size_t first_line_of_key_given_again(size_t i) const {
    const size_t k = key_entry(i);
    if (k == kNoLine) return kNoLine;
    const std::string& key = t_.keyword[k];
    if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) return kNoLine;
    const size_t first = static_cast<size_t>(aindex(t_.keyword, key) - 1);
    return first == k ? kNoLine : t_.key_line[first];
  }

  // Whether line i is a key line of key.
  bool read_as(size_t i, const std::string& key) const {
    for (size_t k = 0; k < t_.key_line.size(); ++k)
      if (t_.key_line[k] == i) return t_.keyword[k] == key;
    return false;
  }

  Tables t_;
  mutable std::vector<std::string> asked_;
  mutable std::vector<known_block> asked_blocks_;
  mutable std::map<std::string, std::string, std::less<>> defaults_;
};

Tables load_tables() {
  if (!base::input_exists("input.dat"))
    missing_required("ERROR: no input file: 'input.dat'", 13, "ERROR: no input file: 'input.dat' ");
  Tables t;
  for (std::string& line : base::read_input_lines("input.dat")) {
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    t.buffer.push_back(std::move(line));
  }
  for (size_t i = 0; i < t.buffer.size(); ++i) {
    const std::string& l = t.buffer[i];
    const std::string tr = textio::trim_right(l);
    if (tr.size() <= 1) continue;
    if (is_comment_line(tr)) continue;
    const auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string key = l.substr(0, eq);
    if (key.size() > kKeyWidth) key.resize(kKeyWidth);
    std::string val = l.substr(eq + 1);
    t.keyword.push_back(textio::trim_right(key));
    t.vaule.push_back(val);
    t.key_line.push_back(i);
  }
  return t;
}

// The value of a key that is read (and checked) further on, for a decision
// that has to be taken before that: an unreadable value counts as not set.
template <class T>
T early_value(const Reader& in, std::string_view key, T value) {
  const std::string* v = in.value(key);
  try {
    if (v) {
      textio::ListRead r(without_remark(*v));
      r(value);
    }
  } catch (const textio::ReadError&) {
  }
  return value;
}

// The GAP fit and relaxation (MLP_IMODE 1, 2), proteins and transition states
// take the run over before any generation: they build no cell from Volume and
// rank nothing into local-best lists.
bool mode_takes_run_over(const Reader& in) {
  const int mlp = early_value(in, "MLP_IMODE", 0);
  return early_value(in, "LTranState", false) || early_value(in, "LProtein", false) || mlp == 1 || mlp == 2;
}

// The adsorbate rows: the form (with or without a kind, one or two counts) is
// decided once from the first data row.
void read_adatoms_block(const Reader& in) {
  using namespace adsor_info;
  if (!in.has_block("@Adatoms"))
    block_not_given("@Adatoms", "an adsorption run takes its adsorbates from it, one row per type "
                                "('NumberOfTypeAtom')");
  const std::string first_row = in.first_block_row("@Adatoms");
  std::string first = textio::trim_left(first_row);
  int g = 0;
  purify_char_ad(first, g, static_cast<int>(first.size()));
  // The form of the rows comes from the first one; a later row with more items
  // would lose its last ones (a molecule's kind, read as a single atom).
  const int items = count_items(first_row);
  for (int i = 1; i < natomtyp; ++i) {
    const std::string row = in.block_row("@Adatoms", i);
    if (count_items(row) > items)
      base::fatal("ERROR: row " + std::to_string(i + 1) + " of '@Adatoms' has more items than the first row; " +
                  "give every row the same form");
  }
  in.block("@Adatoms", natomtyp, [&](textio::ListRead& r, int i) {
    std::string name;
    r.read(name);
    if (name.size() > 10) name.resize(10);
    ad_name[static_cast<size_t>(i)] = name;
    if (!bosi) {
      r.read(adatom(0, i));
      if (g == 1) natomstyle[static_cast<size_t>(i)] = 1;
      else r.read(natomstyle[static_cast<size_t>(i)]);
    } else {
      r(sidatom(0, i), sidatom(1, i));
      if (g == 2) natomstyle[static_cast<size_t>(i)] = 1;
      else r.read(natomstyle[static_cast<size_t>(i)]);
      adatom(0, i) = sidatom(0, i) + sidatom(1, i);
    }
  });
  for (int i = 0; i < natomtyp; ++i) {
    adatom(1, i) = adatom(0, i);
    bondtype[static_cast<size_t>(i)] = 1;
  }
}

// MaxTime into `seconds` when given; true then. A limit below one second
// would end every external run at once.
bool read_max_time(const Reader& in, int& seconds) {
  // A whole number beyond what the limit holds is named by its bound, not
  // taken for a value of another form.
  if (const std::string* v = in.value("MaxTime")) {
    std::string w;
    try {
      textio::ListRead(without_remark(*v)).read(w);
    } catch (const textio::ReadError&) {
    }
    const size_t sign = w.starts_with('-') || w.starts_with('+') ? 1 : 0;
    const bool whole = w.size() > sign && w.find_first_not_of("0123456789", sign) == std::string::npos;
    if (whole && std::strtod(w.c_str(), nullptr) > INT_MAX)
      base::fatal("ERROR: 'MaxTime' must be at most " + std::to_string(INT_MAX) + " seconds (about 68 years)");
    if (whole && std::strtod(w.c_str(), nullptr) < INT_MIN) base::fatal("ERROR: 'MaxTime' must be at least 1 second");
  }
  // A unit after the number ("2 h", "3600 s") is refused as every word after
  // a key's value is: only a remark may follow it.
  if (!in.get("MaxTime", seconds)) return false;
  if (seconds < 1) base::fatal("ERROR: 'MaxTime' must be at least 1 second");
  return true;
}

void check_species_limit(int n, int limit, std::string_view key) {
  if (n > limit)
    base::fatal("ERROR: '" + std::string(key) + "' holds at most " + std::to_string(limit) +
                " species");
}

}  // namespace

std::optional<int> given_max_time() {
  const Reader in(load_tables());
  int seconds = 0;
  if (!read_max_time(in, seconds)) return std::nullopt;
  return seconds;
}

void reset_input_state() {
  t_input_paras = input_paras_type{};
  hardinfomodule::rcut = 0.0;
  hardinfomodule::rcutele = {};
  hardinfomodule::numvalence = {};
  molinfomodule::nmol = 0;
  molinfomodule::ntypmol.clear();
  molinfomodule::destroy_molecule();
  molinfomodule::zmats.clear();
  molinfomodule::constraints.clear();
  molinfomodule::optflags.clear();
  molinfomodule::tau_car.clear();
  molinfomodule::mol_tau = {};
  constrinfomodule::lat_matrix_fixed = {};
  constrinfomodule::nspeatom.clear();
  constrinfomodule::spepos.clear();
  constrinfomodule::latom.clear();
  constrinfomodule::special_atoms_read = false;
  tsinfomodule::pos_m.clear();
  tsinfomodule::ele_num_trs.clear();
  destroy_adsorption1();
  adsor_info::adstyle = 0;
  adsor_info::adsorption1 = adsor_info::adsorption2 = false;
  adsor_info::natomtyp = 0;
  adsor_info::ad_sym = 0;
  adsor_info::nota_ad = {};
  adsor_info::cmin = adsor_info::cmax = 0.0;
  adsor_info::bosi = adsor_info::fix_site_c = false;
  adsor_info::trans_flag = adsor_info::rot_flag = false;
  adsor_info::ad_name = {};
  adsor_info::adatomdis = {};
  adsor_info::sub_lenth = {};
  adsor_info::ad_lenth = {};
  adsor_info::sub_ele_size = 0;
}

namespace {

void read_all(const reader_hooks& hooks, const Reader& in) {
  auto& p = t_input_paras;

  // 1. kind of system
  p.crystal = true;
  in.get("Crystal", p.crystal);

  // 2. species
  if (!in.get("NumberOfSpecies", p.number_of_species))
    missing_required("ERROR: please input 'NumberOfSpecies' in input.dat", 6,
                     "ERROR: please input 'NumberOfSpecies' in input.dat");
  const int n = p.number_of_species;
  if (n < 1) base::fatal("ERROR: 'NumberOfSpecies' must be at least 1");
  // The per-species arrays are sized from the count only once the names agree with it.
  if (!in.present("NumberOfAtoms"))
    missing_required("ERROR: please input 'NumberOfAtoms' in input.dat", 8,
                     "ERROR: please input 'NumberOfAtoms' in input.dat");
  if (!in.present("NameOfAtoms"))
    missing_required("ERROR: please input 'NameOfAtoms' in input.dat", 8,
                     "ERROR:  please input 'NameOfAtoms' in input.dat");
  if (const int names = count_items(without_remark(*in.value("NameOfAtoms"))); names != n)
    base::fatal("ERROR: 'NumberOfSpecies' is " + std::to_string(n) + " but 'NameOfAtoms' names " +
                std::to_string(names) + " species");
  inputmodule_allocateinputparas(n);

  // 3. composition
  in.get_n("NumberOfAtoms", p.number_elements, n);
  p.system_name = "VELTRIS";
  // The title line of every written structure holds 100 characters; a longer
  // name would be cut there without a word.
  in.get_word("SystemName", p.system_name, std::string::npos);
  if (p.system_name.size() > kNameWidth) base::fatal("ERROR: 'SystemName' is longer than 100 characters");
  p.number_of_formula = {1, 1};
  in.get("NumberOfFormula", p.number_of_formula[0], p.number_of_formula[1]);
  if (p.number_of_formula[0] < 1 || p.number_of_formula[1] < p.number_of_formula[0])
    base::fatal("ERROR: 'NumberOfFormula' must be two counts with 1 <= min <= max");
  {
    std::vector<std::string> names(static_cast<size_t>(n));
    if (!in.get_n("NameOfAtoms", names, n))
      missing_required("ERROR: please input 'NameOfAtoms' in input.dat", 8,
                       "ERROR:  please input 'NameOfAtoms' in input.dat");
    for (int k = 0; k < n; ++k) {
      const std::string word = textio::trim(names[static_cast<size_t>(k)]);
      // A symbol of two characters at most, or a pseudo-hydrogen by its full
      // name ("H.75"), which the files carry in its two-character form; any
      // other word (a formula such as "SiO") would be read as the element of
      // its first two characters.
      const int z = word.size() <= 2 ? elementconst::find_element(word) : elementconst::find_full_symbol(word);
      if (z == 0)
        base::fatal_framed(base::frame_centred("ERROR: unknown element symbol '" + word + "' in 'NameOfAtoms'"),
                           "ERROR: 'NameOfAtoms' names each species by its element symbol, as the periodic table "
                           "writes it (e.g. 'NameOfAtoms = Si O'), and '" + word +
                               "' is no element symbol: check the line NameOfAtoms of input.dat");
      p.element_name[static_cast<size_t>(k)] = word.substr(0, 2);
      p.element_index[static_cast<size_t>(k)] = z;
    }
  }

  // 4. search control
  if (!in.get("Volume", p.volume)) {
    in.default_is("Volume", "none (the program guesses one)");
    p.volume = 0.0;
    if (!mode_takes_run_over(in))
      std::cout << "  \n"
                << std::string(17, ' ') << "WARNING: NO VOLUME, VELTRIS WILL GUESS ONE!\n"
                << "  \n";
  }
  // 0 (or a value below 0.01) asks for the guess; a negative volume is a mistake.
  if (p.volume < 0.0) base::fatal("ERROR: 'Volume' must not be negative");
  p.pop_size = 30;
  in.get("PopSize", p.pop_size);
  if (p.pop_size < 1) base::fatal("ERROR: 'PopSize' must be at least 1");
  p.dft_pop_size = static_cast<int>(static_cast<float>(p.pop_size) * 0.5f);
  in.get("DftPopSize", p.dft_pop_size);
  p.max_step = 50;
  in.get("MaxStep", p.max_step);
  if (p.max_step < 1) base::fatal("ERROR: 'MaxStep' must be at least 1");
  p.sim_type = 4;
  in.get("SimType", p.sim_type);
  p.number_of_lbest = 4;
  const bool lbest_given = in.get("NumberOfLbest", p.number_of_lbest);
  // Only the searches that rank generations keep local-best lists; elsewhere
  // the key means nothing and never refuses a population.
  const bool keeps_lists = !mode_takes_run_over(in);
  if (keeps_lists && (p.number_of_lbest < 1 || p.number_of_lbest > p.pop_size + 1)) {
    if (lbest_given) base::fatal("ERROR: 'NumberOfLbest' must lie between 1 and PopSize + 1");
    base::fatal_framed(base::frame_centred("ERROR: the default 'NumberOfLbest' 4 is above PopSize + 1"),
                       "ERROR: 'NumberOfLbest' is not in input.dat, so its default 4 is in force, and PopSize = " +
                           std::to_string(p.pop_size) + " allows at most " + std::to_string(p.pop_size + 1) +
                           ": add the line 'NumberOfLbest = " + std::to_string(p.pop_size + 1) +
                           "' (or less) to input.dat.");
  }
  check_run_sizes(p);
  {
    const std::string* v = in.value("Command");
    if (!v)
      missing_required("ERROR: please input 'Command' in input.dat", 9,
                       "ERROR: please input 'Command' in input.dat");
    const std::string cmd = textio::trim_right(*v);
    if (cmd.size() > kCommandWidth)
      base::fatal("ERROR: 'Command' is longer than 100 characters");
    if (textio::trim(cmd).empty()) bad_value("Command");
    p.command = cmd;
  }

  // 5. runs
  in.get("LMC", p.lmc);
  if (p.lmc) in.get("Temperature", p.temperature);
  p.stop_energy.reset();
  if (double stop = 0.0; in.get("stopenergy", stop))
    p.stop_energy = stop;
  else
    in.default_is("stopenergy", "none (the search runs to MaxStep)");
  p.number_of_local_optim = 4;
  p.number_of_local_optim_given = in.get("NumberOfLocalOptim", p.number_of_local_optim);
  in.get("Remote", p.remote);
  in.get("Debug", p.debug);
  p.max_time = 7200;
  p.max_time_given = read_max_time(in, p.max_time);
  if (!p.max_time_given) in.default_is("MaxTime", "none (only VASP and Gaussian runs are bounded, at 7200 s)");
  p.kvasp = 1;
  in.get("kvasp", p.kvasp);
  in.get("Split", p.split);
  // Without a stage no member is relaxed and every result would be missing (in
  // split mode the user runs the stages).
  if (!p.split && p.number_of_local_optim < 1) base::fatal("ERROR: 'NumberOfLocalOptim' must be at least 1");
  p.icode = 1;
  in.get("ICode", p.icode);
  if (p.icode < 1 || p.icode > 10) base::fatal("ERROR: 'ICode' must be one of 1 to 10");
  in.get("PickUp", p.pick_up);
  if (p.pick_up) in.get("PickStep", p.pick_step);
  p.gen_type = 1;
  in.get("GenType", p.gen_type);
  if (p.gen_type < 1 || p.gen_type > 5) base::fatal("ERROR: 'GenType' must be one of 1 to 5");
  if (p.gen_type == 3 || p.gen_type == 4)
    in.get("NumberOfCell", p.number_of_cell[0], p.number_of_cell[1], p.number_of_cell[2]);

  // 6. layers and films
  in.get("2D", p.two_d);
  if (p.two_d) p.crystal = false;
  in.get("LFilm", p.lfilm);
  if (p.lfilm) in.get("Thickness", p.thickness);
  if (p.two_d || p.lfilm) {
    in.get("Area", p.area);
    p.delta_z = static_cast<double>(0.01f);
    in.get("DeltaZ", p.delta_z);
    p.multi_layer = 1;
    in.get("MultiLayer", p.multi_layer);
    if (p.multi_layer < 0) base::fatal("ERROR: 'MultiLayer' must not be negative");
    p.layertype.resize(n, p.multi_layer, 0);
    p.layer_gap = 5.0;
    in.get("LayerGap", p.layer_gap);
    if (p.vacuum_gap < 0.0) p.vacuum_gap = 5.0;
    in.get("VacuumGap", p.vacuum_gap);
    in.get("VaccumGap", p.vacuum_gap);
    in.block("@LayerType", p.multi_layer, [&](textio::ListRead& r, int row) {
      for (int k = 0; k < n; ++k)
        if (!r.read(p.layertype(k, row))) break;
    });
  }

  // 7. clusters
  in.get("Cluster", p.cluster);
  // A cluster, and every molecule that Gaussian relaxes (in any search), is
  // put back into a periodic box with this much vacuum around it.
  if (p.cluster || p.icode == 7) {
    p.vacancy = {10.0, 10.0, 10.0};
    in.get("Vacancy", p.vacancy[0], p.vacancy[1], p.vacancy[2]);
    // Without vacuum the box faces would cut through the molecule, and a flat
    // one would get a box of no width.
    for (double v : p.vacancy)
      if (!(v > 0.0)) base::fatal("ERROR: 'Vacancy' must be three positive lengths");
  } else if (std::array<double, 3> unused{}; in.get("Vacancy", unused[0], unused[1], unused[2])) {
    runlog::note(" NOTE: 'Vacancy' is used only by cluster searches (Cluster = T) and by Gaussian (ICode = 7);"
                 " it has no effect here\n");
  }
  if (p.cluster) {
    p.crystal = false;
    p.bias = "nobias";
    in.get_word("Bias", p.bias, 20);
    // Any other word would silently mean the random shape draw.
    if (p.bias != "nobias" && p.bias != "plane" && p.bias != "cage")
      base::fatal("ERROR: 'Bias' must be nobias, plane or cage, not '" + p.bias + "'");
    in.get("Biascage", p.biascage);
    in.get("Biasplane", p.biasplane);
    // Shares of the shape draw.
    if (!(p.biascage >= 0.0 && p.biascage <= 1.0)) base::fatal("ERROR: 'Biascage' must lie between 0 and 1");
    if (!(p.biasplane >= 0.0 && p.biasplane <= 1.0)) base::fatal("ERROR: 'Biasplane' must lie between 0 and 1");
    // Beyond 1 the planar share would be cut short without a word.
    if (p.biascage + p.biasplane > 1.0 + 1e-12)
      base::fatal("ERROR: 'Biascage' + 'Biasplane' must not exceed 1");
    // Every cluster structure holds the atoms of NumberOfAtoms once.
    if (p.number_of_formula[0] != 1 || p.number_of_formula[1] != 1)
      base::fatal("ERROR: 'NumberOfFormula' must be 1 1 in a cluster search");
  }

  // 8. seeds and property targets
  in.get("Seed", p.seed);
  if (p.seed) in.get("NumberOfSeeds", p.number_of_seeds);
  in.get("Multiobjective", p.multiobjective);
  in.get("Tco", p.tco);
  if (p.tco) {
    p.multiobjective = true;
    if (!in.get("TcoType", p.tco_type))
      missing_required("ERROR: please input 'TcoType' in input.dat", 9, {});
  }
  in.get("Hardness", p.hardness);
  if (p.hardness) {
    check_species_limit(n, 3, "Hardness");
    hardinfomodule::rcut = 0.0;
    for (int k = 0; k < n; ++k)
      hardinfomodule::rcut += elementconst::atominf(p.element_name[static_cast<size_t>(k)], 2);
    for (int k = 0; k < n; ++k) {
      hardinfomodule::rcutele[static_cast<size_t>(k)] =
          elementconst::atominf(p.element_name[static_cast<size_t>(k)], 9);
      hardinfomodule::numvalence[static_cast<size_t>(k)] =
          static_cast<int>(elementconst::atominf(p.element_name[static_cast<size_t>(k)], 7));
    }
  }

  // 9. swarm variant
  p.ialgo = 1;
  in.get("Ialgo", p.ialgo);
  // 1 and 2 are the swarm variants, 3 the bee colony; nothing else is built.
  if (p.ialgo < 1 || p.ialgo > 3) base::fatal("ERROR: 'Ialgo' must be 1, 2 or 3");
  if (p.ialgo == 1 || p.ialgo == 2) {
    p.pso_ratio = static_cast<double>(0.6f);
    in.get("PsoRatio", p.pso_ratio);
    if (!(p.pso_ratio >= 0.0 && p.pso_ratio <= 1.0)) base::fatal("ERROR: 'PsoRatio' must lie between 0 and 1");
    in.get("MutationRatio", p.mutation_ratio);
  }
  in.get("PbestLead", p.pbest_lead);
  p.w_select = 1;
  in.get("W_SELECT", p.w_select);
  in.get("Perovskite", p.perovskite);

  // 10. molecular crystals
  in.get("Mol", p.mol);
  if (p.mol) {
    p.crystal = false;
    in.get("MolSym", p.mol_sym);
    p.number_of_type_molecule = 1;
    in.get("NumberOfTypeMolecule", p.number_of_type_molecule);
    if (p.number_of_type_molecule < 1)
      base::fatal("ERROR: 'NumberOfTypeMolecule' must be at least 1");
    // Every kind has at least one molecule of at least one atom.
    long long atoms = 0;
    for (int c : p.number_elements) atoms += c;
    if (p.number_of_type_molecule > atoms)
      base::fatal("ERROR: 'NumberOfTypeMolecule' exceeds the number of atoms");
    molinfomodule::nmol = p.number_of_type_molecule;
    if (p.ntypmol.empty()) p.ntypmol.assign(static_cast<size_t>(p.number_of_type_molecule), 0);
    if (!in.get_n("NumberOfMolecule", p.ntypmol, p.number_of_type_molecule))
      missing_required("ERROR: please input 'NumberOfMolecule' in input.dat", 8,
                       "ERROR: please input 'NumberOfMolecule' in input.dat");
    molinfomodule::ntypmol = p.ntypmol;
    p.dist_of_mol = 2.0;
    in.get("DistOfMol", p.dist_of_mol);
    read_zmatrix();
  }

  // 11. constraints, parallel runs, variable composition
  in.get("FixSpg", p.fix_spg);
  in.get("FixCell", p.fix_cell);
  in.get("FixAtom", p.fix_atom);
  in.get("SpeSpaceGroup", p.spe_space_group[0], p.spe_space_group[1]);
  {
    std::string pg;
    if (in.get_word("PointGroup", pg, 4)) p.point_group = pg;
    else p.point_group = "    ";
    base::handed_in(hooks.check_point_group, no_hook("check_point_group", "the check of PointGroup"))(p);
  }
  in.get("Parallel", p.parallel);
  in.get("RemoteParallel", p.remote_parallel);
  p.number_of_parallel = 4;
  in.get("NumberOfParallel", p.number_of_parallel);
  in.get("VSC", p.vsc);
  if (in.present("VSCEnergy")) {
    check_species_limit(n, 8, "VSCEnergy");
    std::vector<double> e(static_cast<size_t>(n), 0.0);
    in.get_n("VSCEnergy", e, n);
    for (int k = 0; k < n; ++k) p.vscenergy[static_cast<size_t>(k)] = e[static_cast<size_t>(k)];
  }
  if (p.vsc) {
    base::handed_in(hooks.check_vsc_species, no_hook("check_vsc_species", "the species check of VSC"))(n);
    p.max_num_atom = 40;
    in.get("MaxNumAtom", p.max_num_atom);
    in.block("@CtrlRange", n, [&](textio::ListRead& r, int row) {
      r(p.ctrlrange[static_cast<size_t>(row)][0], p.ctrlrange[static_cast<size_t>(row)][1]);
    });
    if (!in.has_block("@CtrlRange"))
      block_not_given("@CtrlRange", "'VSC = T' takes the smallest and largest count of each species from it, "
                                    "one row per species");
    base::handed_in(hooks.check_vsc_ranges, no_hook("check_vsc_ranges", "the check of @CtrlRange"))(p);
  }

  // 12. k-points, distances, volume guess, forced cluster settings
  // Parallel VASP runs make every job's KPOINTS from the spacings; without
  // the key they take their own defaults.
  if (!in.get("Kgrid", p.kgrid[0], p.kgrid[1]) && p.parallel) {
    p.kgrid = {0.1, 0.06};
    in.default_is("Kgrid", "0.1 0.06 (the k-point spacings of the jobs of Parallel = T)");
  }
  in.block_absent_means("@DistanceOfIon", "no minimum distances between atoms are kept");
  in.block("@DistanceOfIon", n, [&](textio::ListRead& r, int row) {
    for (int k = 0; k < n; ++k) r.read(p.distance_atoms(row, k));
  });
  // Without the block every distance stays 0; searches that use none (adsorption) leave it out.
  if (in.has_block("@DistanceOfIon")) check_distances(p);
  if (p.volume < static_cast<double>(0.01f))
    inputmodule_generatevol(n, p.element_index, p.number_elements, p.distance_atoms, 1, p.volume);
  if (p.cluster) {
    p.sim_type = 1;
    p.pbest_lead = true;
  }

  // 13. band gap, diffraction, adaptive sizes
  in.get("HalfMetal", p.half_metal);
  in.get("BandGapDesign", p.band_gap_design);
  if (p.band_gap_design && !in.get("TarBandGap", p.tar_band_gap))
    missing_required("ERROR: please input 'TarBandGap' in input.dat", 7, {});
  in.get("LXRD", p.lxrd);
  if (p.lxrd) {
    // A diffraction run cannot go on without these; say which one is missing.
    if (!in.get("WaveLength", p.wave_length))
      base::fatal("ERROR: please input 'WaveLength' in input.dat");
    if (!in.get("RangeOf2Theta", p.range_of_2theta[0], p.range_of_2theta[1]))
      base::fatal("ERROR: please input 'RangeOf2Theta' in input.dat");
    p.range_of_2theta[0] *= 0.5;
    p.range_of_2theta[1] *= 0.5;
    p.step_of_2theta = static_cast<double>(0.02f);
    in.get("StepOf2Theta", p.step_of_2theta);
    if (!in.get("StandardPeakPosition", p.standard_peak_position[0], p.standard_peak_position[1]))
      base::fatal("ERROR: please input 'StandardPeakPosition' in input.dat");
  }
  in.get("Adaptive", p.adaptive);
  if (p.adaptive) {
    p.data_pop_size = 10;
    in.get("DataPopSize", p.data_pop_size);
    p.data_max_natom = 10;
    in.get("DataMaxNatom", p.data_max_natom);
  }
  if (p.two_d) p.sim_type = 2;

  // 14. transition states
  in.get("LTranState", p.ltranstate);
  if (p.ltranstate) {
    int images = 3;
    in.get("NumberOfImages", images);
    // A path without an image between its end states has no transition state to find.
    if (images < 1) base::fatal("ERROR: 'NumberOfImages' must be at least 1");
    // Every pass but the last is scored: one pass would score nothing.
    if (p.max_step < 2) base::fatal("ERROR: 'MaxStep' must be at least 2 with 'LTranState'");
    if (static_cast<long long>(images + 2LL) * p.pop_size > 1000000000LL)
      base::fatal("ERROR: 'NumberOfImages' x 'PopSize' is too large for a run");
    p.number_of_images = images + 2;
    p.pop_size = (images + 2) * p.pop_size;
    check_run_sizes(p);
    // Every structure of a path holds the end states' atoms; more formula units
    // would scale the atom count but not the species counts.
    if (p.number_of_formula[0] != 1 || p.number_of_formula[1] != 1)
      base::fatal("ERROR: 'NumberOfFormula' must be 1 1 with 'LTranState'");
    readif();
  }

  // 15. cell.dat
  constrinfomodule::read_cell(n);

  // 16. proteins, prototypes, adsorption
  in.get("LProtein", p.lprotein);
  if (const std::string* v = in.value("DBP")) {
    std::string d = *v;
    if (d.size() > kValueWidth) base::fatal("ERROR: 'DBP' is longer than 160 characters");
    p.dbp = textio::trim(d);
  }
  check_prototype_directory(p);
  if (in.present("Adsorption")) {
    in.get("Adsorption", p.adsorption);
    std::cout << textio::free_logical(p.adsorption) << "\n";
    if (p.adsorption) p.crystal = false;
    std::cout << textio::free_logical(p.crystal) << "\n";
  }
  if (p.adsorption) {
    using namespace adsor_info;
    adstyle = 1;
    in.get("AdsorptionStyle", adstyle);
    // 1: random plane lattice, 2: the adsorption points of SUB.dat.
    if (adstyle != 1 && adstyle != 2) base::fatal("ERROR: 'AdsorptionStyle' must be 1 or 2");
    adsorption1 = adstyle == 1;
    adsorption2 = !adsorption1;
    std::cout << textio::free_logical(adsorption1) << textio::free_logical(adsorption2) << "\n";
    if (!in.get("NumberOfTypeAtom", natomtyp))
      missing_required("ERROR: please input 'Ntyp' in input.dat", 11,
                       "ERROR: please input 'Ntyp' in input.dat");
    if (natomtyp < 1 || natomtyp > kMaxTypes)
      base::fatal("ERROR: 'NumberOfTypeAtom' must lie between 1 and 10");
    create_adsorption1(natomtyp);
    // Every adsorption structure holds the substrate and the adsorbates once;
    // the local-best list and the swarm move rely on that one size.
    if (p.number_of_formula[0] != 1 || p.number_of_formula[1] != 1)
      base::fatal("ERROR: 'NumberOfFormula' must be 1 1 in an adsorption run");
    in.get("AdsorptionSymmetry", ad_sym);
    if (ad_sym < 0 || ad_sym > 2) base::fatal("ERROR: 'AdsorptionSymmetry' must be 0, 1 or 2");
    in.block_absent_means("@SuperCell", "the substrate cell is taken as it is");
    in.block("@SuperCell", 2, [&](textio::ListRead& r, int row) {
      r(nota_ad[static_cast<size_t>(row)][0], nota_ad[static_cast<size_t>(row)][1]);
    });
    // An entry whose negation has no int (the most negative one) is refused,
    // so that every sum and product of entries is formed without overflow.
    for (const auto& row : nota_ad)
      for (int e : row)
        if (e == INT_MIN)
          base::fatal("ERROR: the entries of '@SuperCell' must lie between -2147483647 and 2147483647");
    // Without the block the substrate cell is taken as it is; a block given
    // with determinant 0 holds no cell at all.
    if (in.has_block("@SuperCell") &&
        static_cast<long long>(nota_ad[0][0]) * nota_ad[1][1] == static_cast<long long>(nota_ad[0][1]) * nota_ad[1][0])
      base::fatal("ERROR: the matrix of '@SuperCell' has determinant 0");
    cmin = static_cast<double>(1.2f);
    cmax = static_cast<double>(1.7f);
    in.get("RangeOfZAxis", cmin, cmax);
    if (!(cmin >= 0.0 && cmin <= cmax))
      base::fatal("ERROR: 'RangeOfZAxis' must be two heights with 0 <= lowest <= highest");
    in.get("BothSide", bosi);
    in.get("FixSiteC", fix_site_c);
    read_adatoms_block(in);
    in.get("TranslateAtomPosition", trans_flag);
    in.get("RotateAtomPosition", rot_flag);
    base::handed_in(hooks.read_substrate, no_hook("read_substrate", "the reader of SUB.dat"))();
    const int s = sub_ele_size;
    const int m = s + natomtyp;
    if (adatomdis.n1 < m) adatomdis.resize(m, m, 0.0);
    in.block_absent_means("@DistanceOfAdatom", "no minimum distances between atoms are kept");
    in.block("@DistanceOfAdatom", m, [&](textio::ListRead& r, int row) {
      for (int k = 0; k < m; ++k) r.read(adatomdis(row, k));
    });
    sub_lenth.resize(s, natomtyp);
    ad_lenth.resize(natomtyp, natomtyp);
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < natomtyp; ++j) sub_lenth(i, j) = adatomdis(i, s + j);
    for (int i = 0; i < natomtyp; ++i)
      for (int j = 0; j < natomtyp; ++j) ad_lenth(i, j) = adatomdis(s + i, s + j);
  }

  // 17. machine-learning potential
  in.get("MLP_IMODE", p.mlp_imode);

  // Whether the cell must hold the atoms at the given distances is known only
  // now: an adsorption run, read just above, uses neither key and is exempt.
  check_volume_holds_atoms(p);
  check_molecule_distance(p);
  check_distances_fit_cell(p);
  check_bee_colony_mode(p);

  // Group ranges and compositions that no space group can hold would leave the
  // generators nothing to draw.
  base::handed_in(hooks.check_areas, no_hook("check_areas", "the areas' checks of their keys"))(p);
}

}  // namespace

void readfile(const reader_hooks& hooks) {
  const Reader in(load_tables());
  // The lines meant as keys but not read are named also when the reading
  // stops: one of them may be why it stops.
  try {
    read_all(hooks, in);
  } catch (const base::ProgramStop&) {
    runlog::note(in.unread_line_notes());
    throw;
  }
  runlog::note(in.unread_line_notes());
}

}  // namespace inputmodule
