// NEB runs and the collection of their results: nebcal/ for one path, the
// per-structure blocks of results/pso_ini_<i> and pso_opt_<i>, and the pass reader.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/blockcounts.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/unreadable.h"
#include "relax/resultfiles.h"
#include "transition/resultblock.h"
#include "transition/transtatemodule.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace transtatemodule {

bool path_cut = false;
int path_status = 0;
std::vector<std::vector<std::string>> path_missing;
std::vector<std::vector<std::string>> path_empty;
std::vector<std::vector<std::string>> path_unreadable;
std::vector<std::vector<std::string>> path_spoiled;

namespace {

// The files of a structure of a path in its directory nebcal/<nn>: the
// structure nebmake.pl made there and, for an image between the end states,
// what the NEB job leaves that the collection reads, its energy and relaxed
// structure. The end states' own results are the working directory's
// OUTCAR_m1 and OUTCAR_m2. The collection copies them into its folder under
// the same names (with OUTCAR.bak, a copy of an end state's OUTCAR that
// nothing reads now), fresh for every structure.
const relax::MemberFiles kImageFiles = {.energy = "OUTCAR",
                                        .structure = "CONTCAR",
                                        .outputs = {"POSCAR"},
                                        .working = {"OUTCAR.bak"}};
const relax::MemberFiles kEndStateFiles = {.outputs = kImageFiles.outputs};

// What a judged output holds that is no whole result, or nullopt: a file
// that ends inside a line was being written when the job stopped, and a
// CONTCAR must read as a structure of the path's `natom` atoms.
std::optional<std::string> spoiled_output(const std::string& path, bool structure, int natom) {
  if (structure) {
    const auto b = relax::read_poscar(path);
    if (relax::output_cut(path) || !b || (natom > 0 && b->natom() != natom)) return relax::no_whole_structure(path);
    return std::nullopt;
  }
  if (relax::output_cut(path)) return path + " is cut: it ends inside a line, so the run stopped while writing it";
  return std::nullopt;
}

}  // namespace

std::string neb_dir(int m) {
  const std::string d = textio::trim(base::int_to_char(m));
  return d.size() < 2 ? "0" + d : d;
}

