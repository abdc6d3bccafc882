// Services of the swarm and adsorption searches that the ranking calls but
// that are not built yet: a run that reaches them stops with a framed message.
#include "base/fatal.h"
#include "evolve/psomodule.h"

void buildpsodataclu(int, int, const std::vector<int>&) {
  base::not_available("the local-best lists of the cluster swarm (buildpsodataclu)");
}

void sortresultsadsor(int) { base::not_available("the ranking of adsorption structures (sortresultsadsor)"); }
