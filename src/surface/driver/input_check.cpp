// Input checks of the surface mode, run once the keyword file has been read.
#include "surface/driver/input_check.h"

#include <algorithm>
#include <cmath>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/input_checks.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/type_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_input {

// Does not return, so the checks below stop at the first fault and report that one alone.
void input_error(const std::string& message, const std::string& plain) {
  base::fatal_framed(base::frame_centred(message), plain);
}

namespace {

// A number of 0 from the lookup means the symbol is unknown. The block name goes into the message
// to show where the symbol was typed.
void check_element(const std::string& symbol, const std::string& block) {
  if (xtools::atomic_symbol2number(symbol) == 0)
    input_error("ERROR: unknown element '" + textio::trim(symbol) + "' in " + block,
                "Please check the element symbols of " + block + ".");
}

// Takes its argument by value, so the caller's text keeps its spelling.
std::string upper(std::string s) {
  xtools::ucase(s);
  return textio::trim(s);
}

}  // namespace

// The checks run in order and each may rely on those before it, since a failed one ends the run.
// Only settings that need no substrate are tested here; check_substrate handles the rest.
void check_input(const input& inp) {
  if (inp.surf_ele.empty() || inp.surf_schid.empty())
    input_error("ERROR: please input '@SURFACE_ATOMS' with its atoms",
                "The surface search needs the slab atoms: one line per element and count, closed by @END.");
  for (size_t t = 0; t < inp.chem_pot.size(); ++t)
    if (std::find(inp.surf_schid.begin(), inp.surf_schid.end(), static_cast<int>(t)) == inp.surf_schid.end())
      input_error("ERROR: line " + std::to_string(t + 1) + " of @SURFACE_ATOMS has no atoms",
                  "Every line of @SURFACE_ATOMS needs an element and a positive atom count.");
  for (const std::string& e : inp.surf_ele) check_element(e, "@SURFACE_ATOMS");
  for (const std::string& e : inp.boele) check_element(e, "@BOND_ORDER");
  // The table is optional and must be tested before it is dereferenced; without it there is
  // nothing to check.
  if (inp.allowedbond)
    for (const auto& row : *inp.allowedbond)
      for (const std::string& e : row) check_element(e, "@ALLOWED_BOND_TYPE");
  for (const coor_num& c : inp.coor_input) {
    check_element(c.center_ele, "@COORDINATE_NUMBER");
    check_element(c.neighbor_ele, "@COORDINATE_NUMBER");
  }
  // Infinity would pass the test against 0 alone, so isfinite is needed as well. NaN, zero and
  // negative values are refused too.
  if (!(std::isfinite(inp.max_bond_ratio) && inp.max_bond_ratio > 0.0))
    input_error("ERROR: 'MAX_BOND_RATIO' must be a number above 0",
                "MAX_BOND_RATIO = " + textio::trim(textio::free_real(inp.max_bond_ratio)) +
                    " was given; it scales the bond lengths of the bond graph (default 1.2).");
  if (!(std::isfinite(inp.pso_max_vel) && inp.pso_max_vel > 0.0))
    input_error("ERROR: 'PSO_MAX_VEL' must be a number above 0",
                "PSO_MAX_VEL = " + textio::trim(textio::free_real(inp.pso_max_vel)) +
                    " was given; it bounds the swarm move (default 1.2).");
  // The flags mark the plane groups that may be drawn; one true flag is enough, and an empty list
  // is refused like one that is all false.
  if (std::find(inp.used_2d_spg.begin(), inp.used_2d_spg.end(), true) == inp.used_2d_spg.end())
    input_error("ERROR: 'SPECIFY_GROUP_2D' leaves no plane group",
                "2D space group range from [1-17]: SPECIFY_GROUP_2D names no plane group from 1 to 17, so the "
                "symmetric slab generator would have none to draw; give at least one number from 1 to 17.");
  if (inp.max_iteration < 1)
    input_error("ERROR: 'MAX_ITERATION' must be at least 1",
                "MAX_ITERATION = " + std::to_string(inp.max_iteration) + " was given.");
  if (inp.pop_size < 1)
    input_error("ERROR: 'POP_SIZE' must be at least 1", "POP_SIZE = " + std::to_string(inp.pop_size) + " was given.");
  // Equal sizes are allowed: POP_SIZE - DFTPOPSIZE, the number of candidates handed to vasp.py
  // after a ranking, is then 0.
  if (inp.dftpopsize > inp.pop_size)
    input_error("ERROR: 'DFTPOPSIZE' is larger than 'POP_SIZE'",
                "DFTPOPSIZE = " + std::to_string(inp.dftpopsize) + ", POP_SIZE = " + std::to_string(inp.pop_size) +
                    ".");
  // Folding the case lets "vasp" match the list below. The folded copy serves the tests and the
  // message here, while inp.relax_code stays as it was read.
  const std::string code = upper(inp.relax_code);
  static const char* const kCodes[] = {"VASP", "GULP", "DFTB+", "LAMMPS", "CP2K", "PWSCF"};
  // The whole name must match, so DFTB without its plus sign is refused.
  if (std::find(std::begin(kCodes), std::end(kCodes), code) == std::end(kCodes))
    input_error("ERROR: 'RELAX_CODE' " + textio::trim(inp.relax_code) + " is unknown",
                "RELAX_CODE must be VASP, GULP, DFTB+, LAMMPS, CP2K or PWSCF.");
  // After each ranking the fitting branch hands vasp.py the POP_SIZE - DFTPOPSIZE
  // best candidates as relaxed, read from each one's LAMMPS dump; no other code
  // writes one, so vasp.py would be handed some other structure in their place.
  if (inp.fit && code != "LAMMPS" && inp.dftpopsize < inp.pop_size)
    input_error("ERROR: 'FIT' = T needs 'RELAX_CODE' = LAMMPS",
                "FIT = T with RELAX_CODE = " + code + " and DFTPOPSIZE = " + std::to_string(inp.dftpopsize) +
                    " < POP_SIZE = " + std::to_string(inp.pop_size) +
                    ": after each generation is ranked, the fitting branch hands vasp.py the POP_SIZE - "
                    "DFTPOPSIZE best candidates as relaxed, read from the LAMMPS dump relax.lammpstrj each "
                    "leaves, and a " + code + " relaxation writes none. Set RELAX_CODE = LAMMPS, or DFTPOPSIZE = "
                    "POP_SIZE (vasp.py is then handed generation 1's candidates as made, none after a ranking), "
                    "or FIT = F.");
  // This name is trimmed but not folded, so the comparison is case-sensitive. With "NULL" no
  // second stage runs, because relax_member starts one only for "VASP".
  const std::string code2 = textio::trim(inp.relax_code2);
  if (code2 != "NULL" && code2 != "VASP")
    input_error("ERROR: 'ICODE2' " + code2 + " is not a second stage",
                "Only ICODE2 = 1 (a VASP single-point stage) is available.");
  type_surface::check_system_type(inp.system_type);
}

