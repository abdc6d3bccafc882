// Input checks of the further external codes: settings with which a code's
// runs could give no right result are refused before anything runs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/files.h"
#include "input/inputmodule.h"
#include "relax/codes.h"
#include "relax/cp2k_sections.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/unreadable.h"

namespace relax {

void check_code_input(const inputmodule::input_paras_type& p) {
  const int c = p.icode;
  if (c != code_siesta && c != code_pwscf && c != code_castep && c != code_cp2k && c != code_dftbplus) return;
  // Stages run here only; in split mode the user runs them.
  const int k = p.number_of_local_optim;
  if (!p.split && !p.parallel) {
    if (k < 1) base::fatal("ERROR: 'NumberOfLocalOptim' must be 1 or more with ICode " + std::to_string(c));
    // The codes whose stages are declared with a limit take no more stages.
    const MemberStages* stages = member_stages(c);
    if (stages && stages->count == StageCount::at_most_four && k > kMostStages)
      base::fatal("ERROR: 'NumberOfLocalOptim' must be 1 to " + std::to_string(kMostStages) + " with ICode " +
                  std::to_string(c));
  }
  // CP2K sees orthogonal boxes only and every result comes back as a boxed cluster.
  if (c == code_cp2k && !p.cluster) base::fatal("ERROR: 'ICode' = 6 (CP2K) needs 'Cluster' = T");
  if (c == code_siesta) {
    if (p.mol) base::fatal("ERROR: 'ICode' = 2 (SIESTA) cannot run 'Mol' crystals");
    // siesta.STRUCT_IN holds the species index in one column and the atom count in four.
    if (p.number_of_species > 9)
      base::fatal("ERROR: 'NumberOfSpecies' above 9 with ICode 2 (SIESTA)");
    long long most = 0;
    for (int n : p.number_elements) most += n;
    most *= p.number_of_formula[1];
    if (most > 9999) base::fatal("ERROR: SIESTA holds at most 9999 atoms ('NumberOfAtoms')");
  }
}

// pw.x reads the bare CELL_PARAMETERS card that holds each member's cell in
// Bohr only with ibrav = 0 and no lattice parameter, and one card of each
// kind: a template whose &SYSTEM says otherwise, or that brings a card the
// program writes itself, would have every member computed in another cell or
// not at all, so it is refused before anything runs.
void check_pwscf_template(const std::string& name, PwscfRoad road) {
  const std::string text = template_text(name);
  const bool surface = road == PwscfRoad::surface;
  const std::string member = surface ? "candidate" : "member";
  if (const auto key = pwscf_cell_key(text))
    base::fatal_framed(
        base::frame_centred("ERROR: '" + *key + "' in '" + name + "' makes pw.x read another cell"),
        "ERROR: '" + *key + "' in &SYSTEM of '" + name + "' makes pw.x read another cell than the " + member +
            "'s: the program hands pw.x each " + member +
            "'s cell as a CELL_PARAMETERS card in Bohr without a unit word, which pw.x reads as Bohr only with "
            "ibrav = 0 and neither celldm(1) nor A (with either it reads the card in units of alat, and with "
            "another ibrav it builds a cell of its own); set ibrav = 0 and leave celldm(1) and A out");
  if (const auto card = pwscf_written_card(text)) {
    const std::string line = "line " + std::to_string(card->line) + " of '" + name + "'";
    const std::string written =
        surface ? "writes that card itself for every candidate (CELL_PARAMETERS and ATOMIC_POSITIONS in its "
                  "pwscf, K_POINTS in its KPOINTS-1 and KPOINTS-2, which submit.sh joins to the template)"
                : "writes that card itself after the template for every member (CELL_PARAMETERS and "
                  "ATOMIC_POSITIONS of its structure, K_POINTS of 'Kgrid')";
    base::fatal_framed(
        base::frame_centred("ERROR: " + line + " is a " + card->card + " card"),
        "ERROR: " + line + ", '" + card->text + "', opens a " + card->card + " card, and the program " + written +
            ": pw.x reads one card of each kind, and with two it stops or takes one and drops the other "
            "without a word; leave CELL_PARAMETERS, ATOMIC_POSITIONS and K_POINTS out of the template (the "
            "namelists and ATOMIC_SPECIES go in it)");
  }
}

void check_stage_templates(const inputmodule::input_paras_type& p) {
  // Split mode hands each job the member's whole input made of pw_input_1.
  if (p.split && p.icode == code_pwscf && base::input_exists("pw_input_1")) check_pwscf_template("pw_input_1", PwscfRoad::member);
  if (p.split && p.icode == code_cp2k && base::input_exists("cp2k.inp_1")) check_cp2k_template("cp2k.inp_1", Cp2kRoad::member);
  // The runs that go through the stages of ICode here; the other modes run
  // their own inputs, and in split mode the user's jobs run the stages.
  if (p.split || p.band_gap_design || p.tco || p.lprotein || p.ltranstate || p.mlp_imode == 1 || p.mlp_imode == 2)
    return;
  // The stages and their templates as the stage loop runs them.
  const MemberStages* stages = member_stages(p.icode);
  if (!stages) return;
  const int n = stage_count(*stages, p.number_of_local_optim, p.debug);
  for (int k = 1; k <= n; ++k)
    for (const auto& name : stage_templates(*stages, k)) {
      bool there = false;
      const auto why = why_unreadable(name, there);
      if (there && !why) {
        if (p.icode == code_pwscf) check_pwscf_template(name, PwscfRoad::member);
        if (p.icode == code_cp2k) check_cp2k_template(name, Cp2kRoad::member);
        continue;
      }
      std::error_code ec;
      const std::string reason = !there                              ? std::strerror(ENOENT)
                                 : std::filesystem::is_directory(name, ec) ? base::kind_of(name)
                                                                           : *why;
      const std::string count = std::to_string(p.number_of_local_optim);
      base::fatal_framed(
          base::frame_centred("ERROR: cannot read '" + name + "'"),
          "ERROR: cannot read '" + name + "': " + reason + ". 'NumberOfLocalOptim' is " + count +
              (p.number_of_local_optim_given ? "" : " (its default: input.dat does not set it)") +
              ", so every member runs " + std::to_string(n) + (n == 1 ? " stage" : " stages") + " of ICode " +
              std::to_string(p.icode) + ", and stage " + std::to_string(k) + " reads '" + name +
              "': give that file, or set 'NumberOfLocalOptim' to the stages whose templates you have");
    }
  if (p.icode == code_gaussian) check_gaussian_checkpoints();
}

std::string code_start_notes(const inputmodule::input_paras_type& p) {
  // FixCell and Debug set the counts themselves; in split mode the user's own
  // K_POINTS card follows every member's structure.
  if (p.icode == code_pwscf && !(p.kgrid[1] > 0.0) && !p.fix_cell && !p.debug && !p.split)
    return " NOTE: no positive k-point spacing in 'Kgrid': every PWscf stage runs with"
           " K_POINTS automatic 1 1 1\n";
  return {};
}

}  // namespace relax
