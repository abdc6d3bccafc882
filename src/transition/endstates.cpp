// Module state of the transition-state search, its sizing and the end states.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/fatal.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "input/tsinfomodule.h"
#include "population/structmodule.h"
#include "relax/resultfiles.h"
#include "transition/resultblock.h"
#include "transition/transtatemodule.h"
#include "base/files.h"
#include "base/helperscript.h"

namespace fs = std::filesystem;

namespace transtatemodule {

int num_neb = 0;
base::Mat3 lat_matrix_trs{};
base::Mat3 lat_matrix_trs2{};
std::vector<double> ele_num_trs;
std::vector<base::Array3<double>> pos_m;
base::Array3<int> dist_atom;
base::Array2<int> distatom_s;
base::Array3<int> distatom_ss;
base::Array2<base::Vec3> distpos;
base::Array2<base::Vec3> tau_ts;
base::Array2<base::Vec3> force_scf2;
base::Array2<double> g_sep2;
std::vector<double> g_n;
std::vector<double> energy_c;
std::vector<double> energy_si;
double energy_min_save = 0.0;
double energy_ratio = 0.0;
int loc_min = 0;
bool flag_min = false;
double temperature = 0.0;
double energy_tolerance = 1.0e-4;
std::vector<bool> path_no_rise;

void allocatetranstate() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int n = std::max(p.number_of_formula[1] * p.atoms_per_formula(), 0);
  const int slots = std::max(p.pop_size, 0);
  const int paths = p.number_of_images > 0 ? slots / p.number_of_images : 0;
  if (force_scf2.empty()) force_scf2.resize(slots, n);
  if (ele_num_trs.empty()) ele_num_trs.assign(static_cast<size_t>(std::max(nsp, 0)), 0.0);
  if (pos_m.empty()) pos_m.assign(2, base::Array3<double>(nsp, n, 3));
  if (dist_atom.empty()) dist_atom.resize(paths, nsp, n);
  if (distpos.empty()) distpos.resize(nsp, n);
  if (distatom_s.empty()) distatom_s.resize(nsp, n);
  if (tau_ts.empty()) tau_ts.resize(nsp, n);
  if (g_sep2.empty()) g_sep2.resize(slots, n);
  if (distatom_ss.empty()) distatom_ss.resize(paths, nsp, n);
  if (g_n.empty()) g_n.assign(static_cast<size_t>(slots), 0.0);
  if (energy_c.empty()) energy_c.assign(static_cast<size_t>(paths), 0.0);
  if (energy_si.empty()) energy_si.assign(static_cast<size_t>(paths), 0.0);
}

void readisfs() { tsinfomodule::read_end_states(lat_matrix_trs, lat_matrix_trs2, ele_num_trs, pos_m); }

namespace {

// A folder of the run directory that is removed when the check is done,
// whichever way it ends.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The command line that runs the helper script at `script`: the one the check
// runs and the one its message names, so that a user who pastes the named one
// runs the script as the program does.
std::string script_command(const fs::path& script) {
  return base::python_command() + " " + base::shell_quote(script.string());
}

}  // namespace

std::string end_state_fault(const std::string& outcar, int natom) {
  std::error_code ec;
  if (!fs::is_regular_file(outcar, ec)) return "is not a regular file";
  if (fs::file_size(outcar, ec) == 0 || ec) return "is empty";
  if (int err = 0; !base::read_file(outcar, {.raw = true, .at_most = 1, .error = &err}))
    return std::string("cannot be read (") + std::strerror(err) + ")";
  // The helper scripts read OUTCAR (and the atom count from CONTCAR) in the
  // directory they run in. They run in a scratch folder of the run directory,
  // which keeps the working files as they are and, unlike a temporary
  // directory elsewhere, is as usable as the run itself; OUTCAR is linked
  // there, not copied, as an end state's output can be large.
  const fs::path here = fs::absolute(".", ec);
  std::string name = (here / ".veltris-endstate-XXXXXX").string();
  if (!mkdtemp(name.data()))
    base::fatal_framed(base::frame_centred("ERROR: cannot check the end states"),
                       "ERROR: no scratch folder could be made in '" + here.string() + "' to read '" + outcar +
                           "' in (" + std::strerror(errno) + ")");
  const ScratchFolder scratch{name};
  const fs::path& dir = scratch.path;
  fs::create_symlink(fs::absolute(outcar, ec), dir / "OUTCAR", ec);
  if (ec) base::copy_checked(outcar, (dir / "OUTCAR").string());
  base::write_file_checked((dir / "CONTCAR").string(),
                           "end state\n1.0\n1 0 0\n0 1 0\n0 0 1\n" + std::to_string(natom) + "\nDirect\n");
  // What the scripts print is taken as it comes, not through a file a full
  // disk could cut; a script that fails stops the run naming itself.
  auto printed = [&](const char* script) {
    return std::optional<std::vector<std::string>>(textio::split_lines(*base::run_helper_script_capture(
        script, "cd " + base::shell_quote(dir.string()) + " && " + script_command(here / script))));
  };
  const auto energy = printed("getenergy.py");
  const auto forces = printed("getforce.py");
  const auto e = energy && !energy->empty() ? relax::first_number((*energy)[0]) : std::nullopt;
  const bool ran = energy && !energy->empty() && forces && !forces->empty();
  if (!ran)
    return "could not be read: the helper scripts getenergy.py and getforce.py of the working directory "
           "printed nothing (they run in a folder where OUTCAR is this file, as  " +
           script_command(here / "getenergy.py") + "  and likewise for getforce.py)";
  if (!e || *e >= failure_value)
    return "gives no energy: it needs a line 'energy  without entropy= <E>' whose fourth field is the "
           "total energy in eV, a finite number of a size an energy can have";
  if (!force_rows_of(forces, natom))
    return "gives no force block for the " + std::to_string(natom) +
           " atoms of the end state: it needs a line holding 'TOTAL-FORCE (eV/Angst)', a line of dashes, one "
           "row 'x y z fx fy fz' per atom and a line holding 'total drift'";
  return "";
}

