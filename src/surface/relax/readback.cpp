// Read-back of relaxed candidates: the dispatch over the relax codes, the
// distribution of merged positions into the record and the VASP reader.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/energycheck.h"
#include "base/files.h"
#include "base/textio.h"
#include "relax/memberfiles.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {

bool open_result(const std::string& dir, const std::string& name, std::istringstream& in) {
  const std::string d = textio::trim(dir);
  const auto text = base::read_input_if_there((fs::path(d) / name).string());
  if (!text) std::cout << "FILE: " << d << "/" << name << " does not exist." << std::endl;
  in.str(text.value_or(""));
  in.clear();
  return text.has_value();
}

int merged_count(const surface& s, bool twin) {
  const int n = static_cast<int>(s.ele.size());
  return n + (twin ? n : 0) + static_cast<int>(s.sub_ele.size());
}

void store_merged(surface& s, const std::vector<Vec3>& tot_pos, bool twin) {
  const size_t n = s.ele.size(), m = s.sub_ele.size();
  s.pos.resize(n);
  s.sub_pos.resize(m);
  for (size_t j = 0; j < n; ++j) s.pos[j] = tot_pos[j];
  size_t at = n;
  if (twin) {
    s.pos_twn.resize(n);
    for (size_t j = 0; j < n; ++j) s.pos_twn[j] = tot_pos[at + j];
    at += n;
  }
  for (size_t j = 0; j < m; ++j) s.sub_pos[j] = tot_pos[at + j];
  xtools::unit_constraints(s.pos);
  xtools::unit_constraints(s.sub_pos);
}

namespace {

void read_by_code(surface& s, std::string& relax_code, const std::string& relax_code2, const std::string& dir,
                  bool& ok, int twin_surface) {
  ok = false;
  const std::string code2 = textio::trim_right(relax_code2);
  if (code2 == "VASP") {
    readbk_vasp(s, dir, ok, twin_surface);
    return;
  }
  if (code2 != "NULL") return;
  xtools::ucase(relax_code);
  const std::string code = textio::trim(relax_code);
  if (code == "GULP")
    readbk_gulp(s, dir, ok);
  else if (code == "DFTB+")
    readbk_dftb(s, dir, ok, twin_surface);
  else if (code == "VASP")
    readbk_vasp(s, dir, ok, twin_surface);
  else if (code == "LAMMPS")
    readbk_lammps(s, dir, ok, twin_surface);
  else if (code == "CP2K")
    readbk_cp2k(s, dir, ok, twin_surface);
  else if (code == "PWSCF")
    readbk_pwscf(s, dir, ok, twin_surface);
}

}  // namespace

void readbk_pos_surface(surface& s, std::string& relax_code, const std::string& relax_code2,
                        const std::string& dir, bool& ok, int twin_surface) {
  const surface before = s;
  read_by_code(s, relax_code, relax_code2, dir, ok, twin_surface);
  if (!ok) return;
  // A relaxed cell that no code can make (a diverged run printing -1.0E+300
  // where a number stands) fails the candidate as an energy of that kind does.
  const int natom = merged_count(s, twin_surface != 0);
  if (const auto f = base::structure_fault(base::transpose(s.lat_matrix), {}, natom)) {
    base::note_unphysical_energy("candidate " + textio::trim(dir), "the relaxed " + f->part + " (" + f->detail + ")");
    s = before;
    ok = false;
  }
}

namespace {

// posindex must map the N file lines one to one onto the merged places.
bool posindex_fits(const std::vector<int>& posindex, int count) {
  if (static_cast<int>(posindex.size()) < count) return false;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int k = 0; k < count; ++k) {
    const int p = posindex[static_cast<size_t>(k)];
    if (p < 0 || p >= count || seen[static_cast<size_t>(p)]) return false;
    seen[static_cast<size_t>(p)] = true;
  }
  return true;
}

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

// A missing CONTCAR fails the candidate: the POSCAR beside it is the
// unrelaxed input, never a result.
void readbk_vasp(surface& s, const std::string& dir, bool& ok, int twin_surface, const char* file) {
  ok = false;
  const std::string d = textio::trim(dir);
  const std::string name = file ? file : relax::member_files(code_vasp, relax::MemberRoad::surface)->structure;
  std::istringstream in;
  if (!open_result(d, name, in)) return;
  // A last line without its newline was being written when the run stopped
  // (a time limit, a full disk): it may hold a cut number that still reads as
  // a whole one, so it is no part of the structure.
  if (const std::string text = in.str(); !text.empty() && text.back() != '\n') {
    std::cout << "FILE: " << d << "/" << name << " ends inside a line: its run stopped while writing it." << std::endl;
    in.str(text.substr(0, text.rfind('\n') + 1));
    in.clear();
  }
  textio::RecordSource src(in);
  Mat3 lat{};
  try {
    std::string title;
    textio::ListRead{src}(title);
    double scale = std::nan("");
    textio::ListRead{src}(scale);
    for (int j = 0; j < 3; ++j) {
      Vec3 v{std::nan(""), std::nan(""), std::nan("")};
      textio::ListRead{src}(v[0], v[1], v[2]);
      for (int i = 0; i < 3; ++i) lat[i][j] = v[i] * scale;
    }
  } catch (const textio::ReadError&) {
    std::cout << "Cannot read position info from " << d << std::endl;
    return;
  }
  for (bool direct = false; !direct;) {
    std::string word;
    try {
      textio::ListRead{src}(word);
    } catch (const textio::ReadError&) {
      std::cout << "Cannot read position info from " << d << std::endl;
      return;
    }
    direct = word == "Direct";
  }
  const bool twin = twin_surface != 0;
  const int count = merged_count(s, twin);
  if (!posindex_fits(s.posindex, count)) return;
  std::vector<Vec3> tot_pos(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    Vec3 p{std::nan(""), std::nan(""), std::nan("")};
    try {
      textio::ListRead{src}(p[0], p[1], p[2]);
    } catch (const textio::ReadError&) {
      return;
    }
    if (!finite3(p)) return;
    tot_pos[static_cast<size_t>(s.posindex[static_cast<size_t>(k)])] = p;
  }
  s.lat_matrix = lat;
  store_merged(s, tot_pos, twin);
  ok = true;
}

}  // namespace type_surface
