// The reader of input.dat: fills the run record and the input-holding modules.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inputmodule {

struct input_paras_type;

// What the reader needs of the areas above it, handed in by the application:
// the substrate reader of an adsorption run (SUB.dat and MOL_ad, whose atom
// count the rest of the adsorption keys need) and the checks of keys whose
// meaning an area owns. readfile calls each at its place, so that of several
// faults of one input the same comes first; an entry the run needs (the
// substrate reader in an adsorption run, the VSC checks in a VSC run, the
// others always) that is empty stops the program naming it.
struct reader_hooks {
  // After PointGroup is read (the cluster area knows the group names).
  void (*check_point_group)(const input_paras_type& p) = nullptr;
  // After VSC; before and after MaxNumAtom and @CtrlRange are read (the
  // composition area cuts the ranges and sizes its store).
  void (*check_vsc_species)(int species) = nullptr;
  void (*check_vsc_ranges)(input_paras_type& p) = nullptr;
  // Reads SUB.dat (and MOL_ad) after the adsorbate rows.
  void (*read_substrate)() = nullptr;
  // Last: space-group ranges, layer counts, code templates, split settings.
  void (*check_areas)(const input_paras_type& p) = nullptr;
};

// Reads ./input.dat (and its side files) into t_input_paras; stops the program
// with a framed error on bad input.
void readfile(const reader_hooks& hooks);

// MaxTime when ./input.dat gives it (the main reader's rules); a value below
// one second is a framed error naming the key. For the modes that do not read
// the rest of input.dat (the surface search).
std::optional<int> given_max_time();

// Position (1-based) of the first keyword entry equal to key (trailing blanks
// ignored, case-sensitive, leading blanks significant); 0 when absent.
int aindex(const std::vector<std::string>& keyword, std::string_view key);

// Puts the run record and the input-holding modules back to their initial state
// (a fresh program start; used by tests that read several inputs in one process).
void reset_input_state();

}  // namespace inputmodule
