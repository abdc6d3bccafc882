#include "mlp/ff_relax.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/lapack.h"
#include "base/textio.h"
#include "mlp/ff_cell.h"
#include "mlp/ff_linalg.h"
#include "mlp/ff_vasp.h"

namespace mlp::ff {

namespace {

using textio::fmt_f;
using textio::fmt_i;

bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// The model is never asked about a cell without a finite positive volume or
// about positions that are not finite (its image search would not end).
bool evaluable(const base::Mat3& lat, const std::vector<base::Vec3>& pos) {
  const double v = base::cal_volume(lat);
  if (!std::isfinite(v) || !(v > 1e-8)) return false;
  for (const auto& p : pos)
    for (double x : p)
      if (!std::isfinite(x)) return false;
  return true;
}

bool finite_result(double e, const std::vector<base::Vec3>& force, const std::array<double, 6>& s) {
  if (!std::isfinite(e)) return false;
  for (const auto& f : force)
    for (double x : f)
      if (!std::isfinite(x)) return false;
  for (double x : s)
    if (!std::isfinite(x)) return false;
  return true;
}

// Lowest of two values where a non-finite one never wins.
double lower(double a, double b) {
  if (!std::isfinite(a)) return b;
  if (!std::isfinite(b)) return a;
  return std::min(a, b);
}

void axpy(double a, const std::vector<double>& x, std::vector<double>& y) {
  base::lapack::axpy(static_cast<int>(x.size()), a, x.data(), 1, y.data(), 1);
}

// The variables mix angstrom, degrees and fractions, and a cell angle is some
// thousand times stiffer per degree than a cell length per angstrom: along the
// plain gradient a shear barely moves. The search direction is therefore taken
// in natural coordinates: atoms in angstrom, the cell in strain times the
// number of atoms (so that a cell step and an atom step of the same size cost
// about the same energy). z = P gc with P = J J^T / n^2 for the cell (J the
// derivatives of the six cell parameters by the six strains) and P = B B^T
// per atom (B the reciprocal vectors: fractional change per angstrom).
void precondition(const std::vector<double>& xc, const std::vector<double>& gc, std::vector<double>& z) {
  const int na = static_cast<int>((xc.size() - 6) / 3);
  z.assign(xc.size(), 0.0);
  cell_params par{xc[0], xc[1], xc[2], xc[3], xc[4], xc[5]};
  cell_params built = par;
  base::Mat3 lat{};
  lat2matrix(built, lat, 1);
  double jac[36];
  setcellderv3d(base::transpose(lat), par, jac, false, false, false);
  const double scale = 1.0 / (static_cast<double>(na) * na);
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q) {
      double m = 0.0;
      for (int k = 0; k < 6; ++k) m += jac[k + 6 * p] * jac[k + 6 * q];
      z[p] += m * scale * gc[q];
    }
  const double v = base::det(lat);
  const base::Vec3 b[3] = {base::cross(lat[1], lat[2]), base::cross(lat[2], lat[0]), base::cross(lat[0], lat[1])};
  double metric[3][3];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) metric[k][l] = base::dot(b[k], b[l]) / (v * v);
  for (int i = 0; i < na; ++i)
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) z[6 + 3 * i + k] += metric[k][l] * gc[6 + 3 * i + l];
  for (double& x : z)
    if (!std::isfinite(x)) x = 0.0;
}

// The largest force component (eV/A) and the largest stress component less
// the target (GPa) of a structure.
struct residual {
  double force = 0.0, stress = 0.0;
};

residual largest(const std::vector<base::Vec3>& force, const std::array<double, 6>& s,
                 const std::array<double, 6>& t) {
  residual r;
  for (const auto& f : force)
    for (double x : f) r.force = std::max(r.force, std::fabs(x));
  const std::array<double, 6> target{t[0], t[5], t[4], t[1], t[3], t[2]};  // xx, xy, xz, yy, yz, zz
  for (int k = 0; k < 6; ++k) r.stress = std::max(r.stress, std::fabs(s[k] - target[k]));
  return r;
}

}  // namespace

