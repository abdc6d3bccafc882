// Gaussian: the input writer, the stage runner under MaxTime, the conversion
// of the output listing into genergy.dat and CONTCAR, the result appender and
// the reader.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/stageloop.h"
#include "relax/resultfiles.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace {

// Single-precision constants of the conversion, as double values.
constexpr double kHartree = 27.211000442504883;
constexpr double kEdge = 0.009999999776482582;
constexpr double kInner = 0.9900000095367432;

// An element symbol in its two-character field, blank-padded on the right.
std::string symbol2(std::string s) {
  s.resize(2, ' ');
  return s;
}

// The rule of dashes that closes an orientation block's column titles and its atom rows.
bool is_rule(const std::string& line) { return textio::trim_left(line).starts_with("---"); }

// A row of an orientation block begins with its centre number. Its fields
// are fixed-width, so a coordinate of four integer digits and a sign runs
// into the one before it: the row still counts as an atom's, and the count
// of rows, not their reading, tells another molecule.
bool starts_atom_row(const std::string& line) {
  std::istringstream in(line);
  std::string f;
  long long i = 0;
  return (in >> f) && textio::parse_int(f, i);
}

// A line's words, each run of white space (blanks or tabs) as one blank.
std::string spaced(const std::string& line) {
  std::string t;
  for (const auto& w : textio::words(line)) t.append(t.empty() ? "" : " ").append(w);
  return t;
}

// The header of an orientation block, in its columns; a tab between its
// words is a blank.
bool is_header(const std::string& line) {
  std::string h = line.substr(0, std::min<size_t>(44, line.size()));
  std::replace(h.begin(), h.end(), '\t', ' ');
  h = textio::trim_right(h);
  return h == std::string(26, ' ') + "Input orientation:" ||
         h == std::string(25, ' ') + "Z-Matrix orientatio" ||
         h == std::string(25, ' ') + "Standard orientatio";
}

// The member's own atoms per species: those of the start file the program
// wrote for it (POSCAR; on the split road the job's POSCAR_<i> copied there),
// else the structure the program holds for it. NumberOfAtoms is one formula
// unit, and a member may have several, or (variable composition) other counts.
std::vector<int> member_counts() {
  const auto& p = inputmodule::t_input_paras;
  const size_t nsp = static_cast<size_t>(std::max(p.number_of_species, 0));
  std::vector<int> counts;
  size_t at = 0;
  if (const auto lines = relax::read_lines("POSCAR"))
    if (const auto b = relax::parse_poscar(*lines, at)) counts = b->counts;
  const int i = relax::current_member_number();
  if (counts.size() != nsp && i >= 1 && i <= static_cast<int>(structmodule::t_gstruct.size()))
    counts = relax::held_structure(structmodule::t_gstruct[static_cast<size_t>(i - 1)]).counts;
  if (counts.size() != nsp)
    counts.assign(p.number_elements.begin(), p.number_elements.begin() + std::min(nsp, p.number_elements.size()));
  counts.resize(nsp, 0);
  for (int& c : counts) c = std::max(c, 0);
  return counts;
}

// Whether a listing holds Gaussian's closing "Normal termination": one
// without it was cut short or stopped on an error.
bool closed_normally(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find("Normal termination") != std::string::npos; });
}

int atom_count_sum(const std::vector<int>& counts) {
  int n = 0;
  for (int c : counts) n += c;
  return n;
}

// The 1-based line number of the header of the listing's last orientation
// block; 0 for none.
size_t last_orientation(const std::vector<std::string>& L) {
  size_t header = 0;
  for (size_t k = 0; k < L.size(); ++k)
    if (is_header(L[k])) header = k + 1;
  return header;
}

