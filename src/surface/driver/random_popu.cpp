// Random members of a generation: every member that has no structure yet, is
// not relaxed and is not to be moved by the swarm gets a new slab from the
// generator RAND_SCHEME names, retried until no two atoms clash.
#include <iostream>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/random.h"
#include "base/textio.h"
#include "surface/driver/input_check.h"
#include "surface/driver/opt_share.h"
#include "surface/driver/surface_search.h"
#include "surface/slab/coordination.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/slab_swarm.h"
#include "surface/slab/symmetry_surface.h"
#include "surface/slab/type_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_popu {

void check_generator_composition(const type_input::input& inp) {
  if (!inp.vary_stoichiometry || (inp.rand_scheme != 1 && inp.rand_scheme != 2)) return;
  type_input::input_error("ERROR: VARY_STOICHIOMETRY needs RAND_SCHEME 3 or 4",
                          "RAND_SCHEME " + std::to_string(inp.rand_scheme) +
                              " places a fixed composition; with VARY_STOICHIOMETRY = T use RAND_SCHEME = 3 "
                              "(coordination) or 4 (random)");
}

namespace {

// The in-plane translation of the interface for one member; false when the
// input asks for none.
bool interface_shift(const type_input::input& inp, const type_subs::subs_type& sub1, double& sa, double& sb) {
  const std::string t = textio::trim(inp.interface_translation);
  const bool along_a = t == "a" || t == "ab", along_b = t == "b" || t == "ab";
  if (!along_a && !along_b) return false;
  std::array<double, 6> par{};
  type_surface::Mat3 lat = sub1.subs_lat;
  xtools::lat2mat(par, lat, 2);
  const auto shift = [](double r, double limit, double fixed, double length) {
    if (limit != 0.0) return r * limit;
    if (fixed != 0.0) return fixed;
    return r * length;
  };
  sa = sb = 0.0;
  if (along_a) sa = shift(base::random_uniform(), inp.translation_limit_a, inp.translation_spe_a, par[0]);
  if (along_b) sb = shift(base::random_uniform(), inp.translation_limit_b, inp.translation_spe_b, par[1]);
  return true;
}

}  // namespace

void random_popu(popu_type& node, const type_subs::subs_type& sub1, const type_subs::subs_type& sub2,
                 type_subs::subs_type& sub, type_input::input& inp) {
  check_generator_composition(inp);
  // The composition list: species runs of @SURFACE_ATOMS, each symbol repeated
  // by its count. With VARY_STOICHIOMETRY it is the starting composition.
  const std::vector<std::string>& spearr = inp.surf_ele;
  const std::vector<int>& cntarr = inp.surf_cnt;
  std::vector<std::string> ele_list;
  for (size_t s = 0; s < spearr.size() && s < cntarr.size(); ++s)
    for (int k = 0; k < cntarr[s]; ++k) ele_list.push_back(spearr[s]);
  const size_t pop = static_cast<size_t>(std::max(inp.pop_size, 0));
  for (size_t i = 0; i < pop && i < node.pheno.size(); ++i) {
    if (node.structdone[i] || node.relaxdone[i] || node.gen_method[i] == 'P') continue;
    type_surface::surface& s = node.pheno[i];
    long tries = 0;
    bool placed = false;
    while (!placed) {
      double sa = 0.0, sb = 0.0;
      if (interface_shift(inp, sub1, sa, sb))
        type_subs::gen_interf_sub(sub1, sub2, sa, sb, inp.interface_thickness, inp.forbi_thickness,
                                  inp.internal_thickness, inp.twin_interface, sub, inp.sch_box, inp.sch_box_twn,
                                  inp.limit_2d);
      type_surface::init_surface(s, sub, inp, ele_list);
      int scheme = inp.rand_scheme;
      bool restart = false;
      while (!placed && !restart) {
        if (++tries > kGenerationTries) {
          std::cout << "Can not generate initial structures after " << kGenerationTries << " tries." << std::endl;
          cleanup_stop(1);
        }
        bool ok = true;
        if (scheme == 1) {
          int spg = 0;
          type_surface::symmetry_surface2(s, inp, spearr, cntarr, spg, ok);
          if (!ok) {
            scheme = 0;  // this member goes on with the region-random generator
            continue;
          }
        } else if (scheme == 2) {
          if (tries > kSwarmGenerationTries) {
            std::cout << "Can not generate initial structures after " << kSwarmGenerationTries
                      << " inner-swarm tries." << std::endl;
            cleanup_stop(1);
          }
          if (!type_surface::intelligent_surface(s, sub, inp, spearr, cntarr)) {
            std::cout << "The inner swarm cannot place this slab in its search box." << std::endl;
            cleanup_stop(1);
          }
        } else if (scheme == 3) {
          type_surface::coordinate_interface(s, inp, ok);
          if (!ok) {
            // a thicker interface leaves the generator more room; the
            // restart counts against the bound like any other try
            inp.interface_thickness += 0.5;
            restart = true;
            continue;
          }
        } else {
          if (!type_surface::totalrandom_surface2(s)) continue;
        }
        type_surface::discheck_surface_new(s, ok);
        placed = ok;
      }
    }
    type_surface::random_vel_surface(s, inp.pso_max_vel);
    std::cout << "Structure-" << i + 1 << " generated." << std::endl;
    node.structdone[i] = true;
    if (inp.twin_surface != 0 || inp.twin_interface != 0) type_surface::build_twin_surf(s, inp);
    type_surface::cif_surface(s, std::to_string(i + 1) + ".cif", 1);
  }
}

}  // namespace type_popu
