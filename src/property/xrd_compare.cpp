// Comparison of a member's broadened pattern with the measured net pattern,
// the per-generation fitness driver and the self-contained diffraction loop.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "evolve/evolve.h"
#include "base/files.h"
#include "base/scratch.h"
#include "generate/crystal_driver.h"
#include "relax/relax.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/runlog.h"
#include "base/signals.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/ranking.h"
#include "property/bandedge.h"
#include "property/vasp_workflow.h"
#include "property/xrd.h"
#include "split/split.h"

namespace xrdmodule {

namespace {

constexpr int kMaxShift = 250;  // grid steps either way
constexpr double kFailedEnergy = 6.0e6;

// y has already lost the first two grid points while x still holds them, so y[0] is written beside
// x[2].
void write_pattern(const char* name, const std::vector<double>& x, const std::vector<double>& y, int k) {
  std::string out;
  for (int i = 0; i < k; ++i)
    out += textio::free_real(x[static_cast<size_t>(i + 2)]) + textio::free_real(y[static_cast<size_t>(i)]) + '\n';
  base::write_scratch(name, out);
}

// sum_k a(k) b(k + s) over the k where both exist.
double shifted_dot(const double* a, const double* b, int k, int s) {
  // With k = 5 and s = 2 the pairs are (0,2), (1,3), (2,4); with s = -2 they are (2,0), (3,1),
  // (4,2). A shift of k or more leaves no pair and the sum is 0.
  const int from = std::max(0, -s), to = std::min(k, k - s);
  double sum = 0.0;
  for (int i = from; i < to; ++i) sum += a[i] * b[i + s];
  return sum;
}

}  // namespace

double compare_patterns(const std::vector<Peak>& peaks, const std::vector<double>& measured_net,
                        const ProfileParams& p, double step, double theta_lo, double theta_hi,
                        bool write_files) {
  thread_local Profile prof;
  xrdbroad(peaks, step, p, theta_lo, theta_hi, prof);
  if (!prof.complete)
    base::fatal("ERROR: the profile parameters of 'uvw' give no valid peak width over 'RangeOf2Theta'");
  // The first two grid points and the last are dropped: n = 10 gives k = 7, grid points 2 to 8.
  // Grid point 2 is then paired with measured point 0.
  const int k = prof.n < 4 ? 0 : prof.n - 3;
  if (static_cast<int>(measured_net.size()) < k)
    base::fatal("ERROR: 'background' holds fewer points than 'RangeOf2Theta' compares");
  thread_local std::vector<double> d2, b1;
  d2.assign(prof.y.begin() + std::min(2, prof.n), prof.y.begin() + std::min(2, prof.n) + k);
  b1.assign(measured_net.begin(), measured_net.begin() + k);
  if (write_files) write_pattern("gua", prof.x, d2, k);
  // The maxima start at 0, and a pattern that stays there is never divided by below. Apart from
  // rounding, the scaling cancels in the final ratio; where it shows is gua1, in which a simulated
  // peak of 50 against a measured 100 is doubled.
  double dmax = 0.0, bmax = 0.0;
  for (int i = 0; i < k; ++i) {
    dmax = std::max(dmax, d2[static_cast<size_t>(i)]);
    bmax = std::max(bmax, b1[static_cast<size_t>(i)]);
  }
  // The lower pattern is raised to the height of the higher one.
  if (dmax > bmax && bmax > 0.0) {
    for (double& v : b1) v = v * dmax / bmax;
  } else if (bmax > dmax && dmax > 0.0) {
    for (double& v : d2) v = v * bmax / dmax;
  }
  if (write_files) write_pattern("gua1", prof.x, d2, k);
  double kappa = 0.0, alpha_s = 0.0, alpha_m = 0.0;
  for (int q = 0; q <= 2 * kMaxShift; ++q) {
    // The shift runs from -250 to 250 steps. x / step can land just beside a whole number, so it
    // is rounded and not cut. The weight falls linearly from 1 at no shift through 0.5 at 125
    // steps to 0 at the ends, so slightly displaced peaks still count as partly alike.
    const double x = static_cast<double>(q) * step - (kMaxShift * step);
    const int s = static_cast<int>(std::lround(x / step));
    const double w = 1.0 - std::abs(x) / (kMaxShift * step);
    kappa += w * shifted_dot(d2.data(), b1.data(), k, s);
    alpha_s += w * shifted_dot(d2.data(), d2.data(), k, s);
    alpha_m += w * shifted_dot(b1.data(), b1.data(), k, s);
  }
  // A pattern without intensity has no shape to compare: as unlike as can be.
  if (!(alpha_s > 0.0 && alpha_m > 0.0)) return 1.0;
  // Equal patterns give kappa = alpha_s = alpha_m, a ratio of 1 and a difference of 0. Dividing by
  // the roots in turn avoids forming alpha_s * alpha_m, which could overflow.
  const double diff = std::abs((kappa / std::sqrt(alpha_s)) / std::sqrt(alpha_m) - 1.0);
  return std::isfinite(diff) ? diff : 1.0;
}

void comparation(int i) {
  const auto& run = inputmodule::t_input_paras;
  struct_type& member = structmodule::t_pstruct[static_cast<size_t>(i - 1)];
  std::vector<Peak> peaks;
  {
    const Measured stick = read_pattern(base::scratch_path("inin"));
    for (size_t k = 0; k < stick.angle.size(); ++k) peaks.push_back({stick.angle[k], stick.intensity[k]});
  }
  const Measured net = read_pattern(base::scratch_path("background"));
  ProfileParams p;
  {
    std::istringstream in(base::read_file_if_there(base::scratch_path("uvw")).value_or(""));
    textio::RecordSource src(in);
    try {
      textio::ListRead read(src);
      read(p.u, p.v, p.w, p.x, p.y, p.eta);
    } catch (const textio::ReadError&) {
      base::fatal("ERROR: the profile parameters in '" + base::scratch_path("uvw") + "' cannot be read");
    }
  }
  // The comparison also runs for a failed member, whose result is replaced on the next line, so
  // gua and gua1 are written for it too.
  double diff = compare_patterns(peaks, net.intensity, p, run.step_of_2theta, run.range_of_2theta[0],
                                 run.range_of_2theta[1], true);
  if (!(member.energy <= kFailedEnergy)) diff = failure_value;  // failed (or NaN) relaxation
  member.fitness = diff;
  member.xrd_diff = diff;
}

void xrdmain() {
  const auto& p = inputmodule::t_input_paras;
  if (!p.lxrd) return;
  // Has to come before the first scoring: comparation reads the files background and uvw that this
  // writes.
  uvw();
  int step = 1;
  runlog::log_step(step);
  structgenerator(step);
  while (true) {
    std::cout << " step=" << textio::free_int(step) << std::endl;
    // The modes' runs, as the program hands them in.
    runmode(step, {writesplitfile, bandedgerun, tcorun});
    readoptdata(step, p.icode);
    xrdfunction(step);
    dataprocessor(step);
    // The counter moves before the test: with max_step = 3, generations 1, 2 and 3 are run, and
    // structevolution is called for 2 and 3 only.
    step += 1;
    runlog::line("  Step : " + textio::fmt_i(step, 3));
    if (step >= p.max_step + 1) break;
    structevolution(step);
  }
}

}  // namespace xrdmodule

void xrdfunction(int step) {
  const int pop = inputmodule::t_input_paras.pop_size;
  // The patterns of large relaxed cells take minutes: the run says it is working.
  const base::LongWork work("the XRD scoring of generation " + std::to_string(step));
  for (int i = 1; i <= pop; ++i) {
    base::stop_if_signalled();
    // The two calls stay paired for each member, because inin holds one member's pattern at a time
    // and comparation reads it straight back.
    xrdmodule::xrd(i);
    xrdmodule::comparation(i);
  }
}
