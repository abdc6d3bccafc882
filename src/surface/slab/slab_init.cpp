// Substrate copy, record layout for a slab composition, and the set-up check.
#include "surface/slab/slab_init.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

namespace {

// Cell vectors are columns, so the third one is the entries [0][2], [1][2] and [2][2]. Its length
// turns thicknesses into fractional heights.
double third_length(const Mat3& lat) { return std::sqrt(lat[0][2] * lat[0][2] + lat[1][2] * lat[1][2] + lat[2][2] * lat[2][2]); }

// Regions named by the input: one past the largest 0-based id (0 when none).
size_t region_count(const std::vector<int>& schid) {
  // Starting at -1 makes an empty list give 0. The ids {0, 0, 2} give 3, because the result sizes
  // an array indexed by id, even where an id is unused.
  int top = -1;
  for (int t : schid) top = std::max(top, t);
  return static_cast<size_t>(top + 1);
}

// The upper bound works out as the substrate top plus surface_thickness / c, since forbi_thickness
// cancels. With c = 20, top 0.3, forbi_thickness 1 and surface_thickness 5 the layer runs from
// 0.35 to 0.55.
Box surface_box(const std::vector<Vec3>& sub_pos, const Mat3& lat, const type_input::input& inp) {
  const double c = third_length(lat);
  const double lo = substrate_top(sub_pos) + inp.forbi_thickness / c;
  return Box{{{0.0, 1.0}, {0.0, 1.0}, {lo, (inp.surface_thickness - inp.forbi_thickness) / c + lo}}};
}

[[noreturn]] void setup_error(const std::string& head, const std::string& plain) {
  base::fatal_framed(base::frame_centred("ERROR: " + head), plain);
}

}  // namespace

double substrate_top(const std::vector<Vec3>& sub_pos) {
  if (sub_pos.empty()) return 0.0;  // no substrate: the layer starts at the cell bottom
  // Starts from the first atom rather than from 0, so a substrate lying wholly at negative heights
  // still gives its true top.
  double top = sub_pos.front()[2];
  for (const Vec3& p : sub_pos) top = std::max(top, p[2]);
  return top;
}

void subs_surface(surface& s, const type_subs::subs_type& sub) {
  s.lat_matrix = sub.subs_lat;
  s.sub_ele = sub.subele;
  s.sub_pos = sub.subpos;
  s.zero1 = sub.zero1;
  s.zero2 = sub.zero2;
  s.shift_x = sub.shift_x;
  s.shift_y = sub.shift_y;
}

// The substrate copy must come first: the bond counts and the SURFACE box read the cell and
// substrate atoms from the record. Arrays over all atoms hold the n slab atoms first and the m
// substrate atoms after them.
void init_surface(surface& s, const type_subs::subs_type& sub, const type_input::input& inp,
                  const std::vector<std::string>& list) {
  subs_surface(s, sub);
  const size_t m = s.sub_ele.size(), n = list.size();
  s.ele = list;
  s.pos.assign(n, Vec3{});
  s.pos_twn.assign(n, Vec3{});
  s.pos_ini.assign(n, Vec3{});
  s.vel.assign(n, Vec3{});

  s.bond_num.assign(n + m, 0);
  // Counted in an array of substrate size and then copied behind the slab part: with n = 6,
  // substrate atom 0 lands at index 6.
  std::vector<int> sub_bonds(m, 0);
  xtools::cal_bond(s.lat_matrix, s.sub_ele, s.sub_pos, sub_bonds);
  std::copy(sub_bonds.begin(), sub_bonds.end(), s.bond_num.begin() + static_cast<std::ptrdiff_t>(n));

  s.relaxed.assign(n + m, true);
  // A substrate atom without a flag in `sub` is held fixed.
  for (size_t j = 0; j < m; ++j) s.relaxed[n + j] = j < sub.relaxed.size() ? sub.relaxed[j] : false;

  s.twin_surface = inp.twin_surface;
  s.posindex.assign(s.twin_surface != 0 ? 2 * n + m : n + m, 0);

  // Search regions and box by system type ("DEFECT" and "DEFECTS" are one type).
  const size_t typcnt = region_count(inp.surf_schid);
  s.sch_id = inp.surf_schid;
  // Only grows, so a reused record may keep more boxes than this input names. The SURFACE branch
  // and the automatic one fill just the first typcnt; the final branch resets all of them.
  if (s.sch_lim_typ.size() < typcnt) s.sch_lim_typ.resize(typcnt);
  const std::string kind = system_kind(inp.system_type);
  if (kind == "SURFACE") {
    s.sch_box = surface_box(s.sub_pos, s.lat_matrix, inp);
    for (size_t t = 0; t < typcnt; ++t) s.sch_lim_typ[t] = s.sch_box;
  } else if (kind == "INTERFACE" || kind == "DEFECT") {
    s.sch_box = inp.sch_box;
    if (inp.interf_auto)
      for (size_t t = 0; t < typcnt; ++t) s.sch_lim_typ[t] = s.sch_box;
    else
      s.sch_lim_typ = inp.sch_limit_typ;  // empty when the input gives no region boxes
  } else {
    const Box cell{{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}};
    s.sch_box = cell;
    for (Box& b : s.sch_lim_typ) b = cell;
  }
}

