// Reading the surface keyword file into the input record: key lines, the "@"
// blocks, the allowed-bond query and the release of the record's lists.
// Values are list-directed items (textio); a value that cannot be read keeps
// the component as it was and prints the reader's warning.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/block_header.h"
#include "input/input_checks.h"
#include "surface/driver/input_check.h"
#include "surface/slab/type_input.h"
#include "surface/toolkit/xtools.h"

namespace type_input {
namespace {

// Leading blanks removed, then cut before the first "#" and the first "!".
std::string strip_comment(const std::string& raw) {
  std::string s = textio::trim_left(raw);
  const size_t h = s.find('#');
  if (h != std::string::npos) s.resize(h);
  const size_t e = s.find('!');
  if (e != std::string::npos) s.resize(e);
  return s;
}

std::string upper_case(std::string s) {
  xtools::ucase(s);
  return s;
}

// A line that closes a block ('#' and '!' comments cut).
bool is_end_marker(const std::string& stripped) {
  const std::string t = textio::trim(stripped);
  return t == "@END" || t == "@End";
}

// `echo` is where a new run writes the settings it takes (results/VELTRIS_ and
// the input file's name), so the warning points at a file that exists.
void unrecognized(const std::string& key, const std::string& echo) {
  std::cout << "Unrecognized " << key << " value, will use its default value (see " << echo << "), but it might fail."
            << std::endl;
}

std::string code_name(int code, const std::string& keep) {
  switch (code) {
    case 1: return "VASP";
    case 4: return "PWSCF";
    case 6: return "CP2K";
    case 8: return "DFTB+";
    case 9: return "LAMMPS";
    default: return keep;
  }
}

// One list-directed value of a key line: on a malformed or missing item the
// component keeps its value and `false` comes back.
template <class T>
bool read_one(const std::string& value, T& target) {
  T v = target;
  try {
    textio::ListRead r(value);
    r.read(v);
  } catch (const textio::ReadError&) {
    return false;
  }
  target = v;
  return true;
}

struct Reader {
  input& inp;
  const std::vector<std::string>& lines;
  std::string echo;    // the settings echo the warnings name
  int n_types = -1;  // surface types of the last @SURFACE_ATOMS block; -1 before one

  // Index of the end marker of the block whose header is at line h.
  size_t find_end(size_t h, const std::string& name) const {
    for (size_t j = h + 1; j < lines.size(); ++j) {
      const std::string t = textio::trim(strip_comment(lines[j]));
      if (is_end_marker(t)) return j;
      if (!t.empty() && t[0] == '@') break;  // the next block starts: this one was never closed
    }
    input_error("ERROR: block " + name + " has no end marker",
                "A block ends at a line reading @END or @End; please close " + name + ".");
  }

  // The rows of the block whose header is at line h and whose end marker is at
  // line end, comments cut: a comment line or a blank line in a block
  // annotates it and is passed over.
  std::vector<std::string> rows(size_t h, size_t end) const {
    std::vector<std::string> out;
    for (size_t j = h + 1; j < end; ++j) {
      std::string row = strip_comment(lines[j]);
      if (!textio::trim(row).empty()) out.push_back(std::move(row));
    }
    return out;
  }

