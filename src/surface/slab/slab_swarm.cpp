// Inner-swarm slab generator.
#include "surface/slab/slab_swarm.h"

#include <cmath>
#include <limits>

#include "base/random.h"
#include "surface/bulk/type_crystal.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {
using base::operator-;

namespace {

constexpr double kStopFitness = 0.001;
constexpr double kInertia = 0.7;
constexpr double kAcceleration = 1.47;
// In units of the box width, as the swarm works in coordinates from 0 to 1: one step moves an atom
// by at most 0.3 of the box along an axis. It bounds the starting velocities as well.
constexpr double kVelocityLimit = 0.3;

// The box crystal (slab atoms, then the relaxed substrate atoms) and its
// fitness. The substrate-only pairs are summed once; an evaluation visits only
// the pairs with a slab atom and allocates nothing.
class SwarmFitness {
 public:
  SwarmFitness(const surface& s, const std::string& system_type)
      : n_(s.ele.size()), img_(xtools::in_plane_checker(s.lat_matrix)), lat_(s.lat_matrix) {
    defects_ = system_kind(system_type) == "DEFECT";
    box_.spg = 1;
    box_.lat = s.lat_matrix;
    box_.ele = s.ele;
    box_.pos.assign(n_, Vec3{});
    // The relaxed flags list the slab atoms first, hence the offset n_. Element and position are
    // added together to keep the two lists, and r_ after them, in step.
    for (size_t j = 0; j < s.sub_ele.size() && j < s.sub_pos.size(); ++j)
      if (n_ + j < s.relaxed.size() && s.relaxed[n_ + j]) {
        box_.ele.push_back(s.sub_ele[j]);
        box_.pos.push_back(s.sub_pos[j]);
      }
    r_.reserve(box_.ele.size());
    for (const std::string& e : box_.ele) r_.push_back(xtools::element_radius(e));
    const size_t total = box_.ele.size();
    // Without images each pair is summed once. The periodic form takes ordered pairs and also i ==
    // j, where an atom meets its own images.
    for (size_t i = n_; i < total; ++i)
      for (size_t j = defects_ ? i + 1 : n_; j < total; ++j) pair(i, j, fixed_sum_, fixed_count_);
  }

  type_crystal::crystal& box() { return box_; }
  size_t slab_atoms() const { return n_; }

  // Fitness of the slab positions now held by box().pos[0 .. n).
  double evaluate() const {
    double sum = fixed_sum_, count = fixed_count_;
    const size_t total = box_.ele.size();
    for (size_t i = 0; i < n_; ++i) {
      for (size_t j = defects_ ? i + 1 : 0; j < n_; ++j) pair(i, j, sum, count);
      // Slab-substrate pairs: the ordered form sees each from both ends.
      double s2 = 0.0, c2 = 0.0;
      for (size_t j = n_; j < total; ++j) pair(i, j, s2, c2);
      // Only one direction was computed above; doubling both sum and count gives these pairs the
      // same weight as the ordered slab pairs and the ordered fixed pairs.
      const double ends = defects_ ? 1.0 : 2.0;
      sum += ends * s2;
      count += ends * c2;
    }
    // With no pair counted the mean is undefined, and 0 is returned instead.
    if (defects_) return count > 0.0 ? sum / count : 0.0;
    return count < 0.001 ? 0.0 : sum / count;
  }

 private:
  void pair(size_t i, size_t j, double& sum, double& count) const {
    const double L = r_[i] + r_[j];
    if (defects_)
      type_crystal::bond_term(xtools::dist(box_.pos[i], box_.pos[j], lat_), L, sum, count);
    else
      type_crystal::bond_terms_in_plane(img_, box_.pos[i] - box_.pos[j], L, i == j, sum, count);
  }

  size_t n_;
  spgmodule::ImageChecker img_;
  Mat3 lat_;
  bool defects_ = false;
  type_crystal::crystal box_;
  std::vector<double> r_;
  // Valid only while the entries of box_ from n_ on stay unmoved; the code that fills in a
  // placement writes just the first n_ positions.
  double fixed_sum_ = 0.0, fixed_count_ = 0.0;
};

bool usable_box(const Box& box) {
  // The finite test is needed because a NaN bound would slip through the comparison. Equal bounds
  // are accepted and pin the atoms to one value on that axis.
  for (const auto& row : box)
    if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || row[0] > row[1]) return false;
  return true;
}

}  // namespace

double inner_swarm_fitness(const surface& cand, const std::string& system_type) {
  SwarmFitness fitness(cand, system_type);
  for (size_t i = 0; i < fitness.slab_atoms() && i < cand.pos.size(); ++i) fitness.box().pos[i] = cand.pos[i];
  return fitness.evaluate();
}

