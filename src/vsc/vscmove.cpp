// The composition move of one member, the restoring of the species it left
// unchanged, and the steps of the evolution that serve them.
#include <algorithm>
#include <fstream>

#include "base/files.h"
#include "base/scratch.h"
#include "base/random.h"
#include "base/textio.h"
#include "generate/crystal_driver.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/wyckoff.h"
#include "vsc/vscmodule.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;

int vscmodule::wrapped_count(int n, int lo, int hi) {
  if (n > hi) return lo + (n - hi) - 1;
  if (n < lo) return hi - (lo - n) + 1;
  return n;
}

namespace {

// The member's structure before its composition move, kept for the
// onlooker's restore of the species the move left as they were: the
// program's scratch, under results/ (a file of the user's of that name in
// the run folder is neither read nor written).
const char* const kSaved = vscmodule::kSavedTypes;
constexpr int kAttempts = 20;
constexpr int kOccupationDraws = 500;

void save_structure(const struct_type& o, int nsp) {
  std::string out;
  int n = 0;
  for (int k = 0; k < nsp; ++k) {
    const int c = k < static_cast<int>(o.type_num.size()) ? o.type_num[k] : 0;
    out += textio::free_int(c);
    n += c;
  }
  out += '\n';
  for (int a = 0; a < n; ++a) {
    const base::Vec3 x = a < static_cast<int>(o.pos.size()) ? o.pos[a] : base::Vec3{};
    out += textio::free_real(x[0]) + textio::free_real(x[1]) + textio::free_real(x[2]) + '\n';
  }
  base::write_scratch(kSaved, out);
}

void set_layout(struct_type& r, int natom) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = r.num_species;
  r.pos.assign(natom, base::Vec3{});
  r.v.assign(natom, base::Vec3{});
  r.atomictype.assign(natom, 0);
  r.atomid.assign(nsp + 1, 0);
  for (int k = 0, a = 0; k < nsp; ++k) {
    const int c = k < static_cast<int>(r.type_num.size()) ? r.type_num[k] : 0;
    r.atomid[k + 1] = r.atomid[k] + c;
    for (int j = 0; j < c && a < natom; ++j) r.atomictype[a++] = k < static_cast<int>(p.element_index.size()) ? p.element_index[k] : 0;
  }
}

}  // namespace

void vscelement(int i, int& s) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = t_gstruct[static_cast<size_t>(i)];
  struct_type& o = t_pstruct[static_cast<size_t>(i)];
  const int nsp = p.number_of_species;
  const int f = std::max(p.number_of_formula[0], 1);
  g.type_num.resize(static_cast<size_t>(nsp), 0);
  save_structure(o, nsp);

  int h = 0;
  for (int k = 0; k < nsp; ++k) h += p.ctrlrange[k][1];
  static base::Array2<int> oc;
  std::vector<int> n(static_cast<size_t>(nsp));
  int old_sum = 0;
  bool success = false;
  for (int attempt = 1; attempt <= kAttempts && !success; ++attempt) {
    const double r = base::random_uniform();
    old_sum = 0;
    for (int k = 0; k < nsp; ++k) {
      n[k] = static_cast<int>(static_cast<float>(g.type_num[k]) / static_cast<float>(f));
      old_sum += n[k];
    }
    // Species k is picked with probability hi_k / H.
    s = nsp - 1;
    int cum = 0;
    for (int k = 0; k < nsp; ++k) {
      cum += p.ctrlrange[k][1];
      if (static_cast<double>(static_cast<float>(cum) / static_cast<float>(h)) > r) {
        s = k;
        break;
      }
    }
    const int lo = p.ctrlrange[s][0], hi = p.ctrlrange[s][1];
    const int d = hi > lo ? 2 : 1;
    const int stepped = base::random_uniform() > 0.5 ? n[s] + d : n[s] - d;
    n[s] = vscmodule::wrapped_count(stepped, lo, hi);
    long long atoms = 0;
    for (int k = 0; k < nsp; ++k) {
      g.type_num[k] = n[k] * f;
      atoms += g.type_num[k];
    }
    // Too large a member would outgrow the slots sized by MaxNumAtom; a walk
    // through the ranges may pass a composition of no atoms, which is no member.
    if (atoms <= 0 || atoms >= p.max_num_atom) continue;
    if (g.space_group < 1 || g.space_group > 230) continue;
    spgmodule::get_spg_info(g.space_group);
    const auto& sg = spgmodule::spgdata;
    const int a = sg.multi[static_cast<size_t>(sg.nwyc - 1)];
    int m = sg.nlattice_points * g.type_num[0];
    bool divisible = true;
    for (int k = 0; k < nsp; ++k) {
      m = std::min(m, sg.nlattice_points * g.type_num[k]);
      if (g.type_num[k] % a != 0) divisible = false;
    }
    if (a > m || !divisible) continue;
    for (int t = 0; t < kOccupationDraws && !success; ++t) {
      bool ok = genocmatrix(nsp, g.type_num.data(), oc);
      for (int k = 0; k < nsp && ok; ++k) {
        int orbits = 0;
        for (int w = 0; w < sg.nwyc; ++w) orbits += oc(w, k);
        if (orbits == 0) ok = false;
      }
      success = ok;
    }
  }
  if (!success) {
    g.gen_code = gen_symmetric;
    return;
  }

  // The Wyckoff occupation: only the moved species' column changes where the
  // rest of the member's occupation can still be kept.
  const auto& sg = spgmodule::spgdata;
  if (g.wyc_oc_list.n1 != nsp || g.wyc_oc_list.n2 != kWyckoffPositions) g.wyc_oc_list.resize(nsp, kWyckoffPositions, 0);
  int placed = 0;
  for (int w = 0; w < sg.nwyc; ++w) placed += sg.multi[static_cast<size_t>(w)] * oc(w, s);
  bool whole = true;
  if (placed == g.type_num[s] && (structmodule::struc_type == 1 || structmodule::struc_type == 2)) {
    whole = false;
    for (int w = 0; w < sg.nwyc; ++w)
      if (sg.ocflag[static_cast<size_t>(w)] == 0) whole = true;
  }
  for (int k = 0; k < nsp; ++k) {
    if (!whole && k != s) continue;
    for (int w = 0; w < kWyckoffPositions; ++w) g.wyc_oc_list(k, w) = w < oc.n1 ? oc(w, k) : 0;
  }

  g.gen_code = gen_abc_onlooker;
  o.type_num = g.type_num;
  int natom = 0;
  for (int c : g.type_num) natom += c;
  // The volume per atom is kept (the counts per formula unit are scaled back
  // to atoms, so NumberOfFormula does not inflate the cell).
  g.cell_volume = g.cell_volume / (static_cast<double>(old_sum) * f) * natom;
  g.natom = natom;
  const int code = static_cast<int>(vscmodule::composition_code(n));
  for (struct_type* r : {&g, &o}) {
    r->formula_units = code;
    set_layout(*r, natom);
  }
}

