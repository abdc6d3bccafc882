// Energies of relaxed surface candidates read back from each external code's
// output, and the small shell- and file-backed queries. A reader never returns
// an energy that this run of this candidate did not produce: scratch copies are
// removed before every read, and anything unreadable is ok = false.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/energycheck.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "surface/toolkit/xtools.h"

namespace fs = std::filesystem;

namespace xtools {
namespace {

struct Tag {
  const char* text;
  size_t item;  // 1-based item that holds the value
};

// Last tagged value of a file. found: a tagged line was met; good: every
// tagged line held a finite number at its place. A last line without its
// newline is one the code was still writing when it stopped (a time limit, a
// full disk): it is no value, and what came before it is judged as it stands.
struct Scan {
  bool exists = false;
  bool found = false;
  bool good = true;
  double value = kFailure;
};

Scan scan(const std::string& file, std::initializer_list<Tag> tags) {
  Scan s;
  const auto text = base::read_input_if_there(textio::trim_right(file));
  if (!text) return s;
  std::istringstream in(*text);
  s.exists = true;
  std::string line;
  while (std::getline(in, line) && !in.eof()) {
    if (line.size() > 256) line.resize(256);
    const std::string t = textio::trim_left(line);
    for (const Tag& tag : tags) {
      if (t.rfind(tag.text, 0) != 0) continue;
      s.found = true;
      const std::vector<std::string> w = split_fields(t);
      double v = 0.0;
      if (w.size() >= tag.item && textio::printed_number(w[tag.item - 1], v)) {
        s.value = v;
        s.good = true;
      } else {
        s.value = kFailure;
        s.good = false;
      }
      break;
    }
  }
  return s;
}

void missing(const std::string& file) { std::cout << "FILE:" << textio::trim(file) << " does not exist" << std::endl; }

const std::initializer_list<Tag> kVasp = {{"enthalpy", 5}, {"energy  without entropy", 4}};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The one number of a scratch file; false when it is missing, empty, not a
// number, or the failure value a helper prints.
bool number_from(const std::string& file, double& v) {
  std::istringstream in(base::read_input_if_there(file).value_or(""));
  std::string w;
  if (!(in >> w)) return false;
  return textio::printed_number(w, v) && v < kFailure;
}

}  // namespace

void read_energy_vasp(double& energy, const std::string& file, bool& ok) {
  ok = false;
  const Scan s = scan(file, kVasp);
  if (!s.exists) return;
  energy = s.value;
  ok = s.good;
}

double get_fitness_vasp(const std::string& file) {
  const Scan s = scan(file, kVasp);
  return s.good ? s.value : kFailure;
}

void read_energy_dftb(double& energy, const std::string& file, bool& ok) {
  ok = false;
  energy = kFailure;
  std::error_code ec;
  if (!fs::exists(textio::trim_right(file), ec)) {
    missing(file);
    return;
  }
  // The crystal side's DFTB+ reader; an unreadable last value is no energy.
  if (const auto e = relax::dftb_total_energy(file)) {
    energy = *e;
    ok = true;
  }
}

void read_energy_gulp(double& energy, const std::string& file, bool& ok) {
  ok = false;
  energy = kFailure;
  const Scan s = scan(file, {{"totalenergy", 2}});
  if (!s.exists) {
    missing(file);
    return;
  }
  energy = s.value;
  ok = s.good;
}

std::string working_script(const char* name) {
  std::error_code ec;
  return (fs::current_path(ec) / name).string();
}

namespace {

// What a helper script prints when run in the candidate directory d; its
// standard error goes on to ours, and an energy it refused as not physical,
// or a failure of the script, is named with the candidate's directory
// (nullopt then: the candidate fails).
std::optional<std::string> script_output(const fs::path& d, const std::string& script, const std::string& args = {}) {
  return base::run_helper_script_capture(fs::path(script).filename().string(),
                                         "cd " + base::shell_quote(d.string()) + " && " + base::python_command() +
                                             " " + base::shell_quote(script) + (args.empty() ? "" : " " + args),
                                         {.member = "candidate " + d.string(), .at = (d / script).string()});
}

// Runs a helper script in the candidate directory with its output in
// <dir>/num_tmp and takes the one number it printed; the scratch file goes.
bool script_number(const fs::path& d, const std::string& script, double& v) {
  const fs::path scratch = d / "num_tmp";
  remove_quietly(scratch);
  // What the script prints is kept through the checked writer: a file cut by a
  // full disk could hold the first digits of the number.
  const auto printed = script_output(d, script);
  if (!printed) return false;
  base::write_file_checked(scratch.string(), *printed);
  const bool got = number_from(scratch.string(), v);
  remove_quietly(scratch);
  return got;
}

// A name the code's output should have that holds no file fails the
// candidate; the line says what is there, so a directory or a FIFO in its
// place is not taken for a run that wrote nothing.
bool present(const fs::path& d, const char* name) {
  const std::string path = (d / name).string();
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  if (type == fs::file_type::regular) return true;
  if (type == fs::file_type::not_found)
    std::cout << "FILE: " << path << " does not exist." << std::endl;
  else
    std::cout << "FILE: " << path << ": " << base::kind_of(path) << "." << std::endl;
  return false;
}

}  // namespace

// The candidate's own getes_lammps.py (the program's script, written there
// with its inputs) when anything stands at its name, else the working
// directory's. Whatever stands there is looked at, not followed: a link its
// job left, or another text, is no script of the program's, and the run of
// the script (base::run_helper_script) fails the candidate, named.
void read_energy_lammps(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  const fs::path d = textio::trim(dir);
  const auto* lammps = relax::member_files(code_lammps, relax::MemberRoad::surface);
  if (!present(d, lammps->structure) || !present(d, lammps->energy)) return;
  std::error_code ec;
  const std::string script = fs::exists(fs::symlink_status(d / "getes_lammps.py", ec))
                                 ? "getes_lammps.py"
                                 : working_script("getes_lammps.py");
  double v = 0.0;
  if (script_number(d, script, v)) {
    energy = v;
    ok = true;
  }
}

void read_energy_cp2k(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  const fs::path d = textio::trim(dir);
  if (!present(d, relax::member_files(code_cp2k, relax::MemberRoad::surface)->energy)) return;
  double v = 0.0;
  if (script_number(d, working_script("cp2k.py"), v)) {
    energy = v;
    ok = true;
  }
}

bool run_pwscf_conversion(const std::string& dir, const std::string& args, const std::string& out_name) {
  const fs::path d = textio::trim(dir);
  remove_quietly(d / out_name);
  if (!present(d, relax::member_files(code_pwscf, relax::MemberRoad::surface)->energy)) return false;
  // The script takes the composition from the structure file the candidate
  // was given (pwscf), never from an input.dat.
  const auto printed = script_output(d, working_script("pwscf.py"), args);
  if (!printed) return false;
  base::write_file_checked((d / out_name).string(), *printed);
  return true;
}

void read_energy_pwscf(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  const fs::path d = textio::trim(dir);
  const char* printed = relax::member_files(code_pwscf, relax::MemberRoad::surface)->converted.front();
  if (!run_pwscf_conversion(d.string(), "", printed)) return;
  double v = 0.0;
  if (number_from((d / printed).string(), v)) {
    energy = v;
    ok = true;
  }
}

void get_current_dir(std::string& dir) {
  std::error_code ec;
  dir = fs::current_path(ec).string();
  if (dir.size() > 256) dir.resize(256);
}

// The highest shell letter on the "<Shells>" line of the element's own
// Slater-Koster file; 'X' when the file or the line is missing.
char dftb_maxangularm(const std::string& el, const std::string& dir) {
  const std::string e = textio::trim(el);
  std::istringstream in(
      base::read_input_if_there((fs::path(textio::trim(dir)) / (e + "-" + e + ".skf")).string()).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("<Shells>") == std::string::npos) continue;
    for (const std::string tag : {"</Shells>", "<Shells>"})
      for (size_t p; (p = line.find(tag)) != std::string::npos;) line.erase(p, tag.size());
    for (char c : {'f', 'd', 'p', 's'})
      if (line.find(c) != std::string::npos) return c;
    return 'X';
  }
  return 'X';
}

}  // namespace xtools
