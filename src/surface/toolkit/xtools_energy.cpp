// Energies of relaxed surface candidates read back from each external code's
// output, and the small shell- and file-backed queries. A reader never returns
// an energy that this run of this candidate did not produce: scratch copies are
// removed before every read, and anything unreadable is ok = false.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/shell.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace fs = std::filesystem;

namespace xtools {
namespace {

struct Tag {
  const char* text;
  size_t item;  // 1-based item that holds the value
};

// Last tagged value of a file. found: a tagged line was met; good: every
// tagged line held a finite number at its place.
struct Scan {
  bool exists = false;
  bool found = false;
  bool good = true;
  double value = kFailure;
};

Scan scan(const std::string& file, std::initializer_list<Tag> tags) {
  Scan s;
  std::ifstream in(textio::trim_right(file));
  if (!in) return s;
  s.exists = true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 256) line.resize(256);
    const std::string t = textio::trim_left(line);
    for (const Tag& tag : tags) {
      if (t.rfind(tag.text, 0) != 0) continue;
      s.found = true;
      const std::vector<std::string> w = split_fields(t);
      double v = 0.0;
      if (w.size() >= tag.item && textio::parse_real(w[tag.item - 1], v) && std::isfinite(v)) {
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
const std::initializer_list<Tag> kDftb = {{"Total energy:", 5}};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The one number of a scratch file; false when it is missing, empty, not a
// number, or the failure value a helper prints.
bool number_from(const std::string& file, double& v) {
  std::ifstream in(file);
  std::string w;
  if (!(in >> w)) return false;
  return textio::parse_real(w, v) && std::isfinite(v) && v < kFailure;
}

bool copy_in(const std::string& dir, const char* name) {
  std::error_code ec;
  remove_quietly(name);
  return fs::copy_file(fs::path(textio::trim(dir)) / name, name, fs::copy_options::overwrite_existing, ec) && !ec;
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
  const Scan s = scan(file, kDftb);
  if (!s.exists) {
    missing(file);
    return;
  }
  energy = s.value;
  ok = s.good;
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

void read_energy_lammps(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  remove_quietly("num_tmp");
  const bool have = copy_in(dir, "relax.lammpstrj") & copy_in(dir, "log.lammps");
  if (have) base::run_shell("./getes_lammps.py >num_tmp");
  double v = 0.0;
  if (have && number_from("num_tmp", v)) {
    energy = v;
    ok = true;
  }
  remove_quietly("num_tmp");
}

void read_energy_cp2k(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  remove_quietly("num_tmp");
  const bool have = copy_in(dir, "out.cp2k");
  if (have) base::run_shell("python cp2k.py >num_tmp");
  double v = 0.0;
  if (have && number_from("num_tmp", v)) {
    energy = v;
    ok = true;
  }
  remove_quietly("num_tmp");
}

void read_energy_pwscf(double& energy, const std::string& dir, bool& ok) {
  ok = false;
  remove_quietly("enth.tmp");
  const std::string script = (fs::path(textio::trim(dir)) / "pwscf").string();
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return;
  base::run_shell("python " + base::shell_quote(script) + ">enth.tmp");
  double v = 0.0;
  if (number_from("enth.tmp", v)) {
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
  std::ifstream in(fs::path(textio::trim(dir)) / (e + "-" + e + ".skf"));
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