void vsctype(int s, std::vector<base::Vec3>& pos, int nsp, const std::vector<int>& type_num, int natom) {
  (void)s;
  const auto text = base::read_input_if_there(base::scratch_path(kSaved));
  if (!text) return;
  std::istringstream in(*text);
  textio::RecordSource src(in);
  std::vector<int> old(static_cast<size_t>(nsp), 0);
  std::vector<base::Vec3> saved;
  try {
    textio::ListRead r(src);
    for (int& c : old) r.read(c);
    int n_old = 0;
    for (int c : old) n_old += c;
    saved.resize(static_cast<size_t>(std::max(n_old, 0)));
    for (auto& x : saved) textio::ListRead{src}(x[0], x[1], x[2]);
  } catch (const textio::ReadError&) {
    return;
  }
  if (structmodule::struc_type != 1) return;
  if (static_cast<int>(pos.size()) < natom) return;
  // Species by species: a species whose count the move left as it was takes
  // its saved positions back, every other keeps the generated ones.
  int at_new = 0, at_old = 0;
  for (int k = 0; k < nsp; ++k) {
    const int c = k < static_cast<int>(type_num.size()) ? type_num[k] : 0;
    if (c == old[k] && at_new + c <= natom)
      std::copy_n(saved.begin() + at_old, c, pos.begin() + at_new);
    at_new += c;
    at_old += old[k];
  }
}

namespace {

// Generation from which members no longer change composition and follow the swarm.
constexpr int kLastMoveStep = 15;

}  // namespace

void vsc_evolution_start(int step) { vscstructure(step); }

void vsc_prepare_member(int step, int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = t_gstruct[static_cast<size_t>(i)];
  if (g.gen_code == gen_symmetric) return;
  const double volume = g.natom * p.volume;
  if (g.cell_volume > static_cast<double>(1.3f) * volume || g.cell_volume < static_cast<double>(0.7f) * volume)
    g.cell_volume = volume;
  if (step < kLastMoveStep) vscelement(i, vscmodule::moved_species);
  else g.gen_code = gen_pso_local;
}

void vsc_fresh_composition(int i) {
  reallocatestruct(i);
  cryinitialgstruct(i);
  const struct_type& g = t_gstruct[static_cast<size_t>(i)];
  spgmodule::spg_set_list(g.num_species, g.type_num.data());
}

void vsc_after_onlooker(int step, std::vector<base::Vec3>& pos, int nsp, const std::vector<int>& type_num,
                        int natom) {
  if (step < kLastMoveStep) vsctype(vscmodule::moved_species, pos, nsp, type_num, natom);
}