// The atomic numbers of the rows of the orientation block whose header is on
// 1-based line `header` (0 for none), when each row reads one and Gaussian
// closed the block with its rule after them; nullopt else.
std::optional<std::vector<long long>> block_atomic_numbers(const std::vector<std::string>& L, size_t header) {
  std::vector<long long> numbers;
  for (size_t k = header == 0 ? L.size() : header + 4; k < L.size() && starts_atom_row(L[k]); ++k) {
    const auto f = textio::words(L[k]);
    long long z = 0;
    if (f.size() < 2 || !textio::parse_int(f[1], z)) break;
    numbers.push_back(z);
  }
  const bool closed = header != 0 && header + 4 + numbers.size() < L.size() && is_rule(L[header + 4 + numbers.size()]);
  if (!closed) return std::nullopt;
  return numbers;
}

// Reads the listing's last orientation block (its header on 1-based line
// `header`, 0 for none) as the member's molecule into `xyz` (sized to its
// atoms): why it is none, empty when it is.
std::string last_orientation_fault(const std::vector<std::string>& L, size_t header, const std::vector<int>& counts,
                                   std::vector<base::Vec3>& xyz) {
  const int natom = atom_count_sum(counts);
  if (header == 0)
    return "gsoutput holds no orientation block (\"Input orientation:\", \"Standard orientation:\" or "
           "\"Z-Matrix orientation:\")";
  // The atom rows follow the rule under the column titles; a block that
  // Gaussian closed with its rule after another number of them is another
  // molecule.
  size_t rows = 0;
  while (header + 4 + rows < L.size() && starts_atom_row(L[header + 4 + rows])) ++rows;
  const size_t after = header + 4 + rows;
  const auto want = static_cast<size_t>(std::max(natom, 0));
  if (after < L.size() && is_rule(L[after]) && rows != want)
    return "the last orientation block of gsoutput holds " + std::to_string(rows) + (rows == 1 ? " atom" : " atoms") +
           " where the member has " + std::to_string(natom);
  if (header + 4 + want > L.size())
    return "the last orientation block of gsoutput ends before its " + std::to_string(natom) +
           " atom rows (the member's)";
  // Each row is the member's atom there: its atomic number that of the
  // member's species, its coordinates finite numbers.
  xyz.resize(want);
  const auto species = relax::member_symbols(counts);
  for (int a = 0; a < natom; ++a) {
    const size_t k = header + 4 + a;  // its 1-based line number is k + 1
    const auto f = textio::words(L[k]);
    const std::string what = "atom " + std::to_string(a + 1) + " of the last orientation block";
    long long centre = 0, z = 0, type = 0;
    if (f.size() < 6 || !textio::parse_int(f[0], centre) || !textio::parse_int(f[1], z) ||
        !textio::parse_int(f[2], type))
      return relax::not_atom_row_text("gsoutput", k + 1, what, L[k]);
    const int want_z = a < static_cast<int>(species.size()) ? elementconst::find_element(species[a]) : 0;
    if (want_z > 0 && z != want_z)
      return relax::other_species_text("gsoutput", k + 1, what, "atomic number " + std::to_string(z),
                                       "atomic number " + std::to_string(want_z) + " (" + species[a] + ")");
    for (int c = 0; c < 3; ++c)
      if (!textio::printed_number(f[3 + c], xyz[a][c]))
        return relax::not_finite_text("gsoutput", k + 1, what, f[3 + c]);
  }
  return {};
}

// The line with which Gaussian says that its optimization used up its steps
// (Opt=(MaxCycles=N), or its own limit) before it converged, its words each
// once spaced, when the listing ends so: Gaussian then asks for the error
// termination of link 9999, and its listing and checkpoint hold the last
// geometry it reached, which a later stage can go on from.
std::optional<std::string> step_limit_line(const std::vector<std::string>& lines) {
  std::optional<std::string> said;
  bool requested = false;
  for (const auto& l : lines) {
    const std::string t = spaced(l);
    if (t.find("Number of steps exceeded") != std::string::npos) said = t;
    if (t.starts_with("Error termination request processed by link 9999")) requested = true;
  }
  return requested ? said : std::nullopt;
}

