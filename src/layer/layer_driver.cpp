/*
 * Fills the population with layers or films and supplies single replacement members on request.
 * For each member, drive sets up its composition and target area, build runs the symmetric
 * generator and falls back to the one without symmetry, and store_layer copies the result into the
 * member. The generators write into one shared working set, so a result must be copied out before
 * the next member is built. check_input holds the rules on the input that this construction relies
 * on, and a population member that cannot be built stops the run.
 */
#include "layer/layer_driver.h"

#include <iostream>
#include <string>

#include "base/fatal.h"
#include "base/textio.h"
#include "layer/filmmodule.h"
#include "layer/layermodule.h"
#include "population/structmodule.h"

using base::Mat3;
using base::Vec3;
using structmodule::t_gstruct;

namespace {

// Working set of one member, reused across members.
struct Work {
  std::vector<int> counts, conv_counts;
  base::Array2<int> omat;
  Mat3 lat{};
  std::vector<Vec3> pos, vel;
  int sgid = 1;
};
Work work;

// One try of the generator of code; fills work.
bool generate(const struct_type& m, int code) {
  const auto& p = inputmodule::t_input_paras;
  work.counts.assign(m.type_num.begin(), m.type_num.end());
  work.omat.resize(spgdatainfo::kMaxWyckoff, m.num_species, 0);
  // The layer generators and the film one without symmetry do not receive this matrix, so zeros
  // and group 1 are what the member gets from them.
  std::fill(work.omat.data.begin(), work.omat.data.end(), 0);
  work.sgid = 1;
  switch (code) {
    case gen_layer_random:
      // cell_volume carries the in-plane area here, not a volume; whoever calls build has to put
      // it there first.
      return layermodule::struct2dsym(m.num_species, m.natom, p.multi_layer, p.layertype, p.layer_gap, p.vacuum_gap,
                                      p.delta_z, m.cell_volume, m.dist_atom, work.conv_counts, work.sgid, work.lat,
                                      work.pos, work.vel);
    case gen_layer_pso_global:
      return layermodule::struct2drand(m.num_species, m.natom, p.multi_layer, p.layertype, p.layer_gap,
                                       p.vacuum_gap, p.delta_z, m.cell_volume, m.dist_atom, work.conv_counts,
                                       work.lat, work.pos, work.vel);
    case gen_film_random: {
      // structfilmsym writes its matrix even in attempts that fail. The local copy keeps such
      // leftovers out of the working set.
      base::Array2<int> omat;
      const bool ok = filmmodule::structfilmsym(m.num_species, work.counts.data(), m.natom, m.cell_volume,
                                                m.thickness, m.dist_atom, work.sgid, omat, work.lat, work.pos,
                                                work.vel);
      if (ok) work.omat = omat;
      return ok;
    }
    case gen_film_pso_global:
      return filmmodule::structfilmrand(m.num_species, work.counts.data(), m.natom, m.cell_volume, m.thickness,
                                        m.dist_atom, work.lat, work.pos, work.vel);
    default:
      return false;
  }
}

void store_layer(struct_type& m) {
  m.space_group = work.sgid;
  m.wyc_oc_list.resize(m.num_species, spgdatainfo::kMaxWyckoff, 0);
  // The indices swap here: the working matrix is position by species, the member's list is species
  // by position.
  for (int s = 0; s < m.num_species; ++s)
    for (int k = 0; k < spgdatainfo::kMaxWyckoff; ++k) m.wyc_oc_list(s, k) = work.omat(k, s);
  m.lat_matrix = work.lat;
  m.pos.assign(work.pos.begin(), work.pos.begin() + m.natom);
  m.v.assign(work.vel.begin(), work.vel.begin() + m.natom);
}

// The symmetric generator, then the one without symmetry up to `restarts`
// times; the code that built the member is left in gen_code.
bool build(struct_type& m, bool film, int restarts, bool print_each_attempt, int i) {
  const int sym = film ? gen_film_random : gen_layer_random;
  const int rnd = film ? gen_film_pso_global : gen_layer_pso_global;
  m.gen_code = sym;
  // The symmetric generator gets the first attempt only, and each later one uses the random
  // generator. With restarts = 1 that makes one attempt of each kind.
  for (int attempt = 0; attempt <= restarts; ++attempt) {
    if (print_each_attempt) std::cout << " istruct=" << textio::free_int(i + 1) << '\n';
    if (generate(m, m.gen_code)) return true;
    m.gen_code = rnd;
  }
  return false;
}

[[noreturn]] void member_failed(int i, bool film) {
  base::fatal(std::string("ERROR: no ") + (film ? "film" : "layer") + " could be generated for member " +
              std::to_string(i + 1) + ": the atoms do not fit 'Area'" + (film ? " and 'Thickness'" : "") +
              " at the distances of '@DistanceOfIon'");
}

void drive(bool film) {
  const auto& p = inputmodule::t_input_paras;
  for (int i = 0; i < p.pop_size; ++i) {
    struct_type& m = t_gstruct[i];
    // Layers print their number once per member, whereas films print it in build for each attempt.
    if (!film) std::cout << " istruct=" << textio::free_int(i + 1) << '\n';
    // Has to run before build, which reads the counts, area, thickness and distances from the
    // member.
    layerinitialgstruct(i);
    if (!build(m, film, film ? kFilmRestarts : kLayerRestarts, film, i)) member_failed(i, film);
    store_layer(m);
  }
  std::cout.flush();
}

}  // namespace

