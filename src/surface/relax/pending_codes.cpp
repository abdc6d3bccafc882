// PENDING: the LAMMPS, CP2K and PWscf writers and readers of surface
// candidates are not built yet; a run that asks for them stops with a framed
// error. Each is replaced by its own file when it is built.
#include "base/fatal.h"
#include "surface/relax/relax_surface.h"

namespace type_surface {

void prepare_lammps_surface(surface&, const type_input::input&, const std::string&) {
  base::not_available("RELAX_CODE = LAMMPS for surface candidates");
}
void prepare_cp2k_surface(surface&, const type_input::input&, const std::string&) {
  base::not_available("RELAX_CODE = CP2K for surface candidates");
}
void prepare_pwscf_surface(surface&, const type_input::input&, const std::string&) {
  base::not_available("RELAX_CODE = PWSCF for surface candidates");
}
void readbk_lammps(surface&, const std::string&, bool& ok, int) {
  ok = false;
  base::not_available("RELAX_CODE = LAMMPS for surface candidates");
}
void readbk_cp2k(surface&, const std::string&, bool& ok, int) {
  ok = false;
  base::not_available("RELAX_CODE = CP2K for surface candidates");
}
void readbk_pwscf(surface&, const std::string&, bool& ok, int) {
  ok = false;
  base::not_available("RELAX_CODE = PWSCF for surface candidates");
}

}  // namespace type_surface
