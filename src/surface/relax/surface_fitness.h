// The fitness of a relaxed surface candidate: the total energy that its
// external code reported in the candidate directory, less the chemical
// potential of every slab atom; 610612509.0 when no energy could be read.
#pragma once
#include <optional>
#include <string>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

// Picks the energy reader by relax_code (upper-cased in place) when
// relax_code2 is "NULL", the VASP reader of the second stage when it is
// "VASP"; prints "Total energy:    " with what the reader left, then returns
// the fitness in `energy`. Each code's energy keeps that code's unit.
void get_surface_energy(double& energy, const surface& s, type_input::input& inp, const std::string& dir);

// What the read-back of a candidate directory needed and did not find: the
// first output file of the code that is missing or empty, or (LAMMPS) the
// "Enthalpy = " / "Pressure = " line that log.lammps lacks; a general note
// when every file is there.
std::string missing_output(const type_input::input& inp, const std::string& dir);

// Why what the candidate's run left in `dir` is no result, in the words of a
// member's judge: its code's outputs (the relaxed structure and the file its
// energy is read from: geom.out.gen and detailed.out for DFTB+, ...) missing
// or empty after its run and how that run ended (the status of its last
// submit.sh, kept in .ended by surface_run.py), or one that is there but
// cannot be read ("cannot read <dir>/relax.lammpstrj: Is a directory"); for
// LAMMPS, a dump that holds no whole frame of the candidate's `natom` atoms
// (cut, or another file's text; not judged when natom is 0). nullopt when
// none of that holds. The read-back reads none of them then.
// Where surface_run.py ran the candidate's stages (VASP, DFTB+) and they
// ended before the last (.ended holds the stage and the stages), the stage
// that ended them is judged as the serial road judges a stage before the
// last, and named ("... are missing after stage 1: ...", and the structure
// it left by the judge of every code's carried structure: "<dir>/CONTCAR of
// stage 1, line 9 (atom 2): "nan" is not a finite number", or counting other
// atoms per species than the stage's input): what it left is never scored.
std::optional<std::string> unusable_output(const type_input::input& inp, const std::string& dir, int natom);

// Why the read-back took no structure from what the candidate's run left in
// `dir` that unusable_output passed: its relaxed structure file holds no
// whole structure (relax::no_whole_structure).
std::string unread_structure(const type_input::input& inp, const std::string& dir);

}  // namespace type_surface
