// The one stage loop of a member's run, for every code: the member's names
// are cleared, then for each stage its input is built (from the member's
// start or what the stage before left), then what the stage writes is
// cleared, the Command runs (under MaxTime where the code's stages are
// timed), the stage is judged by its own outputs (stage_outputs_usable) and
// what it left is carried to the next. What differs per code is its
// MemberStages (relax/memberfiles.h); the hooks below are the codes' own,
// each in its code's file. A run that is no member's relaxation (the TCO
// workflow's stages, the band-edge run) declares its MemberFiles and
// MemberStages the same way and runs each of its stages through run_stage.
#pragma once
#include <string>
#include <vector>

#include "relax/memberfiles.h"

namespace relax {

// Runs the stages of member `member` (1-based, the current member) of ICode
// `icode` in the working directory.
void run_member_stages(int icode, int member);

// Stage k of n of the run that `f` and `s` declare, for member `member`
// (1-based): its input is built (s.input), what it writes is cleared (f's
// outputs, conversions and working files), the Command runs (under MaxTime
// where s.timed, a cut logged as s.killed), the pause follows, the stage is
// judged by its own outputs, named in a NOTICE as "the <f.run>" where the
// declaration names its run ("the INCAR_scf stage") and else as "stage k",
// and what it left is carried (s.carry). True: the run goes on after it.
bool run_stage(const MemberFiles& f, const MemberStages& s, int k, int n, int member);

// The hooks of the codes' stages (MemberStages).
namespace stage_hooks {
using Templates = std::vector<std::string>;

bool vasp_begin(int member);
bool vasp_input(int k, int member, const Templates& t);
bool vasp_carry(int k, int member, bool last, bool cut);
void vasp_failed(int k);
void vasp_end(int member, bool whole);

bool siesta_begin(int member);
bool siesta_input(int k, int member, const Templates& t);
void siesta_end(int member, bool whole);

bool gulp_begin(int member);
bool gulp_input(int k, int member, const Templates& t);
bool gulp_carry(int k, int member, bool last, bool cut);
void gulp_end(int member, bool whole);

bool pwscf_begin(int member);
bool pwscf_input(int k, int member, const Templates& t);

bool castep_begin(int member);
bool castep_input(int k, int member, const Templates& t);
bool castep_carry(int k, int member, bool last, bool cut);

bool cp2k_begin(int member);
bool cp2k_input(int k, int member, const Templates& t);
bool cp2k_carry(int k, int member, bool last, bool cut);
void cp2k_end(int member, bool whole);

bool gaussian_begin(int member);
bool gaussian_input(int k, int member, const Templates& t);
bool gaussian_carry(int k, int member, bool last, bool cut);
void gaussian_end(int member, bool whole);

bool dftb_begin(int member);
bool dftb_input(int k, int member, const Templates& t);

bool lammps_begin(int member);
bool lammps_carry(int k, int member, bool last, bool cut);
}  // namespace stage_hooks

}  // namespace relax