namespace {

// A NEB folder of a version from before the mark: the end states, POTCAR,
// the job script and INCAR it copied in (the end states first), the image
// folders nebmake.pl made (00, 01, ...) with their POSCAR, and what the VASP
// job left in either.
bool earlier_neb_file(std::string_view name) {
  for (const std::string_view copied : {"IS", "FS", "POTCAR", "submit.sh", "INCAR"})
    if (name == copied) return true;
  return relax::vasp_job_file(name);
}
bool earlier_image_folder(std::string_view name) {
  return name.size() >= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool earlier_image_file(std::string_view name) { return name == "POSCAR" || relax::vasp_job_file(name); }
const base::EarlierFolder kEarlierNebFolder = {
    .first = {"IS", "FS"}, .file = earlier_neb_file, .folder = earlier_image_folder, .folder_file = earlier_image_file};

}  // namespace

void check_neb_folder() {
  if (const auto why = base::not_marked_folder(kNebFolder, kNebMark, "the search", &kEarlierNebFolder))
    base::fatal(std::string("ERROR: the transition-state search runs its NEB jobs in the folder '") + kNebFolder +
                "', which it empties for every path, but " + *why +
                ": move it away (or start the search in another directory)");
}

std::vector<std::string> path_names() {
  std::vector<std::string> v = {"IS", "FS"};
  for (const auto& n : relax::all_names(kImageFiles)) v.push_back(n);
  for (const char* n : relax::member_files(code_vasp)->converted) v.emplace_back(n);
  return v;
}

void nebrun(const std::string& is, const std::string& fs_text) {
  // The folder is emptied whole for every path: only one the search made.
  check_neb_folder();
  std::error_code ec;
  fs::remove_all(kNebFolder, ec);
  fs::create_directory(kNebFolder, ec);
  const std::string neb = std::string(kNebFolder) + "/";
  base::write_file_checked(neb + kNebMark, "made by veltris.x for its NEB jobs\n");
  base::write_file_checked(neb + "IS", is);
  base::write_file_checked(neb + "FS", fs_text);
  for (const char* f : {"POTCAR", "submit.sh"}) relax::copy_file(f, neb + f);
  relax::copy_input("INCAR_1", neb + "INCAR");
  base::run_shell("cd ./nebcal; nebmake.pl IS FS " + textio::trim(base::int_to_char(num_neb - 2)));
  const long cut_before = base::runs_cut();
  path_status = base::run_external("cd nebcal;sh submit.sh");
  path_cut = base::runs_cut() != cut_before;
  const size_t structures = static_cast<size_t>(std::max(num_neb, 0));
  path_missing.assign(structures, {});
  path_empty.assign(structures, {});
  path_unreadable.assign(structures, {});
  path_spoiled.assign(structures, {});
  const auto start = relax::read_poscar(neb + "IS");
  const int natom = start ? start->natom() : 0;
  for (int k = 1; k <= num_neb; ++k) {
    const std::string d = "nebcal/" + neb_dir(k - 1);
    const auto at = static_cast<size_t>(k - 1);
    // Each file the collection reads is judged as a member's outputs are:
    // missing, empty, or there but no file that reads (a directory or a FIFO
    // the job left), which fails the path alone, named, and is never read.
    const bool end_state = k == 1 || k == num_neb;
    const relax::MemberFiles& files = end_state ? kEndStateFiles : kImageFiles;
    const relax::OutputsSeen seen = relax::outputs_seen(files, d);
    const auto name_of = [](const std::string& path) { return fs::path(path).filename().string(); };
    path_unreadable[at] = seen.unreadable;
    for (const auto& f : seen.missing) path_missing[at].push_back(name_of(f));
    for (const auto& f : seen.empty) path_empty[at].push_back(name_of(f));
    if (end_state || !seen.unreadable.empty() || !seen.missing.empty() || !seen.empty.empty()) continue;
    // What the job left whole in form: a cut output, or a CONTCAR that holds
    // another file's text, is no result of the image either.
    for (const char* name : {files.energy, files.structure})
      if (auto why = spoiled_output(d + "/" + name, name == files.structure, natom)) path_spoiled[at].push_back(*why);
  }
}

namespace {

// The files of the path's structures (`per_structure`, structure k - 1 for
// k = 1..num_neb), those of structures that share the same files named
// together: "OUTCAR and CONTCAR of nebcal/01, nebcal/02 and nebcal/03";
// `files` is how many.
std::string grouped_files(const std::vector<std::vector<std::string>>& per_structure, size_t& files) {
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
  files = 0;
  for (size_t k = 0; k < per_structure.size(); ++k) {
    const auto& names = per_structure[k];
    if (names.empty()) continue;
    files += names.size();
    const std::string dir = "nebcal/" + neb_dir(static_cast<int>(k));
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == names; });
    if (g == groups.end()) groups.push_back({names, {dir}});
    else g->second.push_back(dir);
  }
  std::string text;
  for (const auto& [names, dirs] : groups) {
    std::string t;
    if (dirs.size() == 1) {
      std::vector<std::string> full;
      for (const auto& n : names) full.push_back(dirs[0] + "/" + n);
      t = textio::spoken_list(full);
    } else {
      t = textio::spoken_list(names) + " of " + textio::spoken_list(dirs);
    }
    text += (text.empty() ? "" : "; ") + t;
  }
  return text;
}

}  // namespace

std::string path_name(int step, int path) {
  const int paths = num_neb > 0 ? inputmodule::t_input_paras.pop_size / num_neb : 0;
  return "pass " + std::to_string(step) + ", path " + std::to_string((step - 1) * paths + path) + " of results/TS.dat";
}

