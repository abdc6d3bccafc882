// LAMMPS: data.lammps and POSCAR of a member, one run of the user's command,
// the result appender and the reader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"
#include "relax/resultfiles.h"

namespace {

// u - floor(u), the floor taken as a 32-bit integer.
double reduce(double u) { return u - static_cast<double>(static_cast<std::int32_t>(std::floor(u))); }

}  // namespace

void writelammps(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& member = structmodule::t_gstruct[i - 1];
  // data.lammps describes the member as it stands; a cluster member is then
  // re-boxed in place, and POSCAR shows the re-boxed member.
  const struct_type s = member;
  if (p.cluster) buildcluster(p.vacancy, member.natom, member.lat_matrix, member.pos);
  const int nsp = s.num_species;
  const int n = s.natom;
  const auto par = base::cal_vect(s.lat_matrix);
  const double rad = base::kPiSingle / 180.0;
  double lx, ly, lz, xy, xz, yz;
  base::abc_to_triclinic_box(par[0], par[1], par[2], par[3] * rad, par[4] * rad, par[5] * rad, lx, ly,
                             lz, xy, xz, yz);
  {
    std::ostringstream out;
    out << " lammps\n";
    out << textio::free_int(n) << " atoms\n";
    out << textio::free_int(nsp) << " atom types\n\n";
    out << textio::free_real(0.0) << textio::free_real(lx) << " xlo xhi\n";
    out << textio::free_real(0.0) << textio::free_real(ly) << " ylo yhi\n";
    out << textio::free_real(0.0) << textio::free_real(lz) << " zlo zhi\n";
    out << " " << textio::fmt_f(xy, 12, 6) << " " << textio::fmt_f(xz, 12, 6) << " "
        << textio::fmt_f(yz, 12, 6) << " " << textio::fmt_a("xy xz yz ", 10) << "\n";
    out << " Atoms\n\n";
    int a = 0;
    for (int sp = 0; sp < nsp; ++sp)
      for (int c = 0; c < s.type_num[sp] && a < n; ++c, ++a) {
        const double u1 = reduce(s.pos[a][0]), u2 = reduce(s.pos[a][1]), u3 = reduce(s.pos[a][2]);
        const double x = u1 * lx + u2 * xy + u3 * xz;
        const double y = u2 * ly + u3 * yz;
        const double z = u3 * lz;
        out << textio::fmt_i(a + 1, 5) << " " << textio::fmt_i(sp + 1, 5) << " "
            << textio::fmt_f_fit(x, 12, 8) << " " << textio::fmt_f_fit(y, 12, 8) << " "
            << textio::fmt_f_fit(z, 12, 8) << '\n';
      }
    base::write_file_checked("data.lammps", out.str());
  }
  std::string title = " ";
  title += textio::trim(p.system_name);
  base::write_file_checked("POSCAR", relax::poscar_f20_text(title, "1.0", member.lat_matrix,
                                std::vector<int>(s.type_num.begin(), s.type_num.begin() + nsp), "Direct",
                                member.pos, n));
}

namespace relax::stage_hooks {

bool lammps_begin(int) {
  relax::copy_file("POSCAR", "POSCAR.bak");
  return true;
}

// A run that left neither its log nor its dump, or one that cannot be read,
// has failed the member before the converter reads anything; a conversion
// that fails leaves no structure, and the member fails.
bool lammps_carry(int, int, bool, bool) {
  if (!relax::run_member_script("read_lammps.py"))
    relax::remove_files({relax::conversion_of(*relax::member_files(code_lammps))});
  return true;
}

}  // namespace relax::stage_hooks

void lammpsrun() { relax::run_member_stages(code_lammps, relax::current_member_number()); }

namespace {
// The fields of a line read as the given kinds ('i' integer, 'r' finite real
// as a code prints one, textio::printed_number)
// into `values` (the reals; integers as reals); false when the line holds
// fewer fields or one is not of its kind.
bool fields_are(const std::string& line, const char* kinds, std::vector<double>& values) {
  std::istringstream s(line);
  std::string f;
  values.clear();
  for (const char* k = kinds; *k; ++k) {
    if (!(s >> f)) return false;
    if (*k == 'i') {
      long long v = 0;
      if (!textio::parse_int(f, v)) return false;
      values.push_back(static_cast<double>(v));
    } else {
      double v = 0.0;
      if (!textio::printed_number(f, v)) return false;
      values.push_back(v);
    }
  }
  return true;
}

}  // namespace

