#include "generate/crystal_generators.h"

#include "base/fatal.h"
#include "spacegroup/struct3dsym.h"

namespace crystal_generators {

namespace {

// Generators of the crystal area that are not built yet: a run that asks for
// one stops with a framed message naming it.
bool pending_grid(int, const int*, int, double&, const base::Array2<double>&, base::Mat3&,
                  std::vector<base::Vec3>&, std::vector<base::Vec3>&) {
  base::not_available("the grid crystal generator (GenType 2)");
}
bool pending_sub(int, const int*, int, double, const base::Array2<double>&, const std::array<int, 3>&,
                 base::Mat3&, std::vector<base::Vec3>&, std::vector<base::Vec3>&) {
  base::not_available("the sub-cell crystal generator (GenType 3)");
}
bool pending_random(int, const int*, int, double, const base::Array2<double>&, base::Mat3&,
                    std::vector<base::Vec3>&, std::vector<base::Vec3>&) {
  base::not_available("the crystal generator without symmetry (GenType 4, FixCell, FixAtom)");
}
void pending_load_dido(const std::string&, int) {
  base::not_available("the prototype database (GenType 5, DBP)");
}
void pending_get_dido(const int*, double, base::Mat3&, std::vector<base::Vec3>&, const base::Array2<double>&,
                      int&) {
  base::not_available("the prototype database (GenType 5, DBP)");
}

}  // namespace

table_type defaults() {
  return table_type{&::struct3dsym, &pending_grid,      &pending_sub,
                    &pending_random, &pending_load_dido, &pending_get_dido};
}

table_type& table() {
  static table_type t = defaults();
  return t;
}

}  // namespace crystal_generators