bool intelligent_surface(surface& cand, const type_subs::subs_type& /*sub*/, const type_input::input& inp,
                         const std::vector<std::string>& /*species*/, const std::vector<int>& cntarr,
                         std::ostream& out) {
  long total = 0;
  for (int c : cntarr) total += c;
  const size_t n = cand.ele.size();
  if (total != static_cast<long>(n) || cand.pos.size() < n) return false;
  if (!usable_box(cand.sch_box) || !xtools::in_plane_checker(cand.lat_matrix).usable) return false;

  Vec3 lb{}, span{};
  for (size_t k = 0; k < 3; ++k) {
    lb[k] = cand.sch_box[k][0];
    span[k] = cand.sch_box[k][1] - cand.sch_box[k][0];
  }
  SwarmFitness fitness(cand, inp.system_type);
  std::vector<Vec3>& box_pos = fitness.box().pos;
  // Maps box coordinates straight into the evaluator's crystal, so a placement has to be evaluated
  // before the next one overwrites it. A box from 0.2 to 0.6 turns u = 0.5 into 0.4.
  auto place = [&](const Vec3* u) {
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k) box_pos[i][k] = lb[k] + span[k] * u[i][k];
  };

  // Particle p holds its n box coordinates at [p * n, (p + 1) * n).
  const size_t np = kSwarmParticles;
  std::vector<Vec3> pop(np * n), vel(np * n), pbest(np * n), gbest(n);
  std::vector<double> fit(np), pfit(np);
  for (Vec3& u : pop)
    for (double& x : u) x = base::random_uniform();
  for (Vec3& v : vel)
    for (double& x : v) x = -kVelocityLimit + 2.0 * kVelocityLimit * base::random_uniform();

  // The caller's stream precision is kept here and put back after the loop.
  const std::streamsize precision = out.precision(17);
  double gfit = std::numeric_limits<double>::infinity();
  for (int t = 1; t <= kSwarmIterations; ++t) {
    for (size_t p = 0; p < np; ++p) {
      place(pop.data() + p * n);  // no slab atoms: the swarm is empty
      fit[p] = fitness.evaluate();
    }
    size_t best = 0;
    for (size_t p = 1; p < np; ++p)
      if (fit[p] < fit[best]) best = p;
    if (t == 1) {
      // pfit starts as zeros, which no positive fitness would beat, so the first round is copied
      // rather than compared.
      pfit = fit;
      pbest = pop;
    } else {
      for (size_t p = 0; p < np; ++p)
        if (pfit[p] > fit[p]) {
          pfit[p] = fit[p];
          std::copy(pop.begin() + static_cast<std::ptrdiff_t>(p * n), pop.begin() + static_cast<std::ptrdiff_t>((p + 1) * n),
                    pbest.begin() + static_cast<std::ptrdiff_t>(p * n));
        }
    }
    if (t == 1 || fit[best] < gfit) {
      gfit = fit[best];
      std::copy(pop.begin() + static_cast<std::ptrdiff_t>(best * n),
                pop.begin() + static_cast<std::ptrdiff_t>((best + 1) * n), gbest.begin());
    }
    out << ' ' << t << ' ' << gfit << '\n';
    if (gfit < kStopFitness) break;

    for (size_t p = 0; p < np; ++p)
      for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 3; ++k) {
          double& x = pop[p * n + i][k];
          double& v = vel[p * n + i][k];
          const double r1 = base::random_uniform(), r2 = base::random_uniform();
          // Inertia plus pulls towards the particle's own best and the swarm's best. With v = 0.1,
          // gaps of 0.2 and 0.1 and both random factors 0.5 this is 0.07 + 1.47 * 0.15 = 0.2905,
          // just inside the limit.
          const double vn = clamp_velocity(
              kInertia * v + kAcceleration * (r1 * (pbest[p * n + i][k] - x) + r2 * (gbest[i][k] - x)), kVelocityLimit);
          const double xn = x + vn;
          // A coordinate leaving the box is set just inside the wall it crossed and loses its
          // velocity, so its next step comes from the two pulls alone.
          if (xn < 0.0) {
            x = 0.01;
            v = 0.0;
          } else if (xn > 1.0) {
            x = 0.99;
            v = 0.0;
          } else {
            x = xn;
            v = vn;
          }
        }
  }
  out.precision(precision);
  out.flush();

  // The result: the global best, also in the file (with the relaxed substrate).
  place(gbest.data());
  // Until gbest was placed, the crystal held the particle evaluated last; both this copy and the
  // file depend on that placement.
  for (size_t i = 0; i < n; ++i) cand.pos[i] = box_pos[i];
  type_crystal::cif_crystal(fitness.box(), "global_best.cif");
  return true;
}

}  // namespace type_surface
