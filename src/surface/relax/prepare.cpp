// Candidate input preparation: the merged atom list and stage flags shared by
// the writers, template copies, k-point and POTCAR files, the check of the
// relax-code keys and the dispatch to the per-code writer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "relax/codes.h"
#include "relax/cp2k_sections.h"
#include "relax/memberfiles.h"
#include "relax/resultfiles.h"
#include "surface/relax/relax_surface.h"

namespace fs = std::filesystem;

namespace type_surface {
namespace {

// The relax codes of a surface search, the ICode whose declaration on the
// surface road names the outputs of a candidate's run, and what the helper
// scripts of its runs need of their interpreter (LAMMPS's candidates go to it
// through v2lammps.py, which needs numpy).
struct CodeOutputs {
  const char* code;
  int icode;
  PythonNeeds python = PythonNeeds::start;
};
const CodeOutputs kCodeOutputs[] = {{"VASP", code_vasp},     {"GULP", code_gulp}, {"DFTB+", code_dftbplus},
                                    {"CP2K", code_cp2k},     {"PWSCF", code_pwscf},
                                    {"LAMMPS", code_lammps, PythonNeeds::numpy}};

const CodeOutputs* code_outputs(const std::string& upper) {
  const std::string c = textio::trim_right(upper);
  for (const auto& k : kCodeOutputs)
    if (c == k.code) return &k;
  return nullptr;
}

bool known_code(const std::string& upper) { return code_outputs(upper) != nullptr; }

// Every name a candidate's run by any code leaves in its directory: the
// outputs of every code, the record it writes there and its marker. A run
// of one code is never judged or read on what a run of another left.
const relax::MemberFiles& any_candidate() {
  static const relax::MemberFiles f = [] {
    relax::MemberFiles any;
    for (const auto& k : kCodeOutputs)
      for (const char* name : relax::read_outputs(*relax::member_files(k.icode, relax::MemberRoad::surface)))
        if (std::find_if(any.working.begin(), any.working.end(),
                         [name](const char* n) { return std::string_view(n) == name; }) == any.working.end())
          any.working.push_back(name);
    for (const char* mark : {"struct.dat", ".done."}) any.working.push_back(mark);
    return any;
  }();
  return f;
}

bool flag_of(const surface& s, size_t k) { return k < s.relaxed.size() ? static_cast<bool>(s.relaxed[k]) : true; }

}  // namespace

bool twin_mode(const type_input::input& inp) { return inp.twin_surface != 0 || inp.twin_interface != 0; }

merged_atoms merged_list(const surface& s, bool twin) {
  merged_atoms m;
  const size_t n = s.ele.size(), ns = s.sub_ele.size();
  m.n = static_cast<int>(n);
  const size_t total = n + (twin ? n : 0) + ns;
  m.symbol.reserve(total);
  m.pos.reserve(total);
  m.relax.reserve(total);
  const auto add = [&m](const std::string& sym, const Vec3& p, bool f) {
    m.symbol.push_back(sym);
    m.pos.push_back(p);
    m.relax.push_back({f, f, f});
  };
  for (size_t k = 0; k < n; ++k) add(s.ele[k], s.pos[k], flag_of(s, k));
  if (twin)
    for (size_t k = 0; k < n; ++k) add(s.ele[k], s.pos_twn[k], flag_of(s, k));
  for (size_t j = 0; j < ns; ++j) add(s.sub_ele[j], s.sub_pos[j], flag_of(s, n + j));
  return m;
}

std::vector<xtools::Flags3> stage_flags(const merged_atoms& m, const type_input::input& inp, int stage) {
  std::vector<xtools::Flags3> f = m.relax;
  const bool fix = stage == 1 ? (inp.pre_surf_relax || !inp.substrate_relax) : !inp.substrate_relax;
  if (fix)
    for (size_t k = static_cast<size_t>(m.n); k < f.size(); ++k) f[k] = {false, false, false};
  return f;
}

const std::vector<const char*>& run_output_files() { return any_candidate().working; }

relax::MemberFiles candidate_files(const type_input::input& inp) {
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  if (textio::trim(inp.relax_code2) == "VASP") code = "VASP";
  relax::MemberFiles f{.run = "run"};
  if (const auto* k = code_outputs(code)) f = *relax::member_files(k->icode, relax::MemberRoad::surface);
  const auto read = relax::read_outputs(f);
  for (const char* name : run_output_files())
    if (std::find(read.begin(), read.end(), std::string_view(name)) == read.end()) f.working.push_back(name);
  return f;
}

void remove_run_outputs(const std::string& dir) {
  // A directory or FIFO an earlier job left there is taken away too, said.
  relax::clear_run_names(any_candidate(), "an earlier run", textio::trim(dir));
}

bool copy_template(const std::string& tdir, const std::string& name, const std::string& ddir,
                   const std::string& as) {
  const fs::path from = fs::path(textio::trim(tdir)) / name;
  const fs::path to = fs::path(textio::trim(ddir)) / (as.empty() ? name : as);
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) {
    std::cerr << "cp: cannot stat '" << from.string() << "': No such file or directory" << std::endl;
    return false;
  }
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return true;  // T and D the same directory
  // The source is there: it is copied by the rule of every template (its
  // byte-order mark dropped), and a copy that fails is a failed write (a full
  // disk, a file-size limit), which stops the run naming the file rather than
  // leave the member to fail for a file it never got.
  relax::copy_input(from.string(), to.string());
  return true;
}