void convert(const char* title) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const std::vector<int> counts = member_counts();
  const int natom = atom_count_sum(counts);
  const auto lines = relax::read_lines("gsoutput");
  const std::vector<std::string> none;
  const auto& L = lines ? *lines : none;

  const size_t header = last_orientation(L);  // 1-based line numbers, 0 for none
  size_t scf = 0;
  for (size_t k = 0; k < L.size(); ++k)
    if (spaced(L[k]).starts_with("SCF Done: E(")) scf = k + 1;
  bool ok = true;
  double e = 0.0;
  // Gaussian closes every run that ended with "Normal termination"; a listing
  // without it was cut short (killed at a time limit, out of memory or on a
  // full disk, even at the end of a line) or stopped on an error, and the
  // member fails by name.
  const bool ended = closed_normally(L);
  if (!lines) {
    // Only a listing that is there is converted; one that went in between
    // fails its member by name all the same.
    base::note_failed_run(relax::current_member_name(), "gsoutput is missing or cannot be read");
    ok = false;
  } else if (L.empty()) {
    base::note_failed_run(relax::current_member_name(), "gsoutput is empty: the run wrote no listing");
    ok = false;
  } else if (const auto limit = ended ? std::nullopt : step_limit_line(L)) {
    // The last stage used up its steps: its last geometry is not relaxed, so
    // its energy is no result (a stage before it goes on from that geometry).
    base::note_failed_run(relax::current_member_name(),
                          "gsoutput says \"" + *limit +
                              "\": Gaussian stopped before its optimization converged; raise MaxCycles in the "
                              "Opt=(MaxCycles=N) of the last stage's route (gsinput_<k>)");
    ok = false;
  } else if (!ended) {
    base::note_failed_run(relax::current_member_name(),
                          "gsoutput never reached Gaussian's closing \"Normal termination\": the run did not finish");
    ok = false;
  }
  // Why a listing that Gaussian closed normally still gives no result.
  std::string fault;
  if (scf == 0) {
    fault = "gsoutput holds no \"SCF Done:  E(\" line";
    std::cout << "write_gaussian2" << std::endl;
    ok = false;
  } else {
    const auto f = textio::words(L[scf - 1]);
    if (f.size() < 5) {
      fault = "the last \"SCF Done:  E(\" line of gsoutput holds no energy";
      ok = false;
    } else if (!textio::printed_number(f[4], e)) {
      fault = relax::not_finite_text("gsoutput", scf, "the last \"SCF Done:  E(\" line", f[4]);
      ok = false;
    }
  }
  std::vector<base::Vec3> xyz(natom, base::Vec3{0.5, 0.5, 0.5});
  std::vector<base::Vec3> frac(natom, base::Vec3{0.5, 0.5, 0.5});
  base::Mat3 box{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
  bool have_geometry = true;
  const auto geometry_fault = [&](const std::string& why) {
    if (fault.empty()) fault = why;
    have_geometry = false;
  };
  if (header == 0) std::cout << "write_gaussian22" << std::endl;
  if (const std::string why = last_orientation_fault(L, header, counts, xyz); !why.empty()) geometry_fault(why);
  if (have_geometry && natom > 0) {
    box = base::Mat3{};
    for (int c = 0; c < 3; ++c) {
      double lo = xyz[0][c], hi = xyz[0][c];
      for (const auto& r : xyz) {
        lo = std::min(lo, r[c]);
        hi = std::max(hi, r[c]);
      }
      const double edge = (hi + p.vacancy[c]) - lo;
      const double centre = (hi + lo) * 0.5;
      if (!(edge > 0.0) && have_geometry) {  // a flat molecule without vacuum, or no number
        char why[160];
        std::snprintf(why, sizeof why, "the relaxed molecule spans %g A along %c and 'Vacancy' adds %g: no box can hold it",
                      hi - lo, "xyz"[c], p.vacancy[c]);
        geometry_fault(why);
      }
      box[c][c] = edge;
      for (int a = 0; a < natom; ++a) frac[a][c] = (xyz[a][c] - centre) / edge + 0.5;
    }
    for (auto& f : frac) {
      for (double& x : f)
        if (std::fabs(x) < kEdge) x = kEdge;
      for (double& x : f)
        if (std::fabs(x - 1.0) < kEdge) x = kInner;
    }
  }
  if (!have_geometry) {
    // An unusable listing: the fallback structure of a box of ones, and the
    // member fails.
    ok = false;
    xyz.assign(natom, base::Vec3{0.5, 0.5, 0.5});
    frac.assign(natom, base::Vec3{0.5, 0.5, 0.5});
    box = base::Mat3{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
  }
  // A listing that is missing or was cut short is named above already: one
  // notice per member, with the first reason.
  if (lines && ended && !fault.empty()) base::note_failed_run(relax::current_member_name(), fault);
  if (!ok) {
    base::write_file_checked("genergy.dat", textio::fmt_f(failure_value, 20, 10) + '\n');
  } else if (std::isfinite(e) && std::fabs(e * kHartree) < 1e9) {
    base::write_file_checked("genergy.dat", textio::fmt_f(e * kHartree, 20, 10) + '\n');
  } else {
    // A value the fixed field cannot hold (or not a number) stays readable, so
    // that the appender judges it and names the member.
    base::write_file_checked("genergy.dat", textio::trim(textio::exact_real(e * kHartree)) + '\n');
  }
  {
    std::ostringstream g;
    g << textio::free_int(natom) << '\n' << " " << title << '\n';
    int a = 0;
    for (int j = 0; j < nsp; ++j)
      for (int c = 0; c < counts[j]; ++c, ++a)
        g << " " << p.element_name[j] << textio::free_real(xyz[a][0]) << textio::free_real(xyz[a][1])
          << textio::free_real(xyz[a][2]) << '\n';
    base::write_file_checked("g.xyz", g.str());
  }
  base::write_file_checked(
      "CONTCAR", relax::poscar_f20_text(std::string(" ") + title, " 1.0", box, counts, " Direct", frac, static_cast<int>(frac.size())));
}

}  // namespace