void note_path_outputs(int step, int path) {
  size_t missing_files = 0, empty_files = 0;
  const std::string missing = grouped_files(path_missing, missing_files);
  const std::string empty = grouped_files(path_empty, empty_files);
  std::vector<std::string> unreadable;
  for (const auto& files : path_unreadable) unreadable.insert(unreadable.end(), files.begin(), files.end());
  std::vector<std::string> spoiled;
  for (const auto& files : path_spoiled) spoiled.insert(spoiled.end(), files.begin(), files.end());
  if (missing_files == 0 && empty_files == 0 && unreadable.empty() && spoiled.empty() && !path_cut) return;
  const std::string who = path_name(step, path);
  const relax::CommandEnd end{path_status, path_cut};
  if (missing_files == 0 && empty_files == 0 && unreadable.empty() && spoiled.empty()) {
    base::note_failed_run(who, "its NEB job " + relax::run_ending(end) + ": what it left is no relaxed path");
    return;
  }
  // Missing and empty files are said as a member's stage says them.
  std::string why;
  if (missing_files > 0) why = relax::missing_after_run(missing, missing_files > 1, "its NEB job", end);
  if (empty_files > 0)
    why += (why.empty() ? "" : "; ") +
           relax::empty_after_run(empty, empty_files > 1, "its NEB job", "the run " + relax::run_ending(end));
  // "cannot read nebcal/02/CONTCAR: Is a directory", as a member's judge says it
  for (const auto& u : unreadable) why += (why.empty() ? "" : "; ") + ("cannot read " + u);
  for (const auto& u : spoiled) why += (why.empty() ? "" : "; ") + u;
  base::note_failed_run(who, why);
}

namespace {

std::string zero_forces(int natom) {
  std::string t;
  for (int a = 0; a < natom; ++a) t += "  0.000000   0.000000   0.000000\n";
  return t;
}

// The force rows getforce.py prints for OUTCAR of `dir`, when there is one per atom.
std::optional<std::string> force_rows(int natom, const std::string& dir) {
  const auto printed = relax::member_script_output("getforce.py", {}, true, dir);
  if (!printed) return std::nullopt;
  return force_rows_of(textio::split_lines(*printed), natom);
}

bool empty_file(const std::string& name) {
  std::error_code ec;
  return !fs::is_regular_file(name, ec) || fs::file_size(name, ec) == 0;
}

}  // namespace

std::optional<std::string> force_rows_of(const std::optional<std::vector<std::string>>& printed, int natom) {
  if (!printed || printed->empty() || textio::trim((*printed)[0]) != "Forces2") return std::nullopt;
  std::string t;
  int rows = 0;
  for (size_t i = 1; i < printed->size(); ++i) {
    if (textio::trim((*printed)[i]).empty()) continue;
    t += (*printed)[i] + "\n";
    ++rows;
  }
  if (rows != natom) return std::nullopt;
  return t;
}

void append_result_block(int step, bool failed, const std::string& dir) {
  const auto at = [&dir](const char* name) { return dir.empty() ? std::string(name) : dir + "/" + name; };
  const auto b = relax::read_poscar(at("POSCAR"));
  const int natom = b ? b->natom() : 0;
  // The image's start is the structure its reader took from POSCAR, never
  // what else the file holds; one that does not read stays as it stands.
  std::string start = relax::poscar_text_if_valid(at("POSCAR"), natom).value_or(relax::file_text(at("POSCAR")));
  if (!start.empty() && start.back() != '\n') start += '\n';
  std::string energy = relax::kFailureText;
  std::optional<std::string> relaxed, forces;
  if (!failed) {
    energy = relax::energy_from_script("getenergy.py", {}, dir);
    relaxed = relax::poscar_text_if_valid(at("CONTCAR_PSO"), natom);
    forces = force_rows(natom, dir);
  }
  if (!relaxed || !forces) {
    energy = relax::kFailureText;
    relaxed = start;
    forces = zero_forces(natom);
  } else if (relax::energy_line(energy, natom, true) == relax::kFailureText) {
    // The image's total energy is kept (barriers are differences of totals),
    // but one that is not physical per atom fails the image.
    energy = relax::kFailureText;
  }
  relax::append_text(relax::pso_ini_file(step), start);
  relax::append_text(relax::pso_opt_file(step), energy + "\n" + *relaxed + "Forces2\n" + *forces);
}

