// The one stage loop of a member's run, for every code: the member's names
// are cleared, then for each stage its input is built first (from the
// member's start, or from what the stage before left, which is still there
// to be read), then that stage's outputs are cleared, the Command runs (under
// MaxTime where the code's stages are timed), the stage is judged
// (stage_outputs_usable) and what it left is carried to the next. What differs per code is its MemberStages (relax/memberfiles.h);
// the hooks below are the codes' own, each in its code's file.
#pragma once
#include <string>
#include <vector>

#include "relax/memberfiles.h"

namespace relax {

// Runs the stages of member `member` (1-based, the current member) of ICode
// `icode` in the working directory.
void run_member_stages(int icode, int member);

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