void struct2relaxv(const base::Mat3& lat, const std::vector<base::Vec3>& pos, double energy,
                   const std::vector<base::Vec3>& force, const std::array<double, 6>& s,
                   const std::array<double, 6>& t, std::vector<double>& xc, double& h, std::vector<double>& gc) {
  const int na = static_cast<int>(pos.size());
  xc.resize(3 * na + 6);
  gc.resize(3 * na + 6);
  cell_params par{};
  base::Mat3 m = lat;
  lat2matrix(par, m, 2);
  std::vector<base::Vec3> frac;
  cart2frac(lat, pos, frac);
  // Stress less the target, in eV per unit strain: with this the cell terms
  // are derivatives of H itself (eV per angstrom, per degree), on the same
  // footing as the atomic terms.
  const double vol_ev = base::cal_volume(lat) * kGpaA3ToEv;
  const std::array<double, 6> d{(s[0] - t[0]) * vol_ev, (s[3] - t[1]) * vol_ev, (s[5] - t[2]) * vol_ev,
                                (s[4] - t[3]) * vol_ev, (s[2] - t[4]) * vol_ev, (s[1] - t[5]) * vol_ev};
  std::array<double, 6> cell_derv{};
  const bool inverted = celldrv(base::transpose(lat), par, d, cell_derv);
  for (int p = 0; p < 6; ++p) {
    xc[p] = par[p];
    gc[p] = cell_derv[p];
  }
  for (int i = 0; i < na; ++i)
    for (int k = 0; k < 3; ++k) {
      xc[6 + 3 * i + k] = frac[i][k];
      gc[6 + 3 * i + k] = base::dot(force[i], lat[k]);
    }
  h = energy + (t[0] + t[1] + t[2]) / 3.0 * kGpaA3ToEv * base::cal_volume(lat);
  if (!inverted || !std::isfinite(h) || !all_finite(xc) || !all_finite(gc)) h = std::nan("");
}

void relaxv2struct(const std::vector<double>& xc, base::Mat3& lat, std::vector<base::Vec3>& pos) {
  cell_params par{xc[0], xc[1], xc[2], xc[3], xc[4], xc[5]};
  lat2matrix(par, lat, 1);
  const size_t na = (xc.size() - 6) / 3;
  std::vector<base::Vec3> frac(na);
  for (size_t i = 0; i < na; ++i) frac[i] = {xc[6 + 3 * i], xc[7 + 3 * i], xc[8 + 3 * i]};
  frac2cart(lat, frac, pos);
}

double gnorm(const std::vector<double>& g) {
  double s = 0.0;
  for (double x : g) s += x * x;
  return std::sqrt(s) / static_cast<double>(g.size());
}

void relax_objective::funct(std::vector<double>& xc, double& h, std::vector<double>& gc) {
  relaxv2struct(xc, lat_, pos_);
  double e = 0.0;
  std::array<double, 6> s{};
  if (!evaluable(lat_, pos_)) {
    h = std::nan("");
    return;
  }
  ff_.calc(species_, lat_, pos_, e, force_, s);
  struct2relaxv(lat_, pos_, e, force_, s, target_, xc, h, gc);
}

