// CP2K inputs of a surface candidate and their read-back.
#include "surface/relax/cp2k_surface.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <iostream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "relax/cp2k_sections.h"
#include "relax/memberfiles.h"

namespace type_surface {
namespace {

std::string num(double x) { return textio::trim(xtools::real2str(x)); }

[[noreturn]] void cannot(const std::string& what, const std::string& path) {
  base::fatal_framed(base::frame_centred("ERROR: cannot " + what + " file '" + path + "'"),
                     "Please check the template directory (LOCOPT_INPUT_DIR) and the candidate directory.");
}

void rewrite_template(const std::string& from, const std::string& to, const std::array<double, 6>& par,
                      const std::vector<std::pair<int, int>>& ranges) {
  const auto text = base::read_input_if_there(from);
  if (!text) cannot("open", from);
  // The sections are found as CP2K reads them (relax::cp2k_lines); the check
  // at start has made sure that each template holds all three.
  const auto lines = textio::split_lines(*text);
  const auto read = relax::cp2k_lines(lines);
  const auto opens = [&](size_t i, const char* parent, const char* name) {
    return read[i].opens && relax::cp2k_section_is(read[i].path, parent, name);
  };
  std::ostringstream out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (opens(i, "SUBSYS", "CELL")) {
      out << "     &CELL\n      ABC " << num(par[0]) << ' ' << num(par[1]) << ' ' << num(par[2]) << '\n'
          << "      ALPHA_BETA_GAMMA " << num(par[3]) << ' ' << num(par[4]) << ' ' << num(par[5]) << '\n';
    } else if (opens(i, "SUBSYS", "COORD")) {
      out << "     &COORD\n@INCLUDE 'in.xyz'\n";
    } else if (opens(i, "CONSTRAINT", "FIXED_ATOMS")) {
      out << "   &FIXED_ATOMS\n";
      for (const auto& [first, last] : ranges) {
        out << "   LIST " << first;
        if (last != first) out << ".." << last;
        out << '\n';
      }
    } else {
      out << textio::trim_right(lines[i]) << '\n';
    }
  }
  base::write_file_checked(to, out.str());
}

// The candidate's cell as CP2K sets it up from ABC and ALPHA_BETA_GAMMA: a
// along x, b in the xy plane, right-handed (columns are the cell vectors),
// with its lengths and angles. A substrate file may hold its cell in any
// orientation; its atoms go to CP2K and come back in this frame, and the
// fractions, which every frame shares, are what the record keeps.
struct Cp2kCell {
  std::array<double, 6> par{};  // lengths (A) and angles (degrees) as written in &CELL
  Mat3 lat{};
};

Cp2kCell cp2k_cell(const Mat3& lat_matrix) {
  Cp2kCell c;
  Mat3 lat = lat_matrix;
  xtools::lat2mat(c.par, lat, 2);
  xtools::lat2mat(c.par, c.lat, 1);
  for (int a = 3; a < 6; ++a) c.par[static_cast<size_t>(a)] = c.par[static_cast<size_t>(a)] * 180.0 / M_PI;
  return c;
}

}  // namespace

std::vector<std::pair<int, int>> fixed_ranges(const std::vector<bool>& relaxed) {
  std::vector<std::pair<int, int>> ranges;
  const int n = static_cast<int>(relaxed.size());
  for (int i = 0; i < n; ++i) {
    if (relaxed[static_cast<size_t>(i)]) continue;
    int last = i;
    while (last + 1 < n && !relaxed[static_cast<size_t>(last + 1)]) ++last;
    ranges.emplace_back(i + 1, last + 1);
    i = last;
  }
  return ranges;
}

void prepare_cp2k_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const std::string d = textio::trim(dir), t = textio::trim(inp.locopt_input_dir);
  const merged_atoms m = merged_list(s, twin_mode(inp));
  const Cp2kCell cell = cp2k_cell(s.lat_matrix);
  std::vector<bool> moves;
  for (const auto& f : m.relax) moves.push_back(f[0]);
  const auto ranges = fixed_ranges(moves);
  rewrite_template(t + "/cp2k.inp_1", d + "/cp2k.inp-1", cell.par, ranges);
  {
    const std::string xyz = d + "/in.xyz";
    std::ostringstream out;
    for (size_t i = 0; i < m.symbol.size(); ++i) {
      Vec3 c{};
      xtools::dire2car(m.pos[i], cell.lat, c);
      out << textio::trim(m.symbol[i]) << ' ' << num(c[0]) << ' ' << num(c[1]) << ' ' << num(c[2]) << '\n';
    }
    base::write_file_checked(xyz, out.str());
  }
  rewrite_template(t + "/cp2k.inp_2", d + "/cp2k.inp-2", cell.par, ranges);
  for (const char* f : {"submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"}) copy_template(t, f, d);
  copy_helper_script("surface_run.py", d);
}

void readbk_cp2k(surface& s, const std::string& dir, bool& ok, int twin_surface) {
  ok = false;
  const std::string d = textio::trim(dir);
  const bool twin = twin_surface != 0;
  const size_t n_all = static_cast<size_t>(merged_count(s, twin));
  const std::string path = d + "/" + relax::member_files(code_cp2k, relax::MemberRoad::surface)->structure;
  const auto text = base::read_input_if_there(path);
  std::istringstream in(text.value_or(""));
  if (!text) {
    std::cout << "FILE: " << path << " does not exist." << std::endl;
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A file that is not a whole number of frames was cut or mixed up.
  if (lines.size() % (n_all + 2) != 0 || lines.size() < n_all) return;
  textio::RecordSource src(std::vector<std::string>(lines.end() - static_cast<long>(n_all), lines.end()));
  // CP2K's coordinates are in the frame of the cell it was handed.
  const Mat3 frame = cp2k_cell(s.lat_matrix).lat;
  std::vector<Vec3> tot(n_all);
  for (size_t k = 0; k < n_all; ++k) {
    std::string symbol;
    Vec3 c{};
    try {
      textio::ListRead r(src);
      r(symbol, c[0], c[1], c[2]);
    } catch (const textio::ReadError&) {
      return;
    }
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return;
    xtools::car2dire(c, frame, tot[k]);
  }
  store_merged(s, tot, twin);
  ok = true;
}

}  // namespace type_surface
