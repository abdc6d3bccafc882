// Writer and reader of the surface population log.
#include "surface/driver/popu_log.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace popu_log {
namespace {

std::string num(long long v) { return textio::trim(xtools::int2str(v)); }

// Whether a formatted field kept its width (a wider value is written whole and
// would shift the columns after it).
bool fits(const std::string& field, size_t w) { return field.size() == w && field.find('*') == std::string::npos; }

// A number in its fixed field when it fits there, else in the exact E form,
// which the list-directed reader takes as well: nothing that cannot be read
// back is written.
std::string number(double x, int w, int d) {
  const std::string f = textio::fmt_f(x, w, d);
  return std::isfinite(x) && fits(f, static_cast<size_t>(w)) ? f : textio::exact_real(x);
}

// Fixed columns (A10, 6F9.4, L5, 2I5) when every value fits its field; else
// the same ten items separated by blanks, each in a form that reads back
// exactly (the reader takes such a line by its items).
std::string atom_line(const std::string& sym, const base::Vec3& p, const base::Vec3& v, bool flag, int bond,
                      int index) {
  std::string s = textio::fmt_a(textio::trim_right(sym), 10);
  bool ok = true;
  for (const base::Vec3* a : {&p, &v})
    for (double x : *a) {
      const std::string f = textio::fmt_f(x, 9, 4);
      ok = ok && std::isfinite(x) && fits(f, 9);
      s += f;
    }
  const std::string ints = textio::fmt_i(bond, 5) + textio::fmt_i(index + 1, 5);
  if (ok && fits(ints, 10)) return s + textio::fmt_l(flag, 5) + ints;
  std::string items = "  " + textio::trim(sym);
  for (const base::Vec3* a : {&p, &v})
    for (double x : *a) items += textio::exact_real(x);
  return items + (flag ? " T " : " F ") + std::to_string(bond) + ' ' + std::to_string(index + 1);
}

template <class T>
T at(const std::vector<T>& a, size_t k, T otherwise) {
  return k < a.size() ? a[k] : otherwise;
}

void write_member(std::ostream& log, const type_popu::popu_type& node, size_t i, bool opt, bool twins) {
  const type_surface::surface& s = node.pheno[i];
  const std::string tag = num(static_cast<long long>(i + 1));
  log << "  <Indv-" << tag << ">\n";
  log << "  Group_index  " << num(at(node.group_index, i, 0)) << '\n';
  log << "  Gen " << at(node.gen_method, i, 'U') << '\n';
  log << "  NextGen " << at(node.next_gen_method, i, 'U') << '\n';
  if (opt) {
    // A value that is no number, or too wide for its field, is written so
    // that it reads back: no number is a failed member.
    double f = at(node.fit, i, 0.0);
    if (!std::isfinite(f)) f = type_popu::kFailure;
    const std::string text = textio::trim(xtools::real2str(f));
    log << "  Fitness " << (text.size() <= 32 && text.find('*') == std::string::npos ? text : textio::trim(textio::exact_real(f))) << '\n';
  }
  else
    log << "  Fitness 0.0\n";
  log << "  Lattice_Matrix\n";
  for (int k = 0; k < 3; ++k)
    log << "  " << number(s.lat_matrix[0][k], 8, 4) << "  " << number(s.lat_matrix[1][k], 8, 4) << "  "
        << number(s.lat_matrix[2][k], 8, 4) << '\n';
  const size_t n = s.ele.size(), m = s.sub_ele.size();
  log << "  Atoms_Info " << num(static_cast<long long>(twins ? 2 * n : n)) << "  " << num(static_cast<long long>(m))
      << '\n';
  const base::Vec3 zero{};
  for (size_t j = 0; j < n; ++j)
    log << atom_line(s.ele[j], at(s.pos, j, zero), at(s.vel, j, zero), at<bool>(s.relaxed, j, false),
                     at(s.bond_num, j, 0), at(s.posindex, j, -1))
        << '\n';
  for (size_t j = 0; twins && j < n; ++j)
    log << atom_line(s.ele[j], at(s.pos_twn, j, at(s.pos, j, zero)), at(s.vel, j, zero),
                     at<bool>(s.relaxed, j, false), at(s.bond_num, j, 0), at(s.posindex, j, -1))
        << '\n';
  for (size_t k = 0; k < m; ++k)
    log << atom_line(s.sub_ele[k], at(s.sub_pos, k, zero), zero, at<bool>(s.relaxed, n + k, false),
                     at(s.bond_num, n + k, 0), at(s.posindex, (twins ? 2 * n : n) + k, -1))
        << '\n';
  log << "  </Indv-" << tag << ">\n";
}

}  // namespace

