// The effective input echo of a new surface run: the record written back as a
// keyword file, defaults, aliases and conversions applied.
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/textio.h"
#include "surface/slab/type_input.h"
#include "surface/toolkit/xtools.h"

namespace type_input {
namespace {

// The three converters below trim their result as well, so padding from the toolkit's conversions
// does not end up between a label and its value.
std::string t(const std::string& s) { return textio::trim(s); }
std::string flag(bool v) { return t(xtools::logi2str(v)); }
std::string num(long long v) { return t(xtools::int2str(v)); }
std::string real(double v) { return t(xtools::real2str(v)); }

}  // namespace

// The text is collected in memory and handed over in one call at the end, so an exception raised
// while a value is converted leaves the target file untouched.
void write_input(const input& inp, const std::string& file_name) {
  std::ostringstream out;
  // Labels bring their own spacing and equals sign, since nothing is inserted between label and
  // value. Block markers and ready-made rows pass an empty value.
  const auto line = [&out](const std::string& label, const std::string& value) { out << label << value << '\n'; };
  line("SYSTEM_NAME  = ", t(inp.system_name));
  line("LSURFACE     = TRUE", "");
  line("SYSTEM_TYPE  = ", t(inp.system_type));
  line("SUBSTRATE    = ", t(inp.substrate));
  line("BOND_TYPE    = ", t(inp.bond_type));
  line("CAL_SUBSTRATE= ", flag(inp.cal_substrate));
  line("BARE_SURFACE_ENERGY = ", real(inp.bare_surface_energy));
  line("PICKUP       = ", flag(inp.pickup));
  line("SPLIT        = ", flag(inp.split));
  line("RAND_SCHEME  = ", num(inp.rand_scheme));
  line("UPDATE_SCHEME= ", num(inp.update_scheme));
  line("SPACE_SAVING = ", flag(inp.space_saving));
  line("RELAX_CODE   = ", t(inp.relax_code));
  line("LOCOPT_INPUT_DIR = ", t(inp.locopt_input_dir));
  // The record holds the spacing multiplied by kTwoPi, so it is divided out again: a stored 0.1 *
  // kTwoPi is echoed as 0.1.
  line("KSPACING     = ", real(inp.kspacing / kTwoPi));
  line("GKPOINTS     = ", flag(inp.gkpoints));
  line("PRE_SURF_RELAX = ", flag(inp.pre_surf_relax));
  line("SUBSTRATE_RELAX= ", flag(inp.substrate_relax));
  line("POP_SIZE     = ", num(inp.pop_size));
  line("PSO_MAX_VEL  = ", real(inp.pso_max_vel));
  line("TOTAL_LAYERS = ", num(inp.total_layers));
  line("PARENT_RATIO = ", real(inp.parent_ratio));
  line("MUTAION_RATIO= ", real(inp.mutation_ratio));
  line("RANDOM_RATIO = ", real(inp.random_ratio));
  line("MAX_ITERATION         = ", num(inp.max_iteration));
  line("MAX_IMPROVE_ITERATION = ", num(inp.max_improve_iteration));
  line("MESH = ", t(xtools::int_format({inp.mesh[0], inp.mesh[1], inp.mesh[2]}, 4)));
  line("SURFACE_THICKNESS     = ", real(inp.surface_thickness));
  line("FORBI_THICKNESS       = ", real(inp.forbi_thickness));
  line("VARY_STOICHIOMETRY    = ", flag(inp.vary_stoichiometry));
  line("@SURFACE_ATOMS", "");
  // The species list decides how many rows are written. A species without a matching count gets 0
  // instead of an index past the end of surf_cnt.
  for (size_t j = 0; j < inp.surf_ele.size(); ++j)
    line(t(inp.surf_ele[j]) + "   ", j < inp.surf_cnt.size() ? num(inp.surf_cnt[j]) : "0");
  line("@END", "");
  line("MAX_BOND_RATIO        = ", real(inp.max_bond_ratio));
  line("USE_SYMMETRY          = ", flag(inp.use_symmetry));
  // The record keeps one flag per plane group at index g - 1, while the file lists group numbers:
  // flags set at indices 0 and 16 come out as 1 and 17.
  std::vector<int> used_2d_spg;
  for (int g = 1; g <= 17; ++g)
    if (inp.used_2d_spg[static_cast<size_t>(g - 1)]) used_2d_spg.push_back(g);
  line("SPECIFY_GROUP_2D      = ", t(xtools::int_format(used_2d_spg, 4)));
  line("CONNECTIVITY          = ", flag(inp.connectivity));
  line("ECR                   = ", flag(inp.ecr));
  line("@ALLOWED_BOND_TYPE", "");
  // Without an allowed-bond table the block is still opened and closed, just with no rows between
  // the markers.
  if (inp.allowedbond)
    for (const auto& row : *inp.allowedbond) line(t(row[0]) + "    ", t(row[1]));
  line("@END", "");
  line("@SEARCH_LIMIT", "");
  for (const auto& r : inp.sch_box) line(t(xtools::real_format({r[0], r[1]}, 8, 4)), "");
  line("@END", "");
  line("TWIN_SURFACE          = ", num(inp.twin_surface));
  line("TWIN_INTERFACE        = ", num(inp.twin_interface));
  line("RELAX_CODE2           = ", t(inp.relax_code2));
  line("interf_auto           = ", flag(inp.interf_auto));
  base::write_file_checked(textio::trim(file_name), out.str());
}

}  // namespace type_input