namespace relax {

std::string xyz_atom_lines(int nsp, const std::vector<int>& counts, const std::vector<std::string>& symbols,
                           const base::Mat3& lat, const std::vector<base::Vec3>& pos) {
  std::string t;
  int k = 0;
  for (int j = 0; j < nsp; ++j)
    for (int c = 0; c < counts[j] && k < static_cast<int>(pos.size()); ++c, ++k) {
      // The atom where the member has it: its fractional coordinates times
      // the lattice vectors (the rows), whatever the cell's shape. The
      // diagonal alone would hand a skew cell's member another molecule.
      base::Vec3 r{};
      for (int a = 0; a < 3; ++a) r[a] = pos[k][0] * lat[0][a] + pos[k][1] * lat[1][a] + pos[k][2] * lat[2][a];
      // Appended piece by piece: a " " + temporary chain trips a false -Wrestrict in GCC 12.
      t += ' ';
      t += symbol2(symbols[j]);
      t += textio::fmt_f_fit(r[0], 12, 6);
      t += "  ";
      t += textio::fmt_f_fit(r[1], 12, 6);
      t += "  ";
      t += textio::fmt_f_fit(r[2], 12, 6);
      t += '\n';
    }
  return t;
}

}  // namespace relax

void writegaussian(int nsp, const std::vector<int>& counts, int natom,
                   const std::vector<std::string>& symbols, const base::Mat3& lat,
                   const std::vector<base::Vec3>& pos) {
  base::write_file_checked("POSCAR", relax::poscar_f20_text(" WriteGaussian", "1.0", lat,
                                                            std::vector<int>(counts.begin(), counts.begin() + nsp),
                                                            "Direct", pos, natom));
  base::write_file_checked("g.xyz", relax::xyz_atom_lines(nsp, counts, symbols, lat, pos) + '\n');
  const std::string first = relax::stage_templates(*relax::member_stages(code_gaussian), 1).front();
  std::string input = relax::template_text(first);
  input += relax::file_text("g.xyz");
  if (base::input_exists("gen_1")) input += relax::file_text("gen_1");
  base::write_file_checked("gsinput", input);
}