void write_version_line(std::ostream& log) { log << "Parse_Version = " << textio::trim(parse_version) << '\n' << std::flush; }

void write_log(std::ostream& log, const type_popu::popu_type& node, const type_input::input& inp,
               const std::string& name) {
  const std::string stage = textio::trim(name);
  const int done = stage == "ini" ? 1 : 2;
  if (node.stage >= done) return;
  std::cout << std::string(43, '~') << '\n' << ">>>Write Population info to VELTRIS.log." << std::endl;
  const std::string g = num(node.generation);
  const bool twins = inp.twin_surface != 0 || inp.twin_interface != 0;
  log << "<Generation-" << g << "-" << stage << ">\n";
  log << "Pop_size = " << num(inp.pop_size) << '\n';
  const size_t pop = std::min(static_cast<size_t>(std::max(inp.pop_size, 0)), node.pheno.size());
  for (size_t i = 0; i < pop; ++i) write_member(log, node, i, stage == "opt", twins);
  log << "</Generation-" << g << "-" << stage << ">\n" << std::flush;
}

namespace {

void posindex_trace(const char* label, const type_popu::popu_type& node) {
  std::string t = std::string(" ") + label;
  if (!node.pheno.empty())
    for (int p : node.pheno[0].posindex) t += textio::free_int(p + 1);
  std::cout << t << std::endl;
}

bool all(const std::vector<bool>& flags) { return std::all_of(flags.begin(), flags.end(), [](bool b) { return b; }); }

}  // namespace

void read_log(std::istream& log, std::unique_ptr<type_popu::popu_type>& head, type_popu::popu_type*& tail,
              const type_input::input& inp, const type_subs::subs_type& sub) {
  log.clear();
  log.seekg(0);
  std::string line, key, value;
  bool ok = false;
  if (std::getline(log, line)) xtools::keyvalue(line, key, value, ok);
  const std::string version = ok ? textio::trim(value) : "1.0";
  std::cout << "Reading VELTRIS.log, Parse-Version = " << version << std::endl;
  if (version != "1.0" && version != "1.1") return;
  const auto restart = [](int n) { xtools::write_str("Re-start from generation " + std::to_string(n), 90); };
  const auto header = [&log, &line](const std::string& expect) {
    if (!std::getline(log, line)) return false;
    return textio::trim(line) == expect;
  };
  for (int n = 1;; ++n) {
    if (!header("<Generation-" + std::to_string(n) + "-ini>")) {
      restart(n);
      // Without any block of generation 1 the fresh first node stays: the run
      // starts afresh instead of losing its only generation.
      if (n > 1) type_popu::popup_tail(head, tail);
      return;
    }
    std::fill(tail->structdone.begin(), tail->structdone.end(), false);
    type_popu::readfile_popu(*tail, inp, sub, log, "ini");
    posindex_trace("tail00posindex", *tail);
    if (!all(tail->structdone)) return restart(n);
    tail->stage = 1;
    std::fill(tail->relaxdone.begin(), tail->relaxdone.end(), false);
    if (!header("<Generation-" + std::to_string(n) + "-opt>")) {
      restart(n);
      posindex_trace("tail0posindex", *tail);
      return;
    }
    type_popu::readfile_popu(*tail, inp, sub, log, "opt");
    if (!all(tail->relaxdone)) return restart(n);
    xtools::write_str("Generation-" + std::to_string(n) + " done. Add new population to the list", 90);
    tail->stage = 2;
    type_popu::add_list(tail, inp, n);
  }
}

}  // namespace popu_log
