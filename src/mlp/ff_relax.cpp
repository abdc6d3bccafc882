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
  const std::array<double, 6> d{s[0] - t[0], s[3] - t[1], s[5] - t[2], s[4] - t[3], s[2] - t[4], s[1] - t[5]};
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

  std::vector<double> gg(nvar, 0.0), xc, gc, pvect(nvar, 0.0), glast(nvar, 0.0);
  double s = 1.0 / std::cbrt(base::cal_volume(lat));
  double alpha = 1.0;
  int cycle = 0, failures = 0, icalcn = 0;
  bool first = true;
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
  bool finite = true;
  for (;;) {
    bool success = true;
    // gc holds the forces on the variables (the negative gradient of H: atomic
    // forces, stress in excess of the target), so 0.001 gc points downhill. A
    // direction built from -0.001 gc would point uphill and, after the line
    // search turns it round, oppose the conjugate part: the run then creeps
    // like a damped steepest descent.
    if (first) {
      for (int i = 0; i < nvar; ++i) glast[i] = pvect[i] = 0.001 * gc[i];
      first = false;
    } else {
      double a = 0.0, b = 0.0;
      for (int i = 0; i < nvar; ++i) {
        a += glast[i] * glast[i];
        b += (0.001 * gc[i] - glast[i]) * 0.001 * gc[i];
      }
      // A zero previous gradient leaves no conjugate part.
      double gamma = a > 0.0 ? b / a : 0.0;
      if (!std::isfinite(gamma)) gamma = 0.0;
      for (int i = 0; i < nvar; ++i) {
        glast[i] = 0.001 * gc[i];
        pvect[i] = glast[i] + gamma * pvect[i];
      }
    }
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
      if (++failures > 3) out << " **Optimization failure**\n";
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
    if (ftol > std::fabs(dh)) {
      out << " ** Energy convergence**" << textio::free_real(ftol) << '\n';
      break;
    }
    if (gtol > gn) {
      out << " **Gtol satisfied**" << textio::free_real(gtol) << '\n';
      break;
    }
    if (cycle == maxcycle) {
      out << " **Reach maxcycle**" << textio::free_int(maxcycle) << '\n';
      break;
    }
  }
  out << " \n END OF STRUCTURE OPTIMIZATION\n \n";
  return finite;
}

}  // namespace mlp::ff