namespace {

// A checkpoint a Link 0 line of the member's stage templates names.
struct Checkpoint {
  std::string name;      // as Gaussian takes it: ".chk" added to a name without an extension
  std::string given;     // the template's Link 0 line ("%Chk=water")
  std::string template_name;
  int stage = 0;
};

// The "%<key>=" names (key in lower case, the line's key in any case) of the
// member's stage templates, in stage order.
std::vector<Checkpoint> link0_names(const std::string& wanted) {
  const auto& p = inputmodule::t_input_paras;
  const relax::MemberStages& s = *relax::member_stages(code_gaussian);
  std::vector<Checkpoint> found;
  for (int k = 1; k <= relax::stage_count(s, p.number_of_local_optim, p.debug); ++k)
    for (const auto& t : relax::stage_templates(s, k)) {
      if (!base::input_exists(t)) continue;
      for (const auto& line : textio::split_lines(relax::template_text(t))) {
        // Gaussian takes a "!" anywhere on a line as the start of a comment.
        const std::string l = textio::trim(line.substr(0, line.find('!')));
        if (l.empty() || l[0] != '%') continue;
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string key = textio::trim(l.substr(1, eq - 1));
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != wanted) continue;
        std::string name = textio::trim(l.substr(eq + 1));
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
          name = name.substr(1, name.size() - 2);
        if (name.empty()) continue;
        if (fs::path(name).extension().empty()) name += ".chk";
        found.push_back({name, l, t, k});
      }
    }
  return found;
}

// A name as the file system resolves it: the links of the part of the path
// that exists followed ("/home/u/a.chk" with /home a link to /data/home is
// "/data/home/u/a.chk"), the rest as written.
fs::path resolved(const std::string& name) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(name, ec).lexically_normal();
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : canonical;
}

// Whether two checkpoint names are one file, as the file system resolves
// them: through links, and as one file under two names (a hard link) where
// both are there.
bool same_file_name(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  return resolved(a) == resolved(b);
}

// The checkpoints the member's stages write: the "%Chk=" names of their
// templates, each once. A later stage goes on from the checkpoint its
// template names, whatever its name, so each is the member's own, cleared
// before its first stage and removed after its last. A name that a template
// gives only with "%OldChk=" is only read by Gaussian (the user's reference
// wavefunction): it is never the member's, and nor is the bare name of a
// checkpoint given without an extension.
std::vector<Checkpoint> template_checkpoints() {
  std::vector<Checkpoint> found;
  for (auto& c : link0_names("chk"))
    if (std::none_of(found.begin(), found.end(), [&c](const Checkpoint& f) { return f.name == c.name; }))
      found.push_back(std::move(c));
  return found;
}

// The record of the checkpoint names at which a member's stages may have
// left a checkpoint: written before the first stage of a member runs and
// removed once its checkpoints are, so a run stopped in between leaves it
// beside what Gaussian wrote. Only the program writes under results/.
constexpr const char* kCheckpointRecord = "results/veltris.checkpoints";

// The names the record holds (none without a record).
std::vector<std::string> recorded_checkpoints() {
  const auto text = base::read_file_if_there(kCheckpointRecord);
  return text ? textio::split_lines(*text) : std::vector<std::string>{};
}

// Removes the checkpoints the templates name where a file (or a link, never
// its target) stands there, then the record of them. Anything else there is
// the user's and is left alone: the start refuses it
// (relax::check_gaussian_checkpoints), and one a job leaves later makes only
// Gaussian's own run fail, named.
void clear_checkpoints() {
  std::error_code ec;
  for (const auto& c : template_checkpoints())
    if (!relax::no_file_at(c.name)) fs::remove(c.name, ec);
  fs::remove(kCheckpointRecord, ec);
}

