// The serial and split road's rows of the stage-roads table (stage_roads.h).
#include "e2e/stage_roads.h"

namespace stage_roads {

std::vector<Row> serial_split_rows() { return {}; }

}  // namespace stage_roads
