// The local-best list of a cluster search and the per-slot best copies.
//
// The list is group 0 of psomodule::pso_struct: chosen once, in generation 1,
// from the lowest-energy usable clusters that lie far enough apart in
// fingerprint space; pso_num[0] is the number of entries it holds (fewer than
// NumberOfLbest when the population had too few usable clusters). The best
// copies are structmodule::t_sstruct: for every slot the lowest-energy usable
// relaxed cluster it has produced in this process. Failed members never enter
// either.
//
// results/Local_Structure_List.dat in its cluster form carries the list over
// to a resumed run: the count, then per entry its energy, atom count, three
// lattice rows, one record per atom and nsp x nsp fingerprint records of
// eleven values, all free format at full precision.
#pragma once
#include <vector>

#include "base/array.h"

namespace cluster {

// Fingerprint distance of two clusters: root mean over the species pairs
// a <= b of the summed squared differences of the degree 2, 4, ..., 10 entries.
double lbest_distance(const base::Array3<double>& x, const base::Array3<double>& y, int nsp);

// True when slot i (0-based) holds a best copy.
bool best_copy_filled(int i);
// Forgets every best copy (a new search in the same process).
void reset_best_copies();
// Writes the list file (through a temporary file renamed over the old one).
void savepsodataclu();

}  // namespace cluster

// Reads the cluster list file when it exists: the file's count becomes
// NumberOfLbest. A short, garbled or oversized file stops the run with a framed
// error naming it, and nothing of it is taken.
void readdataclu();
// Merges a ranked cluster generation (sortid: 0-based slots, best first) into
// the cluster list and saves it.
void buildpsodataclu(int step, int n, const std::vector<int>& sortid);
