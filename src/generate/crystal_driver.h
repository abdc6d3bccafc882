// Generation drivers of three-dimensional crystals: the first-generation
// dispatch, the population driver, member identity, single-member
// regeneration and the pick-up of an earlier run's population.
//
// Slot indices are 0-based (slot i is structmodule::t_gstruct[i]); progress
// lines and messages give the member number i + 1.
#pragma once
#include <span>

#include "base/geometry.h"

// Most structures crystructgeneratorone builds for one member while each one
// repeats a stored fingerprint.
inline constexpr int kRegenerateAttempts = 1000;
// Most times a driver builds one member again after its generator failed.
inline constexpr int kMemberRestarts = 20;

// First-generation dispatch of generation step: every member of the trial
// population by the generator of its mode (crystal, cluster, layer, film,
// adsorption, molecular crystal).
void structgenerator(int step);
// Pick-up: the population of an earlier run read back from results/.
void crypickupinistruct();

// Fills every member of the trial population with a new crystal made by the
// generator of its generation code, fingerprinted and recorded.
void crystructgenerator();
// Identity fields of trial member i: species counts, target volume and
// generation code (the counts and volume stay as they are with VSC), minimum
// distances, first-atom indices and the element of every atom.
void cryinitialgstruct(int i);
// The same, setting the counts and the volume whatever VSC says.
void initialgstruct(int i);
// Replaces trial member i by a new crystal whose fingerprint is not in the
// store yet. Returns false when kRegenerateAttempts structures in a row all
// repeated stored ones; the member then holds the last of them.
bool crystructgeneratorone(int i);

// Offers a periodic structure's fingerprint of the run's kind (SimType 1 bond
// characterisation matrix, 4 CFR) to the store and returns whether it is close
// to a stored one; false, with nothing stored, for any other SimType.
bool offer_fingerprint(int nsp, int natom, std::span<const int> counts, std::span<const int> atomid,
                       const base::Mat3& lat, std::span<const base::Vec3> pos);

// Stops the run with a framed error naming the first of results/pso_ini_<step>
// and results/pso_opt_<step> that is missing, unreadable or empty.
void check_pickup_files(int step);
