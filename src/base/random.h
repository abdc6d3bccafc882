// The run's single uniform random-number generator on [0, 1).
#pragma once
#include <cstdint>

namespace base {

void seed_random(std::uint64_t seed);
// From the clock, unless the environment sets VELTRIS_SEED to an unsigned
// integer: that seed then makes every start draw the same numbers (tests).
// Set but empty is as unset; any other value that is not digits only, or is
// past 2^64 - 1, stops the run with a framed error naming VELTRIS_SEED.
void seed_random_from_clock();
// One uniform number in [0, 1).
double random_uniform();

}  // namespace base
