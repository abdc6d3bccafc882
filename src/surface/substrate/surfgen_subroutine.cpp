#include "surface/substrate/surfgen_subroutine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "surface/substrate/type_substrate.h"
#include "surface/toolkit/xtools.h"
#include "base/files.h"

namespace surfgen {

namespace {

[[noreturn]] void bad(const std::string& what) { base::fatal("ERROR: " + what); }

double cell_volume(const base::Mat3& lat) {
  const base::Vec3 a{lat[0][0], lat[1][0], lat[2][0]}, b{lat[0][1], lat[1][1], lat[2][1]},
      c{lat[0][2], lat[1][2], lat[2][2]};
  return base::dot(a, base::cross(b, c));
}

// The lines of `text` that set a key as the echo writes them: the key padded
// to 18 columns, then "= "; each given as those 20 columns.
std::vector<std::string> echo_keys(const std::string& text) {
  std::vector<std::string> keys;
  for (const std::string& line : textio::split_lines(text))
    if (line.size() >= 20 && line.compare(18, 2, "= ") == 0 && line[0] != ' ') keys.push_back(line.substr(0, 20));
  return keys;
}

// One line of "uv.dat": three reals, printed as the build prints them.
bool uv_line(const std::string& line) {
  const char* p = line.c_str();
  base::Vec3 v{};
  for (double& x : v) {
    char* end = nullptr;
    x = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
  }
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]) == line;
}

// Completes the builder keys read from input.dat as a build takes them: the
// bulk crystal of CIF_FILE_PATH read in (false where that file cannot be
// read), or CIF_FILE_PATH cleared without USE_CIF_FILE.
bool with_crystal(type_surfgin::surfgin& settings) {
  if (!settings.use_cif_file) {
    settings.cif_file_path.clear();
    return true;
  }
  const std::string path = textio::trim(settings.cif_file_path);
  if (!base::input_exists(path)) return false;
  type_crystal::readcif_crystal(settings.bulk, path);
  return true;
}

// An echo of the keys as key and value, in its order; a block ("@MATRIX_NOTATION")
// is one key whose value is its lines.
std::vector<std::pair<std::string, std::string>> echo_values(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> values;
  bool in_block = false;
  for (const std::string& line : textio::split_lines(text)) {
    if (in_block) {
      if (textio::trim(line) == "@END")
        in_block = false;
      else
        values.back().second += line + '\n';
    } else if (!line.empty() && line[0] == '@') {
      values.emplace_back(textio::trim(line), "");
      in_block = true;
    } else if (line.size() >= 20 && line.compare(18, 2, "= ") == 0) {
      values.emplace_back(textio::trim(line.substr(0, 18)), line.substr(20));
    }
  }
  return values;
}

// The builder keys of input.dat whose values differ from `built`, an echo of
// the keys (see earlier_build_changes).
std::vector<std::string> changed_keys(const std::string& built) {
  type_surfgin::surfgin settings;
  type_surfgin::read_surfgin(settings, "input.dat");
  const bool crystal = with_crystal(settings);
  const auto now = echo_values(type_surfgin::surfgin_text(settings));
  type_surfgin::release_surfgin(settings);
  const auto then = echo_values(built);
  // SYSTEM_NAME shapes no substrate; the crystal of a CIF that is gone is
  // not known, and is taken as it was.
  std::vector<std::string> unchanged = {"SYSTEM_NAME"};
  if (!crystal) unchanged.insert(unchanged.end(), {"SPACE_GROUP", "LATTICE_PARAMETERS", "@IRREDUCIBLE_ATOMS"});
  std::vector<std::string> changed;
  for (const auto& [key, value] : now) {
    if (std::find(unchanged.begin(), unchanged.end(), key) != unchanged.end()) continue;
    const auto was = std::find_if(then.begin(), then.end(), [&key](const auto& kv) { return kv.first == key; });
    if (was != then.end() && was->second == value) continue;
    if (key[0] == '@' || was == then.end())
      changed.push_back(key);
    else
      changed.push_back(key + " " + was->second + ", now " + value);
  }
  return changed;
}

}  // namespace

