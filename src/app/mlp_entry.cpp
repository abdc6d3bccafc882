// The machine-learning potential's entry: mode 2 fits and tests a GAP model,
// mode 1 relaxes a structure on a fitted one; either ends the program.
#include "app/services.h"
#include "mlp/ff_relax.h"
#include "mlp/gpr_mb.h"

void mlp_main(int imode) {
  if (imode == 2) mlp::run_fit_and_test();
  if (imode == 1) mlp::run_relax();
}
