#include "spacegroup/struct3dsym.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/signals.h"
#include "spacegroup/image_checker.h"
#include "spacegroup/spgcrylat.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/unit2prim.h"
#include "spacegroup/wyckoff.h"

bool struct3dsym(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                 int& spg, base::Array2<int>& matrix, base::Mat3& lat, std::vector<base::Vec3>& positions,
                 std::vector<base::Vec3>& velocities) {
  // The conventional buffer is zeroed once per call and reused by every attempt.
  static thread_local std::vector<base::Vec3> buffer;
  buffer.assign(static_cast<size_t>(4) * natom, base::Vec3{0.0, 0.0, 0.0});
  spgmodule::spg_set_list(nsp, counts);
  if (!spgmodule::any_group_allowed() || natom < 1) return false;
  int lattice_failures = 0;
  for (int attempt = 0; attempt < kSymmetricAttempts; ++attempt) {
    base::stop_if_signalled();
    spg = spgmodule::gen_sg_num();
    if (!spgcrylat::spggenlat(volume, spg, lat)) {
      // Each failed lattice costs many draws; when the groups drawn so far never
      // got a cell, the volume leaves no room for any.
      if (++lattice_failures == kLatticeFailuresBeforeStop && lattice_failures == attempt + 1)
        base::fatal("ERROR: no lattice can be made for 'Volume' with the distances of '@DistanceOfIon'");
      continue;
    }
    spgmodule::get_spg_info(spg);
    int nconv = 0;
    if (!setwyckoff(nsp, counts, natom, lat, dist, nconv, matrix, buffer)) continue;
    // The primitive cell must hold exactly natom distinct atoms, and it is the
    // cell that is handed on, so the distances are checked on it once more.
    if (unit2prim(natom, spgmodule::spgdata.centring, lat, buffer, positions) != natom) continue;
    if (!spgmodule::cell_keeps_distances(lat, positions.data(), nsp, counts, dist)) continue;
    velocities.assign(natom, base::Vec3{0.0, 0.0, 0.0});
    return true;
  }
  return false;
}