double incar_ediff(const std::string& path) {
  double ediff = 1.0e-4;
  const auto lines = relax::read_lines(path);
  if (!lines) return ediff;
  for (std::string line : *lines) {
    // INCAR lines: TAG = value, several per line separated by ';', comments after '#' or '!'.
    if (const size_t c = line.find_first_of("#!"); c != std::string::npos) line.resize(c);
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ';')) {
      const size_t eq = part.find('=');
      if (eq == std::string::npos) continue;
      std::string tag = textio::trim(part.substr(0, eq));
      for (char& ch : tag) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (tag != "EDIFF") continue;
      std::istringstream value(part.substr(eq + 1));
      std::string word;
      double v = 0.0;
      if (!(value >> word) || !textio::parse_real(word, v) || !std::isfinite(v) || v < 0.0)
        base::fatal("ERROR: 'EDIFF' in '" + path + "' must be a number of at least 0 (eV)");
      ediff = v;
    }
  }
  return ediff;
}

namespace {

// What to do when no nebmake.pl is on PATH. A run directory that brings its
// own in bin/ (the NEB example) is named, with the line that puts it on PATH;
// the frame above already says what is missing, so this line does not repeat it.
std::string nebmake_advice() {
  const std::string after = " No path has been run.";
  std::error_code ec;
  if (!fs::is_regular_file("bin/nebmake.pl", ec))
    return "Every path needs it to make its image directories: put the directory of VTST's nebmake.pl "
           "(or of a script of that name that does the same) on PATH." + after;
  const std::string chmod =
      access("bin/nebmake.pl", X_OK) == 0 ? "" : " make it executable (chmod +x bin/nebmake.pl) and";
  if (fs::current_path(ec).string().find(':') != std::string::npos)
    return "This directory has its own 'bin/nebmake.pl', but PATH cannot hold it, as the path of this directory "
           "has a ':' (PATH splits there):" + chmod +
           " start the run with the checkout's ./run.sh on this directory, which puts a link to its bin/ on PATH." +
           after;
  return "This directory has its own 'bin/nebmake.pl':" + chmod +
         " put it on PATH with  export PATH=\"$PATH:$PWD/bin\"  and start again (the checkout's ./run.sh DIR "
         "does that for DIR)." + after;
}

}  // namespace

void check_transition_files() {
  // Without the end states' outputs every path would be scored against nothing,
  // and without the job files every NEB run would fail: stop before the first one.
  for (const char* f : {"OUTCAR_m1", "OUTCAR_m2", "INCAR_1", "POTCAR", "submit.sh"})
    if (!base::input_exists(f)) base::fatal("ERROR: no input file: '" + std::string(f) + "'");
  if (!base::on_path("nebmake.pl"))
    base::fatal_framed(base::frame_centred("ERROR: 'nebmake.pl' is not on PATH"), nebmake_advice());
  // Every path takes its end states' energies and forces from these two: one
  // that gives none would fail every path of the run, reported as barriers of
  // 610612509 and never as the cause.
  const int natom = inputmodule::t_input_paras.atoms_per_formula();
  for (const char* f : {"OUTCAR_m1", "OUTCAR_m2"}) {
    const std::string fault = end_state_fault(f, natom);
    if (fault.empty()) continue;
    const std::string state = f == std::string("OUTCAR_m1") ? "initial" : "final";
    base::fatal_framed(base::frame_centred("ERROR: unusable end state '" + std::string(f) + "'"),
                       "ERROR: '" + std::string(f) + "' (the VASP output of the " + state + " state) " + fault +
                           "; no path has been run.");
  }
  energy_tolerance = incar_ediff("INCAR_1");
}

}  // namespace transtatemodule