// The start's check found every file at a checkpoint name the program's own.
bool g_checked = false;

}  // namespace

namespace relax {

void check_gaussian_checkpoints() {
  for (const auto& c : template_checkpoints()) {
    if (!no_file_at(c.name)) continue;
    const std::string kind = base::kind_of(c.name);
    base::fatal_framed(
        base::frame_centred("ERROR: Gaussian's checkpoint '" + c.name + "' is no file"),
        "ERROR: '" + c.name + "', the checkpoint that \"" + c.given + "\" in '" + c.template_name + "' names, " +
            kind.substr(kind.rfind("it ", 0) == 0 ? 3 : 0) +
            ": Gaussian writes each member's checkpoint there, and the program clears it between members, but it "
            "removes nothing there that is no file; move it away or name another checkpoint in '" +
            c.template_name + "'");
  }
  // An old checkpoint that no earlier stage writes is the user's; where a
  // stage's %Chk names that same file, clearing the member's checkpoint
  // would remove it before member 1 (and Gaussian would write over it).
  const auto written = link0_names("chk");
  for (const auto& old : link0_names("oldchk")) {
    const auto same = [&old](const Checkpoint& c) { return same_file_name(c.name, old.name); };
    if (std::any_of(written.begin(), written.end(),
                    [&](const Checkpoint& c) { return c.stage < old.stage && same(c); }))
      continue;  // a checkpoint an earlier stage of the member wrote
    const auto clash = std::find_if(written.begin(), written.end(), same);
    if (clash == written.end()) continue;
    base::fatal_framed(
        base::frame_centred("ERROR: Gaussian's checkpoint '" + clash->name + "' is the user's old checkpoint"),
        "ERROR: '" + old.name + "', which \"" + old.given + "\" in '" + old.template_name +
            "' reads, is also the checkpoint that \"" + clash->given + "\" in '" + clash->template_name +
            "' writes: the program clears each member's checkpoint between members and Gaussian writes over it, "
            "so the file would be lost; name another checkpoint with %Chk in '" + clash->template_name + "'");
  }
  // A file at a checkpoint name is cleared before member 1 and written
  // over by Gaussian: only one the program left there itself (a run stopped
  // in a member's stages) may be; anything else is the user's, whatever the
  // route does with it.
  const auto recorded = recorded_checkpoints();
  for (const auto& c : template_checkpoints()) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(c.name, ec))) continue;
    if (std::any_of(recorded.begin(), recorded.end(),
                    [&c](const std::string& r) { return same_file_name(r, c.name); }))
      continue;
    base::fatal_framed(
        base::frame_centred("ERROR: Gaussian's checkpoint '" + c.name + "' is a file the program did not write"),
        "ERROR: '" + c.name + "', the checkpoint that \"" + c.given + "\" in '" + c.template_name +
            "' names, is there before the run, and no run of the program left it there (" + kCheckpointRecord +
            " does not name it): the program clears each member's checkpoint before its first stage and Gaussian "
            "writes over it, so the file would be lost; keep it under another name and read it with %OldChk in '" +
            c.template_name + "', or name another checkpoint with %Chk there");
  }
  g_checked = true;
}

void clear_gaussian_checkpoints_left() {
  if (g_checked) clear_checkpoints();
}

}  // namespace relax

