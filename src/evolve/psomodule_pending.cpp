// Services of the adsorption search that the ranking calls but
// that are not built yet: a run that reaches them stops with a framed message.
#include "base/fatal.h"
#include "evolve/psomodule.h"

void sortresultsadsor(int) { base::not_available("the ranking of adsorption structures (sortresultsadsor)"); }
