// Services of areas that are not built yet. Each stops the run with a framed
// error naming what is missing, so a run never goes on without it.
#include "app/services.h"
#include "base/fatal.h"
#include "mlp/gpr_mb.h"
#include "relax/relax.h"

void mlp_main(int imode) {
  if (imode == 2) mlp::run_fit_and_test();
  if (imode == 1) base::not_available("the machine-learning potential (MLP_IMODE)");
}
void promain() { base::not_available("protein structure prediction (LProtein)"); }
void shscriptsplit(int) { base::not_available("split mode (Split)"); }
void writesplitfile(int, int) { base::not_available("split mode (Split)"); }
