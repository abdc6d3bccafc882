// The per-mode ranking of a generation: the population's ranking with the
// local-best merge of the mode.
#include <string>

#include "adsorption/search.h"
#include "base/signals.h"
#include "cluster/clusterlbest.h"
#include "evolve/evolve.h"
#include "evolve/psomodule.h"
#include "input/inputmodule.h"
#include "population/ranking.h"

void sortresultscry(int step) { rank_generation(step, false, buildpsodata); }
void sortresultsclu(int step) { rank_generation(step, true, buildpsodataclu); }

void dataprocessor(int step) {
  const auto& p = inputmodule::t_input_paras;
  // The fingerprints of large relaxed cells take minutes: the run says it is working.
  const base::LongWork work("the ranking of generation " + std::to_string(step));
  if (p.crystal || p.two_d) sortresultscry(step);
  else if (p.cluster) sortresultsclu(step);
  else if (p.adsorption) sortresultsadsor(step);
  else sortresultscry(step);
}