// The converter falls back to the starting structure when the dump is broken,
// so the dump itself must hold a whole first frame of natom atoms, every box
// bound and atom line complete and numeric, for the result to count. The cell
// is the one the converter makes of the box; the positions are the scaled
// coordinates as LAMMPS printed them, before the converter wraps them into the
// cell, so that a run that diverged is judged by what it printed. The rows are
// taken by their atom ids, whatever order the dump lists them in (LAMMPS
// writes a dump unsorted unless told "sort id"), as the converter takes them.
std::optional<relax::PoscarBlock> relax::lammps_dump_frame(const std::string& path, int natom,
                                                           const std::vector<int>* types, std::string* why) {
  const auto lines = relax::read_lines(path);
  if (!lines || natom <= 0 || lines->size() < static_cast<size_t>(9 + natom)) return std::nullopt;
  const auto& l = *lines;
  long long count = 0;
  std::istringstream head(l[3]);
  std::string f;
  if (!(head >> f) || !textio::parse_int(f, count) || count != natom) return std::nullopt;
  // A box with tilt factors says so in its header and gives each a third field.
  const bool tilted = (" " + l[4] + " ").find(" xy ") != std::string::npos;
  double box[3][3] = {};
  std::vector<double> v;
  for (int r = 0; r < 3; ++r) {
    if (!fields_are(l[5 + r], tilted ? "rrr" : "rr", v)) return std::nullopt;
    for (size_t k = 0; k < v.size(); ++k) box[r][k] = v[k];
  }
  const double xy = box[0][2], xz = box[1][2], yz = box[2][2];
  const double xlo = box[0][0] - std::min({0.0, xy, xz, xy + xz});
  const double ylo = box[1][0] - std::min(0.0, yz);
  const double zlo = box[2][0];
  const double lx = (box[0][1] - std::max({0.0, xy, xz, xy + xz})) - xlo;
  const double ly = (box[1][1] - std::max(0.0, yz)) - ylo;
  const double lz = box[2][1] - zlo;
  const auto fault = [&](const std::string& w) -> std::optional<relax::PoscarBlock> {
    if (why) *why = w;
    return std::nullopt;
  };
  const std::string name = std::filesystem::path(path).filename().string();
  // The atom columns as the header names them: "ITEM: ATOMS id type xs ys zs".
  std::vector<std::string> columns;
  {
    std::istringstream h(l[8]);
    std::string a, b;
    if (h >> a >> b && a == "ITEM:" && b == "ATOMS")
      while (h >> f) columns.push_back(f);
  }
  const auto column = [&columns](const char* c) {
    const auto at = std::find(columns.begin(), columns.end(), c);
    return at == columns.end() ? -1 : static_cast<int>(at - columns.begin());
  };
  std::string shown;
  for (const auto& c : columns) shown += (shown.empty() ? "" : " ") + c;
  shown = columns.empty() ? "not named" : "\"" + shown + "\"";
  const int id = column("id"), type = column("type");
  if (id < 0 || type < 0)
    return fault(name + " has no id and type columns (its atom columns are " + shown +
                 "): the atoms cannot be told apart, so the dump must hold them (write_dump all custom " + name +
                 " id type xs ys zs)");
  // The coordinates: scaled (wrapped or not), else Cartesian, scaled here by the box.
  static const char* const kCoordinates[][3] = {
      {"xs", "ys", "zs"}, {"xsu", "ysu", "zsu"}, {"x", "y", "z"}, {"xu", "yu", "zu"}};
  int xyz[3] = {-1, -1, -1};
  bool scaled = true;
  for (int k = 0; k < 4 && xyz[2] < 0; ++k) {
    const int a = column(kCoordinates[k][0]), b = column(kCoordinates[k][1]), c = column(kCoordinates[k][2]);
    if (a >= 0 && b >= 0 && c >= 0) {
      xyz[0] = a, xyz[1] = b, xyz[2] = c;
      scaled = k < 2;
    }
  }
  if (xyz[2] < 0)
    return fault(name + " has no coordinate columns xs ys zs (or x y z) (its atom columns are " + shown + ")");
  relax::PoscarBlock b;
  b.lat = base::Mat3{{{lx, 0.0, 0.0}, {xy, ly, 0.0}, {xz, yz, lz}}};
  b.counts = {natom};
  b.pos.resize(natom);
  std::vector<char> seen(natom, 0);
  for (int a = 0; a < natom; ++a) {
    std::istringstream row(l[9 + a]);
    std::vector<std::string> w;
    while (row >> f) w.push_back(f);
    if (w.size() < columns.size()) return std::nullopt;
    long long i = 0, t = 0;
    base::Vec3 r{};
    if (!textio::parse_int(w[id], i) || !textio::parse_int(w[type], t)) return std::nullopt;
    for (int c = 0; c < 3; ++c)
      if (!textio::printed_number(w[xyz[c]], r[c])) return std::nullopt;
    if (!scaled) {
      if (!(lx > 0.0 && ly > 0.0 && lz > 0.0)) return std::nullopt;
      const double w3 = (r[2] - zlo) / lz;
      const double w2 = (r[1] - ylo - w3 * yz) / ly;
      r = {(r[0] - xlo - w2 * xy - w3 * xz) / lx, w2, w3};
    }
    if (i < 1 || i > natom)
      return fault(name + " holds atom id " + std::to_string(i) + " in a frame of " + std::to_string(natom) +
                   " atoms: the dump is of other atoms than the data file's (ids 1 to " + std::to_string(natom) + ")");
    if (seen[i - 1])
      return fault(name + " holds atom id " + std::to_string(i) +
                   " twice: the dump is of other atoms than the data file's");
    seen[i - 1] = 1;
    if (types && i <= static_cast<long long>(types->size()) && (*types)[i - 1] != t)
      return fault(name + " gives atom " + std::to_string(i) + " type " + std::to_string(t) +
                   " where data.lammps has type " + std::to_string((*types)[i - 1]) +
                   ": the dump is of another structure");
    b.pos[i - 1] = r;
  }
  return b;
}