void layerinitialgstruct(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = t_gstruct[i];
  g.num_species = p.number_of_species;
  g.gen_code = gen_layer_random;
  g.cell_volume = p.area;
  g.thickness = p.thickness;
  g.type_num.assign(std::max(g.num_species, 0), 0);
  // A species' count is the sum over its layers: 2 atoms in one layer and 1 in another make 3.
  for (int k = 0; k < g.num_species && k < p.layertype.n1; ++k)
    for (int l = 0; l < p.layertype.n2; ++l) g.type_num[k] += p.layertype(k, l);
  g.dist_atom = p.distance_atoms;
  g.atomid.assign(g.num_species + 1, 0);
  // Running offsets: counts 2 and 3 give 0, 2, 5, so species k owns atoms atomid[k] up to but not
  // including atomid[k + 1].
  for (int k = 0; k < g.num_species; ++k) g.atomid[k + 1] = g.atomid[k] + g.type_num[k];
  g.atomictype.resize(std::max(g.natom, 0));
  // natom is not set here and must already be in the member. It bounds the fill, and a species
  // without an element index gets 0.
  for (int k = 0, a = 0; k < g.num_species; ++k)
    for (int j = 0; j < g.type_num[k] && a < g.natom; ++j)
      g.atomictype[a++] = k < static_cast<int>(p.element_index.size()) ? p.element_index[k] : 0;
}

void layerstructgenerator() { drive(false); }

void filmstructgenerator() { drive(true); }

// Builds a replacement for a member during the evolution and hands it back through the output
// arguments, which stay untouched on failure. Unlike drive, it reports failure to the caller
// instead of stopping the run.
bool layer_fresh_member(struct_type& m, int& sgid, base::Array2<int>& wyc, Mat3& lattice, std::vector<Vec3>& positions,
                        std::vector<Vec3>& velocities) {
  const auto& p = inputmodule::t_input_paras;
  // The target area is the run's Area: the evolution has just turned cell_volume into a volume.
  const double volume = m.cell_volume;
  m.cell_volume = p.area;
  m.thickness = p.thickness;
  const bool film = p.lfilm;
  const int code = m.gen_code;
  // One symmetric and one random attempt, without printing; the index 0 would matter only for the
  // printed line.
  const bool ok = build(m, film, 1, false, 0);
  // build leaves its own code in the member and the area stands in cell_volume, so both are put
  // back before the result is tested, on success and failure alike.
  m.gen_code = code;
  m.cell_volume = volume;
  if (!ok) return false;
  sgid = work.sgid;
  wyc.resize(spgdatainfo::kMaxWyckoff, m.num_species, 0);
  wyc = work.omat;
  lattice = work.lat;
  positions.assign(work.pos.begin(), work.pos.begin() + m.natom);
  velocities.assign(work.vel.begin(), work.vel.begin() + m.natom);
  return true;
}

namespace layerdriver {

void check_input(const inputmodule::input_paras_type& p) {
  if (!p.two_d) return;
  // The negated comparison refuses NaN as well as zero and negative values.
  if (!(p.area > 0.0)) base::fatal("ERROR: 'Area' must be a positive in-plane area for layer and film searches");
  if (p.lfilm && !(p.thickness > 0.0)) base::fatal("ERROR: 'Thickness' must be positive for film searches");
  if (p.multi_layer < 1) base::fatal("ERROR: 'MultiLayer' must be at least 1");
  if (!p.lfilm && !(p.vacuum_gap > 0.0)) base::fatal("ERROR: 'VacuumGap' must be positive");
  if (!(p.layer_gap >= 0.0)) base::fatal("ERROR: 'LayerGap' must not be negative");
  if (!(p.delta_z >= 0.0)) base::fatal("ERROR: 'DeltaZ' must not be negative");
  for (int v : p.layertype.data)
    if (v < 0) base::fatal("ERROR: '@LayerType' entries must not be negative");
  const auto atoms_in_layers = [&](int k) {
    // Negative entries were refused above, so a total of zero can only mean that the species is in
    // no layer. The wide type keeps large entries from overflowing the sum.
    long long total = 0;
    for (int l = 0; l < p.layertype.n2; ++l) total += p.layertype(k, l);
    return total;
  };
  const auto name = [&](int k) {
    return k < static_cast<int>(p.element_name.size()) ? textio::trim(p.element_name[k]) : std::string();
  };
  for (int k = 0; k < p.number_of_species; ++k)
    if (atoms_in_layers(k) == 0)
      base::fatal("ERROR: species " + std::to_string(k + 1) + " (" + name(k) + ") is in no layer of '@LayerType'");
  for (int k = 0; k < p.number_of_species; ++k) {
    // The members are built from the layers; a different count in NumberOfAtoms
    // means the user meant another structure than the one that would be searched.
    const long long total = atoms_in_layers(k);
    // A species without an entry counts as 0 wanted atoms. That cannot match, since the loop above
    // has already made sure that each total is nonzero.
    const int wanted = k < static_cast<int>(p.number_elements.size()) ? p.number_elements[k] : 0;
    if (total != wanted)
      base::fatal("ERROR: the layers of '@LayerType' hold " + std::to_string(total) + " atoms of species " +
                  std::to_string(k + 1) + " (" + name(k) + ") but 'NumberOfAtoms' gives " + std::to_string(wanted));
  }
}

}  // namespace layerdriver
