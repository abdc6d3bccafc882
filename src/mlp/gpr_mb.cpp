/*
 * Trains and evaluates a sparse Gaussian-process model of energies, forces and stresses on
 * per-atom descriptors. For a fit, gap_ini_mb comes first: it reads the function table, has
 * car2acsf compute descriptors with their derivatives, picks the sparse set and sets the noise
 * weights. gap_cmo_mb then builds the weighted cross covariance, and gap_coeff_mb solves for the
 * coefficients once data.ob is filled. The write and read functions carry the model through a text
 * file whose record order they share. gap_predict_mb contracts the same derivative arrays as
 * new_cov, so their layouts and signs must change together.
 */
#include "mlp/gpr_mb.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "mlp/acsf_terms.h"
#include "mlp/gpr_base.h"
#include "mlp/mlpmath.h"
#include "base/files.h"

namespace mlp::gpr_mb {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point t0) {
  // Whole ticks of 1/10000 s, shown in single precision.
  const long long ticks =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() / 100;
  // The integer division cuts off anything below a tick: 1234567 microseconds become 12345 ticks
  // and are shown as 1.2345.
  return textio::free_real(static_cast<float>(ticks / 10000.0f));
}

// The named critical section keeps messages from different threads from mixing; the caller
// supplies the line break.
void say(const std::string& line) {
#pragma omp critical(mlp_output)
  std::cout << line << std::flush;
}