void olinmin(std::vector<double>& xc, double& alpha, std::vector<double>& pvect, double& h, bool& success,
             std::vector<double>& gg, const objective_fn& f, int& icalcn) {
  if (icalcn != 1) {
    alpha = 1.0;
    icalcn = 1;
  }
  const int nvar = static_cast<int>(xc.size());
  std::vector<double> xsave = xc, xstor(nvar);
  double pmax = 0.0;
  for (double p : pvect) pmax = std::max(pmax, std::fabs(p));
  const double smax = pmax > 0.0 ? std::min(1.0, 0.4 / pmax) : 1.0;

  const double f0 = h;
  double phi[3] = {h, 0.0, 0.0}, vt[3] = {0.0, 0.0, 0.0};
  vt[1] = std::min(smax, 0.25 * alpha);
  alpha = vt[1];
  axpy(alpha, pvect, xc);
  f(xc, h, gg);
  phi[1] = h;
  int count = 3;
  // A first probe the model cannot evaluate (atoms run into each other, the
  // cell collapses) is pulled back towards the entry point a few times.
  for (int retry = 0; retry < 4 && !std::isfinite(phi[1]); ++retry, ++count) {
    axpy(-0.75 * vt[1], pvect, xc);
    vt[1] *= 0.25;
    alpha = vt[1];
    f(xc, h, gg);
    phi[1] = h;
  }
  double fmin = lower(phi[1], f0);
  double fb = 0.0, vb = 0.0;
  linmin_exchng(std::isfinite(phi[1]) ? phi[1] : HUGE_VAL, fb, xc.data(), xstor.data(), vt[1], vb, nvar);
  int i1, i2, i3;
  if (phi[1] < phi[0]) {
    vt[2] = 2.0 * vt[1];
    i1 = 0, i2 = 1, i3 = 2;
  } else {
    vt[2] = -vt[1];
    i1 = 2, i2 = 0, i3 = 1;
  }
  axpy(vt[2] - vt[1], pvect, xc);
  f(xc, h, gg);
  phi[2] = h;
  fmin = lower(phi[2], fmin);
  if (phi[2] < fb) linmin_exchng(phi[2], fb, xc.data(), xstor.data(), vt[2], vb, nvar);
  bool ok = phi[2] < f0;
  double x = vt[2], xprev = vt[2];

  while (std::fabs((vt[0] - vt[1]) * (vt[1] - vt[2]) * (vt[2] - vt[0])) > 1e-20) {
    // A parabola through a point the model could not evaluate means nothing.
    if (!std::isfinite(phi[0]) || !std::isfinite(phi[1]) || !std::isfinite(phi[2])) break;
    const double a = -(phi[2] * (vt[0] - vt[1]) + phi[1] * (vt[2] - vt[0]) + phi[0] * (vt[1] - vt[2])) /
                     ((vt[2] - vt[0]) * (vt[0] - vt[1]) * (vt[1] - vt[2]));
    double target;
    if (a > 0.0)
      target = -((phi[0] - phi[1]) / (vt[0] - vt[1]) - (vt[0] + vt[1]) * a) / (2.0 * a);
    else if (phi[i3] <= phi[i1])
      target = 3.0 * vt[i3] - 2.0 * vt[i2];
    else
      target = 3.0 * vt[i1] - 2.0 * vt[i2];
    double u = target - x;
    if (std::fabs(u) > smax) u = std::copysign(smax, u);
    alpha = x + u;
    if (count > 3 && std::fabs(u * pmax) < 1e-5) break;
    const double fp = h;
    axpy(u, pvect, xc);
    f(xc, h, gg);
    const double y = h;
    fmin = lower(y, fmin);
    if (y < fb) linmin_exchng(y, fb, xc.data(), xstor.data(), alpha, vb, nvar);
    if (y < f0) ok = true;
    if (!std::isfinite(y)) break;
    const double tol = std::clamp(0.2 * (f0 - fmin), 1e-5, 0.5);
    if (std::fabs(fp - y) < tol && ok) break;
    x = alpha;
    if (std::fabs(x - xprev) <= 1e-5 * std::fabs(xprev + x) + 1e-5 && ok) break;
    xprev = x;
    int slot = i3;
    if (x > vt[i3] || (x > vt[i2] && phi[i2] > y) || (vt[i1] < x && x < vt[i2] && y > phi[i2])) slot = i1;
    vt[slot] = x;
    phi[slot] = y;
    if (vt[i3] <= vt[i2]) std::swap(i2, i3);
    if (vt[i2] <= vt[i1]) std::swap(i1, i2);
    if (vt[i3] <= vt[i2]) std::swap(i2, i3);
    if (++count > 8) break;
  }

  h = fb;
  alpha = vb;
  xc = xstor;
  if (f0 > h) {
    success = true;
    if (alpha < 0.0) {
      alpha = -alpha;
      for (double& p : pvect) p = -p;
    }
  } else {
    success = false;
    xc = xsave;
  }
}