  void key_line(const std::string& key, const std::string& value);
  void block(const std::string& name, const std::vector<std::string>& body, int pass);
  void surface_atoms(const std::string& name, const std::vector<std::string>& body);
  void search_limit(const std::string& name, const std::vector<std::string>& body, Box& box, std::vector<Box>& typ,
                    bool warn);
  void coordinate_number(const std::string& name, const std::vector<std::string>& body);
};

void block_warning(const std::string& name) {
  std::cout << "Unrecognized input while reading " << name << " block,will use default value, but it might fail."
            << std::endl;
}

void Reader::surface_atoms(const std::string& name, const std::vector<std::string>& body) {
  const size_t n = body.size();
  inp.chem_pot.assign(n, 0.0);
  std::vector<std::string> ele(n);
  std::vector<int> cnt(n, 0);
  for (size_t i = 0; i < n; ++i) {
    std::string e;
    int c = 0;
    try {
      textio::ListRead r(body[i]);
      r(e, c);
    } catch (const textio::ReadError&) {
      block_warning(name);
      continue;
    }
    ele[i] = e;
    cnt[i] = std::max(c, 0);  // a negative count adds no atoms (the input check reports the type)
  }
  n_types = static_cast<int>(n);
  // Bounded before anything is sized from it: a cell holds at most the
  // crystal side's number of atoms.
  long long total = 0;
  for (int c : cnt) total += c;
  if (total > inputmodule::kMaxAtomsPerCell)
    input_error("ERROR: '" + name + "' asks for too many atoms",
                std::to_string(total) + " slab atoms were given; a cell holds at most " +
                    std::to_string(inputmodule::kMaxAtomsPerCell) + " atoms.");
  inp.surf_schid.assign(static_cast<size_t>(total), 0);
  inp.surf_ele.clear();
  inp.surf_cnt.clear();
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i == 0 || textio::trim_right(ele[i]) != textio::trim_right(ele[i - 1])) {
      inp.surf_ele.push_back(textio::trim(ele[i]));
      inp.surf_cnt.push_back(0);
    }
    inp.surf_cnt.back() += cnt[i];
    for (int k = 0; k < cnt[i]; ++k) inp.surf_schid[at++] = static_cast<int>(i);
  }
}

void Reader::search_limit(const std::string& name, const std::vector<std::string>& body, Box& box,
                          std::vector<Box>& typ, bool warn) {
  if (n_types < 0)
    input_error("ERROR: " + name + " comes before @SURFACE_ATOMS",
                "Search limits are given per surface type: put " + name + " after the @SURFACE_ATOMS block.");
  const size_t n = body.size(), t = static_cast<size_t>(n_types);
  if (n != 3 && n != 3 * t)
    input_error("ERROR: " + name + " needs 3 or 3 x " + std::to_string(t) + " lines",
                "Give one box (3 lines) for all surface types or one per type (x, y, z lines).");
  typ.resize(t, Box{});
  for (size_t i = 0; i < n; ++i) {
    double lo = 0.0, hi = 0.0;
    const size_t c = i % 3, type = i / 3;
    Box& target = n == 3 ? box : typ[type];
    lo = target[c][0];
    hi = target[c][1];
    try {
      textio::ListRead r(body[i]);
      r(lo, hi);
    } catch (const textio::ReadError&) {
      if (warn && n == 3) block_warning(name);
      continue;
    }
    target[c] = {lo, hi};
  }
  if (n == 3) std::fill(typ.begin(), typ.end(), box);
}

void Reader::coordinate_number(const std::string& name, const std::vector<std::string>& body) {
  const size_t n = body.size();
  if (inp.coor_input.size() < n) inp.coor_input.resize(n);
  std::cout << " at_cnt2" << textio::free_int(static_cast<long long>(n)) << std::endl;
  for (size_t i = 0; i < n; ++i) {
    coor_num c = inp.coor_input[i];
    try {
      textio::ListRead r(body[i]);
      r(c.center_ele, c.neighbor_ele, c.sub_coor, c.interf_coor, c.r_min, c.r_max);
    } catch (const textio::ReadError&) {
      block_warning(name);
      continue;
    }
    c.center_ele = textio::trim(c.center_ele);
    c.neighbor_ele = textio::trim(c.neighbor_ele);
    inp.coor_input[i] = c;
  }
}

void Reader::block(const std::string& name, const std::vector<std::string>& body, int pass) {
  const size_t n = body.size();
  if (pass == 2) {
    if (name == "@COORDINATE_NUMBER") coordinate_number(name, body);
    return;
  }
  if (name == "@SURFACE_ATOMS" || name == "@SURFACEATOMS") {
    surface_atoms(name, body);
  } else if (name == "@BOND_ORDER") {
    inp.boele.assign(n, std::string());
    inp.bomm.assign(n, {0, 0});
    for (size_t i = 0; i < n; ++i) {
      std::string e;
      int lo = 0, hi = 0;
      try {
        textio::ListRead r(body[i]);
        r(e, lo, hi);
      } catch (const textio::ReadError&) {
        block_warning(name);
        continue;
      }
      inp.boele[i] = textio::trim(e);
      inp.bomm[i] = {lo, hi};
    }
  } else if (name == "@ALLOWED_BOND_TYPE") {
    inp.allowedbond.emplace(n);
    for (size_t i = 0; i < n; ++i) {
      std::string a, b;
      try {
        textio::ListRead r(body[i]);
        r(a, b);
      } catch (const textio::ReadError&) {
        block_warning(name);
        continue;
      }
      (*inp.allowedbond)[i] = {textio::trim(a), textio::trim(b)};
    }
  } else if (name == "@SEARCH_LIMIT") {
    search_limit(name, body, inp.sch_box, inp.sch_limit_typ, true);
  } else if (name == "@SEARCH_LIMIT2") {
    search_limit(name, body, inp.sch_box_twn, inp.sch_limit2_typ, false);
  }
  // any other block is passed over without a message
}

