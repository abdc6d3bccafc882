// Conjugate-gradient relaxation of atoms and cell on a force field (the fitted
// GAP model in production): the flat variable vector (a, b, c, alpha, beta,
// gamma, then the fractional coordinates atom by atom), its companion vector
// (cell terms from the stress less the target, fractional forces), the
// objective H = E + p V, the line minimiser and the cycle driver that rewrites
// CONTCAR and OUTCAR after every cycle.
//
// A point whose H or companion vector is not finite (coincident atoms, a
// degenerate cell, a cell-strain matrix that cannot be inverted) gets H = NaN
// and is never accepted by the line search. Stresses are GPa in the order
// xx, xy, xz, yy, yz, zz. 0-based.
#pragma once
#include <array>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mlp/ff_calc.h"
#include "mlp/ff_model.h"

namespace mlp::ff {

// What the optimiser needs of a model: one load before the first evaluation,
// then energy (eV), forces (eV/A) and stress (GPa, positive under compression)
// of a periodic structure.
class force_field {
 public:
  virtual ~force_field() = default;
  virtual void load() {}
  virtual void calc(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                    double& energy, std::vector<base::Vec3>& force, std::array<double, 6>& stress) = 0;
};

// The fitted GAP model of gap_parameters in the working directory.
class gap_field : public force_field {
 public:
  void load() override;
  void calc(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
            double& energy, std::vector<base::Vec3>& force, std::array<double, 6>& stress) override;

 private:
  ff_model model_;
  ff_result result_;
};

// GPa times cubic angstrom in eV.
inline constexpr double kGpaA3ToEv = 0.006241460893;

// Packs a structure and its model results into xc, gc and H (H is NaN when
// anything of it is not finite). xc and gc are resized to 3 na + 6.
void struct2relaxv(const base::Mat3& lat, const std::vector<base::Vec3>& pos, double energy,
                   const std::vector<base::Vec3>& force, const std::array<double, 6>& s,
                   const std::array<double, 6>& t, std::vector<double>& xc, double& h, std::vector<double>& gc);
// Lattice rebuilt from the six cell parameters and Cartesian positions; xc is
// not changed.
void relaxv2struct(const std::vector<double>& xc, base::Mat3& lat, std::vector<base::Vec3>& pos);
// sqrt(sum g^2) / n (divided by n, not by its square root).
double gnorm(const std::vector<double>& g);

// The objective of one relaxation: unpacks xc, evaluates the model and packs
// again (xc comes back normalised: cell parameters of the rebuilt lattice,
// fractional coordinates wrapped).
class relax_objective {
 public:
  relax_objective(force_field& ff, const std::vector<int>& species, const std::array<double, 6>& target)
      : ff_(ff), species_(species), target_(target), pos_(species.size()), force_(species.size()) {}
  void funct(std::vector<double>& xc, double& h, std::vector<double>& gc);

 private:
  force_field& ff_;
  const std::vector<int>& species_;
  std::array<double, 6> target_;
  base::Mat3 lat_{};
  std::vector<base::Vec3> pos_, force_;
};

using objective_fn = std::function<void(std::vector<double>& xc, double& h, std::vector<double>& gc)>;

// Line minimisation of f along pvect from xc (parabolic fits through three
// probes, at most 8 evaluations). icalcn is 0 before the first call of a run
// (alpha is then taken as 1.0). On success xc is the best point, h its value,
// alpha its (positive) position and pvect points towards it; otherwise xc is
// restored and success is false.
void olinmin(std::vector<double>& xc, double& alpha, std::vector<double>& pvect, double& h, bool& success,
             std::vector<double>& gg, const objective_fn& f, int& icalcn);

// Relaxes lat and pos (overwritten with the last accepted structure), writing
// progress to out and CONTCAR/OUTCAR into dir after every cycle. The energy and
// gradient-norm stops hold only once every force component is within 10 gtol
// eV/A and every stress component less the target within 5 gtol GPa; a run
// that ends otherwise (maxcycle, five failed searches in a row) says NOT
// CONVERGED. A start point
// that the model cannot evaluate to finite values is a fatal error naming
// `source`. Returns false when the run stopped at a non-finite point (the
// files then hold the last finite structure).
bool relax_main_conj(const std::vector<int>& species, base::Mat3& lat, std::vector<base::Vec3>& pos,
                     const std::array<double, 6>& stress, int maxcycle, double ftol, double gtol, force_field& ff,
                     std::ostream& out = std::cout, const std::string& dir = ".",
                     const std::string& source = "gulpinput");

}  // namespace mlp::ff

namespace mlp {
// Entry of relaxation mode (MLP_IMODE 1): reads gulpinput, relaxes on the model
// in gap_parameters, writes CONTCAR and OUTCAR and ends the program.
void run_relax();
}  // namespace mlp
