// DFTB+ relaxation of a surface candidate: dftb.gen, the two stage files made
// from the user's templates dftb_in.hsd_PRE-1/2 (moved atoms, angular momenta
// and k-point folding filled in), the Slater-Koster files of every species
// pair, and the read-back of geom.out.gen.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "relax/memberfiles.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

// "MovedAtoms = { 1 2 5 }": gen atom numbers whose x flag is set; as long as
// the list needs.
std::string moved_atoms(const std::vector<xtools::Flags3>& flags, const std::vector<int>& posindex, size_t count) {
  std::string line = "MovedAtoms = {";
  // flags follow the merged order while the file has its own, so each file row k looks up its flag
  // through posindex. With posindex {2, 0, 1} and only merged atom 0 free, row k = 1 matches and
  // the list holds 2.
  for (size_t k = 0; k < count; ++k)
    if (flags[static_cast<size_t>(posindex[k])][0]) line.append(" ").append(std::to_string(k + 1));
  return line + " }";
}

// Builds a diagonal folding matrix, one row per lattice direction, followed by a shift line. With
// gamma false, a grid of 3, 4 and 1 gives rows 3 0 0, 0 4 0 and 0 0 1, then shifts 0.0, 0.5 and
// 0.0.
std::string kpoint_block(const Mat3& lat, double spacing, bool gamma) {
  std::array<int, 3> kp{};
  xtools::generate_kpoints(spacing, lat, kp);
  std::string b = "  KPointsAndWeights = SupercellFolding {\n";
  for (int i = 0; i < 3; ++i) {
    std::vector<int> row(3, 0);
    row[static_cast<size_t>(i)] = kp[static_cast<size_t>(i)];
    b += "  " + textio::trim_right(xtools::int_format(row, 4)) + '\n';
  }
  std::vector<double> shift(3);
  for (size_t i = 0; i < 3; ++i) shift[i] = kp[i] % 2 == 1 ? 0.0 : 0.5;
  if (gamma) shift[0] = shift[1] = 0.5;
  b += "  " + textio::trim_right(xtools::real_format(shift, 4, 2)) + "\n  }\n";
  return b;
}

// One stage file from its template; the three placeholder lines are replaced,
// every other line is copied whole (trailing blanks removed).
void stage_file(const std::string& tmpl, const std::string& file, const std::string& moved,
                const std::vector<std::string>& spe, const std::string& tdir, const std::string& kblock) {
  const auto text = base::read_input_if_there(tmpl);
  if (!text)
    base::fatal_framed(base::frame_centred("ERROR: missing DFTB+ template"), "Cannot open " + tmpl);
  std::istringstream in(*text);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    const std::string word = textio::trim(line);
    // The whole trimmed line must equal the keyword. A line such as "MovedAtoms = 1:4" is no
    // placeholder and is copied as it stands.
    if (word == "MovedAtoms") {
      out << "  " << moved << '\n';
    } else if (word == "MaxAngularMomentum") {
      out << "  MaxAngularMomentum {\n";
      for (const auto& sp : spe)
        out << "    " << textio::trim(sp) << " = " << xtools::dftb_maxangularm(sp, tdir) << '\n';
      out << "  }\n";
    } else if (word == "KPointsAndWeights") {
      out << kblock;
    } else {
      out << textio::trim_right(line) << '\n';
    }
  }
  base::write_file_checked(file, out.str());
}

}  // namespace

