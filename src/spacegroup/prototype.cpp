#include "spacegroup/prototype.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "base/fatal.h"
#include "base/files.h"
#include "base/scratch.h"
#include "base/random.h"
#include "base/shell.h"
#include "base/signals.h"
#include "base/textio.h"
#include "fingerprint/bondcrt.h"

namespace fs = std::filesystem;
using base::Mat3;
using base::Vec3;
using base::operator*;
using base::operator+;
using base::operator-;

namespace rivo {

int nt = 0;
bool lnull = false;
int ndir = 0;
std::vector<rivo_dir_type> fnid;
std::vector<std::string> afn;

namespace {

constexpr double kPi = 3.141592653589793;

// The visible entries of a directory (names starting with '.' are left out, as a
// shell listing leaves them out), sorted bytewise so that the index does not
// depend on the user's locale.
struct Entry {
  std::string name;
  bool is_dir = false;
  bool is_file = false;
};

std::vector<Entry> list_directory(const fs::path& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) base::fatal("ERROR: cannot read the prototype directory '" + dir.string() + "'");
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    Entry e;
    e.name = it->path().filename().string();
    if (e.name.empty() || e.name[0] == '.') continue;
    std::error_code ec2;
    e.is_dir = it->is_directory(ec2);
    e.is_file = !e.is_dir && it->is_regular_file(ec2);
    out.push_back(std::move(e));
  }
  if (ec) base::fatal("ERROR: cannot read the prototype directory '" + dir.string() + "'");
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// A whole text as a positive integer (blanks around it allowed); 0 when it is not one.
int positive_int(std::string_view text) {
  long long v = 0;
  const std::string t = textio::trim(text);
  if (!textio::parse_int(t, v) || v < 1 || v > 1000000000LL) return 0;
  return static_cast<int>(v);
}

// The N counts of a composition-directory name (1_1_3); empty when the name does
// not hold exactly N positive integers.
std::vector<int> parse_counts(const std::string& name, int n) {
  std::vector<int> ne;
  size_t p = 0;
  for (int k = 0; k < n; ++k) {
    const size_t u = (k + 1 < n) ? name.find('_', p) : name.size();
    if (u == std::string::npos) return {};
    const int c = positive_int(std::string_view(name).substr(p, u - p));
    if (c == 0) return {};
    ne.push_back(c);
    p = u + 1;
  }
  return ne;
}

// Z of a prototype file name (one leading character, the decimal Z, an
// underscore, anything); 0 when the name does not follow that layout.
int prototype_z(const std::string& name) {
  const size_t u = name.find('_');
  if (u == std::string::npos || u < 2 || u + 1 > static_cast<size_t>(kMaxPrefixLength)) return 0;
  for (size_t i = 1; i < u; ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  return positive_int(std::string_view(name).substr(1, u - 1));
}

// The listing a shell `ls` of D/N and of D/N/* would give, kept for the user.
void write_listings(const std::string& dn_text, const std::vector<Entry>& top,
                    const std::vector<std::vector<Entry>>& inside) {
  std::string dl;
  for (const Entry& e : top) dl += e.name + '\n';
  base::write_scratch(kDirListFile, dl);
  std::ostringstream sn;
  if (top.size() == 1 && top[0].is_dir) {
    for (const Entry& f : inside[0]) sn << f.name << '\n';
    base::write_scratch(kStructureNameFile, sn.str());
    return;
  }
  bool any = false;
  for (const Entry& e : top)
    if (!e.is_dir) {
      sn << dn_text << '/' << e.name << '\n';
      any = true;
    }
  for (size_t i = 0; i < top.size(); ++i) {
    if (!top[i].is_dir) continue;
    if (any) sn << '\n';
    sn << dn_text << '/' << top[i].name << ":\n";
    for (const Entry& f : inside[i]) sn << f.name << '\n';
    any = true;
  }
  base::write_scratch(kStructureNameFile, sn.str());
}

// One prototype file: the cell scaled to `volume` (rows), the species counts in
// file order and the natom fractional positions. False when the file cannot be
// read as the layout, its counts do not add up to natom, or a number is not finite.
bool read_prototype(const fs::path& file, int nsp, int natom, double volume, Mat3& cell,
                    std::vector<int>& counts, std::vector<Vec3>& tppos) {
  const auto text = base::read_file_if_there(file.string());
  if (!text) return false;
  std::istringstream in(*text);
  try {
    textio::RecordSource src(in);
    std::string skipped;
    if (!src.next_record(skipped) || !src.next_record(skipped)) return false;  // title, scale
    {
      textio::ListRead r(src);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if (!r.read(cell[i][j]) || !std::isfinite(cell[i][j])) return false;
    }
    const double v0 = bondcrt::volume(cell);
    if (!(v0 > 0.0) || !std::isfinite(v0)) return false;
    const double f = std::cbrt(volume / v0);
    if (!std::isfinite(f) || !(f > 0.0)) return false;
    for (auto& row : cell)
      for (double& x : row) x *= f;
    if (!src.next_record(skipped)) return false;  // species symbols
    {
      textio::ListRead r(src);
      long long total = 0;
      for (int s = 0; s < nsp; ++s) {
        if (!r.read(counts[s])) return false;
        total += counts[s];
      }
      if (total != natom) return false;
    }
    if (!src.next_record(skipped)) return false;  // coordinate mode; always fractional
    for (int a = 0; a < natom; ++a) {
      textio::ListRead r(src);
      for (int k = 0; k < 3; ++k)
        if (!r.read(tppos[a][k]) || !std::isfinite(tppos[a][k])) return false;
    }
  } catch (const textio::ReadError&) {
    return false;
  }
  return true;
}

// Count order of the species: indices sorted ascending by count, ties in species order.
std::vector<int> count_order(const std::vector<int>& counts) {
  std::vector<int> order(counts.size());
  for (size_t s = 0; s < counts.size(); ++s) order[s] = static_cast<int>(s);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] < counts[b]; });
  return order;
}

}  // namespace

