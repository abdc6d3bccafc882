#include "base/basemath.h"
#include "spacegroup/spgmodule.h"

namespace spgmodule {

int gen_sg_num() {
  if (!any_group_allowed()) return 0;
  // rscale draws the end numbers half as often; among allowed groups the choice
  // is otherwise uniform. At least one group is allowed, so the expected number
  // of draws is at most a few hundred; the bound only guards the impossible.
  for (int tries = 0; tries < 10000000; ++tries) {
    const int n = base::rscale(1, 230);
    if (n >= 1 && n <= 230 && spglist[n - 1] == -1) return n;
  }
  for (int n = 1; n <= 230; ++n)
    if (spglist[n - 1] == -1) return n;
  return 0;
}

}  // namespace spgmodule