void sh_script_neb_vasp(int step, int k) {
  const std::string d = "./nebcal/" + neb_dir(k - 1) + "/";
  // Nothing of the structure before may stand in for this one's results:
  // the files copied in, and what the collection's scripts write of them as
  // of a VASP run's (contcar.py's conversion), go with the folder.
  const std::string c = std::string(kNebFolder) + "/" + kCollectFolder;
  std::error_code ec;
  fs::remove_all(c, ec);
  fs::create_directories(c, ec);
  const auto in = [&c](const char* name) { return c + "/" + name; };
  bool failed = false;
  const auto own = static_cast<size_t>(k - 1);
  // What nebrun found there but unreadable (named in the path's NOTICE) is
  // never read, and fails the structure.
  auto readable = [&](const char* f) {
    if (own >= path_unreadable.size()) return true;
    const std::string named = "nebcal/" + neb_dir(k - 1) + "/" + f + ": ";
    for (const auto& u : path_unreadable[own])
      if (u.rfind(named, 0) == 0) return false;
    return true;
  };
  auto copy_readable = [&](const char* f) {
    if (readable(f)) base::copy_if_there(d + f, in(f));
    else failed = true;
  };
  if (k == num_neb || k == 1) {
    copy_readable("POSCAR");
    base::copy_if_there(in("POSCAR"), in("CONTCAR"));
    relax::copy_file(k == 1 ? "OUTCAR_m1" : "OUTCAR_m2", in("OUTCAR"));
  } else {
    copy_readable("CONTCAR");
    copy_readable("POSCAR");
    copy_readable("OUTCAR");
    // A job that left no output, or an image without its relaxed structure,
    // has no barrier to offer: the image fails rather than borrow the initial
    // state's energy, which would make the broken path look like the best one.
    // A path whose job was ended at MaxTime left half-written images.
    // The files nebrun found missing or empty (named in the path's NOTICE) fail it too.
    const bool own_unusable = own < path_missing.size() && (!path_missing[own].empty() || !path_empty[own].empty() ||
                                                            !path_spoiled[own].empty());
    failed = failed || path_cut || !base::path_exists("./nebcal/01/OUTCAR") || empty_file(in("CONTCAR")) ||
             own_unusable;
  }
  if (!relax::read_poscar(in("POSCAR"))) {
    // nebmake.pl made no structure here: the block keeps the path's end
    // structure in its place and the structure fails.
    relax::copy_file(std::string(kNebFolder) + "/" + (k == num_neb ? "FS" : "IS"), in("POSCAR"));
    failed = true;
  }
  if (failed) fs::remove(in(kImageFiles.structure), ec);
  // A conversion that failed leaves no CONTCAR_PSO: the image fails.
  relax::run_member_script("contcar.py", {}, c);
  append_result_block(step, failed, c);
}

void sh_script_ts_vasp(int step, int j) {
  const int n = num_neb;
  if (step == 1 && j == 1) {
    relax::copy_file("OUTCAR", "OUTCAR_m1");
  } else if (step == 1 && j == n) {
    relax::copy_file("OUTCAR", "OUTCAR_m2");
  } else if (j % n == 1) {
    relax::copy_file("OUTCAR_m1", "OUTCAR");
  } else if (j % n == 0) {
    relax::copy_file("OUTCAR_m2", "OUTCAR");
  }
  append_result_block(step, false, "");
}