std::string earlier_build_changes(const std::string& substrate_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto regular = [&ec](const std::string& f) { return fs::is_regular_file(fs::symlink_status(f, ec)); };
  if (!regular(substrate_name) || !regular("wb-surfgin.dat")) return {};
  int err = 0;
  const auto head = base::read_file(substrate_name, {.may_be_absent = true, .raw = true, .at_most = 4096, .error = &err});
  if (!head || !xtools::written_cif(*head, kSubstrateCifTitle)) return {};
  const auto echo = base::read_file("wb-surfgin.dat", {.may_be_absent = true, .raw = true, .at_most = 1 << 20, .error = &err});
  if (!echo || !is_own_output("wb-surfgin.dat", *echo)) return {};
  std::string changed;
  for (const std::string& key : changed_keys(*echo)) changed += (changed.empty() ? "" : "; ") + key;
  return changed;
}

const std::vector<std::string>& output_names() {
  static const std::vector<std::string> names = {"wb-surfgin.dat", "bulk-p1.cif", "uv.dat"};
  return names;
}

bool is_own_output(const std::string& name, const std::string& text) {
  if (name == "bulk-p1.cif")
    return xtools::written_cif(text, type_crystal::kCrystalCifTitle);
  if (name == "wb-surfgin.dat") {
    const std::vector<std::string> keys = echo_keys(text);
    return !keys.empty() && text.compare(0, keys[0].size(), keys[0]) == 0 &&
           keys == echo_keys(type_surfgin::surfgin_text(type_surfgin::surfgin{}));
  }
  if (name == "uv.dat") {
    if (text.empty() || text.back() != '\n') return false;
    const std::vector<std::string> lines = textio::split_lines(text);
    return lines.size() == 2 && text == lines[0] + '\n' + lines[1] + '\n' && uv_line(lines[0]) && uv_line(lines[1]);
  }
  return false;
}

std::array<int, 3> miller_to_primitive(const std::array<int, 3>& h, const base::Mat3& C) {
  // C^-1 = adj(C) / det(C), so |det| C^-T h = sign(det) adj(C)^T h is integral.
  const auto& m = C;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  base::Mat3 inv{};
  xtools::matrix_inverse_3d(C, inv);
  std::array<long long, 3> v{};
  for (int j = 0; j < 3; ++j)
    v[static_cast<size_t>(j)] =
        std::llround(std::abs(det) * (h[0] * inv[0][static_cast<size_t>(j)] + h[1] * inv[1][static_cast<size_t>(j)] +
                                      h[2] * inv[2][static_cast<size_t>(j)]));
  const long long g = std::gcd(std::gcd(v[0], v[1]), v[2]);
  std::array<int, 3> out{};
  for (int j = 0; j < 3; ++j) out[static_cast<size_t>(j)] = static_cast<int>(g == 0 ? 0 : v[static_cast<size_t>(j)] / g);
  return out;
}

void check_settings(const type_surfgin::surfgin& s) {
  if (s.miller_index == std::array<int, 3>{0, 0, 0})
    bad("MILLER_INDEX is 0 0 0 (or h k i l with h = k = l = 0): no plane");
  if (s.bulk.ele.empty() || s.bulk.pos.size() != s.bulk.ele.size())
    bad(s.use_cif_file ? "the crystal of CIF_FILE_PATH holds no atoms" : "no atoms in @IRREDUCIBLE_ATOMS");
  if (s.bulk.spg < 1 || s.bulk.spg > 230) bad("SPACE_GROUP " + std::to_string(s.bulk.spg) + " is outside 1..230");
  const double v = cell_volume(s.bulk.lat);
  double scale = 1.0;
  for (int j = 0; j < 3; ++j)
    scale *= std::hypot(s.bulk.lat[0][static_cast<size_t>(j)], s.bulk.lat[1][static_cast<size_t>(j)],
                        s.bulk.lat[2][static_cast<size_t>(j)]);
  if (!(std::abs(v) > 1e-6 * scale) || !(scale > 0.0) || !std::isfinite(v))
    bad(std::string(s.use_cif_file ? "the cell of CIF_FILE_PATH" : "LATTICE_PARAMETERS") + " gives a flat cell");
  if (!(s.slab_total_thick > 0.0)) bad("SLAB_TOTAL_THICK must be above 0");
  if (!(s.slab_tolerance >= 0.0)) bad("SLAB_TOLERANCE must not be negative");
  if (!(s.slab_vacuum_thick >= 5.0)) bad("SLAB_VACUUM_THICK must be at least 5 (the lowest atom sits 5 A up)");
}