void load_rivo(std::string_view dbp, int nsp) {
  lnull = false;
  nt = nsp;
  ndir = 0;
  fnid.clear();
  afn.clear();

  const std::string d = textio::trim_right(dbp);
  if (d.empty()) base::fatal("ERROR: 'DBP' names no prototype directory");
  std::error_code ec;
  const fs::file_status st = fs::status(d, ec);
  if (st.type() == fs::file_type::not_found)
    base::fatal("ERROR: the prototype directory '" + d + "' (DBP) does not exist");
  if (ec) base::fatal("ERROR: cannot read the prototype directory '" + d + "'");
  if (st.type() != fs::file_type::directory)
    base::fatal("ERROR: the prototype directory '" + d + "' (DBP) is not a directory");

  const std::string n_text = std::to_string(nsp);
  const std::string dn_text = d + "/" + n_text;
  const fs::path dn = fs::path(d) / n_text;

  // The database may simply hold nothing for this species count: the index
  // then stays empty and every member falls back to the symmetric generator.
  std::vector<Entry> top;
  std::vector<std::vector<Entry>> inside;
  const fs::file_status dst = fs::status(dn, ec);
  if (dst.type() == fs::file_type::directory) {
    top = list_directory(dn);
    inside.resize(top.size());
    for (size_t i = 0; i < top.size(); ++i)
      if (top[i].is_dir) inside[i] = list_directory(dn / top[i].name);
  } else if (ec && dst.type() != fs::file_type::not_found) {
    base::fatal("ERROR: cannot read the prototype directory '" + dn_text + "'");
  }
  write_listings(dn_text, top, inside);
  const std::string quoted = base::shell_quote(d) + "/" + n_text;
  std::cout << " ls " << quoted << " > " << base::scratch_path(kDirListFile) << '\n';
  std::cout << " ls " << quoted << "/* > " << base::scratch_path(kStructureNameFile) << '\n';

  // One record per composition directory, its files in runs of equal Z. Files
  // are grouped by their Z, not by their name prefix, so that every prototype of
  // one Z is drawable whatever its leading character.
  for (size_t i = 0; i < top.size(); ++i) {
    if (!top[i].is_dir) continue;
    std::vector<int> ne = parse_counts(top[i].name, nsp);
    if (ne.empty()) continue;
    std::vector<std::pair<int, std::string>> files;
    for (const Entry& f : inside[i]) {
      if (!f.is_file) continue;
      const int z = prototype_z(f.name);
      if (z > 0) files.emplace_back(z, f.name);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rivo_dir_type rec;
    rec.path = dn / top[i].name;
    rec.name = dn_text + "/" + top[i].name + ":";
    rec.ne = std::move(ne);
    if (files.empty()) {
      rec.z = {0};
    } else {
      for (size_t k = 0; k < files.size(); ++k) {
        if (k == 0 || files[k].first != files[k - 1].first) {
          rec.z.push_back(files[k].first);
          rec.zid.push_back(static_cast<int>(afn.size()));
        }
        afn.push_back(files[k].second);
      }
      rec.zid.push_back(static_cast<int>(afn.size()));
    }
    fnid.push_back(std::move(rec));
  }
  ndir = static_cast<int>(fnid.size());
  if (afn.empty()) lnull = true;
}

void classify_str(std::vector<int>& nele, int& nf) {
  if (nele.empty()) return;
  std::stable_sort(nele.begin(), nele.end());
  if (nele[0] < 1) return;
  if (nele.size() == 1) {
    nf *= nele[0];
    nele[0] = 1;
    return;
  }
  int g = nele[0];
  for (size_t i = 1; i < nele.size() && g > 1; ++i) {
    int a = nele[i], b = g;
    while (b != 0) {  // Euclid: ends because the remainder strictly decreases
      const int r = a % b;
      a = b;
      b = r;
    }
    g = a;
  }
  if (g <= 1) return;
  nf *= g;
  for (int& c : nele) c /= g;
}

void get_rivo_structure(std::span<const int> elenum, double volume, Mat3& lat, std::vector<Vec3>& pos,
                        const base::Array2<double>& dist, int& flag) {
  flag = -1;
  const int nsp = static_cast<int>(elenum.size());
  if (lnull || nsp != nt || nsp < 1) return;
  if (!std::isfinite(volume) || !(volume > 0.0)) return;
  if (dist.n1 < nsp || dist.n2 < nsp) return;
  for (int c : elenum)
    if (c < 1) return;

  std::vector<int> atomid(nsp + 1, 0);
  for (int s = 0; s < nsp; ++s) atomid[s + 1] = atomid[s] + elenum[s];
  const int natom = atomid[nsp];
  const std::vector<int> member_counts(elenum.begin(), elenum.end());
  const std::vector<int> einf_species = count_order(member_counts);
  std::vector<int> reduced(nsp);
  for (int i = 0; i < nsp; ++i) reduced[i] = member_counts[einf_species[i]];
  int nf = 1;
  classify_str(reduced, nf);

  rivo_dir_type* dir = nullptr;
  for (rivo_dir_type& d : fnid)
    if (d.ne == reduced) {
      dir = &d;
      break;
    }
  if (dir == nullptr || dir->z.empty() || dir->z[0] == 0) return;
  int zloc = -1;
  for (size_t g = 0; g < dir->z.size(); ++g)
    if (dir->z[g] == nf) {
      zloc = static_cast<int>(g);
      break;
    }
  if (zloc < 0) return;

  Mat3 cell{};
  std::vector<int> counts2(nsp);
  std::vector<Vec3> tppos(natom);
  const int run_size = dir->zid[zloc + 1] - dir->zid[zloc];
  // Every try uses one file up, so the run bounds the tries.
  for (int attempt = 0; attempt < run_size; ++attempt) {
    base::stop_if_signalled();
    const int n = dir->zid[zloc + 1] - dir->zid[zloc];
    if (n <= 0) break;
    const int first = dir->zid[zloc];
    const int m = first + std::min(n - 1, static_cast<int>(base::random_uniform() * n));
    const std::string file = textio::trim_right(afn[m]);
    const int last = dir->zid.back();  // one past the directory's last file
    for (int k = m; k + 1 < last; ++k) afn[k] = afn[k + 1];
    for (size_t g = zloc + 1; g < dir->zid.size(); ++g) --dir->zid[g];

    if (!read_prototype(dir->path / file, nsp, natom, volume, cell, counts2, tppos)) continue;
    const std::vector<int> proto_species = count_order(counts2);
    long long mismatch = 0;
    for (int i = 0; i < nsp; ++i)
      mismatch += std::llabs(static_cast<long long>(reduced[i]) * nf - counts2[proto_species[i]]);
    if (mismatch != 0) continue;

    std::vector<int> atomid2(nsp + 1, 0);
    for (int s = 0; s < nsp; ++s) atomid2[s + 1] = atomid2[s] + counts2[s];
    pos.assign(natom, Vec3{});
    for (int i = 0; i < nsp; ++i) {
      const int s = einf_species[i], t = proto_species[i];
      for (int q = 0; q < elenum[s]; ++q) pos[atomid[s] + q] = tppos[atomid2[t] + q];
    }
    if (check_distance(base::transpose(cell), atomid, pos, dist)) {
      lat = cell;
      flag = n - 1;
      return;
    }
  }
  flag = -1;
}

bool check_distance(const Mat3& cell, std::span<const int> atomid, std::span<const Vec3> pos,
                    const base::Array2<double>& dist) {
  const int nsp = static_cast<int>(atomid.size()) - 1;
  if (nsp < 1) return true;
  double dmax = -1.0;
  for (int s = 0; s < nsp; ++s)
    for (int t = 0; t < nsp; ++t) dmax = std::max(dmax, dist(s, t));

  const double v = bondcrt::volume(cell);
  if (!(v > 1e-12) || !std::isfinite(v)) return false;
  const Mat3 rec = bondcrt::recipvector(cell);  // columns: b1, b2, b3
  int h[3];
  long long images = 1;
  for (int k = 0; k < 3; ++k) {
    const double blen = bondcrt::vectorlength({rec[0][k], rec[1][k], rec[2][k]});
    const double hk = std::ceil(dmax * blen / kPi * 0.5);
    if (!std::isfinite(hk) || hk > 1e6) return false;
    h[k] = hk > 0.0 ? static_cast<int>(hk) : 0;
    images *= 2LL * h[k] + 1;
  }
  if (images > kMaxImageCells) return false;

  // Cartesian positions of the atoms wrapped into the cell: the periodic
  // distances are the same, and the image box above only covers atoms whose
  // fractional coordinates differ by less than one.
  const Vec3 a1{cell[0][0], cell[1][0], cell[2][0]};
  const Vec3 a2{cell[0][1], cell[1][1], cell[2][1]};
  const Vec3 a3{cell[0][2], cell[1][2], cell[2][2]};
  std::vector<Vec3> r(pos.size());
  for (size_t a = 0; a < pos.size(); ++a) {
    const Vec3 f{pos[a][0] - std::floor(pos[a][0]), pos[a][1] - std::floor(pos[a][1]),
                 pos[a][2] - std::floor(pos[a][2])};
    r[a] = f[0] * a1 + f[1] * a2 + f[2] * a3;
  }

  for (int s = 0; s < nsp; ++s) {
    const double dss = dist(s, s);
    for (int i1 = -h[0]; i1 <= h[0]; ++i1)
      for (int i2 = -h[1]; i2 <= h[1]; ++i2)
        for (int i3 = -h[2]; i3 <= h[2]; ++i3) {
          if (i1 == 0 && i2 == 0 && i3 == 0) continue;
          const Vec3 t = double(i1) * a1 + double(i2) * a2 + double(i3) * a3;
          if (dss > base::length(t)) return false;
        }
    for (int i1 = -h[0]; i1 <= h[0]; ++i1)
      for (int i2 = -h[1]; i2 <= h[1]; ++i2)
        for (int i3 = -h[2]; i3 <= h[2]; ++i3) {
          const Vec3 t = double(i1) * a1 + double(i2) * a2 + double(i3) * a3;
          for (int a = atomid[s]; a < atomid[s + 1]; ++a)
            for (int b = a + 1; b < atomid[s + 1]; ++b)
              if (dss > base::length(r[a] - t - r[b])) return false;
        }
    for (int u = s + 1; u < nsp; ++u) {
      const double dsu = dist(s, u);
      for (int i1 = -h[0]; i1 <= h[0]; ++i1)
        for (int i2 = -h[1]; i2 <= h[1]; ++i2)
          for (int i3 = -h[2]; i3 <= h[2]; ++i3) {
            const Vec3 t = double(i1) * a1 + double(i2) * a2 + double(i3) * a3;
            for (int a = atomid[s]; a < atomid[s + 1]; ++a)
              for (int b = atomid[u]; b < atomid[u + 1]; ++b)
                if (dsu > base::length(r[a] - t - r[b])) return false;
          }
    }
  }
  return true;
}

}  // namespace rivo
