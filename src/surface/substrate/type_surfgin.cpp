/*
 * Turns a keyword text file into one record of slab settings, and turns the record back into text
 * in the same keyword and block syntax. read_surfgin makes a single pass over the lines: a block
 * header hands control to read_block, which returns the index of the closing line, and a line with
 * "=" goes to read_key. An unreadable number under a key only prints a warning, while a malformed
 * matrix or atom block or an unknown bond type ends in base::fatal. surfgin_text undoes the
 * conversions made on reading, so angles are radians in between and degrees in the text.
 */
#include "surface/substrate/type_surfgin.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "surface/toolkit/xtools.h"
#include "base/files.h"

namespace type_surfgin {

namespace {

constexpr double kPi = 3.141592653589793;

// The cut to 256 characters comes first, so anything beyond that column is lost to keys and block
// rows alike. The carriage return goes before the trimming, so files with Windows line ends
// compare equal to the plain markers.
std::string clean(std::string line) {
  if (line.size() > 256) line.resize(256);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  xtools::trim_star(line);
  return textio::trim(line);
}

std::string upper(std::string s) {
  xtools::ucase(s);
  return s;
}

// Only a warning: read_value has left the field as it was, so a key given twice with a bad second
// value keeps the first one.
void unrecognized(const std::string& key) {
  std::cout << "Unrecognized " << key << " value, will use its default value, but it might fail." << std::endl;
}

// One free-format read of the value into the targets; false (targets as they
// were) when an item is missing or malformed. A "/" or a null item would leave a
// target silently unset ("1/3" reads as 1), so it counts as unreadable too.
template <class... T>
bool read_value(const std::string& value, T&... out) {
  std::tuple<T...> tmp{out...};
  bool all = true;
  try {
    textio::ListRead rd(value);
    // The read stands left of &&, so later items are still read after one has failed; the other
    // way round the fold would skip them.
    std::apply([&rd, &all](auto&... v) { ((all = rd.read(v) && all), ...); }, tmp);
  } catch (const textio::ReadError&) {
    return false;
  }
  if (!all) return false;
  // The targets change only here, after every item was read. With "1 2 x" for three integers none
  // of them is touched, so a record never holds half a value.
  std::tie(out...) = tmp;
  return true;
}

[[noreturn]] void block_error(const std::string& block, const std::string& what) {
  base::fatal("ERROR: input block " + block + ": " + what);
}

// The match is exact on these two spellings, so "@end" does not close a block. Callers must pass
// text that went through clean.
bool is_close(const std::string& cleaned) { return cleaned == "@END" || cleaned == "@End"; }

// Keys match exactly, upper case included; one that fits no branch falls through without a
// message, because other readers share the file.
void read_key(surfgin& rec, const std::string& key, const std::string& value) {
  const std::string v = textio::trim(value);
  if (key == "SYSTEM_NAME") {
    rec.system_name = v.substr(0, 128);
  } else if (key == "CIF_FILE_PATH" || key == "CIFFILEPATH") {
    rec.cif_file_path = v.substr(0, 128);
  } else if (key == "USE_CIF_FILE" || key == "USECIFFILE") {
    if (!read_value(v, rec.use_cif_file)) unrecognized(key);
  } else if (key == "CAP_BONDS_WITH_H" || key == "CAPBONDSWITHH") {
    if (!read_value(v, rec.cap_bonds_with_h)) unrecognized(key);
  } else if (key == "SPACE_GROUP") {
    if (!read_value(v, rec.bulk.spg)) unrecognized(key);
  } else if (key == "SLAB_NUM_LAYERS" || key == "SLABNUMLAYERS") {
    if (!read_value(v, rec.slab_num_layers)) unrecognized(key);
  } else if (key == "NUM_RELAXED_LAYERS" || key == "NUMRELAXEDLAYERS") {
    if (!read_value(v, rec.num_relaxed_layers)) unrecognized(key);
  } else if (key == "SLAB_VACUUM_THICK" || key == "SLABVACUUMTHICK") {
    if (!read_value(v, rec.slab_vacuum_thick)) unrecognized(key);
  } else if (key == "SLAB_DEPTH" || key == "SLABDEPTH") {
    if (!read_value(v, rec.slab_depth)) unrecognized(key);
  } else if (key == "SLAB_TOTAL_THICK") {
    if (!read_value(v, rec.slab_total_thick)) unrecognized(key);
  } else if (key == "SLAB_TOLERANCE") {
    if (!read_value(v, rec.slab_tolerance)) unrecognized(key);
  } else if (key == "PASSIVATION_BOND") {
    if (!read_value(v, rec.passivation_bond)) unrecognized(key);
  } else if (key == "LATTICE_PARAMETERS") {
    std::array<double, 6> p{};
    if (!read_value(v, p[0], p[1], p[2], p[3], p[4], p[5])) {
      unrecognized(key);
      return;
    }
    // Entries 3 to 5 are the angles, given in degrees, while lat2mat expects radians: 90 becomes
    // about 1.5708. The lengths in 0 to 2 stay as read.
    for (int i = 3; i < 6; ++i) p[static_cast<size_t>(i)] = p[static_cast<size_t>(i)] * kPi / 180.0;
    xtools::lat2mat(p, rec.bulk.lat, 1);
  } else if (key == "MILLER_INDEX" || key == "MILLERINDEX") {
    // The word count picks the target: "1 1 1" fills miller_index, "1 0 -1 0" fills miller4, and
    // the other array is left alone.
    const int n = xtools::word_in_string(v);
    bool ok = false;
    if (n == 3) {
      ok = read_value(v, rec.miller_index[0], rec.miller_index[1], rec.miller_index[2]);
    } else if (n == 4) {
      ok = read_value(v, rec.miller4[0], rec.miller4[1], rec.miller4[2], rec.miller4[3]);
    } else {
      std::cout << "Too many values for MILLER_INDEX" << std::endl;
    }
    if (!ok) unrecognized(key);
  } else if (key == "BOND_TYPE") {
    // Letters and full words are accepted in either case, for example "v" becomes "V" and then
    // "VDW", so bond_type only ever receives one of the three full words.
    std::string b = upper(v);
    if (b == "C") b = "COVALENT";
    if (b == "I") b = "IONIC";
    if (b == "V") b = "VDW";
    // Any other word would silently select the table's first radius column.
    if (b != "COVALENT" && b != "IONIC" && b != "VDW")
      base::fatal("ERROR: BOND_TYPE '" + v + "' is none of C, I, V, COVALENT, IONIC, VDW");
    rec.bond_type = b;
  }
}

// The block opened at lines[open]; returns the index of its closing line.
size_t read_block(surfgin& rec, const std::vector<std::string>& lines, size_t open, const std::string& name) {
  // The closing line is found before any row is parsed, so a block without its end is reported as
  // such and not as a bad row.
  size_t close = open + 1;
  while (close < lines.size() && !is_close(clean(lines[close]))) ++close;
  if (close >= lines.size()) block_error(name, "no closing @END before the end of the file");
  // Comment lines and blank lines annotate a block and are passed over;
  // comments after a row are cut.
  std::vector<std::string> body;
  for (size_t j = open + 1; j < close; ++j)
    if (std::string row = clean(lines[j]); !row.empty()) body.push_back(std::move(row));
  if (name == "@MATRIX_NOTATION" || name == "@MATRIXNOTATION") {
    std::array<int, 4> m{};
    try {
      textio::RecordSource src(body);
      textio::ListRead rd(src);
      for (int& x : m) rd.read(x);
    } catch (const textio::ReadError&) {
      block_error(name, "four integers expected (two rows of the matrix)");
    }
    // The integers arrive in row order: rows "2 0" and "0 1" give {{2, 0}, {0, 1}}.
    rec.matrix_notation = {{{m[0], m[1]}, {m[2], m[3]}}};
  } else if (name == "@IRREDUCIBLE_ATOMS") {
    // Atoms collect in local lists and replace the record's lists together at the end. A second
    // block therefore replaces the first instead of adding to it, and ele and pos keep equal
    // length.
    std::vector<std::string> ele;
    std::vector<base::Vec3> pos;
    for (const std::string& line : body) {
      std::string sym;
      base::Vec3 p{};
      if (!read_value(line, sym, p[0], p[1], p[2]))
        block_error(name, "every line must hold an element and three coordinates: '" + line + "'");
      ele.push_back(sym.substr(0, 8));
      pos.push_back(p);
    }
    rec.bulk.ele = std::move(ele);
    rec.bulk.pos = std::move(pos);
  }
  // A block with any other name is passed over unread, but it still needs its closing line.
  return close;
}

std::string list_text(const std::string& row) { return textio::trim(row); }

}  // namespace

void read_surfgin(surfgin& rec, const std::string& file) {
  const std::string name = textio::trim(file);
  if (!base::input_exists(name)) {
    std::cout << "input file: " << name << " do not exist" << std::endl;
    return;
  }
  const std::vector<std::string> lines = base::read_input_lines(name);
  // A line meant as the header of a block of the builder, but not read as
  // one, is named (also when the reading stops: it may be why).
  const auto header_notes = [&]() {
    return inputmodule::unread_header_notes(
        lines, name, {{"@MATRIX_NOTATION"}, {"@MATRIXNOTATION", "@MATRIX_NOTATION"}, {"@IRREDUCIBLE_ATOMS"}},
        inputmodule::kSurfaceHeaderForm);
  };
  try {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string line = clean(lines[i]);
      if (line.empty()) continue;
      // An end marker outside a block closes nothing; taken as a header it
      // would pass over every line up to the next one.
      if (is_close(line)) continue;
      if (const std::string header = inputmodule::block_header_name(lines[i], inputmodule::kSurfaceHeaderForm);
          !header.empty()) {
        // Moving i to the closing line lets the loop's ++i continue just after it, so rows inside
        // a block are never tried as keys.
        i = read_block(rec, lines, i, header);
        continue;
      }
      // Free text without "=" is skipped silently; only a line that has one but cannot be split is
      // reported.
      if (line.find('=') == std::string::npos) continue;
      std::string key, value;
      bool ok = false;
      xtools::keyvalue(line, key, value, ok);
      if (!ok) {
        std::cout << line << ": Not a recognized format, will be ignored." << std::endl;
        continue;
      }
      read_key(rec, textio::trim(key), value);
    }
  } catch (const base::ProgramStop&) {
    // The notes are printed before the rethrow, since the normal print at the end is not reached
    // on this path.
    std::cout << header_notes();
    throw;
  }
  std::cout << header_notes();
}