void set_bond_type(input& inp, const std::string& value, const std::string& echo) {
  std::string v;
  if (!read_one(value, v)) return unrecognized("BOND_TYPE", echo);
  v = upper_case(textio::trim(v));
  if (v == "C") v = "COVALENT";
  if (v == "I") v = "IONIC";
  if (v == "V") v = "VDW";
  if (v == "D") v = "CRYSTAL";
  inp.bond_type = v.substr(0, 8);
}

void set_plane_groups(input& inp, const std::string& value, const std::string& echo) {
  const int words = xtools::num_word_in_str(value);
  if (words > 17)
    input_error("ERROR: SPECIFY_GROUP_2D lists more than 17 groups",
                "Give at most 17 plane-group numbers, each from 1 to 17.");
  std::vector<int> groups;
  try {
    textio::ListRead r(value);
    for (int k = 0; k < words; ++k) {
      int g = 0;
      if (r.read(g)) groups.push_back(g);
      if (r.ended()) break;
    }
  } catch (const textio::ReadError&) {
    return unrecognized("SPECIFY_GROUP_2D", echo);
  }
  // A number outside 1..17 is dropped with a warning; a list that keeps no
  // group at all is refused by the input check.
  inp.used_2d_spg.fill(false);
  for (int g : groups) {
    if (g >= 1 && g <= 17)
      inp.used_2d_spg[static_cast<size_t>(g - 1)] = true;
    else
      std::cout << "2D space group range from [1-17]" << std::endl;
  }
}

