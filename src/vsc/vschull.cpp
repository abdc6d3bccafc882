// The lower convex hull of the composition list (Qhull's qconvex) and every
// member's energy above it.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/fatal.h"
#include "base/files.h"
#include "base/scratch.h"
#include "base/process.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "vsc/vscmodule.h"

namespace {

// The hull's input and output: the program's scratch, under results/ (a
// split start reads the input back from there), so files of the user's of
// those names in the run folder are never touched.
const std::string kHullIn = base::scratch_path(vscmodule::kHullInput);
const std::string kHullOut = base::scratch_path(vscmodule::kHullOutput);

// Fractions of pure species k (0-based) among d species: 1 in place k, the
// last species has all zeros.
std::vector<double> pure(int k, int d) {
  std::vector<double> x(static_cast<size_t>(d - 1), 0.0);
  if (k < d - 1) x[static_cast<size_t>(k)] = 1.0;
  return x;
}

std::string point_line(const std::vector<double>& x, double e, int decimals) {
  std::string t;
  for (double v : x) t += textio::fmt_f(v, 17, decimals);
  return t + textio::fmt_f(e, 17, decimals) + "\n";
}

// Fractions as the 5-decimal file keeps them. Rounded one by one, the fractions
// of a composition without the last species could add up to more than 1 and
// put the point outside the composition range, where it would stand on a
// steep facet of its own and look like a point of the hull; the entries that
// rounding raised most are taken down until the sum is 1 again.
std::vector<double> kept_fractions(const std::vector<double>& x) {
  constexpr double scale = 1.0e5;
  std::vector<long long> r;
  long long sum = 0;
  for (double v : x) sum += r.emplace_back(std::llround(v * scale));
  while (sum > static_cast<long long>(scale)) {
    size_t worst = 0;
    double raised = -1.0;
    for (size_t k = 0; k < x.size(); ++k)
      if (r[k] > 0 && r[k] - x[k] * scale > raised) {
        raised = r[k] - x[k] * scale;
        worst = k;
      }
    --r[worst];
    --sum;
  }
  std::vector<double> kept;
  for (long long v : r) kept.push_back(static_cast<double>(v) / scale);
  return kept;
}

[[noreturn]] void no_answer() {
  base::fatal("ERROR: qconvex gave no usable convex hull in '" + kHullOut +
              "' (is qconvex from qhull installed?)");
}

}  // namespace

namespace vscmodule {

void write_qconvex_input(const std::string& path, int d) {
  std::string t = textio::free_int(d) + textio::free_int(list_num() + 2 * d) + "\n";
  // Points far above every energy close the hull from above, so that its
  // lower part covers the whole composition range.
  t += point_line(pure(d - 1, d), 1.0e6, 8);
  for (int k = 0; k + 1 < d; ++k) t += point_line(pure(k, d), 1.0e6, 8);
  for (int k = 0; k < d; ++k) t += point_line(pure(k, d), 0.0, 5);
  for (const auto& c : list) t += point_line(kept_fractions(std::vector<double>(c.begin(), c.end() - 1)), c.back(), 5);
  base::write_file_checked(path, t);
}

std::vector<std::vector<double>> read_facets(const std::string& path, int d) {
  const auto text = base::read_input_if_there(path);
  if (!text) no_answer();
  std::istringstream in(*text);
  textio::RecordSource src(in);
  std::vector<std::vector<double>> facets;
  try {
    auto count = [&]() {
      int n = -1;
      textio::ListRead{src}(n);
      if (n < 0) no_answer();
      return n;
    };
    if (d > 2) {
      const int t = count();
      for (int f = 0; f < t; ++f) {
        int a = 0, b = 0, c = 0;
        textio::ListRead{src}(a, b, c);
      }
    }
    const int x = count();
    for (int j = 0; j < x; ++j) count();
    const int c = count();
    const int nf = count();
    if (c != d + 1 || nf < 1) no_answer();
    facets.assign(static_cast<size_t>(nf), std::vector<double>(static_cast<size_t>(c)));
    for (auto& f : facets) {
      textio::ListRead r(src);
      for (double& v : f) r.read(v);
    }
  } catch (const textio::ReadError&) {
    no_answer();
  }
  return facets;
}

double lower_hull_energy(const std::vector<std::vector<double>>& facets, const std::vector<double>& x) {
  double best = -std::numeric_limits<double>::max();
  for (const auto& f : facets) {
    const size_t d = f.size() - 1;  // normal components; f[d] is the offset
    const double nd = f[d - 1];
    // Only facets whose outward normal points down belong to the lower hull,
    // wherever qconvex lists them; upright border facets drop out here too.
    if (!(nd < -1e-13)) continue;
    double s = f[d];
    for (size_t m = 0; m + 1 < d && m < x.size(); ++m) s += f[m] * x[m];
    best = std::max(best, -s / nd);
  }
  return best;
}

}  // namespace vscmodule