namespace {

// Stage k's INCAR template under its two names, INCAR-k and INCAR_k, and
// whether something stands at each in `tdir`.
struct StageIncarNames {
  std::string hyphen, underscore;
  bool hyphen_there, underscore_there;
};
StageIncarNames stage_incar_names(const std::string& tdir, int k) {
  StageIncarNames n{"INCAR-" + std::to_string(k), "INCAR_" + std::to_string(k), false, false};
  std::error_code ec;
  const fs::path t(textio::trim(tdir));
  n.hyphen_there = fs::exists(fs::symlink_status(t / n.hyphen, ec));
  n.underscore_there = fs::exists(fs::symlink_status(t / n.underscore, ec));
  return n;
}

}  // namespace

std::string stage_incar(const std::string& tdir, int k) {
  const StageIncarNames n = stage_incar_names(tdir, k);
  return !n.hyphen_there && n.underscore_there ? n.underscore : n.hyphen;
}

bool copy_helper_script(const std::string& name, const std::string& ddir) {
  // The program's own text, never a copy of what its working directory now
  // holds: the copy is the program's script there from now on.
  if (!base::path_exists(xtools::working_script(name.c_str()))) {
    std::cerr << "cp: cannot stat '" << xtools::working_script(name.c_str()) << "': No such file or directory"
              << std::endl;
    return false;
  }
  write_script(name, (fs::path(textio::trim(ddir)) / name).string());
  return true;
}

void write_vasp_kpoints(const std::string& file, const std::array<int, 3>& kp, bool gamma) {
  base::write_file_checked(file, std::string("Auto\n0\n") + (gamma ? "G" : "M") + '\n' +
                                     textio::trim(xtools::int_format({kp[0], kp[1], kp[2]}, 4)) + "\n0   0   0\n");
}

void assemble_potcar(const std::vector<std::string>& spe, const std::string& tdir, const std::string& ddir) {
  const std::string t = textio::trim(tdir);
  const fs::path potcar = fs::path(textio::trim(ddir)) / "POTCAR";
  std::error_code ec;
  fs::remove(potcar, ec);
  for (const auto& sp : spe) {
    const std::string el = textio::trim(sp);
    if (el == "0") continue;
    const fs::path part = fs::path(t) / ("POTCAR-" + el);
    if (!base::input_exists(part.string()))
      throw base::ProgramStop(1, "Cannot find POTCAR-" + el + " for element: " + el + " in " + t + "\n");
    base::append_checked(potcar.string(), relax::template_text(part.string()));
  }
}

void check_relax_codes(const type_input::input& inp) {
  std::string code = inp.relax_code;
  xtools::ucase(code);
  if (!known_code(code))
    base::fatal_framed(base::frame_centred("ERROR: unknown RELAX_CODE"),
                       "RELAX_CODE = '" + textio::trim_right(inp.relax_code) +
                           "' is none of VASP, GULP, DFTB+, LAMMPS, CP2K, PWSCF.");
  const std::string code2 = textio::trim_right(inp.relax_code2);
  if (code2 != "NULL" && code2 != "VASP")
    base::fatal_framed(base::frame_centred("ERROR: unknown ICODE2"),
                       "ICODE2 = '" + code2 + "' must be NULL or VASP.");
}