void Reader::key_line(const std::string& key, const std::string& value) {
  // Each handler reads its value; `false` means unreadable (warning printed by the caller).
  using Handler = std::function<bool(const std::string&)>;
  const auto whole = [](std::string& f, bool up) {
    return Handler([&f, up](const std::string& v) {
      f = textio::trim(v);
      if (up) f = upper_case(f);
      return true;
    });
  };
  const auto item = [](auto& f) { return Handler([&f](const std::string& v) { return read_one(v, f); }); };
  // A share or a chance: a number from 0 to 1, or the search could not use
  // it. `complement` stores 1 minus the value.
  const auto share = [&key](double& f, bool complement, const char* meaning) {
    return Handler([&f, &key, complement, meaning](const std::string& v) {
      double x = 0.0;
      if (!read_one(v, x)) return false;
      if (!(x >= 0.0 && x <= 1.0))
        input_error("ERROR: '" + key + "' must lie between 0 and 1",
                    key + " = " + textio::trim(v) + " was given; it is " + meaning + ".");
      f = complement ? 1.0 - x : x;
      return true;
    });
  };
  const auto code = [](std::string& f) {
    return Handler([&f](const std::string& v) {
      int c = 0;
      if (!read_one(v, c)) return false;
      f = code_name(c, f);
      return true;
    });
  };
  const std::map<std::string, Handler> table = {
      {"SYSTEM_NAME", whole(inp.system_name, false)},
      {"SYSTEMNAME", whole(inp.system_name, false)},
      {"PICKUP", item(inp.pickup)},
      {"SYSTEM_TYPE", whole(inp.system_type, true)},
      {"SPLIT", item(inp.split)},
      {"LSPLIT", item(inp.split)},
      {"RAND_SCHEME", item(inp.rand_scheme)},
      {"RANDSCHEME", item(inp.rand_scheme)},
      {"UPDATE_SCHEME", item(inp.update_scheme)},
      {"SPACE_SAVING", item(inp.space_saving)},
      {"SPACESAVING", item(inp.space_saving)},
      {"RELAX_CODE", item(inp.relax_code)},
      {"ICODE", code(inp.relax_code)},
      {"LOCOPT_INPUT_DIR", item(inp.locopt_input_dir)},
      {"LOCOPTINPUTDIR", item(inp.locopt_input_dir)},
      {"POP_SIZE", item(inp.pop_size)},
      {"POPSIZE", item(inp.pop_size)},
      {"PARENT_RATIO", share(inp.parent_ratio, false, "the share of the population that may act as parents")},
      {"MUTATION_RATIO", share(inp.mutation_ratio, false, "the chance that the gene crossover redraws a cell")},
      {"RANDOM_RATIO", share(inp.random_ratio, false, "the share of each new generation made at random")},
      {"PSORATIO", share(inp.random_ratio, true, "the share of each new generation made by the swarm move")},
      {"PSO_MAX_VEL", item(inp.pso_max_vel)},
      {"MAX_ITERATION", item(inp.max_iteration)},
      {"MAXSTEP", item(inp.max_iteration)},
      {"MAX_IMPROVE_ITERATION", item(inp.max_improve_iteration)},
      {"MESH", Handler([this](const std::string& v) {
         std::array<int, 3> m = inp.mesh;
         try {
           textio::ListRead r(v);
           r(m[0], m[1], m[2]);
         } catch (const textio::ReadError&) {
           return false;
         }
         inp.mesh = m;
         return true;
       })},
      {"SUBSTRATE", whole(inp.substrate, false)},
      {"CAL_SUBSTRATE", item(inp.cal_substrate)},
      {"CALSUBSTRATE", item(inp.cal_substrate)},
      {"BARE_SURFACE_ENERGY", item(inp.bare_surface_energy)},
      {"SURFACE_THICKNESS", item(inp.surface_thickness)},
      {"SURFACETHICKNESS", item(inp.surface_thickness)},
      {"FORBI_THICKNESS", item(inp.forbi_thickness)},
      {"VARY_STOICHIOMETRY", item(inp.vary_stoichiometry)},
      {"MAX_BOND_RATIO", item(inp.max_bond_ratio)},
      {"USE_SYMMETRY", item(inp.use_symmetry)},
      {"CONNECTIVITY", item(inp.connectivity)},
      {"ECR", item(inp.ecr)},
      {"GKPOINTS", item(inp.gkpoints)},
      {"PRE_SURF_RELAX", item(inp.pre_surf_relax)},
      {"SUBSTRATE_RELAX", item(inp.substrate_relax)},
      {"TOTAL_LAYERS", item(inp.total_layers)},
      {"TWIN_SURFACE", item(inp.twin_surface)},
      {"GEN_SUBSTRATE", item(inp.gen_substrate)},
      {"GEN_KPOINTS", item(inp.gen_kpoints)},
      {"FIT", item(inp.fit)},
      {"LIMIT_2D", item(inp.limit_2d)},
      {"LIMIT2D", item(inp.limit_2d)},
      {"LIMIT_GROWTH", item(inp.limit_growth)},
      {"LIMITGROWTH", item(inp.limit_growth)},
      {"DFTPOPSIZE", item(inp.dftpopsize)},
      {"INTERFACEAUTO", item(inp.interf_auto)},
      {"INTERFACETRANSLATION", item(inp.interface_translation)},
      {"TRANSLATION_LIMIT_A", item(inp.translation_limit_a)},
      {"TRANSLATIONLIMITA", item(inp.translation_limit_a)},
      {"TRANSLATION_LIMIT_B", item(inp.translation_limit_b)},
      {"TRANSLATIONLIMITB", item(inp.translation_limit_b)},
      {"TRANSLATION_SPE_A", item(inp.translation_spe_a)},
      {"TRANSLATIONSPEA", item(inp.translation_spe_a)},
      {"TRANSLATION_SPE_B", item(inp.translation_spe_b)},
      {"TRANSLATIONSPEB", item(inp.translation_spe_b)},
      {"SUBSTRATE2", whole(inp.substrate2, false)},
      {"INTERFACE_THICKNESS", item(inp.interface_thickness)},
      {"INTERFACETHICKNESS", item(inp.interface_thickness)},
      {"INTERNAL_THICKNESS", item(inp.internal_thickness)},
      {"INTERNALTHICKNESS", item(inp.internal_thickness)},
  };
  if (key == "KSPACING" || key == "KGRID") {
    double v = 0.0;
    if (read_one(value, v))
      inp.kspacing = v * kTwoPi;
    else
      unrecognized(key, echo);
  } else if (key == "BOND_TYPE") {
    set_bond_type(inp, value, echo);
  } else if (key == "SPECIFY_GROUP_2D") {
    set_plane_groups(inp, value, echo);
  } else if (key == "TWIN_INTERFACE") {
    if (!read_one(value, inp.twin_interface)) unrecognized(key, echo);
    if (inp.twin_interface != 0) inp.twin_surface = inp.twin_interface;
  } else if (key == "ICODE2") {
    int c = 0;
    if (read_one(value, c)) inp.relax_code2 = code_name(c, inp.relax_code2);  // silent when unreadable
  } else if (const auto it = table.find(key); it != table.end()) {
    if (!it->second(value)) unrecognized(key, echo);
  }
  // any other key is not the surface reader's (LSURFACE among them)
}

}  // namespace

