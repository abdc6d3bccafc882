// GULP relaxation of a surface candidate: gulp.gin (keywords, cell, slab then
// substrate atoms in record order, then the user's template appended) and the
// read-back of the restart file gulp.grs that the run leaves.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/files.h"
#include "base/textio.h"
#include "relax/memberfiles.h"
#include "relax/resultfiles.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

constexpr double kPi = 3.141592653589793;

std::string atom_line(const std::string& el, const Vec3& p) {
  return textio::trim(el) + "  core  " + textio::trim(xtools::real_format({p[0], p[1], p[2]}, 8, 4)) +
         "  0.00000000 1.0000 0.00000";
}

// A decimal number, or a fraction p/q of two integers.
bool coordinate(const std::string& field, double& v) {
  if (textio::printed_number(field, v)) return true;
  std::string t = field;
  v = xtools::frac2dec(t);
  return v != xtools::kFailure;
}

// One atom line: label (first 8 characters), "core", x, y, z.
bool atom_of(const std::string& line, std::string& label, Vec3& p) {
  const auto f = xtools::split_fields(line.substr(0, std::min<size_t>(line.size(), 256)));
  if (f.size() < 5) return false;
  label = f[0].substr(0, std::min<size_t>(f[0].size(), 8));
  for (int i = 0; i < 3; ++i)
    if (!coordinate(f[static_cast<size_t>(2 + i)], p[static_cast<size_t>(i)])) return false;
  return true;
}

}  // namespace

void prepare_gulp_surface(surface& s, const type_input::input& inp, const std::string& dir) {
  const std::string t = textio::trim(inp.locopt_input_dir);
  copy_template(t, "submit.sh", dir);
  copy_helper_script("surface_run.py", dir);
  const fs::path gin = fs::path(textio::trim(dir)) / "gulp.gin";
  std::ostringstream out;
  std::array<double, 6> par{};
  Mat3 lat = s.lat_matrix;
  xtools::lat2mat(par, lat, 2);
  for (int i = 3; i < 6; ++i) par[static_cast<size_t>(i)] = par[static_cast<size_t>(i)] * 180.0 / kPi;
  out << "#\n# Keywords:\n#\nopti conv\n#\n# Options:\n#\ncell\n"
      << textio::trim(xtools::real_format({par.begin(), par.end()}, 10, 4)) << "\nfractional\n";
  const size_t n = s.ele.size(), m = s.sub_ele.size();
  if (s.posindex.size() < n + m) s.posindex.resize(n + m, -1);
  for (size_t k = 0; k < n; ++k) {
    s.posindex[k] = static_cast<int>(k);
    out << atom_line(s.ele[k], s.pos[k]) << '\n';
  }
  for (size_t j = 0; j < m; ++j) {
    s.posindex[n + j] = static_cast<int>(n + j);
    out << atom_line(s.sub_ele[j], s.sub_pos[j]) << '\n';
  }
  const fs::path tmpl = fs::path(t) / "gulp.gin";
  if (!base::input_exists(tmpl.string()))
    std::cerr << "cat: " << tmpl.string() << ": No such file or directory" << std::endl;
  else
    out << relax::template_text(tmpl.string());
  base::write_file_checked(gin.string(), out.str());
}

// Labels, cell and positions of gulp.grs: slab atoms then substrate atoms, in
// the order gulp.gin gave them. Any unreadable part fails the candidate and
// leaves the record as it was.
void readbk_gulp(surface& s, const std::string& dir, bool& ok) {
  ok = false;
  const std::string d = textio::trim(dir);
  std::istringstream in;
  if (!open_result(d, relax::member_files(code_gulp, relax::MemberRoad::surface)->structure, in)) return;
  std::string line;
  for (int k = 0; k < 8; ++k)
    if (!std::getline(in, line)) return;
  if (!std::getline(in, line)) return;
  const auto cell = xtools::split_fields(line);
  std::array<double, 6> par{};
  if (cell.size() < 6) return;
  for (size_t i = 0; i < 6; ++i)
    if (!textio::printed_number(cell[i], par[i])) return;
  for (size_t i = 3; i < 6; ++i) par[i] = par[i] * kPi / 180.0;
  if (!std::getline(in, line)) return;  // "fractional"
  const size_t n = s.ele.size(), m = s.sub_ele.size();
  std::vector<std::string> labels(n + m);
  std::vector<Vec3> pos(n + m);
  for (size_t k = 0; k < n + m; ++k)
    if (!std::getline(in, line) || !atom_of(line, labels[k], pos[k])) return;
  Mat3 lat{};
  xtools::lat2mat(par, lat, 1);
  s.lat_matrix = lat;
  s.pos.resize(n);
  s.sub_pos.resize(m);
  for (size_t k = 0; k < n; ++k) {
    s.ele[k] = labels[k];
    s.pos[k] = pos[k];
  }
  for (size_t j = 0; j < m; ++j) {
    s.sub_ele[j] = labels[n + j];
    s.sub_pos[j] = pos[n + j];
  }
  ok = true;
}

}  // namespace type_surface
