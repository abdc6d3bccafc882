// The measured pattern of a diffraction run: reading and checking XRD.data,
// removing its background, and fitting the six profile parameters to its
// strongest peak (files `background` and `uvw`).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "base/random.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "property/xrd.h"
#include "base/files.h"
#include "base/scratch.h"

namespace xrdmodule {

namespace {

// The background is drawn through every 25th measured point only; the points between two knots do
// not influence it.
constexpr int kKnotSpacing = 25;
constexpr int kClipSweeps = 20;
constexpr int kMinPoints = kKnotSpacing + 1;  // two knots: one spline interval
constexpr int kMinWindowPoints = 3;
constexpr int kRestarts = 10;
constexpr int kTrialsPerPass = 1000;
constexpr int kMaxStartDraws = 10000;

// First and last measured point (0-based) of the fit window: from the first
// point above the lower end to the first point above the upper end.
void window_bounds(double first_angle, double step, const std::array<double, 2>& spp, long long& lo,
                   long long& hi) {
  // With a first angle of 10, a step of 0.5 and a window of 20 to 21, lo is 21 (angle 20.5) and hi
  // is 23 (angle 21.5). hi thus lies one point past the upper end, and callers must check that it
  // is inside the data. Truncation works as a floor only while the quotients are not negative.
  lo = static_cast<long long>(std::trunc((spp[0] - first_angle) / step)) + 1;
  hi = static_cast<long long>(std::trunc((spp[1] - first_angle) / step)) + 1;
}

// Points of the comparison grid, which the measured pattern must cover.
long long compared_points(double step, double theta_lo, double theta_hi) {
  // For theta from 10 to 20 and a step of 0.5, x0 is 19 and n is 22 / 0.5 = 44, which leaves 41
  // points: 20 to 40 in 2-theta with both ends. The 3 taken off are the same ones compare_patterns
  // drops.
  const double x0 = (2.0 * theta_lo - step) - step;
  const double n = std::floor((((2.0 * theta_hi - x0) + step) + step) / step);
  return std::max(0LL, static_cast<long long>(n) - 3);
}

// H^2 > 0 and Gamma > 0 at every angle from lo to hi (2-theta, degrees). H^2
// is a parabola in tan(theta) and Gamma cos(theta) = X sin(theta) + Y is
// monotonic, so the ends and the parabola's vertex decide.
bool widths_valid(const ProfileParams& p, double lo, double hi) {
  // The factor kHalfPi / 180 halves 2-theta and turns degrees into radians at once: 60 becomes pi
  // / 6.
  const double ta = std::tan(lo * kHalfPi / 180.0), tb = std::tan(hi * kHalfPi / 180.0);
  auto h2 = [&](double t) { return (p.u * t + p.v) * t + p.w; };
  if (!(h2(ta) > 0.0 && h2(tb) > 0.0)) return false;
  // Only a parabola that opens upward can dip between two positive ends. With u = 1, v = -2 and w
  // = 0.5 the vertex is at 1, where H^2 is -0.5, although it is 0.5 at tangents 0 and 2.
  if (p.u > 0.0) {
    const double tv = -p.v / (2.0 * p.u);
    if (tv > ta && tv < tb && !(h2(tv) > 0.0)) return false;
  }
  return p.x * std::sin(lo * kHalfPi / 180.0) + p.y > 0.0 &&
         p.x * std::sin(hi * kHalfPi / 180.0) + p.y > 0.0;
}

// These are sign limits only. With u > 0 and v < 0 the vertex of H^2 lies at a positive tangent,
// so a point inside the box can still fail widths_valid.
bool in_box(const ProfileParams& p) {
  return p.eta >= 0.0 && p.eta <= 1.0 && p.u > 0.0 && p.w > 0.0 && p.v < 0.0 && p.x > 0.0 &&
         p.y > 0.0;
}

std::string num(double v) {
  std::ostringstream s;
  s << std::setprecision(10) << v;
  return s.str();
}

}  // namespace

// A missing file gives an empty pattern, not an error; read_checked_measured turns that into one
// through its point count. A pair is stored only after both numbers were read, so the two vectors
// stay equally long.
Measured read_pattern(const std::string& path) {
  Measured m;
  const auto text = base::read_file_if_there(path);
  if (!text) return m;
  std::istringstream in(textio::input_text(*text, path));
  textio::RecordSource src(in);
  while (true) {
    double a = 0.0, b = 0.0;
    try {
      textio::ListRead r(src);
      if (!r.read(a) || !r.read(b)) break;
    } catch (const textio::ReadError&) {
      break;
    }
    m.angle.push_back(a);
    m.intensity.push_back(b);
  }
  return m;
}

std::vector<double> background(const std::vector<double>& angle, const std::vector<double>& intensity) {
  const int n = static_cast<int>(std::min(angle.size(), intensity.size()));
  std::vector<double> kx, ky;
  // With 60 points the knots are points 0, 25 and 50, and points 51 to 59 lie beyond the last one.
  for (int i = 0; i < n; i += kKnotSpacing) {
    kx.push_back(angle[static_cast<size_t>(i)]);
    ky.push_back(intensity[static_cast<size_t>(i)]);
  }
  const int m = static_cast<int>(kx.size());
  // Peaks are clipped away: a knot above the mean of its neighbours drops to it.
  for (int sweep = 0; sweep < kClipSweeps; ++sweep)
    for (int k = 1; k + 1 < m; ++k) {
      // Clipping works in place, so the left neighbour already has this sweep's value. Levels 10,
      // 100, 20 become 10, 15, 20; a knot below the mean is left alone, and the first and last
      // knots are never lowered.
      const double a = (ky[static_cast<size_t>(k - 1)] + ky[static_cast<size_t>(k + 1)]) * 0.5;
      if (ky[static_cast<size_t>(k)] > a) ky[static_cast<size_t>(k)] = a;
    }
  // Natural cubic spline through the clipped knots (moments M, M_0 = M_m-1 = 0).
  std::vector<double> h(static_cast<size_t>(std::max(m - 1, 0))), f(h.size());
  for (int k = 0; k + 1 < m; ++k) {
    // Neighbouring knots must differ in angle, as their distance is divided by here. The spacing
    // check in read_checked_measured ensures that for XRD.data.
    h[static_cast<size_t>(k)] = kx[static_cast<size_t>(k + 1)] - kx[static_cast<size_t>(k)];
    f[static_cast<size_t>(k)] = (ky[static_cast<size_t>(k + 1)] - ky[static_cast<size_t>(k)]) / h[static_cast<size_t>(k)];
  }
  std::vector<double> mu(static_cast<size_t>(m), 0.0), lam(mu), r(mu), u(mu), z(mu), mom(mu);
  for (int i = 1; i + 1 < m; ++i) {
    const size_t s = static_cast<size_t>(i);
    // Each inner knot gives one equation, mu M(i-1) + 2 M(i) + lam M(i+1) = r, where r is six
    // times the change of slope over the distance between the outer knots. Evenly spaced knots
    // have mu = lam = 0.5.
    mu[s] = h[s - 1] / (h[s] + h[s - 1]);
    lam[s] = 1.0 - mu[s];
    r[s] = 6.0 * (f[s - 1] - f[s]) / (kx[s - 1] - kx[s + 1]);
  }
  // With two knots there is no inner equation: the moments stay 0 and the background is a straight
  // line.
  if (m >= 3) {
    u[1] = 2.0;
    z[1] = r[1];
    for (int i = 2; i + 1 < m; ++i) {
      const size_t s = static_cast<size_t>(i);
      // Forward elimination. Since mu and lam lie between 0 and 1 for ascending knots, each pivot
      // u stays above 1 and no row exchange is needed.
      const double l = mu[s] / u[s - 1];
      u[s] = 2.0 - l * lam[s - 1];
      z[s] = r[s] - l * z[s - 1];
    }
    // Back substitution starts at the last inner knot, where mom[m - 1] is still the 0 of the
    // natural end.
    for (int i = m - 2; i >= 1; --i) {
      const size_t s = static_cast<size_t>(i);
      mom[s] = (z[s] - lam[s] * mom[s + 1]) / u[s];
    }
  }
  std::vector<double> net(static_cast<size_t>(n));
  std::string out;
  // The interval index is carried from point to point. A point exactly on a knot belongs to the
  // interval on its left, except at the first knot, so the last knot itself is still evaluated by
  // the spline.
  int k = 0;
  for (int p = 0; p < n; ++p) {
    const double x = angle[static_cast<size_t>(p)];
    // Ascending points walk the intervals forward; anything else starts over.
    if (k > 0 && kx[static_cast<size_t>(k)] >= x) k = 0;
    while (k + 1 < m && kx[static_cast<size_t>(k + 1)] < x) ++k;
    double bg;
    if (k + 1 >= m) {
      // The points after the last knot (at most 24) keep its background level.
      bg = ky[static_cast<size_t>(m - 1)];
    } else {
      const size_t s = static_cast<size_t>(k);
      // a and b are the distances to the right and left knot. At the left knot b is 0 and a equals
      // hh, the two moment terms cancel, and bg is ky[s].
      const double a = kx[s + 1] - x, b = x - kx[s], hh = h[s];
      bg = (ky[s] / hh - mom[s] * hh / 6.0) * a + (ky[s + 1] / hh - mom[s + 1] * hh / 6.0) * b +
           mom[s] * a * a * a / 6.0 / hh + mom[s + 1] * b * b * b / 6.0 / hh;
    }
    // The spline can swing below zero between knots. Without this limit, an intensity of 100 over
    // a background of -5 would come out as 105.
    if (bg < 0.0) bg = 0.0;
    double v = intensity[static_cast<size_t>(p)] - bg;
    if (v < 0.0) v = 0.0;
    net[static_cast<size_t>(p)] = v;
    out += textio::free_real(x) + textio::free_real(v) + '\n';
  }
  base::write_scratch("background", out);
  return net;
}

Measured read_checked_measured() {
  const auto& p = inputmodule::t_input_paras;
  const double lo = 2.0 * p.range_of_2theta[0], hi = 2.0 * p.range_of_2theta[1];
  const double step = p.step_of_2theta;
  // This and the range checks below are written as a negated condition, so a NaN fails them too.
  if (!(p.wave_length > 0.0))
    base::fatal("ERROR: 'WaveLength' must be a positive wave length in angstrom");
  if (!(lo > 0.0 && lo < hi && hi < 180.0))
    base::fatal("ERROR: 'RangeOf2Theta' must hold 0 < low < high < 180 degrees");
  if (!(step > 0.0 && step < hi - lo))
    base::fatal("ERROR: 'StepOf2Theta' must be positive and below the width of 'RangeOf2Theta'");
  if (!(p.standard_peak_position[0] < p.standard_peak_position[1]))
    base::fatal("ERROR: 'StandardPeakPosition' must hold a lower and a higher 2-theta");
  for (size_t k = 0; k < p.element_index.size(); ++k)
    if (p.element_index[k] < 1 || p.element_index[k] > kMaxAtomicNumber)
      base::fatal("ERROR: 'NameOfAtoms' holds " + textio::trim(p.element_name[k]) +
                  ", which has no X-ray form factor (LXRD)");

  if (!base::input_exists("XRD.data"))
    base::fatal("ERROR: the measured pattern 'XRD.data' is missing (LXRD)");
  Measured m = read_pattern("XRD.data");
  const long long n = static_cast<long long>(m.angle.size());
  if (n < kMinPoints)
    base::fatal("ERROR: 'XRD.data' holds " + std::to_string(n) + " points; at least " +
                std::to_string(kMinPoints) + " are needed");
  // The comparison pairs measured and simulated points one by one: the file has
  // to be the comparison's grid.
  for (long long i = 0; i + 1 < n; ++i) {
    // The tolerance is one percent of a step: for 0.02, distances from 0.0198 to 0.0202 pass.
    // Descending or repeated angles fail as well, and background relies on that.
    const double d = m.angle[static_cast<size_t>(i + 1)] - m.angle[static_cast<size_t>(i)];
    if (!(std::abs(d - step) <= 0.01 * step))
      base::fatal("ERROR: 'XRD.data' point " + std::to_string(i + 2) +
                  " does not follow at the spacing 'StepOf2Theta' = " + num(step));
  }
  // Half a step is the most the first point may be off; beyond that, another grid point would be
  // the nearer partner.
  if (!(std::abs(m.angle[0] - lo) <= 0.5 * step))
    base::fatal("ERROR: 'XRD.data' starts at " + num(m.angle[0]) +
                ", not at the lower end of 'RangeOf2Theta' (" + num(lo) + ")");
  const long long k = compared_points(step, p.range_of_2theta[0], p.range_of_2theta[1]);
  if (n < k)
    base::fatal("ERROR: 'XRD.data' ends at " + num(m.angle.back()) +
                ", below the upper end of 'RangeOf2Theta' (" + num(hi) + ")");
  // The window ends are expressed in steps from the first point. Bounds are computed only when
  // both ends lie in the data, and whi is tested again because window_bounds reaches one point
  // past the upper end.
  const double q0 = (p.standard_peak_position[0] - m.angle[0]) / step;
  const double q1 = (p.standard_peak_position[1] - m.angle[0]) / step;
  long long wlo = 0, whi = 0;
  if (q0 >= 0.0 && q1 < static_cast<double>(n)) window_bounds(m.angle[0], step, p.standard_peak_position, wlo, whi);
  if (!(q0 >= 0.0 && q1 < static_cast<double>(n) && whi < n && whi - wlo + 1 >= kMinWindowPoints))
    base::fatal("ERROR: 'StandardPeakPosition' must hold at least 3 points of 'XRD.data'");
  return m;
}

// The profile grid starts two steps before the first window point, so c.y[k + 2] is compared with
// window[k]. If nothing overlaps, the residual is 0.
double disss(const Profile& c, const std::vector<double>& window) {
  int kk = c.n < 4 ? 0 : c.n - 3;
  kk = std::min(kk, static_cast<int>(window.size()));
  if (kk == 0) return 0.0;
  double cmax = -HUGE_VAL, wmax = -HUGE_VAL, wmin = HUGE_VAL;
  for (int k = 0; k < kk; ++k) {
    cmax = std::max(cmax, c.y[static_cast<size_t>(k + 2)]);
    wmax = std::max(wmax, window[static_cast<size_t>(k)]);
    wmin = std::min(wmin, window[static_cast<size_t>(k)]);
  }
  // For a window between 3 and 103 the range is 100, so a calculated peak of 50 is doubled. The
  // lowest level of 3 is not subtracted from the window and stays in the residual.
  const double range = wmax - wmin;
  // The calculated peak is brought to the height of the measured one above the
  // lowest window point; a profile that is zero on the window has no height.
  const double scale = (cmax != range && cmax > 0.0) ? range / cmax : 1.0;
  double sum = 0.0;
  for (int k = 0; k < kk; ++k) {
    const double d = c.y[static_cast<size_t>(k + 2)] * scale - window[static_cast<size_t>(k)];
    sum += d * d;
  }
  return std::sqrt(sum);
}

ProfileParams fit_profile(const std::vector<double>& window_angle, const std::vector<double>& window_net,
                          double step, double range_lo, double range_hi) {
  const int m = static_cast<int>(window_angle.size());
  // Starts at the first point and moves only to a strictly higher one, so the first of several
  // equal maxima is taken. The window must not be empty.
  int peak = 0;
  for (int k = 0; k < m; ++k)
    if (window_net[static_cast<size_t>(k)] > window_net[static_cast<size_t>(peak)]) peak = k;
  // One line at the strongest point; the other window points are lines of zero
  // intensity that only lay out the profile grid.
  std::vector<Peak> lines(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) lines[static_cast<size_t>(k)] = {window_angle[static_cast<size_t>(k)], 0.0};
  lines[static_cast<size_t>(peak)].intensity = window_net[static_cast<size_t>(peak)];
  // Widths have to be valid over the comparison range as well as over the window's own grid;
  // otherwise a good fit here could make compare_patterns stop the run.
  const double lo = std::min(range_lo, window_angle.front() - 2.0 * step);
  const double hi = std::max(range_hi, window_angle.back() + step);

  Profile prof;
  // A true result also leaves the broadened profile in prof, which the disss calls below read.
  // Nothing may refill prof between the two.
  auto usable = [&](const ProfileParams& p) {
    if (!widths_valid(p, lo, hi)) return false;
    broad_mnth(lines, step, p, prof);
    if (!prof.complete || prof.n < 1 || prof.x.back() == 0.0) return false;
    return *std::max_element(prof.y.begin(), prof.y.end()) != 0.0;
  };

  // Float literals widened to double: 0.1f is about 0.1000000015. Plain 0.1 would change the
  // search path for the same random numbers.
  const double c01 = static_cast<double>(0.1f), c002 = static_cast<double>(0.02f),
               c001 = static_cast<double>(0.01f), c02 = static_cast<double>(0.2f);
  ProfileParams winner;
  double winner_r = HUGE_VAL;
  for (int restart = 0; restart < kRestarts; ++restart) {
    ProfileParams best;
    int draws = 0;
    while (true) {
      if (++draws > kMaxStartDraws)
        base::fatal("ERROR: no profile fits the peak inside 'StandardPeakPosition' (" +
                    std::to_string(kMaxStartDraws) + " starts drawn)");
      best.u = c01 * base::random_uniform();
      best.v = -c01 * base::random_uniform();
      best.w = c01 * base::random_uniform();
      best.x = c01 * base::random_uniform();
      best.y = c01 * base::random_uniform();
      best.eta = base::random_uniform();
      if (usable(best)) break;
    }
    double r_best = disss(prof, window_net);
    // t only limits the number of passes; it never lets a worse fit through. Falling by 5 percent
    // from 1000, it drops to 25 or less after 72 reductions, so a restart makes 73 passes.
    double t = 1000.0;
    while (true) {
      ProfileParams dir;
      dir.u = c002 * base::random_uniform() - c001;
      dir.v = c002 * base::random_uniform() - c001;
      dir.w = c002 * base::random_uniform() - c001;
      dir.x = c002 * base::random_uniform() - c001;
      dir.y = c002 * base::random_uniform() - c001;
      dir.eta = c02 * base::random_uniform() - c01;
      for (int j = 1; j <= kTrialsPerPass; ++j) {
        const double jd = static_cast<double>(j);
        // best can change within a pass while j keeps growing. If trial 3 is accepted, trial 4
        // lies 3 + 4 = 7 directions from where the pass began.
        const ProfileParams trial{best.u + jd * dir.u, best.v + jd * dir.v, best.w + jd * dir.w,
                                  best.x + jd * dir.x, best.y + jd * dir.y, best.eta + jd * dir.eta};
        // The bounds are linear along the direction: once a ray from a point
        // inside them leaves, it never comes back.
        if (!in_box(trial)) {
          // Starts are tested by usable but not by in_box, so a draw of exactly 0 can put best on
          // the edge, outside the strict limits. A ray from there may still enter the box, so the
          // trial is only skipped.
          if (in_box(best)) break;
          continue;
        }
        if (!usable(trial)) continue;
        const double r = disss(prof, window_net);
        if (r < r_best) {
          r_best = r;
          best = trial;
        }
      }
      if (t > 25.0) {
        t = t * static_cast<double>(0.95f);
      } else {
        break;
      }
    }
    // Each restart searches on its own, and only the smallest residual of the ten survives.
    if (r_best < winner_r) {
      winner_r = r_best;
      winner = best;
    }
  }
  return winner;
}

ProfileParams prepare_measured_pattern() {
  const auto& p = inputmodule::t_input_paras;
  const Measured m = read_checked_measured();
  const std::vector<double> net = background(m.angle, m.intensity);
  const double step = p.step_of_2theta;
  const long long k = compared_points(step, p.range_of_2theta[0], p.range_of_2theta[1]);
  // The exact comparison with 0 works because background sets negative differences to 0. Reaching
  // net.begin() + k relies on read_checked_measured having found at least k points.
  if (std::all_of(net.begin(), net.begin() + k, [](double v) { return v == 0.0; }))
    base::fatal("ERROR: 'XRD.data' has no intensity above its background in 'RangeOf2Theta'");
  long long lo = 0, hi = 0;
  window_bounds(m.angle[0], step, p.standard_peak_position, lo, hi);
  // hi is included in the window, hence the + 1; read_checked_measured has already checked that it
  // lies inside the data.
  const std::vector<double> th(m.angle.begin() + lo, m.angle.begin() + hi + 1);
  const std::vector<double> in1(net.begin() + lo, net.begin() + hi + 1);
  if (std::all_of(in1.begin(), in1.end(), [](double v) { return v == 0.0; }))
    base::fatal("ERROR: 'XRD.data' has no peak above its background inside 'StandardPeakPosition'");
  const ProfileParams fit = fit_profile(th, in1, step, 2.0 * p.range_of_2theta[0] - 2.0 * step,
                                        2.0 * p.range_of_2theta[1] + step);
  // comparation reads the six numbers back in this order, so both places have to change together.
  base::write_scratch("uvw", textio::free_real(fit.u) + textio::free_real(fit.v) + textio::free_real(fit.w) +
                                 textio::free_real(fit.x) + textio::free_real(fit.y) + textio::free_real(fit.eta) +
                                 '\n');
  return fit;
}

}  // namespace xrdmodule

// The returned parameters are dropped: scoring gets them from the file uvw. As the seed comes from
// the clock, two runs on the same data can end with slightly different parameters.
void uvw() {
  base::seed_random_from_clock();
  xrdmodule::prepare_measured_pattern();
}