// Needs the substrate already read, since its atoms count towards the cell. The size is tested
// first, then the slab set-up, then the box heights.
void check_substrate(const input& inp, const type_subs::subs_type& sub) {
  // Every cell holds the slab (twice with twin copies) above the substrate.
  const long long slab = static_cast<long long>(inp.surf_schid.size());
  // The slab is doubled once even when both twin settings are on: 30 slab atoms with twins on 50
  // substrate atoms make 30 * 2 + 50 = 110. The 64-bit type keeps the sum from overflowing before
  // it is compared.
  const long long cell = slab * ((inp.twin_surface != 0 || inp.twin_interface != 0) ? 2 : 1) +
                         static_cast<long long>(sub.subele.size());
  if (cell > inputmodule::kMaxAtomsPerCell)
    input_error("ERROR: '@SURFACE_ATOMS' makes a cell of too many atoms",
                std::to_string(slab) + " slab atoms on a substrate of " + std::to_string(sub.subele.size()) +
                    " make " + std::to_string(cell) + " atoms per cell; a run holds at most " +
                    std::to_string(inputmodule::kMaxAtomsPerCell) + ".");
  type_surface::check_search_setup(sub, inp, inp.substrate);
  // Heights are fractions of the cell, and the tolerance lets a limit of 1 that picked up rounding
  // pass: 1.0000000005 is accepted, 1.001 is not.
  const double tol = 1e-9;
  bool above = false;
  // b[2][1] is the upper limit along the third axis. One box that is too high is enough, and no
  // boxes leave the flag false.
  for (const Box& b : inp.sch_limit_typ) above = above || b[2][1] > 1.0 + tol;
  // The common box is looked at only for kinds other than SURFACE; for SURFACE the boxes per type
  // alone decide.
  if (type_surface::system_kind(inp.system_type) != "SURFACE") above = above || inp.sch_box[2][1] > 1.0 + tol;
  if (above)
    input_error("ERROR: '@SEARCH_LIMIT' reaches above the cell",
                "The upper z limits of the search box must not pass 1 (the cell top).");
}

}  // namespace type_input
