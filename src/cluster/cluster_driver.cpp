// First generation of a cluster search.
#include <iostream>
#include <span>
#include <vector>

#include "base/fatal.h"
#include "base/signals.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "cluster/clustergen.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/fingerprints.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

namespace {

// Clusters whose fingerprint repeats a stored one before a repeat is accepted
// (a one-atom cluster, for one, can never be new).
constexpr int kRepeatsBeforeAccepting = 20;
// Generator calls of one member that may give up before the run stops: by then
// no shape holds the atoms at the minimum distances.
constexpr int kFailuresBeforeStop = 20;

void fill_identity(struct_type& g) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  g.space_group = 0;
  g.num_species = nsp;
  g.formula_units = 1;
  g.gen_code = p.gen_type;
  g.cell_volume = p.volume;
  g.type_num.assign(p.number_elements.begin(), p.number_elements.begin() + nsp);
  g.dist_atom = p.distance_atoms;
  g.atomid.assign(nsp + 1, 0);
  for (int k = 0; k < nsp; ++k) g.atomid[k + 1] = g.atomid[k] + g.type_num[k];
  g.atomictype.assign(std::max(g.natom, 0), 0);
  for (int k = 0, a = 0; k < nsp; ++k)
    for (int j = 0; j < g.type_num[k] && a < g.natom; ++j) g.atomictype[a++] = p.element_index[k];
}

}  // namespace

void clustructgenerator() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  base::Mat3 lattice{};
  std::vector<base::Vec3> pos, vel;
  base::Array3<double> bcm;
  for (int i = 0; i < p.pop_size; ++i) {
    std::cout << " istruct=" << textio::free_int(i + 1) << '\n';
    struct_type& g = structmodule::t_gstruct[i];
    fill_identity(g);
    const int natom = g.natom;
    int slot = 0, repeats = 0, failures = 0;
    for (;;) {
      base::stop_if_signalled();
      if (!cluster::generate_shape(cluster::choose_shape(), nsp, g.type_num.data(), natom, slot, p.volume,
                                   p.distance_atoms, p.point_group, lattice, pos)) {
        if (++failures >= kFailuresBeforeStop)
          base::fatal("ERROR: no cluster fits 'Volume' and '@DistanceOfIon'");
        continue;
      }
      bool similar = false;
      bondcharmatrix::bondcharmatrix_calbcm(2, nsp, natom, g.type_num, lattice,
                                            std::span<const base::Vec3>(pos.data(), natom), bcm);
      fingerprints::addstructf1(bcm, similar);
      if (!similar || ++repeats >= kRepeatsBeforeAccepting) break;
    }
    buildcluster(p.vacancy, natom, lattice, pos);
    cluster::random_velocities(nsp, g.type_num.data(), p.distance_atoms, vel);
    g.space_group = slot;
    g.lat_matrix = lattice;
    g.pos.assign(pos.begin(), pos.begin() + natom);
    g.v.assign(vel.begin(), vel.begin() + natom);
  }
  std::cout.flush();
}
