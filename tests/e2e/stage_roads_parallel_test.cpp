// The parallel road's rows of the stage-roads table (stage_roads.h).
#include "e2e/stage_roads.h"

namespace stage_roads {

std::vector<Row> parallel_rows() { return {}; }

}  // namespace stage_roads
