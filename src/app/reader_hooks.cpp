// The areas' part of reading input.dat: the checks of keys whose meaning an
// area owns and the substrate reader of adsorption runs, handed to the reader.
#include <string>

#include "adsorption/adsorption_input.h"
#include "app/veltris.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "cluster/pointgroup.h"
#include "input/inputmodule.h"
#include "layer/layer_driver.h"
#include "relax/codes.h"
#include "relax/parallel.h"
#include "spacegroup/spgmodule.h"
#include "split/split.h"
#include "vsc/vscmodule.h"

namespace {

// A cluster search cannot start with a group the generators do not have.
void check_point_group(const inputmodule::input_paras_type& p) {
  if (!p.cluster || textio::trim(p.point_group) == "" || pointgroup::find_slot(p.point_group) != 0) return;
  std::string key = p.point_group;
  key.resize(4, ' ');
  base::fatal_framed(base::frame_centred("ERROR: 'PointGroup' names no point group of the table"),
                     key + "is not implemented");
}

// Group ranges and compositions that no space group can hold would leave the
// generators nothing to draw; then the layer counts, the code's templates and
// the split and parallel settings.
void check_areas(const inputmodule::input_paras_type& p) {
  spgmodule::check_input(p);
  layerdriver::check_input(p);
  relax::check_code_input(p);
  split::check_input(p);
  relax::check_parallel_input(p);
}

}  // namespace

inputmodule::reader_hooks app_reader_hooks() {
  inputmodule::reader_hooks h;
  h.check_point_group = check_point_group;
  h.check_vsc_species = vscmodule::check_species;
  h.check_vsc_ranges = vscmodule::check_ranges;
  h.read_substrate = readcpos;
  h.check_areas = check_areas;
  return h;
}