std::vector<std::pair<size_t, size_t>> result_blocks(const std::vector<std::string>& lines) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 0;
  while (at < lines.size()) {
    size_t f = at;
    while (f < lines.size() && textio::trim(lines[f]) != "Forces2") ++f;
    if (f == lines.size()) {
      bool any = false;
      for (size_t i = at; i < lines.size(); ++i) any = any || !textio::trim(lines[i]).empty();
      if (any) out.emplace_back(at, lines.size());
      break;
    }
    size_t end = f + 1;
    // Force rows hold three numbers; the next block begins with its energy line.
    while (end < lines.size()) {
      std::vector<std::string> items;
      std::istringstream s(lines[end]);
      std::string w;
      double v;
      bool numbers = true;
      while (s >> w) {
        items.push_back(w);
        numbers = numbers && textio::parse_real(w, v);
      }
      if (items.size() != 3 || !numbers) break;
      ++end;
    }
    out.emplace_back(at, end);
    at = end;
  }
  return out;
}

bool parse_result_block(const std::vector<std::string>& lines, size_t begin, size_t end, ResultBlock& out) {
  if (begin >= end) return false;
  const auto e = relax::first_number(lines[begin]);
  out.energy = e && *e < failure_value ? *e : failure_value;
  const std::vector<std::string> part(lines.begin() + static_cast<long>(begin) + 1,
                                      lines.begin() + static_cast<long>(end));
  size_t at = 0;
  auto b = relax::parse_poscar(part, at);
  if (!b || at >= part.size() || textio::trim(part[at]) != "Forces2") return false;
  ++at;
  const int natom = b->natom();
  if (part.size() - at != static_cast<size_t>(natom)) return false;
  out.forces.assign(static_cast<size_t>(natom), base::Vec3{});
  for (int a = 0; a < natom; ++a) {
    try {
      textio::ListRead r(part[at + static_cast<size_t>(a)]);
      r(out.forces[a][0], out.forces[a][1], out.forces[a][2]);
    } catch (const textio::ReadError&) {
      return false;
    }
  }
  out.structure = std::move(*b);
  return true;
}

void store_result(int j, const ResultBlock* block) {
  const auto& p = inputmodule::t_input_paras;
  auto& rec = structmodule::t_pstruct[static_cast<size_t>(j)];
  const bool fits = block && block->structure.counts == p.number_elements &&
                    block->structure.natom() <= force_scf2.n2 && block->structure.natom() == rec.natom;
  for (int a = 0; a < force_scf2.n2; ++a) force_scf2(j, a) = base::Vec3{};
  if (!fits) {
    relax::mark_failed(j);
    return;
  }
  if (block->energy != failure_value && !base::physical_total_energy(block->energy, rec.natom)) {
    base::note_unphysical_energy("transition-state structure " + std::to_string(j + 1),
                                 "total energy " + textio::trim(textio::exact_real(block->energy)) + " of " +
                                     std::to_string(rec.natom) + " atoms");
    relax::mark_failed(j);
    return;
  }
  relax::store_block(block->structure, rec);
  rec.energy = block->energy;
  for (int a = 0; a < rec.natom; ++a) force_scf2(j, a) = block->forces[static_cast<size_t>(a)];
}

void read_vasp(int step) {
  const int slots = inputmodule::t_input_paras.pop_size;
  const auto lines = relax::read_lines(relax::pso_opt_file(step));
  std::vector<std::pair<size_t, size_t>> blocks;
  if (lines) blocks = result_blocks(*lines);
  // Each block stands on its own: a bad one fails its slot only, and slots
  // beyond the blocks of the file (or all, without a file) fail.
  for (int j = 0; j < slots; ++j) {
    ResultBlock b;
    const bool ok = j < static_cast<int>(blocks.size()) &&
                    parse_result_block(*lines, blocks[static_cast<size_t>(j)].first,
                                       blocks[static_cast<size_t>(j)].second, b);
    store_result(j, ok ? &b : nullptr);
  }
}

}  // namespace transtatemodule