void surfgen_subroutine(const std::string& substrate_name, const std::string& workdir,
                        const ElementCheck& before_writing) {
  type_surfgin::surfgin settings;
  type_surfgin::read_surfgin(settings, "input.dat");
  const std::string path = textio::trim(settings.cif_file_path);
  if (settings.use_cif_file) std::cout << "Crystal input file: " << path << std::endl;
  if (!with_crystal(settings)) bad("CIF_FILE_PATH '" + path + "' cannot be read");
  elementconst::init_eleconst(settings.bond_type);
  // Nothing is written before the whole substrate is built and the checks on
  // its elements passed: a refused build leaves the run folder as it was.
  const std::string echo = type_surfgin::surfgin_text(settings);
  if (settings.miller_index == std::array<int, 3>{0, 0, 0})
    xtools::miller4to3(settings.miller4, settings.miller_index);
  check_settings(settings);
  // Atom labels ("Si1") and typed symbols ("O2-") name their element for the radii.
  for (std::string& e : settings.bulk.ele) e = type_crystal::leading_element(e);
  // The same centring the expansion uses, so the index follows the cell it meets.
  settings.miller_index = miller_to_primitive(settings.miller_index, type_crystal::centring_matrix(settings.bulk));
  const int s0 = settings.bulk.spg;
  type_crystal::makep1_prim(settings.bulk);

  type_substrate::substrate whole, layered;
  type_substrate::build_substrate(settings, whole, s0);
  bool ok = false;
  type_substrate::reconstruct_base(settings, whole, ok);
  if (!ok) {
    std::cout << " There are serious problems with the reconstructed surface basis vectors,\n"
                 " typically, this is caused by two basis vectors aligned in the same direction.\n"
                 " Please check @MATRIX_NOTATION control parameter."
              << std::endl;
    bad("@MATRIX_NOTATION gives no usable surface supercell");
  }
  type_substrate::sort_substrate(whole);
  type_substrate::multi_substrate(settings, whole, layered);
  xtools::unit_constraints(layered.sub_pos);
  if (before_writing) before_writing(layered.ele);
  base::write_file_checked("wb-surfgin.dat", echo);
  type_crystal::cif_crystal(settings.bulk, "bulk-p1.cif");
  base::write_file_checked("uv.dat", type_substrate::uv_text(s0));
  // Only these and the substrate file are written to the run folder; a folder
  // SUBS there is the user's (the bare substrate's job is under results/).
  const std::string dir = textio::trim(workdir);
  std::vector<bool> relaxed(layered.ele.size(), false);
  for (size_t i = 0; i < relaxed.size() && i < whole.subpos_type.size(); ++i) relaxed[i] = whole.subpos_type[i] == 1;
  if (settings.cap_bonds_with_h) std::cout << std::endl;
  xtools::write_cif_select(kSubstrateCifTitle, layered.lattice, layered.ele, layered.sub_pos, relaxed,
                           dir + "/" + textio::trim(substrate_name));
  type_surfgin::release_surfgin(settings);
  type_substrate::dealloc_substrate(whole);
  type_substrate::dealloc_substrate(layered);
}

}  // namespace surfgen
