// The saved local-best lists, results/Local_Structure_List.dat: written after
// every update of the lists and read back by resumed and split runs.
//
// Layout (one record per line): the group count; the kept count of every group;
// then per kept entry its fitness, atom count, atoms per species, the three
// Cartesian components of the cell vectors (record j holds component j of
// a, b and c), one line of fractional coordinates per atom, the SimType of
// the writing run and, when that is 1, the bond characterisation matrix as
// nsp x nsp lines of eleven F8.5 fields.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "adsorption/search.h"
#include "evolve/evolve.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "cluster/clusterlbest.h"
#include "evolve/psomodule.h"
#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"

using psomodule::pso_num;
using psomodule::pso_struct;

namespace {


bool finite_entry(const pso_struct_type& e) {
  if (!std::isfinite(e.energy)) return false;
  for (const auto& row : e.lat_matrix)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  for (const auto& f : e.pos)
    for (double x : f)
      if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

void savepsodata() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  // The lists' own group count: a layer or film run has one group whatever
  // its formula-unit range.
  const int groups = static_cast<int>(pso_num.size());
  std::string text;
  text += textio::free_int(groups) + "\n";
  for (int g = 0; g < groups; ++g) text += textio::free_int(pso_num[g]);
  text += "\n";
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < pso_num[g]; ++k) {
      const pso_struct_type& e = pso_struct(g, k);
      text += textio::exact_real(e.energy) + "\n";
      text += textio::free_int(e.natom) + "\n";
      for (int s = 0; s < nsp; ++s) text += textio::free_int(s < static_cast<int>(e.type_num.size()) ? e.type_num[s] : 0);
      text += "\n";
      for (int j = 0; j < 3; ++j) {
        for (int r = 0; r < 3; ++r) text += textio::exact_real(e.lat_matrix[r][j]);
        text += "\n";
      }
      for (int a = 0; a < e.natom; ++a) {
        for (int c = 0; c < 3; ++c) text += textio::exact_real(e.pos[a][c]);
        text += "\n";
      }
      text += textio::free_int(p.sim_type) + "\n";
      if (p.sim_type == 1) {
        for (int a = 0; a < nsp; ++a)
          for (int b = 0; b < nsp; ++b) {
            for (int l = 0; l < bondcharmatrix::kDegrees; ++l) {
              const bool have = e.simf1.n1 > l && e.simf1.n2 > a && e.simf1.n3 > b;
              // Read back by its 8-column fields: order parameters lie in [0, 1], so
              // every value fits its field and the columns never shift.
              text += textio::fmt_f(have ? e.simf1(l, a, b) : 0.0, 8, 5);
            }
            text += "\n";
          }
      }
    }
  }
  replace_localbest_file(text);
}

namespace {

// The lists as the file holds them, read whole before any of it is used.
struct local_best_file {
  std::vector<int> counts;
  std::vector<std::vector<pso_struct_type>> entries;
  int sim_type = 0;
  bool any = false;
};

// Reads and checks the whole file; a cut or unreadable file is a framed error
// naming it, so that nothing has been changed or written when it stops.
local_best_file parse_local_best(std::istream& in) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int groups = static_cast<int>(pso_num.size());
  const int lmax = pso_struct.n2;
  textio::RecordSource src(in);
  local_best_file f;
  try {
    int gfile = 0;
    textio::ListRead{src}(gfile);
    if (gfile < 0 || gfile > groups)
      localbest_read_failure("it holds " + std::to_string(gfile) + " groups, the run has " + std::to_string(groups));
    f.counts.assign(gfile, 0);
    {
      textio::ListRead r(src);
      for (int& c : f.counts) r(c);
    }
    for (int g = 0; g < gfile; ++g) {
      if (f.counts[g] < 0 || f.counts[g] > lmax)
        localbest_read_failure("group " + std::to_string(g + 1) + " holds " + std::to_string(f.counts[g]) +
                               " entries, NumberOfLbest is " + std::to_string(lmax));
    }
    f.entries.resize(gfile);
    for (int g = 0; g < gfile; ++g) {
      for (int k = 0; k < f.counts[g]; ++k) {
        pso_struct_type e = pso_struct(g, k);
        const std::string where = " (group " + std::to_string(g + 1) + ", entry " + std::to_string(k + 1) + ")";
        textio::ListRead{src}(e.energy);
        int natom = 0;
        textio::ListRead{src}(natom);
        if (natom < 0) localbest_read_failure("a negative atom count" + where);
        e.type_num.resize(std::max(nsp, 0));
        {
          textio::ListRead r(src);
          for (int& t : e.type_num) r(t);
        }
        int total = 0;
        for (int t : e.type_num) total += t;
        if (total != natom) localbest_read_failure("the atoms per species do not add up to the atom count" + where);
        for (int j = 0; j < 3; ++j) textio::ListRead{src}(e.lat_matrix[0][j], e.lat_matrix[1][j], e.lat_matrix[2][j]);
        e.natom = natom;
        e.pos.resize(natom);
        for (auto& fr : e.pos) textio::ListRead{src}(fr[0], fr[1], fr[2]);
        int sim = 0;
        textio::ListRead{src}(sim);
        if (!finite_entry(e)) localbest_read_failure("a value that is not a number" + where);
        f.sim_type = sim;
        f.any = true;
        if (sim == 1) {
          if (e.simf1.n1 != bondcharmatrix::kDegrees || e.simf1.n2 != nsp || e.simf1.n3 != nsp)
            e.simf1.resize(bondcharmatrix::kDegrees, nsp, nsp, 0.0);
          std::string line;
          for (int a = 0; a < nsp; ++a)
            for (int b = 0; b < nsp; ++b) {
              if (!src.next_record(line)) localbest_read_failure("it ends inside a fingerprint" + where);
              for (int l = 0; l < bondcharmatrix::kDegrees; ++l) e.simf1(l, a, b) = localbest_fixed_field(line, 8 * l);
            }
        }
        f.entries[g].push_back(std::move(e));
      }
    }
  } catch (const textio::ReadError& err) {
    localbest_read_failure(err.what());
  }
  return f;
}

}  // namespace

void check_local_best_file() {
  // The cluster list is read whole before any of it is taken, so reading it
  // is its check; the pass that follows reads the same file again. The same
  // holds for the adsorption list below.
  if (inputmodule::t_input_paras.cluster) {
    readdataclu();
    return;
  }
  // The adsorption list has its own layout; its reader stops framed on a cut
  // or garbled file before the pick-up writes anything.
  if (inputmodule::t_input_paras.adsorption) {
    adsorption::readdataadsor();
    return;
  }
  const auto text = localbest_source_text();
  if (!text) return;
  std::istringstream in(*text);
  parse_local_best(in);
}

void readdata() {
  auto& p = inputmodule::t_input_paras;
  if (p.cluster) {
    readdataclu();
    return;
  }
  if (p.adsorption) {
    adsorption::readdataadsor();
    return;
  }
  const auto text = localbest_source_text();
  if (!text) return;
  std::istringstream in(*text);
  local_best_file f = parse_local_best(in);
  for (size_t g = 0; g < f.counts.size(); ++g) {
    pso_num[g] = f.counts[g];
    for (int k = 0; k < f.counts[g]; ++k) pso_struct(static_cast<int>(g), k) = std::move(f.entries[g][k]);
  }
  if (f.any) p.sim_type = f.sim_type;
}