PythonNeeds helper_python_needs(const type_input::input& inp) {
  std::string code = inp.relax_code;
  xtools::ucase(code);
  const auto* k = code_outputs(code);
  return k ? k->python : PythonNeeds::start;
}

namespace {

// The files T must hold for one code: plain names, and "prefix*" / "*suffix"
// patterns that need at least one match.
std::vector<std::string> locopt_files(const std::string& code, const std::vector<std::string>& elements,
                                      bool second_vasp) {
  std::vector<std::string> f;
  const auto potcars = [&]() {
    for (const auto& e : elements) f.push_back("POTCAR-" + e);
  };
  if (code == "VASP") {
    f = {"INCAR-1", "INCAR-2", "submit.sh"};
    potcars();
  } else if (code == "GULP") {
    f = {"gulp.gin", "submit.sh"};
  } else if (code == "DFTB+") {
    f = {"dftb_in.hsd_PRE-1", "dftb_in.hsd_PRE-2", "submit.sh"};
    for (const auto& a : elements)
      for (const auto& b : elements) f.push_back(a + "-" + b + ".skf");
  } else if (code == "LAMMPS") {
    f = {"in.lammps", "potential", "submit.sh"};
  } else if (code == "CP2K") {
    f = {"cp2k.inp_1", "cp2k.inp_2", "submit.sh", "POTENTIAL", "EMSL_BASIS_SETS"};
  } else if (code == "PWSCF") {
    f = {"pw_input_*", "*.UPF", "submit.sh"};
  }
  if (second_vasp) {
    f.insert(f.end(), {"INCAR-1", "submit2.sh"});
    if (code != "VASP") potcars();
  }
  return f;
}

bool present_in(const fs::path& t, const std::string& name) {
  std::error_code ec;
  const size_t star = name.find('*');
  if (star == std::string::npos) return fs::is_regular_file(t / name, ec);
  const std::string pre = name.substr(0, star), post = name.substr(star + 1);
  for (const auto& e : fs::directory_iterator(t, ec)) {
    const std::string n = e.path().filename().string();
    std::error_code fec;
    if (n.size() >= pre.size() + post.size() && n.compare(0, pre.size(), pre) == 0 &&
        n.compare(n.size() - post.size(), post.size(), post) == 0 && e.is_regular_file(fec))
      return true;
  }
  return false;
}

}  // namespace

