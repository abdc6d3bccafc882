// PWscf inputs of a surface candidate and their read-back.
#include "surface/relax/pwscf_surface.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/resultfiles.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

// Stage-1 spacing factor, 0.6 in single precision.
constexpr double kStageOneFactor = 0.6000000238418579;

void write_whole(const std::string& path, const std::string& text) { base::write_file_checked(path, text); }

// The cell vectors are the columns of lat, so the transpose hands them to get_kpoints_pre as rows.
// The divisions come back through k1, k2 and k3, and the grid is written with zero shifts.
std::string kpoint_card(const Mat3& lat, double spacing, bool leading_blank) {
  int k1 = 1, k2 = 1, k3 = 1;
  get_kpoints_pre(k1, k2, k3, base::transpose(lat), spacing);
  return std::string(leading_blank ? " " : "") + "K_POINTS {automatic}\n" + textio::free_int(k1) +
         textio::free_int(k2) + textio::free_int(k3) + " 0 0 0\n";
}

// Files of the template directory whose names match prefix*suffix.
void copy_matching(const fs::path& t, const fs::path& d, const std::string& prefix, const std::string& suffix) {
  std::error_code ec;
  for (fs::directory_iterator it(t, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test comes first so that prefix and suffix cannot overlap and the subtraction
    // below cannot wrap round. An empty prefix or suffix matches every name: with suffix ".UPF",
    // "Si.UPF" is compared from position 2.
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::error_code e2;
    // Skips the copy when the template and candidate directories are the same, where source and
    // target would be one file.
    if (it->is_regular_file(e2) && !fs::equivalent(it->path(), d / name, e2))
      relax::copy_input(it->path().string(), (d / name).string());
  }
}

}  // namespace

void prepare_pwscf_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const std::string d = textio::trim(dir), t = textio::trim(inp.locopt_input_dir);
  const merged_atoms m = merged_list(s, twin_mode(inp));
  std::vector<std::string> spe;
  std::vector<int> cnt;
  xtools::count_species(m.symbol, spe, cnt);

  std::string info = " NumberOfAtoms =";
  for (int c : cnt) info += textio::free_int(c);
  info += "\n NameOfAtoms =";
  for (std::string e : spe) {
    e = textio::trim(e);
    // Pads short names to 8 characters without cutting longer ones: "Si" gets six blanks, which
    // keep it apart from the next name.
    e.resize(std::max<size_t>(e.size(), 8), ' ');
    info += e;
  }
  info += "\n NumberOfFormula = 1\n";
  write_whole(d + "/AtomNumInfo.dat", info);

  std::string card = " CELL_PARAMETERS\n";
  // Line j prints column j of lat_matrix, one whole cell vector, with its lengths divided by
  // kSurfaceBohr.
  for (int j = 0; j < 3; ++j)
    card += textio::free_real(s.lat_matrix[0][j] / kSurfaceBohr) + textio::free_real(s.lat_matrix[1][j] / kSurfaceBohr) +
            textio::free_real(s.lat_matrix[2][j] / kSurfaceBohr) + "\n";
  card += " ATOMIC_POSITIONS crystal\n";
  // Atoms are written in merged order with no regrouping by species, and readbk_pwscf relies on
  // that order. merged_list gives an atom the same flag for x, y and z, so testing the x flag
  // below is enough.
  for (size_t i = 0; i < m.symbol.size(); ++i) {
    // The symbol takes exactly three columns: "Si" becomes "Si" and one blank, and anything longer
    // is cut.
    std::string sym = textio::trim(m.symbol[i]).substr(0, 3);
    sym.resize(3, ' ');
    card += sym + textio::fmt_f_fit(m.pos[i][0], 12, 6) + textio::fmt_f_fit(m.pos[i][1], 12, 6) +
            textio::fmt_f_fit(m.pos[i][2], 12, 6);
    // PWscf keeps an atom in place with the zero force factors after its position.
    if (!m.relax[i][0]) card += "  0  0  0";
    card += "\n";
  }
  write_whole(d + "/" + relax::member_files(code_pwscf, relax::MemberRoad::surface)->structure_input, card);
  // Stage 1 uses a wider spacing and so a coarser grid than stage 2: a kspacing of 0.3 becomes
  // about 0.5.
  write_whole(d + "/KPOINTS-1", kpoint_card(s.lat_matrix, inp.kspacing / kStageOneFactor, false));
  write_whole(d + "/KPOINTS-2", kpoint_card(s.lat_matrix, inp.kspacing, true));
  copy_matching(t, d, "pw_input_", "");
  // Each stage header counts the candidate's own atoms, however many the
  // template's slab had; its species (ntyp, ATOMIC_SPECIES) stay the user's.
  std::error_code ec;
  // This has to follow the copying of the pw_input_ files, since it rewrites the ones standing in
  // the candidate directory. The count passed on is the merged one, with twin copies and substrate
  // included.
  for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->path().filename().string().rfind("pw_input_", 0) == 0 && it->is_regular_file(ec))
      write_whole(path, relax::pwscf_header_for(relax::file_text(path), static_cast<int>(m.symbol.size()), 0));
  }
  // Takes every .UPF file of the template directory, whether or not this candidate contains the
  // element.
  copy_matching(t, d, "", ".UPF");
  copy_template(t, "submit.sh", d);
  copy_helper_script("surface_run.py", d);
}

// ok stays false on every early return, and the cell and positions are gathered in locals first,
// so a failed read leaves the record as it was. twin_surface must be non-zero when the inputs were
// written with twin copies; otherwise the twin block would be read as substrate.
void readbk_pwscf(surface& s, const std::string& dir, bool& ok, int twin_surface) {
  ok = false;
  const std::string d = textio::trim(dir);
  const bool twin = twin_surface != 0;
  const size_t n_all = static_cast<size_t>(merged_count(s, twin));
  // The conversion has to succeed before struct.dat is opened. prepare_locopt clears that name
  // before each preparation, so a listing from an earlier run is not taken for this one.
  if (!xtools::run_pwscf_conversion(d, "angstrom", "struct.dat")) return;
  const auto text = base::read_input_if_there(d + "/struct.dat");
  std::istringstream in(text.value_or(""));
  if (!text) {
    std::cout << "FILE: " << d << "/struct.dat does not exist." << std::endl;
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  textio::RecordSource src(lines);
  std::string skip;
  Mat3 lat{};
  std::vector<Vec3> tot(n_all);
  try {
    if (!src.next_record(skip)) return;
    std::array<double, 9> v{};
    textio::ListRead cell(src);
    for (double& x : v)
      if (!cell.read(x) || !std::isfinite(x)) return;
    // Rows of the listing become columns of lat: v[5], the z of the second vector, goes to
    // lat[2][1].
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) lat[i][j] = v[static_cast<size_t>(3 * j + i)];
    // One record between the cell and the atoms is passed over.
    if (!src.next_record(skip)) return;
    // Record k is merged atom k, so no posindex is needed here.
    for (size_t k = 0; k < n_all; ++k) {
      std::string label;
      Vec3& p = tot[k];
      textio::ListRead r(src);
      // The label is read only to reach the coordinates; it is not compared with the candidate's
      // own symbols.
      if (!r.read(label) || !r.read(p[0]) || !r.read(p[1]) || !r.read(p[2])) return;
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
    }
  } catch (const textio::ReadError&) {
    return;  // a short or broken listing: this candidate failed
  }
  // The record is changed only from here on, once all n_all atoms have been read as finite
  // numbers.
  s.lat_matrix = lat;
  store_merged(s, tot, twin);
  ok = true;
}

}  // namespace type_surface
