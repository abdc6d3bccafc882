// Composition repair by deposition.
#include "surface/slab/slab_patch.h"

#include <cmath>
#include <iostream>

#include "base/textio.h"
#include "surface/slab/slab_init.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {
using base::operator-;

namespace {

// Radii of the slab and substrate atoms, looked up once per attempt.
struct Radii {
  // Each list runs parallel to the element list it is read from, so slab[i] belongs to s.ele[i];
  // the values hold only while the elements stay as they are.
  std::vector<double> slab, sub;
  explicit Radii(const surface& s) {
    slab.reserve(s.ele.size());
    for (const std::string& e : s.ele) slab.push_back(xtools::element_radius(e));
    sub.reserve(s.sub_ele.size());
    for (const std::string& e : s.sub_ele) sub.push_back(xtools::element_radius(e));
  }
};

// Contribution of one neighbour: -1 for a clash or a forbidden bond, else the
// number of its images in bond range.
int contact(const spgmodule::ImageChecker& img, const Vec3& df, double sum_r, const std::string& spe,
            const std::string& other, const type_input::input& inp) {
  // The clash test comes first, and the bond rule is asked only for a pair in range, so a
  // forbidden neighbour farther away is no obstacle. With radii 1.1 and 0.7 the sum is 1.8: below
  // 1.26 the pair clashes, from there to 2.16 it is a bond.
  if (img.too_close(df, 0.7 * sum_r, false)) return -1;
  const int bonds = img.count_within(df, 1.2 * sum_r, false);
  if (bonds > 0 && !type_input::allowed_bond(inp, spe, other)) return -1;
  return bonds;
}

int bond_state_r(const spgmodule::ImageChecker& img, const Vec3& p, const std::string& spe, double r,
                 const surface& s, const Radii& radii, const type_input::input& inp) {
  int count = 0;
  const size_t n = std::min(s.ele.size(), s.pos.size());
  for (size_t i = 0; i < n; ++i) {
    // A missing atom still has a position entry, which must not block the trial point. This also
    // keeps the atom being placed from clashing with its own old entry, as its marker is still 0.
    if (i >= s.bond_num.size() || s.bond_num[i] == 0) continue;  // missing atom
    const int c = contact(img, p - s.pos[i], r + radii.slab[i], spe, s.ele[i], inp);
    if (c < 0) return -1;
    count += c;
  }
  for (size_t j = 0; j < s.sub_pos.size(); ++j) {
    const int c = contact(img, p - s.sub_pos[j], r + radii.sub[j], spe, s.sub_ele[j], inp);
    if (c < 0) return -1;
    count += c;
  }
  // Zero means free of clashes but attached to nothing, which the deposition rejects just like -1.
  return count;
}

}  // namespace

int bond_state(const Vec3& p, const std::string& spe, const surface& s, const type_input::input& inp) {
  return bond_state_r(xtools::in_plane_checker(s.lat_matrix), p, spe, xtools::element_radius(spe), s, Radii(s), inp);
}

void cvd_surface(surface& s, const type_input::input& inp, bool& ok) {
  ok = false;
  const size_t n = std::min(s.ele.size(), s.pos.size());
  if (s.bond_num.size() < n) s.bond_num.resize(n, 0);
  const std::vector<int> bond_try = s.bond_num;
  // Length of the third cell vector, a column of the matrix; dividing by it turns the thicknesses
  // into fractional heights. With c = 20, forbi_thickness 1 and surface_thickness 4, the layer
  // runs from 0.05 to 0.25 above the substrate top.
  const double c = std::sqrt(s.lat_matrix[0][2] * s.lat_matrix[0][2] + s.lat_matrix[1][2] * s.lat_matrix[1][2] +
                             s.lat_matrix[2][2] * s.lat_matrix[2][2]);
  const double z_lo = substrate_top(s.sub_pos) + inp.forbi_thickness / c;
  const double z_hi = z_lo + inp.surface_thickness / c;

  const Radii radii(s);
  const spgmodule::ImageChecker img = xtools::in_plane_checker(s.lat_matrix);
  std::vector<int> serial(n);
  std::vector<Vec3> trial(1);
  for (int pass = 0; pass < kDepositPasses; ++pass) {
    if (n > 0) xtools::random_serial(0, static_cast<int>(n) - 1, serial);
    // Each pass starts again from the markers at entry, so a half-filled layer that blocks the
    // remaining atoms is given up as a whole.
    s.bond_num = bond_try;
    bool placed_all = true;
    for (size_t k = 0; k < n && placed_all; ++k) {
      const size_t a = static_cast<size_t>(serial[k]);
      if (s.bond_num[a] != 0) continue;
      int b = 0;
      for (int draw = 0; draw < kDepositDraws && b < 1; ++draw) {
        xtools::rand_num_z(trial, z_lo, z_hi);
        b = bond_state_r(img, trial[0], s.ele[a], radii.slab[a], s, radii, inp);
      }
      if (b < 1) {
        placed_all = false;
      } else {
        // From here on the atom counts as present, so later ones in this pass can bond to it and
        // must keep clear of it.
        s.bond_num[a] = b;
        s.pos[a] = trial[0];
      }
    }
    if (placed_all) {
      // On success the markers return to their entry state; the new atoms show only in pos and ok.
      s.bond_num = bond_try;
      ok = true;
      return;
    }
  }
  std::cout << " return" << std::endl;
}

bool patch_surface(surface& s, const type_input::input& inp, const type_subs::subs_type& sub) {
  if (inp.vary_stoichiometry) return true;
  if (sub.subele.empty()) return false;  // nothing to deposit on
  const surface old = s;

  std::vector<std::string> species_list;
  std::vector<size_t> ind, end;  // next free slot and end of each species block
  for (size_t i = 0; i < inp.surf_ele.size(); ++i) {
    ind.push_back(species_list.size());
    // A missing or negative count gives an empty block. Counts 2 and 4 give slots 0-1 and 2-5: ind
    // starts as {0, 2}, end as {2, 6}.
    const int cnt = i < inp.surf_cnt.size() ? std::max(inp.surf_cnt[i], 0) : 0;
    species_list.insert(species_list.end(), static_cast<size_t>(cnt), inp.surf_ele[i]);
    end.push_back(species_list.size());
  }
  init_surface(s, sub, inp, species_list);

  // Survivors fill the first free slots of their species block, in their old
  // order; one whose block is full (or whose symbol the composition lacks) is
  // dropped rather than written past its block.
  for (size_t j = 0; j < old.ele.size() && j < old.pos.size(); ++j) {
    const std::string e = textio::trim(old.ele[j]);
    for (size_t i = 0; i < inp.surf_ele.size(); ++i) {
      // A full block only moves the search on, so a symbol listed twice can still use its second
      // block.
      if (textio::trim(inp.surf_ele[i]) != e || ind[i] >= end[i]) continue;
      s.pos[ind[i]] = old.pos[j];
      s.bond_num[ind[i]] = 1;
      ++ind[i];
      break;
    }
  }
  if (old.sub_pos.size() == s.sub_pos.size()) s.sub_pos = old.sub_pos;  // the relaxed substrate

  bool flag = false;
  for (int attempt = 0; attempt < kDepositAttempts && !flag; ++attempt) cvd_surface(s, inp, flag);
  random_velo_surface(s);
  return flag;
}

}  // namespace type_surface