namespace relax::stage_hooks {

// Nothing of an earlier member's checkpoint is gone on from.
bool gaussian_begin(int) {
  clear_checkpoints();
  std::string names;
  for (const auto& c : template_checkpoints()) names += c.name + '\n';
  if (!names.empty()) base::write_file_checked(kCheckpointRecord, names);
  return true;
}

// Stage 1 runs the input writegaussian made of the member; a later stage
// runs its template, which goes on from the checkpoint.
bool gaussian_input(int k, int, const Templates& t) {
  if (k < 2) return true;
  relax::copy_input(t[0], "gsinput");
  const std::string gen = "gen_" + relax::digits(k);
  if (base::input_exists(gen)) relax::append_text("gsinput", relax::file_text(gen));
  return true;
}

// A stage before the last that ended on its own and left a listing is judged
// by it: one cut inside a line or never closed with "Normal termination"
// stopped before it finished, and the checkpoint the next stage would go on
// from is of a run that did not finish. One that used up its optimization
// steps finished all the same: it goes on from the geometry it reached, when
// its listing's last orientation block is the member's molecule. A stage cut
// at MaxTime goes on from what it left, and one that left no listing goes on
// from the checkpoint of the stages before (the last stage's listing is
// judged when it is read).
bool gaussian_carry(int k, int, bool last, bool cut) {
  if (last || cut || !base::path_exists("gsoutput")) return true;
  if (!relax::carried_not_cut("gsoutput", "gsoutput", k)) return false;
  const auto lines = relax::read_lines("gsoutput");
  const bool ended = lines && closed_normally(*lines);
  if (const auto limit = !lines || ended ? std::nullopt : step_limit_line(*lines)) {
    // Its atoms are held to the one rule of a carried structure's atoms, per
    // species (the atomic numbers of the last block's rows, in any order);
    // then each row to the member's atom there.
    const auto counts = member_counts();
    const size_t header = last_orientation(*lines);
    if (const auto numbers = block_atomic_numbers(*lines, header))
      if (const auto got = relax::species_counts_of_numbers(*numbers))
        if (!relax::carried_atoms_usable("gsoutput", k, *got, counts)) return false;
    std::vector<base::Vec3> xyz;
    const std::string fault = last_orientation_fault(*lines, header, counts, xyz);
    if (fault.empty()) return true;
    relax::note_not_carried("gsoutput", k,
                            "says \"" + *limit + "\", and its last geometry is no structure of the member's: " + fault);
    return false;
  }
  if (!ended) {
    relax::note_not_carried("gsoutput", k, "never reached Gaussian's closing \"Normal termination\": the run did not finish");
    return false;
  }
  return true;
}

// The listing the last stage left is converted; one judged unusable was named.
// The checkpoints the templates name are the member's: removed with it.
void gaussian_end(int, bool) {
  if (relax::run_verdict() == relax::RunVerdict::usable) convertgautovasp();
  clear_checkpoints();
}

}  // namespace relax::stage_hooks

void gaussianrun() { relax::run_member_stages(code_gaussian, relax::current_member_number()); }

void convertgautovasp() { convert("ConvertGautoVASP"); }
void writegaussian2() { convert("write_gaussian2"); }

void shscriptgaussian(int step) {
  const auto& p = inputmodule::t_input_paras;
  // The member's start: POSCAR as the program wrote it (split mode: POSCAR_<i>).
  const auto start = relax::member_start("POSCAR", "POSCAR", relax::parse_poscar, [&p](const relax::PoscarBlock& b) {
    return relax::poscar_f20_text(p.split ? " " + p.system_name : " WriteGaussian", "1.0", b.lat, b.counts, "Direct",
                                  b.pos, b.natom());
  });
  const auto elines = relax::read_lines("genergy.dat");
  // A conversion that failed has named the member and why, and left only the
  // box of ones in CONTCAR: judging that box would only say so again.
  const bool conversion_failed =
      elines && !elines->empty() && relax::first_number((*elines)[0]) == std::optional<double>(failure_value);
  // The molecule's atoms are the member's own, as its start counts them.
  const int natom = start.read ? start.b.natom() : atom_count_sum(member_counts());
  const auto relaxed =
      conversion_failed || !start.read ? std::nullopt : relax::relaxed_poscar_of("CONTCAR", natom);
  std::string energy = relax::kFailureText;
  // genergy.dat holds the energy of the whole molecule; the file holds it per atom.
  if (relaxed && elines && !elines->empty()) energy = relax::energy_line((*elines)[0], natom, true);
  relax::append_result(step, start.text, energy, relaxed, start.text);
}

void readgaussian(int step) { relax::read_poscar_form(step, 1); }
