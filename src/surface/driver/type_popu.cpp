// The generation list of the surface search, its personal and global bests,
// and the restore of one generation from a population-log block.
#include "surface/driver/type_popu.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

#include "base/fatal.h"
#include "base/textio.h"
#include "surface/driver/popu_log.h"
#include "surface/slab/slab_init.h"
#include "surface/toolkit/xtools.h"

namespace type_popu {
namespace {

// The first factor is widened before multiplying, so the product is formed in 64 bits and not in
// int. A negative product counts as no cells, because a huge unsigned size would result otherwise.
size_t cells(const std::array<int, 3>& mesh) {
  const long long n = static_cast<long long>(mesh[0]) * mesh[1] * mesh[2];
  return static_cast<size_t>(std::max(n, 0LL));
}


}  // namespace

// ---- the list ------------------------------------------------------------------------

void alloc_popu(popu_type& node, int n, const std::array<int, 3>& mesh) {
  // Every per-individual array gets the same length m, which the index loops elsewhere rely on.
  // The assign calls drop earlier contents; generation, stage and next are left alone.
  const size_t m = static_cast<size_t>(std::max(n, 0)), nc = cells(mesh);
  node.fit.assign(m, 0.0);
  node.group_index.assign(m, 0);
  node.gene.assign(m, std::vector<std::string>(nc, kEmptyCell));
  node.proba.assign(m, std::vector<double>(nc, 0.0));
  node.pheno.assign(m, type_surface::surface{});
  node.structdone.assign(m, false);
  node.relaxdone.assign(m, false);
  node.gen_method.assign(m, 'U');
  node.next_gen_method.assign(m, 'U');
}

// Only contents are reset, not sizes, so alloc_popu has to run first. The generation number and
// the link to the next node are kept.
void init_popu(popu_type& node, const type_subs::subs_type& sub) {
  std::fill(node.fit.begin(), node.fit.end(), 0.0);
  std::fill(node.group_index.begin(), node.group_index.end(), 0);
  for (auto& row : node.gene) std::fill(row.begin(), row.end(), kEmptyCell);
  for (auto& row : node.proba) std::fill(row.begin(), row.end(), 0.0);
  std::fill(node.structdone.begin(), node.structdone.end(), false);
  std::fill(node.relaxdone.begin(), node.relaxdone.end(), false);
  std::fill(node.gen_method.begin(), node.gen_method.end(), 'U');
  std::fill(node.next_gen_method.begin(), node.next_gen_method.end(), 'U');
  node.stage = 0;
  for (auto& s : node.pheno) type_surface::subs_surface(s, sub);
}

// Assigning hd releases a list it may already own, so pointers into that old list must not be used
// afterwards.
void add_1st_list(std::unique_ptr<popu_type>& hd, popu_type*& tl, const type_input::input& inp) {
  hd = std::make_unique<popu_type>();
  tl = hd.get();
  alloc_popu(*tl, inp.pop_size, inp.mesh);
  tl->generation = 1;
}

// tl must be the last node: assigning its next pointer would release whatever followed it. With
// iter = 3 the new node is generation 4.
void add_list(popu_type*& tl, const type_input::input& inp, int iter) {
  tl->next = std::make_unique<popu_type>();
  tl = tl->next.get();
  alloc_popu(*tl, inp.pop_size, inp.mesh);
  tl->generation = iter + 1;
}

void dealloc_popu(popu_type& node) {
  node.fit.clear();
  node.group_index.clear();
  node.gene.clear();
  node.proba.clear();
  node.pheno.clear();
  node.structdone.clear();
  node.gen_method.clear();
  node.next_gen_method.clear();
  node.relaxdone.clear();
}

// The tail's arrays are emptied in every case, but the node itself is removed only for a
// generation above 1. For generation 1, tl keeps pointing at a node with empty arrays.
void popup_tail(std::unique_ptr<popu_type>& hd, popu_type*& tl) {
  const int g = tl->generation;
  dealloc_popu(*tl);
  if (g <= 1 || !hd) return;
  // The list has no back links, so the predecessor is searched from the head. The walk ends at the
  // node that owns tl, at the one numbered g - 1, or at the last node.
  popu_type* before = hd.get();
  while (before->next && before->next.get() != tl && before->generation != g - 1) before = before->next.get();
  // This destroys the node tl points to, so tl has to be moved to its predecessor right after and
  // must not be read in between.
  before->next.reset();
  tl = before;
}

void destruct_list(std::unique_ptr<popu_type>& hd) {
  std::cout << "Destroy list, deallocate memories." << std::endl;
  // node by node, so that a long list is not released by deep recursion
  while (hd) {
    // The rest of the list is detached before hd is reassigned. The old head is then destroyed
    // with an empty next pointer and takes no other node with it.
    std::unique_ptr<popu_type> next = std::move(hd->next);
    hd = std::move(next);
  }
}

// Both flags must be false for the code to change, so a member restored by readfile_popu keeps the
// method read from the log.
void settle_gen_method(popu_type& node) {
  for (size_t i = 0; i < node.gen_method.size(); ++i)
    if (!node.structdone[i] && !node.relaxdone[i]) node.gen_method[i] = 'R';
}

// ---- personal and global bests --------------------------------------------------------

bool scored(const popu_type& node, size_t j) {
  // The size tests come first, so a node emptied by dealloc_popu simply has no scored members and
  // its arrays are not indexed out of range.
  return j < node.fit.size() && j < node.relaxdone.size() && node.relaxdone[j] && std::isfinite(node.fit[j]) &&
         node.fit[j] != kFailure;
}

// tl must not be null when the list has nodes, because its generation number is read at each step.
// A negative j yields a null pbest.
void point_pbest(popu_type* hd, const popu_type* tl, popu_type*& pbest, int j) {
  pbest = nullptr;
  const size_t jj = static_cast<size_t>(std::max(j, 0));
  for (popu_type* p = hd; p; p = p->next.get()) {
    // The comparison is strict and runs before the stop test, so the node of tl itself takes part.
    // Fitnesses 3.0, 2.5, 2.5 over three generations select the second.
    if (j >= 0 && scored(*p, jj) && (!pbest || p->fit[jj] < pbest->fit[jj])) pbest = p;
    if (p == tl || p->generation == tl->generation) break;
  }
}

void point_gbest(popu_type* hd, const popu_type* tl, popu_type*& gbest, int& gidx) {
  gbest = nullptr;
  gidx = -1;
  for (popu_type* p = hd; p; p = p->next.get()) {
    // The test for a null gbest comes before gidx is used as an index, since gidx is still -1
    // until a first member is accepted. Both are then updated together and must stay a pair.
    for (size_t i = 0; i < p->fit.size(); ++i)
      if (scored(*p, i) && (!gbest || p->fit[i] < gbest->fit[static_cast<size_t>(gidx)])) {
        gbest = p;
        gidx = static_cast<int>(i);
      }
    if (p == tl || p->generation == tl->generation) break;
  }
}

// ---- restore from the population log ----------------------------------------------------
namespace {

void trace(const std::string& text) { std::cout << ' ' << text << std::endl; }

// A trailing carriage return is dropped, so logs with Windows line ends give the same tags and
// column positions.
bool next_line(textio::RecordSource& src, std::string& line) {
  if (!src.next_record(line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// One atom line: the fixed columns the writer uses first (its numbers may
// touch), list-directed items second (a line edited by hand).
bool read_atom_line(const std::string& line, std::string& sym, std::array<double, 6>& v, bool& flag, int& bond,
                    int& index) {
  // Exactly ten separate items: nothing touches, so the items are the fields
  // (also the writer's form for values too wide for their columns).
  if (xtools::split_fields(line).size() == 10) {
    // A failed read or a blank symbol falls through to the fixed columns. Values already stored by
    // this attempt do no harm, as a later successful form overwrites them.
    try {
      textio::ListRead r(line);
      r(sym, v[0], v[1], v[2], v[3], v[4], v[5], flag, bond, index);
      if (!textio::trim(sym).empty()) return true;
    } catch (const textio::ReadError&) {
    }
  }
  // The width 79 is 10 for the symbol, six numbers of 9, then 5 each for flag, bond count and
  // index. The third number (k = 2) therefore starts at column 28, counted from 0.
  if (line.size() >= 79) {
    const auto field = [&line](size_t at, size_t w) { return textio::trim(line.substr(at, w)); };
    bool ok = !field(0, 10).empty();
    for (size_t k = 0; k < 6 && ok; ++k) ok = textio::parse_real(field(10 + 9 * k, 9), v[k]);
    long long b = 0, p = 0;
    ok = ok && textio::parse_logical(field(64, 5), flag) && textio::parse_int(field(69, 5), b) &&
         textio::parse_int(field(74, 5), p);
    if (ok) {
      sym = field(0, 10);
      bond = static_cast<int>(b);
      index = static_cast<int>(p);
      return true;
    }
  }
  try {
    textio::ListRead r(line);
    r(sym, v[0], v[1], v[2], v[3], v[4], v[5], flag, bond, index);
  } catch (const textio::ReadError&) {
    return false;
  }
  return !textio::trim(sym).empty();
}

// The twin copies' own file-order entries, which the log does not keep: the
// order of a species-grouped file when the entries that were kept agree with
// it, else the missing places in increasing order (the merged-order files).
void restore_twin_posindex(type_surface::surface& s, size_t n) {
  // The entries are laid out as n slab atoms, n twin copies, then m substrate atoms. Only the
  // middle stretch is filled in here.
  const size_t m = s.sub_ele.size(), total = 2 * n + m;
  // With another length the three stretches cannot be located, so the entries are left as they
  // are.
  if (s.posindex.size() != total) return;
  std::vector<std::string> merged(s.ele);
  merged.insert(merged.end(), s.ele.begin(), s.ele.end());
  merged.insert(merged.end(), s.sub_ele.begin(), s.sub_ele.end());
  std::vector<int> grouped;
  xtools::count_posindex(merged, grouped);
  // Only slab and substrate entries are compared, because the twin entries are the unknown ones. A
  // single mismatch rules out the grouped order for the whole member.
  bool agrees = grouped.size() >= total;
  for (size_t k = 0; k < total && agrees; ++k)
    if (k < n || k >= 2 * n) agrees = grouped[k] == s.posindex[k];
  if (agrees) {
    for (size_t k = n; k < 2 * n; ++k) s.posindex[k] = grouped[k];
    return;
  }
  // Places taken by kept entries are marked, and the twins receive the free ones from the lowest
  // up. With n = 1, m = 1 and kept entries 0 and 1, the twin gets 2. Kept entries outside the
  // range are ignored.
  std::vector<bool> used(total, false);
  for (size_t k = 0; k < total; ++k)
    if ((k < n || k >= 2 * n) && s.posindex[k] >= 0 && static_cast<size_t>(s.posindex[k]) < total)
      used[static_cast<size_t>(s.posindex[k])] = true;
  size_t next = 0;
  for (size_t k = n; k < 2 * n; ++k) {
    while (next < total && used[next]) ++next;
    s.posindex[k] = next < total ? static_cast<int>(next++) : -1;
  }
}

// One member's lines after its open tag; false where the member breaks off
// (the log ends inside it). A field that is there but does not read stops the
// run: resuming from a guess would score or move the member wrongly.
bool read_member(textio::RecordSource& src, popu_type& node, size_t i, const type_input::input& inp, bool twins,
                 const std::function<bool()>& at_end) {
  type_surface::surface& s = node.pheno[i];
  std::string word, code;
  // one list-directed read statement over the log's lines
  const auto list = [&src](auto&... v) {
    textio::ListRead r(src);
    r(v...);
  };
  const auto refuse = [&](const std::string& what) {
    // The two outcomes differ on purpose: at the end of the log the member merely counts as broken
    // off, while unreadable text with more log behind it ends the run.
    if (at_end()) return false;  // a log cut off here: the member is not restored
    base::fatal_framed(base::frame_centred("ERROR: VELTRIS.log, generation " + std::to_string(node.generation) +
                                           ": unreadable " + what),
                       "Indv-" + std::to_string(i + 1) + " of generation " + std::to_string(node.generation) +
                           " in results/VELTRIS.log has a " + what +
                           " that does not read; mend or remove that block before resuming.");
  };
  try {
    list(word, node.group_index[i]);
  } catch (const textio::ReadError&) {
    return refuse("Group_index");
  }
  try {
    // This code is optional: if it is empty or does not read, the 'U' set by init_popu stays. The
    // next code is required, and its absence ends the member.
    if (list(word, code); !code.empty()) node.gen_method[i] = code[0];
  } catch (const textio::ReadError&) {
  }
  try {
    // The variable still holds the previous code, so it is cleared first; otherwise a missing
    // value here would be taken for the earlier one.
    code.clear();
    list(word, code);
    if (code.empty()) return false;
    node.next_gen_method[i] = code[0];
  } catch (const textio::ReadError&) {
    return false;
  }
  try {
    // A NaN or infinite fitness is stored as the failure value, which scored() rejects, so it
    // cannot become a best.
    double f = kFailure;
    list(word, f);
    node.fit[i] = std::isfinite(f) ? f : kFailure;
  } catch (const textio::ReadError&) {
    return refuse("Fitness");
  }
  std::string line;
  if (!next_line(src, line) || textio::trim(line) != "Lattice_Matrix") {
    trace("STOP-INDV,POS3");
    return false;
  }
  base::Mat3 lat = s.lat_matrix;
  bool lat_ok = true;
  // The nine numbers are read column by column: the three components of column 0 first, then those
  // of columns 1 and 2.
  try {
    textio::ListRead r(src);
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) r.read(lat[row][col]);
  } catch (const textio::ReadError&) {
    lat_ok = false;
  }
  std::string t = " latmat1";
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) t += textio::free_real(lat[row][col]);
  // The matrix is echoed before a failed read is dealt with, so the output shows how far the
  // numbers were taken over.
  std::cout << t << std::endl;
  s.lat_matrix = lat;
  if (!lat_ok) {
    trace("STOP-INDV,POS4");
    return refuse("Lattice_Matrix");
  }
  int topcnt = 0, subcnt = 0;
  try {
    list(word, topcnt, subcnt);
  } catch (const textio::ReadError&) {
    trace("STOP-INDV,POS5");
    return refuse("Atoms_Info");
  }
  // With twins the logged top count covers slab atoms and their copies together, so 16 stands for
  // 8 slab atoms followed by 8 copies.
  if (twins) topcnt /= 2;
  topcnt = std::max(topcnt, 0);
  subcnt = std::max(subcnt, 0);
  const size_t n = static_cast<size_t>(topcnt), m = static_cast<size_t>(subcnt);
  // The arrays must have their sizes before the loops below, which write by index and do not
  // append.
  type_surface::purealloc_surface(s, topcnt, subcnt);
  // The file order needs room for the twin stretch already now, since substrate entries are stored
  // behind it. The -1 marks places not yet known.
  if (twins) s.posindex.assign(2 * n + m, -1);
  std::string sym;
  std::array<double, 6> v{};
  bool flag = false;
  int bond = 0, index = 0;
  for (size_t k = 0; k < n; ++k) {
    if (!next_line(src, line)) {
      trace("STOP-INDV,POS6");
      return false;
    }
    if (!read_atom_line(line, sym, v, flag, bond, index)) {
      trace("STOP-INDV,POS6");
      return refuse("atom line");
    }
    s.ele[k] = sym;
    s.pos[k] = {v[0], v[1], v[2]};
    s.vel[k] = {v[3], v[4], v[5]};
    s.relaxed[k] = flag;
    s.bond_num[k] = bond;
    // The log counts file positions from 1, the record from 0.
    s.posindex[k] = index - 1;
  }
  // The twin lines are passed over without parsing. If the log ends among them, the next substrate
  // line or the closing tag is missing and the member is given up there.
  for (size_t k = 0; twins && k < n; ++k) next_line(src, line);
  for (size_t k = 0; k < m; ++k) {
    if (!next_line(src, line)) {
      trace("STOP-INDV,POS7");
      return false;
    }
    if (!read_atom_line(line, sym, v, flag, bond, index)) {
      trace("STOP-INDV,POS7");
      return refuse("atom line");
    }
    s.sub_ele[k] = sym;
    s.sub_pos[k] = {v[0], v[1], v[2]};
    // Flags and bond counts are still stored without a twin stretch, but posindex already has one.
    // With n = 8 and twins on, the first substrate atom uses index 8 here and 16 in posindex.
    s.relaxed[n + k] = flag;
    s.bond_num[n + k] = bond;
    s.posindex[(twins ? 2 * n : n) + k] = index - 1;
  }
  if (twins) {
    // The twin lines only repeat their slab atoms: the copies are rebuilt the
    // way they were made, from the slab positions.
    s.twin_surface = inp.twin_surface;
    // The search box is set before build_twin_surf is called with the record, and
    // restore_twin_posindex has to come last, as it expects the full length of 2n + m.
    if (type_surface::system_kind(inp.system_type) != "SURFACE") s.sch_box = inp.sch_box;
    type_surface::build_twin_surf(s, inp);
    restore_twin_posindex(s, n);
  }
  const std::string close = "</Indv-" + std::to_string(i + 1) + ">";
  // Without its closing tag a member is not accepted. The fields read so far stay in the record,
  // but the caller sets no progress flag for it.
  if (!next_line(src, line) || textio::trim(line) != close) {
    std::cout << "Stopped at Indv-" << i + 1 << std::endl;
    trace("STOP-INDV,POS8");
    return false;
  }
  return true;
}

}  // namespace

// The node's generation number must be set before the call, because the closing tag is built from
// it. The stage field is left at 0.
void readfile_popu(popu_type& node, const type_input::input& inp, const type_subs::subs_type& sub, std::istream& log,
                   const std::string& stage) {
  const std::string name = textio::trim(stage);
  textio::RecordSource src(log);
  std::string line, key, value;
  bool ok = false;
  int logged = 0;
  const bool have_size = next_line(src, line);
  if (have_size) xtools::keyvalue(line, key, value, ok);
  if (ok) {
    long long n = 0;
    ok = textio::parse_int(textio::trim(value), n);
    logged = static_cast<int>(n);
  }
  // This test comes before the node is reallocated, so a differing size stops the run with the
  // node unchanged. An unreadable size line does not stop it and yields a reset node.
  if (ok && logged != inp.pop_size) {
    xtools::write_str("Population size are different from last run. " + std::to_string(logged) + "; Now: " +
                          std::to_string(inp.pop_size) + ". I have to stop.",
                      90);
    throw base::ProgramStop(1, "");
  }
  // init_popu fills arrays at their present size, so the allocation has to precede it.
  alloc_popu(node, inp.pop_size, inp.mesh);
  init_popu(node, sub);
  if (!ok) return;  // no readable size line: nothing of this block is restored
  const bool twins = inp.twin_surface != 0 || inp.twin_interface != 0;
  const size_t pop = static_cast<size_t>(std::max(inp.pop_size, 0));
  for (size_t i = 0; i < pop; ++i) {
    std::cout << " lpi1" << textio::free_int(static_cast<long long>(i + 1)) << std::endl;
    const std::string open = "<Indv-" + std::to_string(i + 1) + ">";
    // Members are expected in order starting from 1. The first one that is missing or broken ends
    // the loop, and later ones keep their reset state.
    if (!next_line(src, line) || textio::trim(line) != open) {
      std::cout << "Stopped at Indv-" << i + 1 << std::endl;
      trace("STOP-INDV,POS1");
      break;
    }
    // the line just taken was the last of the log
    const auto at_end = [&log]() { return log.peek() == std::char_traits<char>::eof(); };
    if (!read_member(src, node, i, inp, twins, at_end)) break;
    // The flags are set only after the whole member was read. A member from an "ini" block has a
    // structure but no relaxdone, so its logged fitness does not count for the bests.
    node.structdone[i] = true;
    if (name == "opt") node.relaxdone[i] = true;
  }
  for (auto& s : node.pheno)
    if (!s.pos.empty()) s.pos_ini = s.pos;
  // A missing closing tag is only reported: members completed before it remain restored.
  const std::string close = "</Generation-" + std::to_string(node.generation) + "-" + name + ">";
  if (!next_line(src, line) || textio::trim(line) != close) {
    std::cout << ' ' << textio::trim(line) << ' ' << close << std::endl;
    xtools::write_str("Re-start from generation " + std::to_string(node.generation), 90);
    trace("STOP-GEN,POS9");
  }
}

}  // namespace type_popu