void read_input(input& inp, const std::string& file_name) {
  const std::string name = textio::trim(file_name);
  if (!base::input_exists(name)) {
    std::cout << "input file do not exist" << std::endl;
    return;
  }
  const std::vector<std::string> lines = base::read_input_lines(name);
  Reader rd{inp, lines, "results/VELTRIS_" + std::filesystem::path(name).filename().string()};
  // A line meant as the header of a block the search reads, but not read as
  // one, is named (also when the reading stops: it may be why).
  using inputmodule::known_block;
  using inputmodule::kSurfaceHeaderForm;
  std::vector<known_block> blocks = {{"@SURFACE_ATOMS"}, {"@SURFACEATOMS", "@SURFACE_ATOMS"}, {"@BOND_ORDER"},
                                     {"@ALLOWED_BOND_TYPE"}, {"@SEARCH_LIMIT"}, {"@SEARCH_LIMIT2"},
                                     {"@COORDINATE_NUMBER"}};
  // The coordination block is read (and named) only with RAND_SCHEME = 3.
  const auto header_notes = [&]() {
    std::vector<known_block> read = blocks;
    if (inp.rand_scheme != 3) read.pop_back();
    return inputmodule::unread_header_notes(lines, name, read, kSurfaceHeaderForm);
  };
  try {
    for (int pass = 1; pass <= 2; ++pass) {
      if (pass == 2 && inp.rand_scheme != 3) break;
      // Inside the rows of a block whose header is not read as one: that
      // header's NOTE is the message about them.
      bool unread_block = false;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (textio::trim(lines[i]).empty()) continue;
        const std::string s = strip_comment(lines[i]);
        // An end marker outside a block closes nothing; taken as a header it
        // would pass over every line up to the next one.
        if (is_end_marker(s)) {
          unread_block = false;
          continue;
        }
        if (const std::string header = inputmodule::block_header_name(lines[i], kSurfaceHeaderForm);
            !header.empty()) {
          const size_t end = rd.find_end(i, header);
          rd.block(header, rd.rows(i, end), pass);
          i = end;
          unread_block = false;
          continue;
        }
        if (pass == 2 || textio::trim(s).empty()) continue;
        const size_t eq = s.find('=');
        const std::string key = eq == std::string::npos ? std::string() : upper_case(textio::trim(s.substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : s.substr(eq + 1);
        if (key.empty() || textio::trim(value).empty()) {
          if (!inputmodule::unread_header_note(lines, i, name, blocks, kSurfaceHeaderForm).empty())
            unread_block = true;
          else if (!unread_block)
            std::cout << textio::trim_right(s) << ": Not a recognized format, will be ignored" << std::endl;
          continue;
        }
        rd.key_line(key, value);
      }
    }
  } catch (const base::ProgramStop&) {
    std::cout << header_notes();
    throw;
  }
  std::cout << header_notes();
  for (coor_num& c : inp.coor_input)
    if (c.sub_coor == 0) c.r_max = c.r_min;
}

void dealloc_input(input& inp) {
  inp.surf_ele.clear();
  inp.surf_cnt.clear();
  inp.chem_pot.clear();
  inp.boele.clear();
  inp.bomm.clear();
  inp.allowedbond.reset();
}

}  // namespace type_input