void check_search_setup(const type_subs::subs_type& sub, const type_input::input& inp, const std::string& substrate) {
  check_system_type(inp.system_type);
  long atoms = 0;
  // Negative counts are taken as zero, so they cannot cancel the atoms of another species.
  for (int c : inp.surf_cnt) atoms += std::max(c, 0);
  if (inp.surf_ele.empty() || atoms < 1)
    setup_error("@SURFACE_ATOMS lists no slab atom", "The block @SURFACE_ATOMS must name at least one atom to search.");
  // The result is not used; the call is made because it stops on an unknown symbol.
  for (const std::string& e : inp.surf_ele) xtools::element_for_lookup(e);
  const std::string name = textio::trim(substrate);
  if (sub.subele.empty() || sub.subpos.empty())
    setup_error("substrate without atoms", "The substrate file " + name + " holds no atoms.");
  for (const std::string& e : sub.subele) xtools::element_for_lookup(e);

  const std::string kind = system_kind(inp.system_type);
  if (kind == "SURFACE") {
    // The swarm move and the deposition repair reach forbi_thickness higher
    // than the initial box: the highest of them must stay below the cell top.
    const Box box = surface_box(sub.subpos, sub.subs_lat, inp);
    // Adds the full surface_thickness to the lower edge, which already includes forbi_thickness.
    // With c = 20, top 0.3, forbi_thickness 1 and surface_thickness 5 this is 0.35 + 0.25 = 0.60,
    // against a box that ends at 0.55.
    const double top = box[2][0] + inp.surface_thickness / third_length(sub.subs_lat);
    // The negated comparisons also catch a NaN, which would pass a plain top >= 1.0 test. The
    // second one catches a surface_thickness smaller than forbi_thickness, which would turn the
    // box upside down.
    if (!(top < 1.0) || !(box[2][1] >= box[2][0])) {
      std::ostringstream plain;
      plain << "The slab search spans z = " << box[2][0] << " to " << top
            << " (fractional); it must end below 1. Check SURFACE_THICKNESS and FORBI_THICKNESS,"
            << " or give the substrate more vacuum.";
      setup_error("search box above the cell top", plain.str());
    }
  } else if (kind == "INTERFACE" || kind == "DEFECT") {
    // The largest id decides: ids {0, 2} need three boxes. With interf_auto every region takes
    // sch_box, so no list is needed.
    if (!inp.interf_auto && inp.sch_limit_typ.size() < region_count(inp.surf_schid))
      setup_error("@SEARCH_LIMIT gives no box for a surface type",
                  "Every line of @SURFACE_ATOMS needs its search box in @SEARCH_LIMIT.");
  }
}

}  // namespace type_surface
