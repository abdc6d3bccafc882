/*
 * Binds the real generators into one table that its callers share and can change.
 */
#include "generate/crystal_generators.h"

#include "spacegroup/prototype.h"
#include "spacegroup/randomgen.h"
#include "spacegroup/struct3dsym.h"

namespace crystal_generators {

table_type defaults() {
  return table_type{&::struct3dsym,    &::struct3dgrid,    &::struct3dsub,
                    &::struct3drandom, &rivo::load_rivo, &rivo::get_rivo_structure};
}

table_type& table() {
  // Filled on the first call; a replaced entry stays until overwritten again.
  static table_type t = defaults();
  return t;
}

}  // namespace crystal_generators
