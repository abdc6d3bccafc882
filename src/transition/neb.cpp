// The mode's own nudged-elastic-band step for one image, with its coordinate helpers.
#include <cmath>
#include <limits>

#include "base/basemath.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "transition/transtatemodule.h"

namespace transtatemodule {

// The input is copied first, so frac and car may be the same vector, as they are in neb(). car may
// grow but is never shortened, and natom below 1 leaves it untouched.
void cry2car(const std::vector<base::Vec3>& frac, const base::Mat3& lat, std::vector<base::Vec3>& car,
             int natom) {
  if (natom < 1) return;
  const std::vector<base::Vec3> f(frac.begin(), frac.begin() + natom);
  car.resize(std::max(car.size(), static_cast<size_t>(natom)));
  for (int l = 0; l < natom; ++l) car[static_cast<size_t>(l)] = base::frac_to_cart_rows(f[static_cast<size_t>(l)], lat);
}

// Normalises all 3*natom components as one long vector, not atom by atom: (3,0,0) and (0,4,0) have
// s = 25 and become (0.6,0,0) and (0,0.8,0). A zero vector stays zero instead of dividing by zero.
// u may be v itself, as the sum is complete before the first write.
void return_unit(const std::vector<base::Vec3>& v, int natom, std::vector<base::Vec3>& u) {
  if (natom < 1) return;
  double s = 0.0;
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) s += v[static_cast<size_t>(l)][k] * v[static_cast<size_t>(l)][k];
  const double scale = s != 0.0 ? 1.0 / std::sqrt(s) : 0.0;
  u.resize(std::max(u.size(), static_cast<size_t>(natom)));
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) u[static_cast<size_t>(l)][k] = v[static_cast<size_t>(l)][k] * scale;
}

// i counts from 1 through the whole population, in which each path takes num_neb consecutive
// entries. num_neb must be non-zero, and force_scf2 must already hold this image's forces.
void neb(int i, int natom, base::Mat3& lat, std::vector<base::Vec3>& tau) {
  const auto& p = inputmodule::t_input_paras;
  const auto& pop = structmodule::t_pstruct;
  const auto& self = pop[static_cast<size_t>(i - 1)];
  tau.resize(static_cast<size_t>(std::max(natom, 0)));
  lat = self.lat_matrix;
  // The first and last image of a path keep their positions: with num_neb = 5, images 6 and 10
  // return here. This also ensures that the neighbours i-1 and i+1 read below belong to the same
  // path.
  if (i % num_neb == 1 || i % num_neb == 0) {
    for (int l = 0; l < natom; ++l) tau[static_cast<size_t>(l)] = self.pos[static_cast<size_t>(l)];
    return;
  }
  // Climbing image: the first interior image of highest energy.
  const int f = i - i % num_neb + 1;
  // With num_neb = 5 and i = 8, f is 6 and the interior images are 7 to 9. climb is a 1-based
  // image number like i, while pop is indexed from 0, hence f + k - 1.
  int climb = f + 1;
  double top = -std::numeric_limits<double>::infinity();
  for (int k = 1; k <= num_neb - 2; ++k)
    if (pop[static_cast<size_t>(f + k - 1)].energy > top) {
      top = pop[static_cast<size_t>(f + k - 1)].energy;
      climb = f + k;
    }
  const auto& prev = pop[static_cast<size_t>(i - 2)];
  const auto& next = pop[static_cast<size_t>(i)];
  std::vector<base::Vec3> dr_prev(static_cast<size_t>(natom)), dr_next(static_cast<size_t>(natom));
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) {
      // Differences are reduced to the nearest periodic copy: from 0.05 to a neighbour at 0.95, a
      // is 0.90 and becomes -0.10. Without this, an atom crossing a cell face would seem to move
      // almost a full lattice vector.
      const double a = prev.pos[static_cast<size_t>(l)][k] - self.pos[static_cast<size_t>(l)][k];
      const double b = next.pos[static_cast<size_t>(l)][k] - self.pos[static_cast<size_t>(l)][k];
      dr_prev[static_cast<size_t>(l)][k] = a - std::floor(a + 0.5);
      dr_next[static_cast<size_t>(l)][k] = b - std::floor(b + 0.5);
    }
  cry2car(dr_prev, self.lat_matrix, dr_prev, natom);
  cry2car(dr_next, self.lat_matrix, dr_next, natom);
  const double e = std::fabs(self.energy);
  const double tiny = static_cast<double>(1e-4f);
  std::vector<base::Vec3> tangent(static_cast<size_t>(natom));
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) {
      const double a = dr_prev[static_cast<size_t>(l)][k], b = dr_next[static_cast<size_t>(l)][k];
      // A component with almost no displacement on either side is set to zero, which keeps the
      // divisions by a and b finite.
      tangent[static_cast<size_t>(l)][k] = std::fabs(b) <= tiny || std::fabs(a) <= tiny ? 0.0 : e / b - e / a;
    }
  int counted = 0;
  for (int c : p.number_elements) counted += c;
  return_unit(tangent, std::min(counted, natom), tangent);
  double pf = 0.0, q = 0.0;
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) {
      pf += force_scf2(i - 1, l)[k] * tangent[static_cast<size_t>(l)][k];
      q += tangent[static_cast<size_t>(l)][k] * tangent[static_cast<size_t>(l)][k];
    }
  // Without a tangent there is no force along the path to take out.
  const double along = q > 0.0 ? pf / q : 0.0;
  std::vector<base::Vec3> force(static_cast<size_t>(natom));
  for (int l = 0; l < natom; ++l)
    for (int k = 0; k < 3; ++k) {
      const double fv = tangent[static_cast<size_t>(l)][k] * along;
      const double fe = force_scf2(i - 1, l)[k];
      // An ordinary image loses the force along the path; the climbing image has it reversed,
      // which drives it up towards the saddle. A force of 3 along the tangent becomes 0 or -3, and
      // the part across the path is the same in both cases.
      force[static_cast<size_t>(l)][k] = i == climb ? fe - 2.0 * fv : fe - fv;
    }
  // The step is a displacement of 0.005 * F angstrom, taken into fractional
  // coordinates through the inverse lattice (x = L^T f).
  base::Mat3 inv{};
  // With a singular lattice the displacement is zero, and the atoms keep their positions apart
  // from the wrap into the cell.
  const bool invertible = brinv(base::transpose(self.lat_matrix), inv);
  const double step = static_cast<double>(0.005f);
  int l = 0;
  // l counts atoms through all species while g and a address the same atom in tau_ts, so positions
  // must be stored species by species.
  for (int g = 0; g < p.number_of_species; ++g)
    for (int a = 0; a < p.number_elements[static_cast<size_t>(g)] && l < natom; ++a, ++l) {
      const base::Vec3 dx = base::operator*(step, force[static_cast<size_t>(l)]);
      const base::Vec3 df = invertible ? base::matvectmul(inv, dx) : base::Vec3{};
      for (int k = 0; k < 3; ++k) {
        const double x = self.pos[static_cast<size_t>(l)][k] + df[k];
        // Wraps the coordinate back into the cell: 1.02 becomes 0.02 and -0.03 becomes 0.97.
        tau_ts(g, a)[k] = x - std::floor(x);
      }
      tau[static_cast<size_t>(l)] = tau_ts(g, a);
    }
}

}  // namespace transtatemodule