// Runs body(i) for i in [0, n) on the OpenMP threads (dynamic, chunk 1). A
// fatal error inside an iteration is kept and raised after the loop, the one of
// the lowest index first, so no exception crosses the parallel region.
template <class F>
void parallel_records(int n, F body) {
  std::vector<std::exception_ptr> errors(n > 0 ? n : 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; ++i) {
    try {
      body(i);
    } catch (...) {
      // Each iteration writes only the slot of its own index, so no lock is needed. A failed
      // record does not stop the others; the loop finishes before anything is raised again.
      errors[i] = std::current_exception();
    }
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

void car2acsf(structure& s, const gap_model_type& model, const acsf_type& table,
              const mlp_data_type& data) {
  const int n = s.natoms, nd = model.ndim, nsf = table.nsf;
  s.ndim = nd;
  // Component q of an atom is the plain sum of function q, and component q + nsf the same sum
  // weighted by the neighbours' mlp_weights, so ndim must be at least 2 nsf. The arrays are zeroed
  // because everything below adds to them. dxdy grows with the square of the atom count: 4
  // components and 10 atoms take 1200 numbers.
  s.xx.assign(static_cast<size_t>(nd) * n, 0.0);
  s.dxdy.assign(static_cast<size_t>(nd) * n * n * 3, 0.0);
  s.strs.assign(static_cast<size_t>(9) * nd * n, 0.0);
  const int nspec = data.numberofspecies;
  for (int q = 0; q < nsf; ++q) {
    const sf_type& f = table.sf[q];
    const double rc = f.param2;
    if (f.ftype == 1 || f.ftype == 3) {
      for (int i = 0; i < n; ++i) {
        const atoms& ai = s.atom[i];
        for (int sp = 0; sp < nspec; ++sp)
          for (const Neighbor& e : ai.neighbor[sp]) {
            const double r = e.d;
            // The neighbour list may reach further than this function's own cutoff; a neighbour
            // exactly at rc still counts.
            if (r > rc) continue;
            // The direction dl / r below needs a non-zero distance.
            if (r == 0.0) base::fatal("ERROR: two atoms at the same position in a structure");
            const int J = e.atom;
            const double w = s.mlp_weights[J];
            // The offset uses the coordinates kept in the neighbour entry, while derivatives are
            // booked under the atom index J. Several entries with the same J therefore add up.
            const base::Vec3 dl{e.x - ai.xyz[0], e.y - ai.xyz[1], e.z - ai.xyz[2]};
            const acsf::Radial t = acsf::radial_term(f.ftype, f.param1, rc, r);
            s.x(q, i) += t.t;
            s.x(q + nsf, i) += w * t.t;
            for (int d = 0; d < 3; ++d) {
              // Chain rule through the distance: g is the derivative for moving the neighbour
              // along d. The term depends only on the difference of the two positions, so the
              // centre gets -g. If J is the centre itself the two cancel, but the strain term
              // below remains.
              const double g = t.dt * (dl[d] / r);
              s.dxdy[s.dxdy_at(q, i, i, d)] += -g;
              s.dxdy[s.dxdy_at(q + nsf, i, i, d)] += -w * g;
              s.dxdy[s.dxdy_at(q, i, J, d)] += g;
              s.dxdy[s.dxdy_at(q + nsf, i, J, d)] += w * g;
              // Offset component a times derivative component d, summed over the neighbours: the
              // response of the descriptor to a strain of the structure, later contracted into the
              // stress.
              for (int a = 0; a < 3; ++a) s.strs[s.strs_at(a, d, q, i)] += dl[a] * g;
              for (int a = 0; a < 3; ++a) s.strs[s.strs_at(a, d, q + nsf, i)] += dl[a] * (w * g);
            }
          }
      }
    } else if (f.ftype == 2 || f.ftype == 4) {
      // Types 2 and 4 share all of the code below and differ only in this sign.
      const double lambda = f.ftype == 2 ? 1.0 : -1.0;
      for (int i = 0; i < n; ++i) {
        const atoms& ai = s.atom[i];
        for (int sj = 0; sj < nspec; ++sj)
          for (size_t nj = 0; nj < ai.neighbor[sj].size(); ++nj) {
            const Neighbor& ej = ai.neighbor[sj][nj];
            const double rij = ej.d;
            if (rij > rc) continue;
            if (rij == 0.0) base::fatal("ERROR: two atoms at the same position in a structure");
            const int J = ej.atom;
            const double wj = s.mlp_weights[J];
            const base::Vec3 dj{ej.x - ai.xyz[0], ej.y - ai.xyz[1], ej.z - ai.xyz[2]};
            // Starting at species sj, and after nj within the same species, visits each unordered
            // pair of neighbours once. Three neighbours of one species give the pairs (0,1), (0,2)
            // and (1,2).
            for (int sk = sj; sk < nspec; ++sk)
              for (size_t nk = (sk == sj ? nj + 1 : 0); nk < ai.neighbor[sk].size(); ++nk) {
                const Neighbor& ek = ai.neighbor[sk][nk];
                const double rik = ek.d;
                if (rik > rc) continue;
                const base::Vec3 pjk{ej.x - ek.x, ej.y - ek.y, ej.z - ek.z};
                const double rjk = base::length(pjk);
                // All three sides of the triangle must lie within the cutoff, not just the two at
                // the centre.
                if (rjk > rc) continue;
                // Two neighbours closer than 0.5 end the run; pairs already dropped by the cutoffs
                // above do not reach this test.
                if (rjk < 0.5)
                  base::fatal("Rjk" + textio::free_real(rjk) + "  smaller than Rmin");
                const int K = ek.atom;
                // The weighted half of the descriptor uses the product of both neighbours'
                // weights; the weight of the centre does not enter.
                const double wjk = wj * s.mlp_weights[K];
                const base::Vec3 dk{ek.x - ai.xyz[0], ek.y - ai.xyz[1], ek.z - ai.xyz[2]};
                const acsf::Angular t = acsf::angular_term(lambda, f.param1, rc, dj, dk, rij, rik, rjk);
                s.x(q, i) += t.t;
                s.x(q + nsf, i) += wjk * t.t;
                for (int d = 0; d < 3; ++d) {
                  s.dxdy[s.dxdy_at(q, i, i, d)] += t.di[d];
                  s.dxdy[s.dxdy_at(q, i, J, d)] += t.dj[d];
                  s.dxdy[s.dxdy_at(q, i, K, d)] += t.dk[d];
                  s.dxdy[s.dxdy_at(q + nsf, i, i, d)] += wjk * t.di[d];
                  s.dxdy[s.dxdy_at(q + nsf, i, J, d)] += wjk * t.dj[d];
                  s.dxdy[s.dxdy_at(q + nsf, i, K, d)] += wjk * t.dk[d];
                  for (int a = 0; a < 3; ++a) {
                    // Offsets are measured from the centre, so its own derivative di would be
                    // multiplied by zero and needs no term here.
                    s.strs[s.strs_at(a, d, q, i)] += dj[a] * t.dj[d];
                    s.strs[s.strs_at(a, d, q, i)] += dk[a] * t.dk[d];
                  }
                  for (int a = 0; a < 3; ++a) {
                    s.strs[s.strs_at(a, d, q + nsf, i)] += dj[a] * (wjk * t.dj[d]);
                    s.strs[s.strs_at(a, d, q + nsf, i)] += dk[a] * (wjk * t.dk[d]);
                  }
                }
              }
          }
      }
    } else {
      // An unknown type is reported and skipped, which leaves both of its components at zero for
      // this structure.
      say(" Unknown function type" + textio::free_int(q + 1) + textio::free_int(f.ftype) + "\n");
    }
  }
}

void gap_ini_mb(gap_model_type& model, std::vector<structure>& at, acsf_type& table,
                const mlp_data_type& data, const std::string& neural_in) {
  io::read_acsf(neural_in, table);
  model.nsparse = data.nsparse_mb;
  // Two components per function, plain and weighted, as car2acsf lays them out.
  model.ndim = 2 * table.nsf;
  model.nobs_model = data.nobs;
  model.sparse_method = data.isparse;
  model.delta = data.delta_mb;
  model.sparse_cut = data.sparsecut;
  model.atom_sigma = data.sigma_atom;
  model.sigma_e = data.sigmae;
  model.sigma_f = data.sigmaf;
  model.sigma_s = data.sigmas;
  std::ostringstream o;
  o << " ===============================================\n"
    << " Parameters for MANY_BODY interaction\n"
    << " The dimension of ACSF descriptors" << textio::free_int(model.ndim) << '\n'
    << textio::fmt_a("The value of sigma E/F/S:", 30) << ' ' << textio::fmt_f(data.sigmae, 8, 5)
    << textio::fmt_f(data.sigmaf, 8, 5) << textio::fmt_f(data.sigmas, 8, 5) << '\n'
    << textio::fmt_a("The size of globalY:", 30) << ' ' << textio::fmt_i(data.nobs, 10)
    << textio::fmt_i(data.nobs, 10) << '\n'
    << textio::fmt_a("SparseCut:", 30) << ' ' << textio::fmt_f(data.sparsecut, 10, 5) << '\n'
    << textio::fmt_a("Isparse:", 30) << ' ' << textio::fmt_i(data.isparse, 5) << '\n'
    << textio::fmt_a("The size of sparse set:", 30) << ' ' << textio::fmt_i(data.nsparse_mb, 7) << '\n'
    << textio::fmt_a("sigma_atom:", 30) << ' ' << textio::fmt_f(data.sigma_atom, 10, 5) << '\n';
  if (!data.lstress) o << " CAUTIONS: Stress is not used in fitting GAP potentials\n";
  say(o.str());

  const auto t0 = Clock::now();
  // The descriptors must be complete before gap_sparse compares them. Each iteration changes only
  // its own structure and reads the model, table and data, so records can run in parallel.
  parallel_records(static_cast<int>(at.size()),
                   [&](int i) { car2acsf(at[i], model, table, data); });
  say(" CPU time used (sec) For convert COORD: " + seconds_since(t0) + "\n");

  // theta needs its full length here because gap_set_theta fills only the entries that already
  // exist.
  model.theta.assign(model.ndim > 0 ? model.ndim : 0, 0.0);
  model.lamda.assign(model.nobs_model > 0 ? model.nobs_model : 0, 0.0);
  model.lamdaobe.assign(model.lamda.size(), 0.0);

  if (model.sparse_method == 1) {
    base::fatal_plain(
        "sparse_method = 1 is not supported  currently, please try sparse_method = 2 or 3");
  } else if (model.sparse_method == 2 || model.sparse_method == 3) {
    gap_sparse(model, at, data);
  } else {
    // Without a sparse set nothing of the fit can follow.
    base::fatal_plain("Unknow sparse_method");
  }

  size_t k = 0;
  for (const structure& s : at) {
    // The energy noise grows with the square root of the atom count: sigma_e = 0.01 and 4 atoms
    // give se = 0.02 and a weight of 50.
    const double se = model.sigma_e * std::sqrt(static_cast<double>(s.natoms));
    // Weights are inverse standard deviations, not inverse variances, since they multiply both the
    // cross covariance and the observations. Their order has to match data.ob: energy, 3 entries
    // per atom, then 6 stresses if used.
    model.lamda[k++] = std::sqrt(1.0 / (se * se));
    for (int a = 0; a < 3 * s.natoms; ++a) model.lamda[k++] = std::sqrt(1.0 / (model.sigma_f * model.sigma_f));
    if (data.lstress)
      for (int c = 0; c < 6; ++c) model.lamda[k++] = std::sqrt(1.0 / (model.sigma_s * model.sigma_s));
  }
  say(" GAP INI FINISHED\n");
}

void gap_sparse(gap_model_type& model, const std::vector<structure>& at, const mlp_data_type& data) {
  const auto t0 = Clock::now();
  const int nd = model.ndim;
  constexpr int kMaxAccepted = 4000;
  bool decreased = false;
  float upper_bound = 0.0f;
  // The accepted environments are pointers into the xx arrays of the structures, so those must
  // stay unchanged until the rows are copied into sparsex at the end.
  std::vector<const double*> mm;
  mm.reserve(kMaxAccepted);
  int total_env = 0;
  for (const structure& s : at) total_env += s.natoms;
  if (at.empty() || total_env == 0) base::fatal("ERROR: the training set 'config' holds no atoms");
  float rho = 0.0f;
  for (int pass = 1;; ++pass) {
    // A rejected pass changes sparse_cut and starts again, which need not converge; the limit
    // turns an endless search into an error that reports the last count.
    if (pass > kMaxSparsePasses)
      base::fatal("ERROR: no sparse set after " + std::to_string(kMaxSparsePasses) +
                  " passes (isparse = " + std::to_string(model.sparse_method) + ", sparsecut now " +
                  textio::trim(textio::free_real(model.sparse_cut)) + "); the last pass found " +
                  std::to_string(mm.size()) + " distinct atomic environments" +
                  (model.sparse_method == 2 ? " (isparse = 2 needs 121 to 199)" : "") +
                  ": change isparse or sparsecut, or add structures to 'config'");
    mm.clear();
    // The first environment seeds the set, so the distance loop below always has something to
    // compare with.
    mm.push_back(&at[0].xx[0]);
    bool full = false;
    for (size_t t = 0; t < at.size() && !full; ++t)
      for (int i = 0; i < at[t].natoms; ++i) {
        const double* c = &at[t].xx[static_cast<size_t>(nd) * i];
        // Greedy choice: an environment joins when it is at least sparse_cut away from every one
        // accepted so far. The outcome therefore depends on the order of structures and atoms.
        bool far = true;
        for (const double* r : mm) {
          double s2 = 0.0;
          for (int l = 0; l < nd; ++l) s2 += (c[l] - r[l]) * (c[l] - r[l]);
          // Written as a negated test so that a NaN distance also counts as too close and the
          // environment is left out.
          if (!(std::sqrt(s2) >= model.sparse_cut)) {
            far = false;
            break;
          }
        }
        if (far) mm.push_back(c);
        // The cap ends the atom loop here and, through full, the loop over structures as well.
        if (static_cast<int>(mm.size()) == kMaxAccepted) {
          full = true;
          break;
        }
      }
    const int n = static_cast<int>(mm.size());
    Mat rows(n, nd);
    for (int p = 0; p < n; ++p)
      for (int l = 0; l < nd; ++l) rows(p, l) = mm[p][l];
    // Length scales belong to the current set and are computed afresh in each pass, so the factor
    // atom_sigma below is applied just once.
    gpr_base::gap_set_theta(rows, n, model.theta);
    model.nsparse = n;
    for (double& t : model.theta) t *= model.atom_sigma;
    model.cmm.resize(n, n);
    for (int p = 0; p < n; ++p) {
      // The jitter added on the diagonal counters near-singularity when two environments are
      // almost alike.
      model.cmm(p, p) = 1.0 + data.sigma_jitter;
      for (int q = p + 1; q < n; ++q) {
        const double k = gpr_base::covariance_mb(model.delta, mm[p], mm[q], 1, model.theta.data(), nd);
        model.cmm(p, q) = model.cmm(q, p) = k;
      }
    }
    // my_det works on a copy, so the covariance kept for the solve stays as it was built.
    Mat calc_det = model.cmm;
    const double det = math::my_det(calc_det);
    // The n-th root makes determinants of different set sizes comparable: 1e-200 for n = 100 gives
    // 0.01.
    rho = static_cast<float>(std::pow(det, 1.0 / n));
    bool ok;
    if (model.sparse_method == 2) {
      ok = n >= 121 && n <= 199;
      if (n >= 200) {
        // The cut doubles until some pass has found too few environments; after that it moves
        // halfway towards the last cut that did. Starting at 1.0, 250 environments lead to 2.0,
        // then 80 set the bound to 2.0 and the cut to 1.5, and 220 give 1.75.
        model.sparse_cut = decreased ? (static_cast<double>(upper_bound) + model.sparse_cut) * 0.5
                                     : model.sparse_cut * 2.0;
        say(" Increasing SparseCut to:" + textio::free_real(model.sparse_cut) + "\n");
      } else if (n <= 120) {
        upper_bound = static_cast<float>(model.sparse_cut);
        decreased = true;
        model.sparse_cut *= 0.75;
        say(" *Decreasing SparseCut to:" + textio::free_real(model.sparse_cut) + "\n");
      }
    } else {
      // Method 3 accepts any set size whose covariance is far enough from singular; otherwise a
      // larger cut drops environments that lie close together.
      ok = rho > 1.0e-4f;
      if (!ok) {
        model.sparse_cut += 0.2;
        say(" Increasing SparseCut" + textio::free_real(model.sparse_cut) + textio::free_int(n) + "\n");
      }
    }
    if (ok) break;
  }
  const int n = model.nsparse;
  say(" The number of atomic environment in Sparse set:" + textio::free_int(n) + "\n" +
      " SparseCut:" + textio::free_real(model.sparse_cut) + "\n" + " Det of CMM:" +
      textio::free_real(rho) + "\n");
  say(" Sparsing FINISHED" + seconds_since(t0) + " Seconds\n");
  // The cross covariance can be sized only now that the number of sparse environments is settled;
  // gap_cmo_mb fills it.
  model.cmo.resize(n, model.nobs_model);
  model.sparsex.resize(n, nd);
  // Copying the rows frees the model from the training structures that mm points into.
  for (int p = 0; p < n; ++p)
    for (int l = 0; l < nd; ++l) model.sparsex(p, l) = mm[p][l];
  model.coeff.assign(n, 0.0);
}

void new_cov(double delta, const double* x, const std::vector<double>& theta, const structure& s,
             std::vector<double>& covf) {
  const int n = s.natoms, nd = s.ndim;
  // Slot 0 is the energy, slots 1 to 3n the forces and the last six the stresses; for 2 atoms that
  // is 1 to 6 and 7 to 12.
  covf.assign(static_cast<size_t>(3) * n + 7, 0.0);
  // g(l, k): derivative of the kernel with atom k with respect to xx(l, k).
  thread_local std::vector<double> g;
  // The buffer is kept per thread because gap_cmo_mb calls this from a parallel loop, and it is
  // resized to fit each structure.
  g.assign(static_cast<size_t>(nd) * n, 0.0);
  double e = 0.0;
  for (int k = 0; k < n; ++k) {
    const double* xk = &s.xx[static_cast<size_t>(nd) * k];
    const double kk = gpr_base::covariance_mb(delta, x, xk, 1, theta.data(), nd);
    // The energy of a structure is a sum over atoms, so its covariance with a sparse environment
    // is the sum of the per-atom kernels.
    e += kk;
    for (int l = 0; l < nd; ++l) g[l + static_cast<size_t>(nd) * k] = kk * (x[l] - xk[l]) / (theta[l] * theta[l]);
  }
  covf[0] = e;
  // Each force entry sums over atoms k, then components l, in that order; the
  // slice of dxdy for one (m, c) is contiguous in (l, k).
  const size_t block = static_cast<size_t>(nd) * n;
  for (int m = 0; m < n; ++m)
    for (int c = 0; c < 3; ++c) {
      const double* d = &s.dxdy[s.dxdy_at(0, 0, m, c)];
      double acc = 0.0;
      // Subtracting gives the force as minus the derivative of the energy.
      for (size_t t = 0; t < block; ++t) acc -= d[t] * g[t];
      covf[1 + 3 * m + c] = acc;
    }
  // The six stress slots taken from the 3 by 3 block, in the order xx, xy, xz, yy, yz, zz; slot 4
  // is component (1, 2).
  static const int ab[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int p = 0; p < 6; ++p) {
    double acc = 0.0;
    for (int k = 0; k < n; ++k)
      for (int l = 0; l < nd; ++l)
        acc -= s.strs[s.strs_at(ab[p][0], ab[p][1], l, k)] * g[l + static_cast<size_t>(nd) * k];
    // The sum is not divided by the volume, and gap_predict_mb treats its stresses the same way,
    // which keeps fit and prediction on one scale.
    covf[3 * n + 1 + p] = acc;
  }
}

void gap_cmo_mb(gap_model_type& model, const std::vector<structure>& at, const mlp_data_type& data) {
  const auto t0 = Clock::now();
  const int ns = model.nsparse;
  const int nstruct = std::min<int>(data.nstruct, static_cast<int>(at.size()));
  const Mat& sx = model.sparsex;
#pragma omp parallel for schedule(static)
  // Row i belongs to one sparse environment and is written by one thread only; cov and x are local
  // to the iteration.
  for (int i = 0; i < ns; ++i) {
    std::vector<double> cov, x(sx.cols);
    for (int l = 0; l < sx.cols; ++l) x[l] = sx(i, l);
    int j = 0;
    for (int s = 0; s < nstruct; ++s) {
      new_cov(model.delta, x.data(), model.theta, at[s], cov);
      // new_cov returns the stress part in any case; without lstress it is left out and the column
      // index advances by 3n + 1 instead of 3n + 7, matching data.ob.
      const int nvals = data.lstress ? 3 * at[s].natoms + 7 : 3 * at[s].natoms + 1;
      for (int t = 0; t < nvals; ++t) model.cmo(i, j + t) = cov[t];
      j += nvals;
    }
  }
  // Scaling follows the complete fill, so calling this function again starts from fresh values and
  // does not apply the weights twice.
  gpr_base::matmuldiag_t(model.cmo, model.lamda);
  say(" GAP_MB CMO FINISHED" + seconds_since(t0) + " Seconds\n");
}

bool gap_coeff_mb(gap_model_type& model, const mlp_data_type& data) {
  // The observations get the same weights as the columns of cmo, so each product of the two
  // carries one over sigma squared. cmo must already be scaled and data.ob filled.
  for (int i = 0; i < data.nobs; ++i) model.lamdaobe[i] = model.lamda[i] * data.ob[i];
  const bool inverted = gpr_base::gpr(model.cmm, model.cmo, model.lamdaobe, model.coeff);
  // A passed inversion check is not enough: an infinite or NaN coefficient also makes the fit
  // count as failed.
  return inverted && std::all_of(model.coeff.begin(), model.coeff.end(), [](double c) { return std::isfinite(c); });
}

void gap_write_paras_mb(const gap_model_type& model, const acsf_type& table,
                        const mlp_data_type& data, const std::string& path) {
  // The records must stay in the order gap_read_paras_mb takes them. Numbers are written with 5 or
  // 10 decimals, so a model read back is rounded to that.
  std::ostringstream out;
  out << textio::fmt_i(data.numberofspecies, 5) << '\n';
  for (int i = 0; i < data.numberofspecies; ++i)
    out << textio::fmt_i(gap_constants::get_atom_number(data.elements[i]), 5)
        << textio::fmt_f(data.elements_weight[i], 15, 5) << '\n';
  out << textio::fmt_i(table.nsf, 5) << '\n';
  for (const sf_type& f : table.sf)
    out << textio::fmt_i(f.ftype, 3) << textio::fmt_f(f.param1, 10, 5) << textio::fmt_f(f.param2, 10, 5) << '\n';
  out << textio::free_int(model.nsparse) << textio::free_int(model.ndim) << '\n';
  // Three empty records that the reader steps over one by one before the length scales.
  out << "\n\n\n";
  for (int l = 0; l < model.ndim; ++l) out << textio::fmt_f(model.theta[l], 25, 10);
  out << '\n';
  for (int s = 0; s < model.nsparse; ++s) {
    for (int l = 0; l < model.ndim; ++l) out << textio::fmt_f(model.sparsex(s, l), 25, 10);
    out << '\n';
  }
  for (int s = 0; s < model.nsparse; ++s) out << textio::fmt_f(model.coeff[s], 25, 10);
  out << '\n';
  base::write_file_checked(path, out.str());
}

void gap_read_paras_mb(gap_model_type& model, acsf_type& table, mlp_data_type& data,
                       const std::string& path) {
  if (!base::input_exists(path)) base::fatal("FILES-> gap_parameters does not exist!");
  std::istringstream in = base::open_input(path);
  textio::RecordSource src(in);
  auto bad = [&](const std::string& why) {
    base::fatal("ERROR: model file '" + path + "' " + why + " (line " +
                std::to_string(src.records_read()) + ")");
  };
  try {
    int nspec = 0;
    textio::ListRead{src}(nspec);
    if (nspec < 1) bad("has no species");
    // The loop below indexes data.elements by species, so a larger count in the file must stop
    // here.
    if (nspec > static_cast<int>(data.elements.size()))
      bad("holds " + std::to_string(nspec) + " species, more than NumberOfSpecies = " +
          std::to_string(data.elements.size()));
    for (int i = 0; i < nspec; ++i) {
      int z = 0;
      double w = 0;
      textio::ListRead{src}(z, w);
      const int want = gap_constants::get_atom_number(data.elements[i]);
      // Species are matched by position, so the file has to list them in the same order as
      // NameOfAtoms.
      if (z != want)
        bad("has atomic number " + std::to_string(z) + " for species " + std::to_string(i + 1) +
            ", but NameOfAtoms gives '" + textio::trim_right(data.elements[i]) + "' (" +
            std::to_string(want) + ")");
      data.elements_weight[i] = w;
    }
    data.numberofspecies = nspec;
    table = acsf_type{};
    textio::ListRead{src}(table.nsf);
    if (table.nsf < 0) bad("has a negative number of functions");
    table.sf.assign(table.nsf, sf_type{});
    for (sf_type& f : table.sf) textio::ListRead{src}(f.ftype, f.param1, f.param2);
    textio::ListRead{src}(model.nsparse, model.ndim);
    // car2acsf writes components up to 2 nsf - 1, and any other ndim would not fit the arrays it
    // allocates.
    if (model.nsparse < 0 || model.ndim != 2 * table.nsf)
      bad("has sizes that do not fit its function table");
    std::string skip;
    for (int k = 0; k < 3; ++k)
      if (!src.next_record(skip)) bad("ends early");
    model.theta.assign(model.ndim, 0.0);
    model.sparsex.resize(model.nsparse, model.ndim);
    model.coeff.assign(model.nsparse, 0.0);
    {
      textio::ListRead r(src);
      for (double& t : model.theta) r.read(t);
    }
    for (int s = 0; s < model.nsparse; ++s) {
      textio::ListRead r(src);
      for (int l = 0; l < model.ndim; ++l) r.read(model.sparsex(s, l));
    }
    if (model.nsparse > 0) {
      textio::ListRead r(src);
      for (double& c : model.coeff) r.read(c);
    }
  } catch (const textio::ReadError&) {
    // A failed list read anywhere above ends here, so the message names the file and the record
    // reached.
    bad("is short or malformed");
  }
  // The file does not hold delta; the value 1 leaves the kernel in gap_predict_mb unscaled.
  model.delta = 1.0;
}

void gap_predict_mb(const gap_model_type& model, structure& s, const acsf_type& table,
                    const mlp_data_type& data, bool lacsf) {
  // With lacsf false the descriptors and derivative arrays must already belong to the present
  // geometry.
  if (lacsf) car2acsf(s, model, table, data);
  const int n = s.natoms, nd = model.ndim, ns = model.nsparse;
  s.kk.resize(n, nd);
  s.ckm.resize(n, ns);
  // dedg is only added to below, which relies on resize leaving zeros.
  s.dedg.resize(n, nd);
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < nd; ++l) s.kk(i, l) = s.x(l, i);
  gpr_base::get_cov(model.delta, s.kk, model.sparsex, model.theta, s.ckm);
  std::vector<double> e(n, 0.0);
  // The energy of an atom is its kernel with each sparse environment times that environment's
  // coefficient.
  for (int sp = 0; sp < ns; ++sp)
    for (int i = 0; i < n; ++i) e[i] += s.ckm(i, sp) * model.coeff[sp];
  s.atomic_energy = e;
  s.energy_cal_mb = 0.0;
  for (int i = 0; i < n; ++i) s.energy_cal_mb += s.atomic_energy[i];
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < nd; ++l) {
      const double t2 = model.theta[l] * model.theta[l];
      // Derivative of the atom's energy with respect to its own descriptor component l; the minus
      // sign comes from differentiating the exponential.
      for (int sp = 0; sp < ns; ++sp)
        s.dedg(i, l) -= s.ckm(i, sp) * model.coeff[sp] * (s.kk(i, l) - model.sparsex(sp, l)) / t2;
    }
  // dedg laid out like xx (component fastest) so each force is one contiguous sum.
  std::vector<double> g(static_cast<size_t>(nd) * n);
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < nd; ++l) g[l + static_cast<size_t>(nd) * j] = s.dedg(j, l);
  s.force_cal_mb.assign(n, base::Vec3{});
  const size_t block = static_cast<size_t>(nd) * n;
  // The force on atom i sums over all centres, because moving i also changes the descriptors of
  // the atoms around it.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double* d = &s.dxdy[s.dxdy_at(0, 0, i, c)];
      double acc = 0.0;
      for (size_t t = 0; t < block; ++t) acc -= g[t] * d[t];
      s.force_cal_mb[i][c] = acc;
    }
  s.volume = math::volume(s.lat);
  s.stress_cal_mb = {};
  int m = 0;
  // m counts the upper triangle row by row, the same component order as the index table in
  // new_cov.
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b, ++m)
      for (int j = 0; j < n; ++j)
        for (int l = 0; l < nd; ++l) s.stress_cal_mb[m] -= g[l + static_cast<size_t>(nd) * j] * s.strs[s.strs_at(a, b, l, j)];
}

}  // namespace mlp::gpr_mb
