// Variable-composition search: the list of compositions met so far with their
// lowest formation energy per atom, the lower convex hull of that list (through
// Qhull's qconvex) and each member's energy above it, the composition codes with
// the per-composition store of best structures, and the composition move with
// the restoring of the species it left unchanged.
//
// Owns vscmodule::list (one column per composition: fractions of species 1..D-1
// and the formation energy), the last species moved (for the restore) and the
// scratch files results/test_qconvex.in, results/test_qconvex.out and
// results/VSCtype_num. Member indices are 0-based; composition codes are the numbers of
// the file layouts (1-based store slot code - 1).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "input/inputmodule.h"
#include "population/composition.h"

struct struct_type;

namespace vscmodule {

// The hull input's and output's names, and the structure a composition move
// saves for the onlooker (each kept under results/, base::scratch_path).
inline constexpr const char* kHullInput = "test_qconvex.in";
inline constexpr const char* kHullOutput = "test_qconvex.out";
inline constexpr const char* kSavedTypes = "VSCtype_num";

// One column of the composition list: D-1 fractions, then the formation energy.
extern std::vector<std::vector<double>> list;
inline int list_num() { return static_cast<int>(list.size()); }

// Number of code slots for NumberOfFormula(1) = f and K species: f((B+1)^K - 1);
// -1 when it does not fit a 32-bit integer.
long long code_slots(int max_entry, int nsp, int f);

// Fraction of each species 0..D-2 (single-precision quotient, as the list and
// the hull input keep them).
std::vector<double> fractions(const std::vector<int>& type_num);
// Formation energy per atom from the energy per atom e of a member with natom
// atoms and the given counts, against the VSCEnergy references.
double formation_energy(double e, int natom, const std::vector<int>& type_num);
// True when a member's energy is a real result (not failed, not NaN).
bool usable_energy(double e);
// Same composition: each fraction of a within 1e-5 (strict) of the same entry
// of b (b may go on with an energy).
bool same_composition(const std::vector<double>& a, const std::vector<double>& b);

// Lower-hull energy at the fractions x from qconvex's facets (normal then
// offset): the largest plane energy over the facets whose normal points down.
// -max double when none does.
double lower_hull_energy(const std::vector<std::vector<double>>& facets, const std::vector<double>& x);

// Writes test_qconvex.in from the list; d = NumberOfSpecies.
void write_qconvex_input(const std::string& path, int d);
// Rebuilds the list from test_qconvex.in (stops the run with a framed error
// naming the file when it is missing or short).
void read_list_back(const std::string& path, int d);
// Enters a member of the given species counts, natom atoms and energy per atom
// into the list: a new composition, or a lower formation energy for one
// listed. Failed members (and counts without atoms) are not entered.
void enter_member(const std::vector<int>& type_num, int natom, double energy);
// The list built anew from members (species counts, energy per atom), in their
// order, as the generations that made them entered them.
void rebuild_list(const std::vector<std::pair<std::vector<int>, double>>& members);
// Facets from a qconvex answer (incidences only when d > 2); stops the run with
// a framed error naming qconvex when the answer is missing or short.
std::vector<std::vector<double>> read_facets(const std::string& path, int d);

// Input checks: 2 to 6 species; every range 0 <= low <= high with some atoms;
// MaxNumAtom at least 2 and above the smallest composition. check_ranges cuts
// each largest count down to what a member below MaxNumAtom atoms can hold,
// and sets the store size (formula_choices) from those ranges when the store
// and the local-best lists fit in memory. Framed error naming the keys otherwise.
void check_species(int nsp);
void check_ranges(inputmodule::input_paras_type& p);

// A species count stepped to n, brought back into [lo, hi] by wrapping round.
int wrapped_count(int n, int lo, int hi);

// Species changed by the last composition move (0-based), for the restore.
extern int moved_species;

}  // namespace vscmodule

// Enters member i (0-based) of the generation step into the composition list.
void vsclist(int step, int i);
// Writes the hull input, runs qconvex and stores every member's energy above
// the hull as hull_diff (failed members: the failure value). qconvex that does
// not end within `hull_seconds`, or ends with a status other than 0, stops the
// run with a framed error naming it.
inline constexpr int kHullSeconds = 300;
void vscfitness(int step, int hull_seconds = kHullSeconds);
void read_qconvex();

// End-of-run pass of the per-composition store (nothing to write).
void vscwrite();
// Exchange between every member and the best stored structure of its composition.
void vscstructure(int step);
// Composition move of member i; s receives the species stepped (0-based).
void vscelement(int i, int& s);
// Puts the saved positions of the species a composition move left unchanged
// back into the generated positions (only when struc_type is 1).
void vsctype(int s, std::vector<base::Vec3>& pos, int nsp, const std::vector<int>& type_num, int natom);

// Evolution-step hooks of a variable-composition crystal run.
// Before any member is renewed.
void vsc_evolution_start(int step);
// Volume check and composition move (or the swarm code from generation 15 on)
// of member i, before its generation code is dispatched.
void vsc_prepare_member(int step, int i);
// A member about to be built by codes 1-4 takes the composition of its last
// relaxed structure (reallocatestruct, cryinitialgstruct).
void vsc_fresh_composition(int i);
// After the onlooker generator built member positions (success or not).
void vsc_after_onlooker(int step, std::vector<base::Vec3>& pos, int nsp, const std::vector<int>& type_num,
                        int natom);