void check_locopt_inputs(const type_input::input& inp, const std::vector<std::string>& elements) {
  const std::string t = textio::trim(inp.locopt_input_dir);
  std::error_code ec;
  if (t.empty() || !fs::is_directory(t, ec))
    base::fatal_framed(base::frame_centred("ERROR: LOCOPT_INPUT_DIR is no directory"),
                       "LOCOPT_INPUT_DIR = '" + t + "' does not exist or is not a directory.");
  std::vector<std::string> els;
  for (const auto& e : elements) {
    const std::string x = textio::trim(e);
    if (!x.empty() && std::find(els.begin(), els.end(), x) == els.end()) els.push_back(x);
  }
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  const bool second = textio::trim_right(inp.relax_code2) == "VASP";
  // A search that reads the VASP stage templates takes each from one name:
  // with both standing, the other may be a crystal search's, and no guess is made.
  if (code == "VASP" || second) {
    std::vector<std::string> both;
    for (int k = 1; k <= 2; ++k) {
      const StageIncarNames n = stage_incar_names(t, k);
      if (n.hyphen_there && n.underscore_there) both.push_back("'" + n.hyphen + "' and '" + n.underscore + "'");
    }
    if (!both.empty()) {
      std::string pairs = both.front();
      if (both.size() > 1) pairs += ", and " + both.back();
      base::fatal_framed(
          base::frame_centred("ERROR: two INCAR templates for one stage"),
          pairs + " both stand in LOCOPT_INPUT_DIR = '" + t +
              "'. The surface search reads stage k's INCAR template from 'INCAR-k', or from 'INCAR_k' when "
              "only that stands there, and leaves both as they are; with both there it cannot tell which is "
              "this search's (an 'INCAR_k' may be a crystal search's). Move the one that is not this search's "
              "elsewhere, or name a LOCOPT_INPUT_DIR that holds only this search's templates.");
    }
  }
  for (const auto& f : locopt_files(code, els, second)) {
    // INCAR-k may stand under its other name, INCAR_k
    const bool incar = f.rfind("INCAR-", 0) == 0;
    if (incar ? present_in(t, stage_incar(t, f.back() - '0')) : present_in(t, f)) continue;
    base::fatal_framed(base::frame_centred("ERROR: LOCOPT_INPUT_DIR lacks '" + f + "'"),
                       "RELAX_CODE = " + code + (second ? " with ICODE2 = 1" : "") + " copies '" + f + "'" +
                           (incar ? " (or '" + std::string("INCAR_") + f.back() + "' under that name)" : "") +
                           " from LOCOPT_INPUT_DIR = '" + t + "' into every candidate directory; it is not there.");
  }
  // Every pw_input_* goes into every candidate directory: each is read as pw.x
  // reads it, as on a search's own stages.
  if (code == "PWSCF") {
    std::vector<std::string> templates;
    for (const auto& e : fs::directory_iterator(t, ec)) {
      std::error_code fec;
      if (e.path().filename().string().rfind("pw_input_", 0) == 0 && e.is_regular_file(fec))
        templates.push_back(e.path().string());
    }
    std::sort(templates.begin(), templates.end());
    for (const auto& name : templates) relax::check_pwscf_template(name, relax::PwscfRoad::surface);
  }
  // The sections the program fills in both CP2K templates are found as CP2K
  // reads them; a template without one is refused here, naming it.
  if (code == "CP2K")
    for (const char* f : {"cp2k.inp_1", "cp2k.inp_2"})
      relax::check_cp2k_template((fs::path(t) / f).string(), relax::Cp2kRoad::surface);
  // The fitting branch runs the user's own vasp.py and fit.py in the working
  // directory: one found missing only when it is run would stop the search
  // after candidates were made, and relaxed, for nothing.
  if (inp.fit) {
    std::vector<std::string> names, why;
    for (const char* script : {"vasp.py", "fit.py"}) {
      if (fs::is_regular_file(script, ec)) continue;
      names.push_back("'" + std::string(script) + "'");
      why.push_back("'" + std::string(script) +
                    (fs::exists(script, ec) ? "' is no file: " + base::kind_of(script) : "' is not there"));
    }
    if (!names.empty())
      base::fatal_framed(base::frame_centred("ERROR: FIT = T lacks your script" + std::string(names.size() > 1 ? "s " : " ") +
                                             textio::spoken_list(names)),
                         "FIT = T runs your own vasp.py (each candidate handed to it as POSCAR) and fit.py (after "
                         "each batch) from the working directory; the program does not write them. Here " +
                             textio::spoken_list(why) + ".");
  }
  // The program's own scripts, written at start-up, go into every directory too.
  std::vector<std::string> helpers = {"surface_run.py"};
  if (code == "LAMMPS") helpers.push_back("getes_lammps.py");
  for (const auto& h : helpers)
    if (!fs::is_regular_file(xtools::working_script(h.c_str()), ec))
      base::fatal_framed(base::frame_centred("ERROR: helper script '" + h + "' is missing"),
                         "The working directory lost '" + h + "', written there at start-up.");
}

bool prepare_locopt(surface& s, type_input::input& inp, const std::string& dir, const std::string& who) {
  xtools::ucase(inp.relax_code);
  check_relax_codes(inp);
  // Only this run's results may ever be read back for this candidate.
  remove_run_outputs(dir);
  const std::string code = textio::trim_right(inp.relax_code);
  if (code == "GULP")
    prepare_gulp_surface(s, inp, dir);
  else if (code == "DFTB+")
    prepare_dftb_surface(s, inp, dir);
  else if (code == "VASP")
    prepare_vasp_surface(s, inp, dir);
  else if (code == "LAMMPS" && !prepare_lammps_surface(s, inp, dir, who))
    return false;
  else if (code == "CP2K")
    prepare_cp2k_surface(s, inp, dir);
  else if (code == "PWSCF")
    prepare_pwscf_surface(s, inp, dir);
  if (textio::trim_right(inp.relax_code2) == "VASP") prepare_vaspscf_surface(s, inp, dir);
  return true;
}

}  // namespace type_surface