void prepare_dftb_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const std::string t = textio::trim(inp.locopt_input_dir);
  const fs::path d(textio::trim(dir));
  const merged_atoms m = merged_list(s, twin_mode(inp));
  const char* start = relax::member_files(code_dftbplus, relax::MemberRoad::surface)->structure_input;
  // Has to run before the stage loop: moved_atoms numbers the atoms through s.posindex, and
  // readbk_dftb later uses the same order to undo it.
  xtools::write_dftb_gen(s.lat_matrix, m.symbol, m.pos, m.relax, (d / start).string(), s.posindex);
  std::vector<std::string> spe;
  std::vector<int> cnt;
  xtools::count_species(m.symbol, spe, cnt);
  for (int stage = 1; stage <= 2; ++stage) {
    const std::string k = std::to_string(stage);
    const auto flags = stage_flags(m, inp, stage);
    // Stage 1 samples with a wider spacing than stage 2: a kspacing of 0.3 becomes 0.5.
    const double spacing = stage == 1 ? inp.kspacing / 0.6 : inp.kspacing;
    stage_file((fs::path(t) / ("dftb_in.hsd_PRE-" + k)).string(), (d / ("dftb_in.hsd-" + k)).string(),
               moved_atoms(flags, s.posindex, m.symbol.size()), spe, t,
               kpoint_block(s.lat_matrix, spacing, inp.gkpoints));
  }
  // A missing file only clears this flag, so the loop reports every absent pair before the run
  // stops.
  bool skf_ok = true;
  // Pairs are ordered, since A-B and B-A are separate files. Two species need four: A-A, A-B, B-A
  // and B-B.
  for (const auto& a : spe)
    for (const auto& b : spe) {
      const std::string name = textio::trim(a) + "-" + textio::trim(b) + ".skf";
      // With the error code the check does not throw on a file system error; it returns false and
      // the pair counts as missing.
      std::error_code ec;
      if (fs::is_regular_file(fs::path(t) / name, ec)) {
        copy_template(t, name, dir);
      } else {
        xtools::write_str("skf file:" + name + " dose not exist in " + t, 90);
        skf_ok = false;
      }
    }
  copy_template(t, "submit.sh", dir);
  copy_helper_script("surface_run.py", dir);
  if (!skf_ok)
    base::fatal_framed(base::frame_centred("ERROR: missing Slater-Koster file"),
                       "Every species pair needs its <A>-<B>.skf in " + t + ".");
}

// The relaxed structure (geom.out.gen) in the order of the structure written
// (dftb.gen, through posindex); the cell after the atoms replaces lat_matrix
// when all nine numbers read.
void readbk_dftb(surface& s, const std::string& dir, bool& ok, int twin_surface) {
  ok = false;
  const std::string d = textio::trim(dir);
  std::istringstream in;
  if (!open_result(d, relax::member_files(code_dftbplus, relax::MemberRoad::surface)->structure, in)) return;
  const bool twin = twin_surface != 0;
  const int count = merged_count(s, twin);
  if (static_cast<int>(s.posindex.size()) < count) return;
  textio::RecordSource src(in);
  // Positions gather here first, so a return from within the loop leaves the record unchanged.
  std::vector<Vec3> tot_pos(static_cast<size_t>(count));
  std::vector<bool> seen(static_cast<size_t>(count), false);
  try {
    std::string word;
    // Each ListRead takes its own record, so these two reads step over the header lines: the atom
    // count and the species names.
    textio::ListRead{src}(word);
    textio::ListRead{src}(word);
    for (int k = 0; k < count; ++k) {
      std::string num, type;
      // Starting from NaN, a coordinate that the read leaves unset fails the finite check below
      // instead of passing as zero.
      Vec3 p{std::nan(""), std::nan(""), std::nan("")};
      textio::ListRead{src}(num, type, p[0], p[1], p[2]);
      const int at = s.posindex[static_cast<size_t>(k)];
      // Rejects an index out of range or used twice. As count rows must hit count different slots,
      // a finished loop has filled tot_pos completely.
      if (at < 0 || at >= count || seen[static_cast<size_t>(at)]) return;
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
      seen[static_cast<size_t>(at)] = true;
      tot_pos[static_cast<size_t>(at)] = p;
    }
  } catch (const textio::ReadError&) {
    return;
  }
  store_merged(s, tot_pos, twin);
  // Set before the cell is read: from here on, a missing or unreadable cell still counts as
  // success and keeps the old lat_matrix.
  ok = true;
  std::string origin;
  // The record after the atoms is the origin, which is read past and not used.
  if (!src.next_record(origin)) return;
  Mat3 lat{};
  try {
    std::array<double, 9> v{};
    v.fill(std::nan(""));
    textio::ListRead{src}(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    for (double x : v)
      if (!std::isfinite(x)) return;
    // The file lists the cell vector by vector, while lat holds the vectors as columns: v[3], the
    // x of the second vector, goes to lat[0][1].
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) lat[i][j] = v[static_cast<size_t>(3 * j + i)];
  } catch (const textio::ReadError&) {
    return;
  }
  s.lat_matrix = lat;
}

}  // namespace type_surface
