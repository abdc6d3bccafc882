// Ranking of a generation: fitness, fingerprints of the relaxed members, the
// rank order, the ranked-results file and stop test, the local-best refresh and
// the generation codes of the next generation.
//
// sortid[r] is the 0-based slot of the member of rank r (rank 0 is the lowest
// fitness). A member whose relaxation failed, or whose fitness is not a finite
// number, has the fitness failure_value (fail_fitness_if_failed), so it ranks
// last and enters no local-best list.
// Energies in the records are per atom, so members of different sizes compare
// directly.
#pragma once
#include <vector>

// Tolerance within which two fitness values count as equal when ranks are
// matched to slots (single-precision 1e-10).
inline constexpr double kRankTolerance = 1.000000013351432e-10;

struct struct_type;

// The one rule for a member whose relaxation failed (its energy failure_value,
// or not a finite number, which becomes failure_value): its fitness of every
// kind (the ranking value, minus the hardness, the diffraction likeness, the
// distance from the target gap, the distance from the hull) is failure_value.
// A property scored on such a member is scored on a structure no code
// relaxed; with this rule every record of it says it failed and it ranks last,
// whatever the search ranks by. Returns whether the member failed.
bool fail_fitness_if_failed(struct_type& m);
// The rule applied to members 0..n-1 of the population, once its properties
// are scored and before its records are written.
void fail_fitness_of_failed_members(int n);

// Merges a ranked generation (sortid: 0-based slots, best first) into the
// local-best lists of its mode.
using LocalBestRefresh = void (*)(int step, int n, const std::vector<int>& sortid);

// Ranks generation step: fitness (the energy alone for clusters), fingerprints,
// rank order, the pso_sor file and stop test, then, with Ialgo 1 or 2, refresh
// (when given) with the rank order, the next generation codes and, with Ialgo 3
// outside clusters, the bee colony's scouts. The mode's dispatch
// (dataprocessor) sits with the evolution, which owns the list merges.
void rank_generation(int step, bool cluster, LocalBestRefresh refresh);

// Every member's fitness becomes its energy (failed members failure_value) and
// its relaxed structure is fingerprinted; sorted and values receive the
// fitness values in member order.
void energy_fitness_and_fingerprints(std::vector<double>& sorted, std::vector<double>& values);

// Fills sortid[0..n) with the slots holding sorted[0..n) in values; equal
// values go to distinct slots, the lowest slot first. Matched entries of
// values are overwritten with a marker that no fitness can match.
void locatesort(const std::vector<double>& sorted, std::vector<double>& values, int n,
                std::vector<int>& sortid);
// 0-based position of the first entry within the tolerance of x; 0 when none.
int sequentialsearch(const std::vector<double>& values, int n, double x);

// Generation code of every member for the next generation (both arrays).
void popset(const std::vector<int>& sortid);

// Writes results/pso_sor_<step> (one sorted fitness per line) and ends the run
// when a member's energy lies within 0.1 of stopenergy, recording it in
// results/res. An earlier file of either name is first moved aside.
void outputsortfile(int step, const std::vector<double>& sorted, int count);