bool relax::lammps_dump_holds_frame(const std::string& path, int natom) {
  return lammps_dump_frame(path, natom).has_value();
}

void shscriptlammps(int step) {
  // The member's start: POSCAR as the program wrote it beside data.lammps.
  const auto start = relax::member_start("POSCAR.bak", "POSCAR", relax::parse_poscar, [](const relax::PoscarBlock& b) {
    return relax::poscar_f20_text(" " + textio::trim(inputmodule::t_input_paras.system_name), "1.0", b.lat, b.counts,
                                  "Direct", b.pos, b.natom());
  });
  const std::optional<relax::PoscarBlock> b = start.read ? std::optional(start.b) : std::nullopt;
  const int natom = b ? b->natom() : 0;
  // A run judged failed left nothing for the scripts to read.
  const bool ran = start.read && relax::run_verdict() == relax::RunVerdict::usable;
  std::string energy = ran ? relax::energy_from_script("getes_lammps.py") : std::string(relax::kFailureText);
  auto relaxed = b && ran ? relax::relaxed_poscar("CONTCAR", b->counts, "relax.lammpstrj") : std::nullopt;
  // Atom id k is the k-th atom of data.lammps, species by species: its type is its species.
  std::vector<int> types;
  if (b)
    for (size_t sp = 0; sp < b->counts.size(); ++sp) types.insert(types.end(), b->counts[sp], static_cast<int>(sp) + 1);
  std::string why;
  const auto frame = ran ? relax::lammps_dump_frame("relax.lammpstrj", natom, &types, &why) : std::nullopt;
  // The energy reader names a dump of other atoms; one it passed fails here, named.
  if (!frame && !why.empty() && relax::first_number(energy) && energy != relax::kFailureText)
    base::note_failed_run(relax::current_member_name(), why);
  if (relaxed && frame) {
    // Judged as LAMMPS printed it.
    relaxed->lat = frame->lat;
    relaxed->pos = frame->pos;
    energy = relax::energy_line(energy, natom, false);
  } else {
    relaxed.reset();
  }
  relax::append_result(step, start.text, energy, relaxed, start.text);
}

void readlammps(int step) { relax::read_poscar_form(step, 1); }
