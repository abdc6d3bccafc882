// Merged order, its return to the slab record, the POSCAR-layout reader and
// the clearing of earlier outputs.
#include "surface/relax/merged_atoms.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/textio.h"

namespace fs = std::filesystem;

namespace type_surface {

bool twin_in_use(const type_input::input& inp) { return inp.twin_surface != 0 || inp.twin_interface != 0; }

// With 4 slab atoms and 6 substrate atoms this gives 10, or 14 with twin copies: the length of the
// lists merged_atoms builds and of the positions store_merged takes back.
int merged_count(const surface& s, bool twin) {
  const int n = static_cast<int>(s.ele.size());
  return (twin ? 2 * n : n) + static_cast<int>(s.sub_ele.size());
}

MergedAtoms merged_atoms(const surface& s, bool twin) {
  MergedAtoms m;
  const size_t n = s.ele.size(), sub = s.sub_ele.size();
  m.n = static_cast<int>(n);
  // An atom with no entry in relaxed counts as fixed. The one flag is spread over x, y and z, so
  // an atom here is either free or held in all three.
  auto flag = [&](size_t k) {
    const bool r = k < s.relaxed.size() && s.relaxed[k];
    return xtools::Flags3{r, r, r};
  };
  auto add = [&](const std::string& e, const Vec3& p, const xtools::Flags3& f) {
    m.symbol.push_back(e);
    m.pos.push_back(p);
    m.relax.push_back(f);
  };
  for (size_t i = 0; i < n; ++i) add(s.ele[i], s.pos[i], flag(i));
  // A twin copy with no stored position goes to the origin, which keeps the list at the length
  // merged_count gives.
  if (twin)
    for (size_t i = 0; i < n; ++i) add(s.ele[i], i < s.pos_twn.size() ? s.pos_twn[i] : Vec3{}, flag(i));
  // relaxed holds no entries for twin copies, so substrate flags start at n even when twins are
  // listed: with n = 4 the first substrate atom uses relaxed[4], though its merged index is then
  // 8.
  for (size_t j = 0; j < sub; ++j) add(s.sub_ele[j], s.sub_pos[j], flag(n + j));
  return m;
}

void fix_after_slab(MergedAtoms& m) {
  for (size_t k = static_cast<size_t>(m.n); k < m.relax.size(); ++k) m.relax[k] = {false, false, false};
}

// tot must hold at least merged_count(s, twin) positions, as its length is not checked here. ele
// and sub_ele decide where the blocks are split, so they must be unchanged since the list was
// made.
void store_merged(surface& s, const std::vector<Vec3>& tot, bool twin) {
  const size_t n = s.ele.size(), sub = s.sub_ele.size();
  s.pos.resize(n);
  s.sub_pos.resize(sub);
  for (size_t j = 0; j < n; ++j) s.pos[j] = tot[j];
  // at runs on from the slab block and passes the twin block only when twin is set. A twin value
  // other than the one used for writing would put twin positions into sub_pos.
  size_t at = n;
  if (twin) {
    s.pos_twn.resize(n);
    for (size_t j = 0; j < n; ++j) s.pos_twn[j] = tot[at++];
  }
  for (size_t j = 0; j < sub; ++j) s.sub_pos[j] = tot[at++];
  xtools::unit_constraints(s.pos);
  xtools::unit_constraints(s.sub_pos);
}

std::string trimmed_dir(const std::string& dir) { return textio::trim(dir); }

void remove_outputs(const std::string& dir, std::initializer_list<const char*> names) {
  const fs::path d = trimmed_dir(dir);
  for (const char* name : names) {
    std::error_code ec;
    fs::remove(d / name, ec);
  }
}

void copy_templates(const std::string& tdir, const std::string& dir, std::initializer_list<const char*> names) {
  const fs::path t = textio::trim(tdir), d = trimmed_dir(dir);
  for (const char* name : names) {
    std::error_code ec;
    // When the destination does not exist yet, equivalent returns false and the copy goes ahead;
    // when both paths are one file, nothing is copied.
    if (fs::is_regular_file(t / name, ec) && !fs::equivalent(t / name, d / name, ec))
      fs::copy_file(t / name, d / name, fs::copy_options::overwrite_existing, ec);
  }
}

PoscarRead read_poscar_layout(const std::string& path, int N, const std::vector<int>& posindex, Mat3& lat,
                              std::vector<Vec3>& tot, const std::function<void(int k, int merged)>& each) {
  std::ifstream in(path);
  if (!in) return PoscarRead::missing;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  textio::RecordSource src(lines);
  std::string line;
  double scale = 1.0;
  std::array<double, 9> v{};
  try {
    if (!src.next_record(line)) return PoscarRead::bad_head;  // title
    textio::ListRead head(src);
    head(scale);
    textio::ListRead cell(src);
    for (double& x : v) cell.read(x);
  } catch (const textio::ReadError&) {
    return PoscarRead::bad_head;
  }
  // Each file row becomes a column of lat: v[3], the x of the second vector, goes to lat[0][1].
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) lat[i][j] = v[3 * j + i] * scale;
  // Species, count and other lines are passed over here. The match is case-sensitive, and lat has
  // already been changed if no such line is found.
  for (;;) {
    if (!src.next_record(line)) return PoscarRead::no_direct;
    std::istringstream w(line);
    std::string first;
    if (w >> first && first == "Direct") break;
  }
  std::vector<Vec3> got(static_cast<size_t>(N));
  if (posindex.size() < static_cast<size_t>(N)) return PoscarRead::short_atoms;
  for (int k = 0; k < N; ++k) {
    const int at = posindex[static_cast<size_t>(k)];
    // The index is checked before it is used to write into got. With posindex {2, 0, 1} the first
    // record lands in slot 2.
    if (at < 0 || at >= N) return PoscarRead::short_atoms;
    Vec3 p{};
    try {
      textio::ListRead r(src);
      r(p[0], p[1], p[2]);
    } catch (const textio::ReadError&) {
      return PoscarRead::short_atoms;
    }
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return PoscarRead::short_atoms;
    // The callback runs as records arrive, so it may already have been called for earlier atoms
    // when a later record makes the whole read fail.
    if (each) each(k, at);
    got[static_cast<size_t>(at)] = p;
  }
  tot = std::move(got);
  return PoscarRead::ok;
}

}  // namespace type_surface