void read_qconvex() {
  using namespace vscmodule;
  const auto& p = inputmodule::t_input_paras;
  const int d = p.number_of_species;
  const auto facets = read_facets(kHullOut, d);

  // The points the hull was built from, as the file holds them.
  std::vector<std::vector<double>> points;
  {
    std::istringstream in(base::read_input_if_there(kHullIn).value_or(""));
    textio::RecordSource src(in);
    try {
      int dim = 0, np = 0;
      textio::ListRead{src}(dim, np);
      std::string skip;
      for (int k = 0; k < d; ++k) src.next_record(skip);
      for (int j = d; j < np; ++j) {
        std::vector<double> pt(static_cast<size_t>(d));
        textio::ListRead r(src);
        for (double& v : pt) r.read(v);
        pt.pop_back();
        points.push_back(std::move(pt));
      }
    } catch (const textio::ReadError&) {
      base::fatal("ERROR: '" + kHullIn + "' is short or damaged");
    }
  }
  std::vector<double> efromhull;
  for (const auto& pt : points) efromhull.push_back(lower_hull_energy(facets, pt));

  for (int i = 0; i < p.pop_size; ++i) {
    const struct_type& g = structmodule::t_gstruct[static_cast<size_t>(i)];
    struct_type& o = structmodule::t_pstruct[static_cast<size_t>(i)];
    std::vector<int> counts(g.type_num.begin(), g.type_num.end());
    counts.resize(static_cast<size_t>(d), 0);
    int total = 0;
    for (int n : counts) total += n;
    if (!usable_energy(o.energy) || total <= 0) {
      o.hull_diff = failure_value;
      continue;
    }
    const std::vector<double> x = fractions(counts);
    double eh = 0.0;
    bool found = false;
    for (size_t j = 0; j < points.size() && !found; ++j)
      if (same_composition(x, points[j])) {
        eh = efromhull[j];
        found = true;
      }
    // A composition missing from the file is evaluated where it lies.
    if (!found) eh = lower_hull_energy(facets, x);
    const double diff = formation_energy(o.energy, g.natom, counts) - eh;
    o.hull_diff = std::isfinite(diff) ? diff : failure_value;
  }
}

void vscfitness(int /*step*/, int hull_seconds) {
  const int d = inputmodule::t_input_paras.number_of_species;
  base::make_scratch_folder();
  vscmodule::write_qconvex_input(kHullIn, d);
  // The hull must come from this generation's list, never from an older answer.
  std::error_code ec;
  std::filesystem::remove(kHullOut, ec);
  // The hull is kept in the file the reader reads, written by the program so
  // that a full disk stops the run rather than leave a cut list of facets.
  // qconvex takes seconds at most for any list a run builds, so one that does
  // not end is stuck: it is ended at a limit of its own, which holds whether
  // or not MaxTime bounds the relaxations. What a failing qconvex printed is
  // no hull, whatever it looks like.
  const std::string command = (d > 2 ? "qconvex i Qt Fx n < " : "qconvex Fx n < ") + kHullIn + " ";
  std::string hull;
  const int status = base::run_shell_capture_within(command, hull, hull_seconds);
  if (status == base::kCutStatus)
    base::fatal("ERROR: qconvex did not end within " + std::to_string(hull_seconds) +
                " seconds on the convex hull of '" + kHullIn + "' and was stopped");
  if (status == base::kTooMuchOutput)
    base::fatal("ERROR: qconvex printed more than any convex hull of '" + kHullIn + "' holds");
  if (status == 127)
    base::fatal("ERROR: qconvex could not be run (exit status 127): is qconvex from qhull installed?");
  if (status < 0) base::fatal("ERROR: qconvex could not be started: the system made no process for it");
  if (status != 0)
    base::fatal("ERROR: qconvex " + base::ending_text(status) + " on the convex hull of '" + kHullIn +
                "'; its answer is not used");
  base::write_file_checked(kHullOut, hull);
  read_qconvex();
}
