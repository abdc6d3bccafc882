// Services of areas that are not built yet. Each stops the run with a framed
// error naming what is missing, so a run never goes on without it.
#include "app/services.h"
#include "base/fatal.h"
#include "mlp/ff_relax.h"
#include "mlp/gpr_mb.h"
#include "relax/relax.h"

void mlp_main(int imode) {
  if (imode == 2) mlp::run_fit_and_test();
  if (imode == 1) mlp::run_relax();
}
