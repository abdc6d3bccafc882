// Relaxation mode of the GAP facility: gulpinput -> conjugate-gradient
// relaxation on the fitted model in gap_parameters -> CONTCAR and OUTCAR.
#include <iostream>

#include "base/fatal.h"
#include "mlp/ff_calc.h"
#include "mlp/ff_input.h"
#include "mlp/ff_model.h"
#include "mlp/ff_relax.h"

namespace mlp {

namespace ff {

void gap_field::load() { fgap_init(model_); }

void gap_field::calc(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                     double& energy, std::vector<base::Vec3>& force, std::array<double, 6>& stress) {
  fgap_calc(model_, species, lat, pos, result_);
  energy = result_.energy;
  force = result_.force;
  stress = result_.stress;
}

}  // namespace ff

void run_relax() {
  std::cout << " \n Geometry Optimization Using GAP potentials\n \n";
  ff::relax_input in;
  ff::read_gulp(in);
  ff::gap_field field;
  ff::relax_main_conj(in.species, in.lat, in.pos, in.stress, in.maxcycle, in.ftol, in.gtol, field);
  std::cout.flush();
  base::stop_program();
}

}  // namespace mlp