bool relax_main_conj(const std::vector<int>& species, base::Mat3& lat, std::vector<base::Vec3>& pos,
                     const std::array<double, 6>& stress, int maxcycle, double ftol, double gtol, force_field& ff,
                     std::ostream& out, const std::string& dir, const std::string& source) {
  const int na = static_cast<int>(species.size());
  const int nvar = 3 * na + 6;
  const double pressure = (stress[0] + stress[1] + stress[2]) / 3.0;
  const std::string stars(51, '*');
  out << ' ' << stars << "\n ***            GEOMETRY OPTIMIZATION            ***\n " << stars << '\n';
  out << "Number of atoms =" << fmt_i(na, 8) << '\n';
  out << "Number of variables =" << fmt_i(nvar, 8) << '\n';
  out << "Pressure of configuration =" << fmt_f(pressure, 8, 3) << '\n';
  out << "    ftol =" << fmt_f(ftol, 15, 10) << '\n';
  out << "    gtol =" << fmt_f(gtol, 15, 10) << '\n';

  std::vector<double> gg(nvar, 0.0), xc, gc, pvect(nvar, 0.0);
  double s = 1.0 / std::cbrt(base::cal_volume(lat));
  double alpha = 1.0;
  int cycle = 0, failures = 0, icalcn = 0;
  ff.load();

  std::vector<base::Vec3> force(na);
  std::array<double, 6> st{};
  double e = 0.0, h = 0.0;
  h = std::nan("");
  if (evaluable(lat, pos)) {
    ff.calc(species, lat, pos, e, force, st);
    struct2relaxv(lat, pos, e, force, st, stress, xc, h, gc);
  }
  if (!std::isfinite(h))
    base::fatal("ERROR: no finite energy for the structure in '" + source + "'");
  double hprev = h;
  const auto start = std::chrono::steady_clock::now();

  relax_objective objective(ff, species, stress);
  const objective_fn f = [&](std::vector<double>& x, double& v, std::vector<double>& g) { objective.funct(x, v, g); };
  // Converged means every force component and every stress component (less
  // the target) within tolerance; the energy and gradient-norm tests alone
  // stop a relaxation that is still shearing or still falling.
  const double force_tol = std::max(0.0, 10.0 * gtol);  // eV/A
  const double stress_tol = std::max(0.0, 5.0 * gtol);  // GPa
  constexpr int kFailuresInARow = 5;
  residual res = largest(force, st, stress);
  std::vector<double> z, zlast(nvar, 0.0), glast_raw(nvar, 0.0);
  bool finite = true, restart = true;
  int failed_in_a_row = 0;
  for (;;) {
    bool success = true;
    // gc holds the forces on the variables (the negative gradient of H), so
    // the preconditioned z points downhill. Polak-Ribiere with restarts:
    // after a failed search, and whenever the conjugate part would not leave
    // a downhill direction, the step starts again from z alone.
    precondition(xc, gc, z);
    double gamma = 0.0;
    if (!restart) {
      double a = 0.0, b = 0.0;
      for (int i = 0; i < nvar; ++i) {
        a += zlast[i] * glast_raw[i];
        b += z[i] * (gc[i] - glast_raw[i]);
      }
      gamma = a > 0.0 ? std::max(0.0, b / a) : 0.0;
      if (!std::isfinite(gamma)) gamma = 0.0;
    }
    double downhill = 0.0;
    for (int i = 0; i < nvar; ++i) {
      pvect[i] = z[i] + gamma * pvect[i];
      downhill += pvect[i] * gc[i];
    }
    if (!(downhill > 0.0)) pvect = z;
    zlast = z;
    glast_raw = gc;
    restart = false;
    const double len = nvar * gnorm(pvect);
    if (len > 1.5 * s) {
      for (double& p : pvect) p *= 1.5 * s / len;
      s = 1.5 * s;
    } else {
      s = len;
    }
    olinmin(xc, alpha, pvect, h, success, gg, f, icalcn);
    if (!success) {
      out << " can not locate minimum, use default step\n";
      alpha = 1.0;
      restart = true;
      if (++failures > 3) out << " **Optimization failure**\n";
      ++failed_in_a_row;
    } else {
      failed_in_a_row = 0;
    }
    f(xc, h, gc);
    ++cycle;
    const double dh = h - hprev;
    const double gn = gnorm(gc);
    const long long ticks =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 100;
    out << "  Cycle: " << fmt_i(cycle, 6) << "  Energy:" << fmt_f(h, 17, 6) << "  DE:" << fmt_f(dh, 17, 6)
        << "  Gnorm:" << fmt_f(gn, 14, 6) << "  CPU:" << fmt_f(static_cast<float>(ticks / 10000.0f), 8, 3) << '\n';
    hprev = h;
    base::Mat3 lat_new{};
    std::vector<base::Vec3> pos_new;
    if (std::isfinite(h)) relaxv2struct(xc, lat_new, pos_new);
    const bool ok = std::isfinite(h) && evaluable(lat_new, pos_new);
    if (ok) {
      ff.calc(species, lat_new, pos_new, e, force, st);
    }
    if (!ok || !finite_result(e, force, st)) {
      out << " The model gives no finite energy at the point reached: the relaxation stops;"
             " CONTCAR and OUTCAR hold the last finite structure\n";
      finite = false;
      break;
    }
    lat = lat_new;
    pos = pos_new;
    write_vasp(species, lat, pos, e, force, st, stress, dir);
    res = largest(force, st, stress);
    const bool within = res.force <= force_tol && res.stress <= stress_tol;
    if (within && ftol > std::fabs(dh)) {
      out << " ** Energy convergence**" << textio::free_real(ftol) << '\n';
      break;
    }
    if (within && gtol > gn) {
      out << " **Gtol satisfied**" << textio::free_real(gtol) << '\n';
      break;
    }
    if (cycle == maxcycle) {
      out << " **Reach maxcycle**" << textio::free_int(maxcycle) << '\n';
      break;
    }
    if (failed_in_a_row >= kFailuresInARow) {
      out << " The line search failed" << textio::free_int(kFailuresInARow) << " times in a row\n";
      break;
    }
  }
  if (finite && !(res.force <= force_tol && res.stress <= stress_tol))
    out << " NOT CONVERGED: largest force" << fmt_f(res.force, 12, 6) << " eV/A (limit" << fmt_f(force_tol, 10, 6)
        << "), largest stress less the target" << fmt_f(res.stress * 10.0, 12, 4) << " kB (limit"
        << fmt_f(stress_tol * 10.0, 10, 4) << ")\n";
  out << " \n END OF STRUCTURE OPTIMIZATION\n \n";
  return finite;
}

}  // namespace mlp::ff
