// Value and gradient of one atom-centred symmetry-function term: the radial
// terms (Gaussian, shifted Gaussian) and the angular terms (1 +/- cos theta),
// each with the cosine cut-off. Shared by every descriptor frame so the maths
// exists once; callers keep their own neighbour tables and accumulation order.
// Header-only, allocation-free.
#pragma once
#include <cmath>

#include "base/geometry.h"

namespace mlp::acsf {

using base::operator-;
using base::operator*;

inline constexpr double kPi = 3.141592653589793;

// Cut-off function 0.5 (cos(pi r / rc) + 1) and its derivative.
inline double fc(double r, double rc, double pi = kPi) { return 0.5 * (std::cos(pi * r / rc) + 1.0); }
inline double dfc(double r, double rc, double pi = kPi) { return -std::sin(pi * r / rc) * (pi / rc) * 0.5; }

struct Radial {
  double t = 0;   // term value
  double dt = 0;  // derivative with respect to r
};

// Type 1: exp(-eta r^2) fc(r); type 3: exp(-4 (r - rs)^2) fc(r). param1 is eta or rs.
inline Radial radial_term(int ftype, double param1, double rc, double r, double pi = kPi) {
  double g, dg;
  if (ftype == 1) {
    g = std::exp(-param1 * r * r);
    dg = -2.0 * param1 * r * g;
  } else {
    g = std::exp(-4.0 * (r - param1) * (r - param1));
    dg = -8.0 * (r - param1) * g;
  }
  const double f = fc(r, rc, pi), df = dfc(r, rc, pi);
  return {f * g, df * g + f * dg};
}

struct Angular {
  double t = 0;
  base::Vec3 di{}, dj{}, dk{};  // gradients with respect to centre, image j, image k
};

// (1 + lambda cos theta) exp(-eta (rij^2 + rik^2 + rjk^2)) fc(rij) fc(rik) fc(rjk),
// with dj = p_j - x_i, dk = p_k - x_i and the listed rij, rik. Each of the three
// gradients is formed in full by the product rule.
inline Angular angular_term(double lambda, double eta, double rc, const base::Vec3& dj,
                            const base::Vec3& dk, double rij, double rik, double rjk,
                            double pi = kPi) {
  const double fij = fc(rij, rc, pi), fik = fc(rik, rc, pi), fjk = fc(rjk, rc, pi);
  const double dfij = dfc(rij, rc, pi), dfik = dfc(rik, rc, pi), dfjk = dfc(rjk, rc, pi);
  const double nu = rjk * rjk - rij * rij - rik * rik;
  const double de = -2.0 * rij * rik;
  const double cs = nu / de;
  const double a = 1.0 + lambda * cs;
  const double e = std::exp(-eta * (rij * rij + rik * rik + rjk * rjk));
  Angular out;
  out.t = fij * fik * fjk * e * a;
  const base::Vec3 pjk = dj - dk;  // p_j - p_k
  // Gradients of the three distances for each moving point.
  auto term = [&](const base::Vec3& gij, const base::Vec3& gik, const base::Vec3& gjk) {
    base::Vec3 g{};
    for (int c = 0; c < 3; ++c) {
      const double drij = gij[c], drik = gik[c], drjk = gjk[c];
      const double dnu = 2.0 * rjk * drjk - 2.0 * rij * drij - 2.0 * rik * drik;
      const double dde = -2.0 * (rik * drij + rij * drik);
      const double dcs = (dnu * de - nu * dde) / (de * de);
      const double da = lambda * dcs;
      const double dee = -2.0 * eta * e * (rij * drij + rik * drik + rjk * drjk);
      g[c] = dfij * drij * fik * fjk * e * a + fij * dfik * drik * fjk * e * a +
             fij * fik * dfjk * drjk * e * a + fij * fik * fjk * dee * a +
             fij * fik * fjk * e * da;
    }
    return g;
  };
  const base::Vec3 zero{};
  const base::Vec3 uij = (1.0 / rij) * dj, uik = (1.0 / rik) * dk, ujk = (1.0 / rjk) * pjk;
  out.di = term((-1.0) * uij, (-1.0) * uik, zero);
  out.dj = term(uij, zero, ujk);
  out.dk = term(zero, uik, (-1.0) * ujk);
  return out;
}

}  // namespace mlp::acsf