std::string surfgin_text(const surfgin& rec) {
  std::ostringstream out;
  // The name is padded to 18 characters, the length of LATTICE_PARAMETERS, so the equal signs line
  // up. A longer name would be cut by the resize.
  auto key = [&out](const std::string& k, const std::string& v) {
    std::string p = k;
    p.resize(18, ' ');
    out << p << "= " << textio::trim(v) << '\n';
  };
  key("SYSTEM_NAME", rec.system_name);
  key("USE_CIF_FILE", xtools::logi2str(rec.use_cif_file));
  key("CIF_FILE_PATH", rec.cif_file_path);
  key("SPACE_GROUP", xtools::int2str(rec.bulk.spg));
  std::array<double, 6> par{};
  // lat2mat takes the matrix by non-const reference, so the const record is copied first. Mode 2
  // goes from matrix to lengths and angles.
  base::Mat3 lat = rec.bulk.lat;
  xtools::lat2mat(par, lat, 2);
  std::vector<double> shown(par.begin(), par.end());
  for (int i = 3; i < 6; ++i) shown[static_cast<size_t>(i)] = shown[static_cast<size_t>(i)] * 180.0 / kPi;
  key("LATTICE_PARAMETERS", list_text(xtools::real_format(shown, 9, 4)));
  out << "@IRREDUCIBLE_ATOMS\n";
  // Stops at the shorter list, so unequal lengths cannot index past either one.
  for (size_t i = 0; i < rec.bulk.ele.size() && i < rec.bulk.pos.size(); ++i) {
    std::string s = textio::trim_right(rec.bulk.ele[i]).substr(0, 8);
    s.resize(8, ' ');
    const auto& p = rec.bulk.pos[i];
    out << s << list_text(xtools::real_format({p[0], p[1], p[2]}, 7, 4)) << '\n';
  }
  out << "@END\n";
  // Any nonzero entry in miller4 makes the four-index form the one shown; if all are zero, the
  // three of miller_index are printed.
  const bool four = rec.miller4[0] != 0 || rec.miller4[1] != 0 || rec.miller4[2] != 0 || rec.miller4[3] != 0;
  const std::vector<int> miller = four ? std::vector<int>(rec.miller4.begin(), rec.miller4.end())
                                       : std::vector<int>(rec.miller_index.begin(), rec.miller_index.end());
  key("MILLER_INDEX", list_text(xtools::int_format(miller, 4)));
  out << "@MATRIX_NOTATION\n";
  for (const auto& row : rec.matrix_notation) out << list_text(xtools::int_format({row[0], row[1]}, 4)) << '\n';
  out << "@END\n";
  // real2str pads its text to 32 characters and key trims that again, so 20.0 is shown as
  // 20.00000000.
  key("SLAB_VACUUM_THICK", xtools::real2str(rec.slab_vacuum_thick));
  key("SLAB_DEPTH", xtools::real2str(rec.slab_depth));
  key("SLAB_TOTAL_THICK", xtools::real2str(rec.slab_total_thick));
  key("SLAB_TOLERANCE", xtools::real2str(rec.slab_tolerance));
  key("SLAB_NUM_LAYERS", xtools::int2str(rec.slab_num_layers));
  key("NUM_RELAXED_LAYERS", xtools::int2str(rec.num_relaxed_layers));
  key("CAP_BONDS_WITH_H", xtools::logi2str(rec.cap_bonds_with_h));
  key("PASSIVATION_BOND", xtools::real2str(rec.passivation_bond));
  return out.str();
}

void write_surfgin(const surfgin& rec, const std::string& file) {
  base::write_file_checked(textio::trim(file), surfgin_text(rec));
}

// Only the bulk crystal is released; the other settings keep their values.
void release_surfgin(surfgin& rec) { type_crystal::release_crystal(rec.bulk); }

}  // namespace type_surfgin
