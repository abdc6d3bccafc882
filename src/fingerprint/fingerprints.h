// The store of the fingerprints of all distinct candidates built during a run,
// and the duplicate test of a new candidate against it.
//
// One count serves both kinds: a run fingerprints with one kind only (SimType 1:
// bond characterisation matrices, SimType 4: CFR fingerprints). Entries are kept
// in the order stored and never changed. The store starts empty, allocates
// nothing until the first entry and grows on demand without a fixed capacity.
// It is not saved: a resumed run starts with an empty store.
#pragma once
#include <span>
#include <vector>

#include "base/array.h"

namespace fingerprints {

// Stored bond characterisation matrices, entry k at sf1[k*11*nsp*nsp ...] in the
// layout of base::Array3<double>(11, nsp, nsp).
extern std::vector<double> sf1;
// Stored CFR fingerprints, entry k at sf4[k*L ...], L = nsp(nsp+1)/2 * 400.
extern std::vector<double> sf4;
// Number of stored entries.
extern int nsimilar;

inline constexpr double kBcmThreshold = 0.01;

// Empties the store (start-up); releases any storage it held.
void init_store();

// Both read the species count from the run record. similar is true when the
// fingerprint lies strictly closer than the threshold (0.01 / 0.075) to a stored
// entry; then nothing is stored. Otherwise it is appended.
void addstructf1(const base::Array3<double>& simf1, bool& similar);
void addstructf4(std::span<const double> cfr, bool& similar);

}  // namespace fingerprints
