#include "relax/resultfiles.h"

#include "base/files.h"
#include "base/helperscript.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "base/basemath.h"
#include "base/cellmeasure.h"
#include "base/energycheck.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/constrinfomodule.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/memberfiles.h"
#include "relax/overlap.h"
#include "relax/relax.h"

namespace fs = std::filesystem;

namespace relax {

std::string pso_ini_file(int step) { return "results/pso_ini_" + textio::trim(base::int_to_char(step)); }
std::string pso_opt_file(int step) { return "results/pso_opt_" + textio::trim(base::int_to_char(step)); }

void start_generation_files(int step) {
  base::move_aside(pso_ini_file(step));
  base::move_aside(pso_opt_file(step));
}

std::optional<std::vector<std::string>> read_lines(const std::string& path) {
  const auto text = base::read_file_if_there(path);
  if (!text) return std::nullopt;
  return textio::split_lines(textio::without_bom(*text));
}

void append_text(const std::string& path, const std::string& text) { base::append_checked(path, text); }

// A template's byte-order mark would land inside the file it is copied into.
std::string file_text(const std::string& path) {
  return textio::without_bom(base::read_file_if_there(path).value_or(""));
}

void remove_files(std::initializer_list<const char*> names) {
  std::error_code ec;
  for (const char* n : names) fs::remove(n, ec);
}

void copy_file(const std::string& from, const std::string& to) { base::copy_checked(from, to); }

std::string template_text(const std::string& path) {
  return textio::without_bom(*base::read_file(path, {.raw = true}));
}

void copy_input(const std::string& from, const std::string& to) {
  base::write_file_checked(to, template_text(from));
  std::error_code ec;
  // The copy stays writable by its owner: a read-only template (as kept under
  // version control) would otherwise make a later append to it fail.
  const auto perms = fs::status(from, ec).permissions();
  if (!ec) fs::permissions(to, perms | fs::perms::owner_read | fs::perms::owner_write, ec);
}

void drop_selective(const std::string& path) {
  const auto text = base::read_file_if_there(path);
  if (!text) return;
  // Every kept line keeps its own end as it stands: a last line without one
  // marks a file the code was stopped while writing, and the readers after
  // this one judge it so; an end added here would pass a cut number as whole.
  const std::string in = textio::without_bom(*text);
  std::string t;
  for (size_t at = 0; at < in.size();) {
    size_t end = in.find('\n', at);
    end = end == std::string::npos ? in.size() : end + 1;
    const std::string_view line(in.data() + at, end - at);
    if (line.find("Selective") == std::string_view::npos) t += line;
    at = end;
  }
  base::write_file_checked(path, t);
}

namespace {

int g_member_step = 0;
int g_member = 0;
std::string g_member_called;  // how a road that is no generation's names the member
bool g_last_block_failed = false;

// The first value of a line, finite or not; nullopt when it holds none.
std::optional<double> any_first_number(const std::string& line) {
  double v = 0.0;
  try {
    textio::ListRead r(line);
    if (!r.read(v)) return std::nullopt;
  } catch (const textio::ReadError&) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<double> first_number(const std::string& line) {
  const auto v = any_first_number(line);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

void set_current_member(int step, int member, std::string called) {
  g_member_step = step;
  g_member = member;
  g_member_called = std::move(called);
}

std::string member_name(int step, int member) {
  if (step <= 0 || member <= 0) return "the current run";
  return "generation " + std::to_string(step) + ", member " + std::to_string(member);
}

std::string current_member_name() {
  return g_member_called.empty() ? member_name(g_member_step, g_member) : g_member_called;
}
int current_member_number() { return g_member; }

bool run_member_script(const std::string& script, const std::string& args, const std::string& dir) {
  return member_script_output(script, args, false, dir).has_value();
}

size_t whole_lines(const std::string& path, const std::vector<std::string>& lines) {
  return output_cut(path) && !lines.empty() ? lines.size() - 1 : lines.size();
}

void run_member_script_for_its_files(const std::string& script) {
  (void)base::run_helper_script(script, base::python_command() + " " + script,
                                {.member = current_member_name(), .errors_only_for_failure = true});
}

std::optional<std::string> member_script_output(const std::string& script, const std::string& args,
                                                bool capture, const std::string& dir) {
  const base::ScriptRun how{.member = current_member_name()};
  std::error_code ec;
  const std::string path = dir.empty() ? script : base::shell_quote(std::filesystem::absolute(script, ec).string());
  const std::string command = (dir.empty() ? "" : "cd " + base::shell_quote(dir) + " && ") + base::python_command() +
                              " " + path + (args.empty() ? "" : " " + args);
  if (capture) return base::run_helper_script_capture(script, command, how);
  if (base::run_helper_script(script, command, how)) return std::string();
  return std::nullopt;
}

std::string energy_from_script(const std::string& script, const std::string& args, const std::string& dir) {
  // Taken from the script's output itself: a file cut by a full disk could
  // hold the first digits of an energy.
  const auto printed = member_script_output(script, args, true, dir);
  if (!printed) return kFailureText;
  const auto lines = textio::split_lines(*printed);
  const std::string first = lines.empty() ? std::string() : textio::trim(lines[0]);
  // A script that printed no energy, or the failure value, without a notice
  // of why: the member fails, and says so.
  const auto v = any_first_number(first);
  if ((!v || *v == failure_value) && !base::failed_run_noted(current_member_name()))
    base::note_failed_run(current_member_name(),
                          "the helper script " + script +
                              (first.empty() ? std::string(" printed no energy")
                               : v        ? " printed the failure value " + first
                                          : " printed '" + first + "', which is no energy"));
  return first.empty() ? std::string(kFailureText) : first;
}

std::string energy_line(const std::string& text, int natom, bool total) {
  const std::string t = textio::trim(text);
  const auto v = any_first_number(t);
  if (!v || *v == failure_value || (total && natom <= 0)) return kFailureText;
  const double e = total ? *v / natom : *v;
  if (!base::physical_energy_per_atom(e)) {
    base::note_unphysical_energy(current_member_name(),
                                 "energy " + textio::shortest(e) + " per atom" +
                                     (total ? " (" + t + " for " + std::to_string(natom) + " atoms)" : ""));
    return kFailureText;
  }
  return total ? textio::shortest(e) : t;
}

void fail_unphysical_members(int step, int n) {
  auto& P = structmodule::t_pstruct;
  for (int i = 0; i < n && i < static_cast<int>(P.size()); ++i) {
    const double e = P[i].energy;
    if (e == failure_value) continue;
    if (!base::physical_energy_per_atom(e)) {
      base::note_unphysical_energy(member_name(step, i + 1),
                                   "energy " + textio::shortest(e) + " per atom in " + pso_opt_file(step));
      mark_failed(i);
      continue;
    }
    // The structure the energy belongs to is judged as well: a cell that no
    // code can make would otherwise lead the next generation's swarm.
    if (const auto f = base::structure_fault(P[i].lat_matrix, P[i].pos, static_cast<int>(P[i].pos.size()))) {
      base::note_unphysical_energy(member_name(step, i + 1), "the relaxed " + f->part + " in " +
                                                                  pso_opt_file(step) + " (" + f->detail + ")");
      mark_failed(i);
      continue;
    }
    // Atoms pushed into one another are no crystal, whatever ranks them.
    if (!relaxed_atoms_apart(member_name(step, i + 1), P[i].lat_matrix, P[i].pos, P[i].type_num, pso_opt_file(step)))
      mark_failed(i);
  }
}

bool relaxed_structure_sound(const Relaxed& r) {
  const auto f = base::structure_fault(r.lat, r.pos, static_cast<int>(r.pos.size()));
  if (!f) return relaxed_atoms_apart(current_member_name(), r.lat, r.pos, r.counts, r.file);
  base::note_unphysical_energy(current_member_name(),
                               "the relaxed " + f->part + " in " + r.file + " (" + f->detail + ")");
  return false;
}

void append_result(int step, const std::string& start, const std::string& energy,
                   const std::optional<Relaxed>& relaxed, const std::string& failed_structure) {
  auto ends = [](std::string t) {
    if (!t.empty() && t.back() != '\n') t += '\n';
    return t;
  };
  append_text(pso_ini_file(step), ends(start));
  // The structure is judged whatever the energy: a failed member's block
  // never holds a structure that no code can make.
  const auto e = first_number(energy);
  g_last_block_failed = !(relaxed && e && *e != failure_value && relaxed_structure_sound(*relaxed));
  if (!g_last_block_failed)
    append_text(pso_opt_file(step), energy + "\n" + ends(relaxed->text));
  else
    append_text(pso_opt_file(step), std::string(kFailureText) + "\n" + ends(failed_structure));
}

bool last_block_failed() { return g_last_block_failed; }

namespace {

// The lines from `from` up to `end`, each with its line end.
std::string lines_text(const std::vector<std::string>& lines, size_t from, size_t end) {
  std::string t;
  for (size_t k = from; k < end && k < lines.size(); ++k) t += lines[k] + "\n";
  return t;
}

// The job directory mpi.py dealt member i (1-based) to, by its rule: the
// members go round-robin to caldir1 ... caldir<NumberOfParallel> in the order
// of their numbers. The rule, not a file a job may have removed (a job that
// tidies away its start files), places every member.
std::string job_directory_of(int i) {
  const int n = inputmodule::t_input_paras.number_of_parallel;
  if (n < 1 || i < 1) return {};
  return "caldir" + std::to_string((i - 1) % n + 1);
}

// The name under results/ at which member i's relaxed structure of
// generation `step` is kept when it is refused (MemberFiles::judged_copy):
// results/CONTCAR_<step>_<i>, or, where that name is taken (an earlier run
// of the same generation, before a pick-up), the first free
// results/CONTCAR_<step>_<i>.<k>, k = 2, 3, ...: nothing in results/ is
// replaced, and every NOTICE names a file that holds what it judged.
std::string judged_copy_name(int step, int i) {
  const MemberFiles* f = member_files(code_vasp, MemberRoad::parallel);
  const std::string name = "results/" + std::string(f && f->judged_copy ? f->judged_copy : "CONTCAR") + "_" +
                           std::to_string(step) + "_" + std::to_string(i);
  std::error_code ec;
  std::string free = name;
  for (int k = 2; fs::exists(fs::symlink_status(free, ec)); ++k) free = name + "." + std::to_string(k);
  return free;
}

// The job directory's own record of the members that ran there (its `opt`,
// one block per member in the order they ran, which is the members' order)
// with the block of each member in `failed` replaced by its failed block.
void fail_in_job_record(const std::string& dir, int pop, const std::map<int, std::string>& failed) {
  std::vector<int> ran;
  for (int i = 1; i <= pop; ++i)
    if (job_directory_of(i) == dir) ran.push_back(i);
  const std::string path = dir + "/opt";
  const auto opt = read_lines(path);
  if (!opt) return;
  std::string text;
  size_t b = 0;
  for (int i : ran) {
    const size_t block_at = b;
    size_t k = b + 1;
    if (b >= opt->size() || !parse_poscar(*opt, k)) break;
    b = k;
    const auto f = failed.find(i);
    text += f != failed.end() ? f->second : lines_text(*opt, block_at, b);
  }
  text += lines_text(*opt, b, opt->size());
  if (text != lines_text(*opt, 0, opt->size())) base::write_file_checked(path, text);
}

}  // namespace

PoscarBlock held_structure(const struct_type& g) {
  PoscarBlock b;
  b.lat = g.lat_matrix;
  b.counts.assign(g.type_num.begin(), g.type_num.begin() + std::min<size_t>(g.type_num.size(), g.num_species));
  b.pos.assign(g.pos.begin(), g.pos.begin() + std::min<size_t>(g.pos.size(), b.natom()));
  return b;
}

PoscarBlock held_block(const struct_type& g) {
  PoscarBlock b = held_structure(g);
  b.counts.resize(std::max<size_t>(b.counts.size(), inputmodule::t_input_paras.number_of_species), 0);
  return b;
}

struct_type held_member(const struct_type& g) {
  const auto& ip = inputmodule::t_input_paras;
  PoscarBlock b = held_structure(g);
  struct_type h;
  h.space_group = g.space_group;
  h.formula_units = g.formula_units;
  h.gen_code = g.gen_code;
  h.cell_volume = g.cell_volume;
  h.num_species = static_cast<int>(b.counts.size());
  h.natom = static_cast<int>(b.pos.size());
  h.lat_matrix = b.lat;
  h.type_num = std::move(b.counts);
  h.pos = std::move(b.pos);
  h.atomid.assign(h.type_num.size() + 1, 0);
  h.atomictype.reserve(h.pos.size());
  for (size_t j = 0; j < h.type_num.size(); ++j) {
    h.atomid[j + 1] = h.atomid[j] + h.type_num[j];
    const int z = j < ip.element_index.size() ? ip.element_index[j] : 0;
    for (int c = 0; c < h.type_num[j] && h.atomictype.size() < h.pos.size(); ++c) h.atomictype.push_back(z);
  }
  return h;
}

void settle_parallel_blocks(int step) {
  const auto& G = structmodule::t_gstruct;
  const int n = std::min<int>(inputmodule::t_input_paras.pop_size, static_cast<int>(G.size()));
  const std::string ini_path = pso_ini_file(step), opt_path = pso_opt_file(step);
  const auto ini = read_lines(ini_path);
  const auto opt = read_lines(opt_path);
  if (!ini || !opt) return;
  std::string ini_text, opt_text;
  std::map<std::string, std::map<int, std::string>> job_failed;  // by job directory, by member
  size_t a = 0, b = 0;
  for (int i = 0; i < n && b < opt->size(); ++i) {
    const size_t block_at = b;
    size_t k = b + 1;
    const auto s = parse_poscar(*ini, a);
    const auto r = parse_poscar(*opt, k);
    if (!s || !r) break;
    b = k;
    // A member the program holds no whole structure of keeps the start its
    // block holds, as the reader took it.
    const PoscarBlock held = held_structure(G[i]);
    const bool whole = held.natom() > 0 && held.pos.size() == static_cast<size_t>(held.natom());
    const std::string start = vasp_start_layout(whole ? held : *s);
    ini_text += start;
    const auto e = first_number((*opt)[block_at]);
    // The member's composition places the counts (a block may list only the
    // species present); what is not the member's is the reader's to refuse.
    // The structure judged is what VASP left in the member's job directory,
    // as mpi.py took it into its block. By now that directory's CONTCAR holds
    // the last member's that ran there, and the blocks written here no
    // longer hold it: a structure refused is kept under results/, which a
    // pick-up keeps (it removes the job directories), under the declared
    // name of its own (generation and member), which the notice names. The
    // job directory's own record gets the same verdict.
    const std::string dir = job_directory_of(i + 1);
    const bool failed = !e || *e == failure_value;
    const std::string kept = judged_copy_name(step, i + 1);
    const bool overlaps =
        !failed && !relaxed_atoms_apart(member_name(step, i + 1), r->lat, r->pos,
                                        counts_for_species(r->counts, G[i].type_num, r->symbols), kept);
    // The copy is the block's structure, as it was judged, at a name
    // nothing held.
    if (overlaps) base::write_file_checked(kept, lines_text(*opt, block_at + 1, b));
    const std::string failed_block = std::string(kFailureText) + "\n" + start;
    if (overlaps && !dir.empty()) job_failed[dir][i + 1] = failed_block;
    opt_text += failed || overlaps ? failed_block : lines_text(*opt, block_at, b);
  }
  for (const auto& [dir, failed] : job_failed) fail_in_job_record(dir, n, failed);
  ini_text += lines_text(*ini, a, ini->size());
  opt_text += lines_text(*opt, b, opt->size());
  if (ini_text != lines_text(*ini, 0, ini->size())) base::write_file_checked(ini_path, ini_text);
  if (opt_text != lines_text(*opt, 0, opt->size())) base::write_file_checked(opt_path, opt_text);
}

namespace {

// The structure the program holds for the member whose run is being
// appended, in the form of a start block (a count per species of
// NameOfAtoms), where it holds it whole: on the roads that run the member
// here. A split collect's start is the job's input file, made by an earlier
// start of the program.
std::optional<PoscarBlock> held_start() {
  const auto& G = structmodule::t_gstruct;
  if (inputmodule::t_input_paras.split || !g_member_called.empty() || g_member < 1 ||
      g_member > static_cast<int>(G.size()))
    return std::nullopt;
  PoscarBlock b = held_block(G[g_member - 1]);
  if (b.natom() <= 0 || b.pos.size() != static_cast<size_t>(b.natom())) return std::nullopt;
  return b;
}

}  // namespace

Start member_start(const std::string& path, const std::string& shown, const StartParser& parse,
                   const StartLayout& layout, void (*held)(PoscarBlock&)) {
  Start s;
  // The start a member's run was handed is the structure the program holds
  // for it: a file in the run directory, the copy the program keeps of it
  // (POSCAR.bak, siesta.STRUCT_IN.bak) among them, is one a job can write.
  if (const auto b = held_start()) {
    s.b = *b;
    if (held) held(s.b);
    s.read = true;
    s.text = layout(s.b);
    return s;
  }
  const auto lines = read_lines(path);
  size_t at = 0;
  if (auto b = lines ? parse(*lines, at) : std::nullopt) {
    s.b = std::move(*b);
    s.read = true;
  } else {
    base::note_failed_run(current_member_name(),
                          shown + (lines ? " holds no structure that its code's reader takes"
                                         : " is missing or cannot be read") +
                              ", so the member's starting structure is not known");
    // The structure the program holds for the member: every block stays whole.
    const auto& G = structmodule::t_gstruct;
    bool holds = false;
    if (g_member >= 1 && g_member <= static_cast<int>(G.size())) {
      const auto& g = G[g_member - 1];
      s.b.lat = g.lat_matrix;
      s.b.counts = g.type_num;
      s.b.counts.resize(std::max<size_t>(s.b.counts.size(), inputmodule::t_input_paras.number_of_species), 0);
      s.b.pos = g.pos;
      const double v = base::cell_volume(g.lat_matrix);
      holds = std::isfinite(v) && v > 0.0;
    }
    if (s.b.counts.empty()) s.b.counts.assign(std::max(inputmodule::t_input_paras.number_of_species, 1), 0);
    if (s.b.natom() <= 0) s.b.counts[0] = 1;
    s.b.pos.resize(s.b.natom(), base::Vec3{});
    // Put in the code's form only a cell the program holds: a split collect
    // holds none for a member (its start came from a job file), and the
    // empty cell of the block has no form to be put in (it would turn NaN).
    if (held && holds) held(s.b);
  }
  s.text = layout(s.b);
  return s;
}

std::string vasp_start_layout(const PoscarBlock& b) {
  const auto& p = inputmodule::t_input_paras;
  if (!p.split && !p.parallel) return poscar_text("VELTRIS_Struct", b.counts, 6, b.lat, b.pos, b.natom(), nullptr);
  // POSCAR_<i> as split and parallel modes write it, read without its "Selective" line.
  std::string t = poscar_text(textio::trim(p.system_name), b.counts, 0, b.lat, b.pos, b.natom(),
                              p.fix_atom ? &constrinfomodule::latom : nullptr);
  const std::string selective = "Selective Dynamics\n";
  if (const auto at = t.find(selective); at != std::string::npos) t.erase(at, selective.size());
  return t;
}

int PoscarBlock::natom() const {
  int n = 0;
  for (int c : counts) n += c;
  return n;
}

namespace {

bool read3(const std::string& line, base::Vec3& v) {
  try {
    textio::ListRead r(line);
    r(v[0], v[1], v[2]);
  } catch (const textio::ReadError&) {
    return false;
  }
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// All fields of a line as non-negative integers; false when one is not.
bool int_fields(const std::string& line, std::vector<int>& out) {
  out.clear();
  std::istringstream s(line);
  std::string f;
  while (s >> f) {
    long long v = 0;
    if (!textio::parse_int(f, v) || v < 0 || v > 100000000) return false;
    out.push_back(static_cast<int>(v));
  }
  return !out.empty();
}

}  // namespace

namespace {

// The lattice rows of a structure in the POSCAR form as VASP takes them with
// the scale of its second line: times the scale, or, where it is negative,
// stretched to a cell of that magnitude as its volume. False where no cell
// follows: a zero scale, or a negative one for rows without volume.
bool scale_lattice(base::Mat3& lat, double scale) {
  double factor = scale;
  if (scale < 0.0) {
    // VASP's convention: a negative scale is the volume of the cell.
    const double v = std::fabs(base::dot(lat[0], base::cross(lat[1], lat[2])));
    if (!(v > 0.0) || !std::isfinite(v)) return false;
    factor = std::cbrt(-scale / v);
  }
  if (!(factor > 0.0) || !std::isfinite(factor)) return false;
  for (auto& row : lat)
    for (double& x : row) x *= factor;
  return true;
}

}  // namespace

// The lattice is the cell the block means, its scale applied: a scale line
// that holds no number, or one that gives no cell, is no block.
std::optional<PoscarBlock> parse_poscar(const std::vector<std::string>& lines, size_t& at) {
  if (at + 1 >= lines.size()) return std::nullopt;
  const auto scale = first_number(lines[at + 1]);
  if (!scale || *scale == 0.0) return std::nullopt;
  size_t k = at + 2;  // past the title and the scale
  PoscarBlock b;
  for (int r = 0; r < 3; ++r, ++k) {
    if (k >= lines.size()) return std::nullopt;
    base::Vec3 row{};
    if (!read3(lines[k], row)) return std::nullopt;
    b.lat[r] = row;
  }
  if (!scale_lattice(b.lat, *scale)) return std::nullopt;
  if (k >= lines.size()) return std::nullopt;
  if (!int_fields(lines[k], b.counts)) {
    // a line of species symbols stands before the counts
    std::istringstream symbols(lines[k++]);
    for (std::string w; symbols >> w;) b.symbols.push_back(w);
    if (k >= lines.size() || !int_fields(lines[k], b.counts)) return std::nullopt;
  }
  ++k;  // the counts
  // A "Selective dynamics" line (FixAtom) stands before the coordinate kind.
  if (k < lines.size()) {
    const std::string t = textio::trim_left(lines[k]);
    if (!t.empty() && (t[0] == 'S' || t[0] == 's')) ++k;
  }
  ++k;  // the coordinate kind
  const int n = b.natom();
  if (k + n > lines.size()) return std::nullopt;
  b.pos.resize(n);
  for (int a = 0; a < n; ++a, ++k)
    if (!read3(lines[k], b.pos[a])) return std::nullopt;
  at = k;
  return b;
}

std::optional<PoscarBlock> read_poscar(const std::string& path) {
  const auto lines = read_lines(path);
  if (!lines) return std::nullopt;
  size_t at = 0;
  return parse_poscar(*lines, at);
}

namespace {

// The lines of a file up to `end`, each with its line end: a block is what
// its parser took, never what the file holds after it.
std::string lines_text(const std::vector<std::string>& lines, size_t end) { return lines_text(lines, 0, end); }

}  // namespace

std::optional<std::string> poscar_text_if_valid(const std::string& path, int natom) {
  const auto lines = read_lines(path);
  if (!lines || natom <= 0) return std::nullopt;
  size_t at = 0;
  const auto b = parse_poscar(*lines, at);
  if (!b) return std::nullopt;
  if (b->natom() != natom) {
    note_refused_structure("in " + path, b->counts, natom);
    return std::nullopt;
  }
  return lines_text(*lines, at);
}

std::optional<std::string> relaxed_poscar_text(const std::string& path, const std::vector<int>& start,
                                               const std::string& shown) {
  int natom = 0;
  for (int c : start) natom += c;
  const auto lines = read_lines(path);
  if (!lines || natom <= 0) return std::nullopt;
  size_t at = 0;
  const auto b = parse_poscar(*lines, at);
  if (!b) return std::nullopt;
  const auto counts = counts_for_species(b->counts, start, b->symbols);
  if (b->natom() != natom || counts != start) {
    note_refused_structure("in " + (shown.empty() ? path : shown), b->counts, start);
    return std::nullopt;
  }
  if (b->counts.size() == start.size()) return poscar_text_if_valid(path, natom);
  // The counts stand on the sixth line, or on the seventh after the symbols.
  std::vector<int> first;
  const size_t counts_at = int_fields((*lines)[5], first) ? 5 : 6;
  const auto& names = inputmodule::t_input_paras.element_name;
  std::string t;
  for (size_t k = 0; k < at; ++k) {
    std::string line = (*lines)[k];
    if (k == counts_at) {
      line.clear();
      for (size_t s = 0; s < counts.size(); ++s) line += (s ? "  " : "") + std::to_string(counts[s]);
    } else if (counts_at == 6 && k == 5 && names.size() >= counts.size()) {
      line.clear();
      for (size_t s = 0; s < counts.size(); ++s) line += (s ? "  " : "") + textio::trim(names[s]);
    }
    t += line + "\n";
  }
  return t;
}

namespace {

std::optional<Relaxed> relaxed_of(std::optional<std::string> text, const std::string& path) {
  if (!text) return std::nullopt;
  const auto lines = textio::split_lines(*text);
  size_t at = 0;
  const auto b = parse_poscar(lines, at);
  if (!b) return std::nullopt;
  // The counts name every species only where the block has one per species
  // (relaxed_poscar_text writes them so).
  const bool per_species = static_cast<int>(b->counts.size()) == inputmodule::t_input_paras.number_of_species;
  return Relaxed{std::move(*text), b->lat, b->pos, path, per_species ? b->counts : std::vector<int>{}};
}

}  // namespace

std::optional<Relaxed> relaxed_poscar(const std::string& path, const std::vector<int>& start,
                                      const std::string& shown) {
  return relaxed_of(relaxed_poscar_text(path, start, shown), shown.empty() ? path : shown);
}

std::optional<Relaxed> relaxed_poscar_of(const std::string& path, int natom) {
  return relaxed_of(poscar_text_if_valid(path, natom), path);
}

std::vector<int> counts_for_species(const std::vector<int>& counts, const std::vector<int>& member,
                                    const std::vector<std::string>& symbols) {
  if (counts.size() == member.size()) return counts;
  if (counts.empty() || counts.size() > member.size()) return {};
  std::vector<int> out(member.size(), 0);
  if (!symbols.empty()) {
    // The file names the species it counts. Its atoms follow its symbols, so
    // those must be species of NameOfAtoms in that order, each once: another
    // order would give the positions of one species to another.
    const auto& names = inputmodule::t_input_paras.element_name;
    if (symbols.size() != counts.size() || names.size() < member.size()) return {};
    size_t s = 0;
    for (size_t k = 0; k < symbols.size(); ++k, ++s) {
      while (s < member.size() && !inputmodule::same_ignoring_case(textio::trim(names[s]), symbols[k])) ++s;
      if (s == member.size()) return {};
      out[s] = counts[k];
    }
    return out;
  }
  // Without symbols the counts are those of the member's non-empty species,
  // in their order.
  size_t c = 0;
  for (size_t s = 0; s < member.size(); ++s) {
    if (member[s] == 0) continue;
    if (c >= counts.size()) return {};
    out[s] = counts[c++];
  }
  if (c != counts.size()) return {};
  return out;
}

void mark_failed(int i) {
  auto& p = structmodule::t_pstruct[i];
  const auto& g = structmodule::t_gstruct[i];
  p.energy = failure_value;
  // Band-gap design ranks by diff_gap: a failed member must not keep a value
  // read from its broken line or left from an earlier generation.
  p.diff_gap = failure_value;
  p.lat_matrix = g.lat_matrix;
  p.natom = g.natom;
  p.type_num = g.type_num;
  p.pos = g.pos;
}

// Sizes both records of slot i for n atoms of the species counts `counts`,
// and types their atoms by species. The atom count of a slot changes only
// with the number of formula units (a split-mode restart draws them afresh)
// or with a variable composition; any other count does not belong here. A
// slot of as many atoms of another composition (a picked-up slot's
// placeholder) is typed afresh: the next generation is written from its
// atoms' elements.
bool resize_slot(int i, const std::vector<int>& counts, int n) {
  const auto& ip = inputmodule::t_input_paras;
  auto& g = structmodule::t_gstruct[i];
  auto& p = structmodule::t_pstruct[i];
  int fu = g.formula_units;
  if (ip.vsc) {
    // The slot is labelled with the code of the composition it now holds,
    // not of the one it was made for (its local-best group follows it).
    vscntype2nfu(counts, fu, 1);
    g.formula_units = p.formula_units = fu;
  }
  if (n == g.natom && g.pos.size() == static_cast<size_t>(n) && g.type_num == counts && p.type_num == counts)
    return true;
  if (!ip.vsc) {
    const int apf = ip.atoms_per_formula();
    fu = 0;
    for (int f = ip.number_of_formula[0]; f <= ip.number_of_formula[1]; ++f)
      if (f * apf == n) {
        fu = f;
        break;
      }
    if (fu == 0) return false;
  }
  const int nsp = static_cast<int>(counts.size());
  for (auto* s : {&g, &p}) {
    s->formula_units = fu;
    s->natom = n;
    s->pos.assign(n, base::Vec3{});
    s->v.assign(n, base::Vec3{});
    s->atomictype.assign(n, 0);
    s->atomid.assign(nsp + 1, 0);
    int a = 0;
    for (int j = 0; j < nsp; ++j) {
      s->atomid[j + 1] = s->atomid[j] + counts[j];
      const int z = j < static_cast<int>(ip.element_index.size()) ? ip.element_index[j] : 0;
      for (int c = 0; c < counts[j]; ++c) s->atomictype[a++] = z;
    }
  }
  return true;
}

bool store_block(const PoscarBlock& b, struct_type& s) {
  const auto counts = counts_for_species(b.counts, s.type_num);
  if (counts.empty() && !s.type_num.empty()) return false;
  s.lat_matrix = b.lat;
  s.type_num = counts;
  s.natom = b.natom();
  s.pos = b.pos;
  return true;
}

void read_poscar_form(int step, int energy_kind) {
  const auto& ip = inputmodule::t_input_paras;
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const int n = std::min<int>(ip.pop_size, static_cast<int>(G.size()));
  const bool another_run = written_by_another_run(step);
  const bool known = compositions_known(step);
  // Members from `bad` on have no readable starting block: their runs cannot be
  // paired with an optimised block, so they fail.
  int bad = n;
  const auto ini = read_lines(pso_ini_file(step));
  if (!ini) bad = 0;
  else {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      const auto b = parse_poscar(*ini, at);
      if (!b) {
        bad = i;
        break;
      }
      const auto counts = block_species_counts(*b, known ? &G[i].type_num : nullptr);
      if (!counts && another_run) refuse_block_counts(pso_ini_file(step), i + 1, *b);
      if (!counts || !resize_slot(i, *counts, b->natom())) {
        bad = i;
        break;
      }
      store_counted(*b, *counts, G[i]);
    }
  }
  for (int i = bad; i < n; ++i) mark_failed(i);
  const auto opt = read_lines(pso_opt_file(step));
  if (!opt) {
    for (int i = 0; i < bad; ++i) mark_failed(i);
    return;
  }
  size_t at = 0;
  for (int i = 0; i < bad; ++i) {
    if (at >= opt->size()) {
      for (int j = i; j < bad; ++j) mark_failed(j);
      return;
    }
    const std::string& eline = (*opt)[at++];
    auto b = parse_poscar(*opt, at);
    if (!b) {
      // Without a readable block the following blocks cannot be found either.
      for (int j = i; j < bad; ++j) mark_failed(j);
      return;
    }
    auto& m = P[i];
    double energy = failure_value;
    bool ok = true;
    try {
      textio::ListRead r(eline);
      if (energy_kind == 0 && ip.band_gap_design) {
        r(m.diff_gap, energy);
      } else if (energy_kind == 0 && ip.tco) {
        r(energy, m.tco_alpha, m.tco_mass, m.tco_gap);
      } else {
        r(energy);
      }
    } catch (const textio::ReadError&) {
      ok = false;
    }
    // The relaxed atoms are the member's own, whose composition its starting
    // block has just given (a count line of the species present is read by it).
    const auto counts = block_species_counts(*b, &G[i].type_num);
    if (!counts && another_run) refuse_block_counts(pso_opt_file(step), i + 1, *b);
    // Each species counted, not the atom total: a block of as many atoms of
    // another composition is another member's.
    const bool refused = !counts || *counts != G[i].type_num || b->natom() != G[i].natom;
    if (ok && refused && energy != failure_value) note_refused_block(step, i + 1, b->counts, G[i].type_num);
    if (!ok || refused) {
      mark_failed(i);
      continue;
    }
    store_counted(*b, *counts, m);
    m.energy = energy;  // judged by fail_unphysical_members
  }
}

namespace {

std::optional<BlockReaders> block_readers(int icode) {
  switch (icode) {
    case code_siesta: return siesta_blocks();
    case code_pwscf: return pwscf_blocks();
    case code_cp2k: return cp2k_blocks();
    case code_dftbplus: return dftb_blocks();
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<int> whole_blocks(const std::string& path, bool optimised, int icode) {
  const bool poscar_form = icode == code_vasp || icode == code_castep || icode == code_gaussian || icode == code_lammps;
  const auto readers = block_readers(icode);
  if (!poscar_form && icode != code_gulp && !readers) return std::nullopt;
  const auto lines = read_lines(path);
  if (!lines) return std::nullopt;
  int n = 0;
  size_t at = 0;
  if (readers) {
    // Blocks as the collector reads them, counted up to the first that does not read.
    const BlockParser& parse = optimised ? readers->opt : readers->ini;
    while (at < lines->size() && parse(*lines, at)) ++n;
    return n;
  }
  if (icode == code_gulp) {
    // Each block as long as its rows: members may differ in their atoms.
    const size_t whole = whole_lines(path, *lines);
    while (gulp_result_block(*lines, whole, at, optimised)) ++n;
    return n;
  }
  while (at < lines->size()) {
    size_t next = at;
    if (optimised) {
      if (!first_number((*lines)[next]) && textio::trim((*lines)[next]) != kFailureText) break;
      ++next;
    }
    if (!parse_poscar(*lines, next)) break;
    at = next;
    ++n;
  }
  return n;
}

std::string f20x3(const base::Vec3& v) {
  return textio::fmt_f(v[0], 20, 10) + " " + textio::fmt_f(v[1], 20, 10) + " " +
         textio::fmt_f(v[2], 20, 10);
}

std::string poscar_f20_text(const std::string& title_line, const std::string& scale_line,
                            const base::Mat3& lat, const std::vector<int>& counts,
                            const std::string& kind_line, const std::vector<base::Vec3>& pos, int natom) {
  std::string t = title_line + "\n" + scale_line + "\n";
  for (int r = 0; r < 3; ++r) t += f20x3(lat[r]) + "\n";
  for (int n : counts) t += textio::free_int(n);
  t += "\n" + kind_line + "\n";
  for (int a = 0; a < natom && a < static_cast<int>(pos.size()); ++a) t += f20x3(pos[a]) + "\n";
  return t;
}

}  // namespace relax
