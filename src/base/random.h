// The run's single uniform random-number generator on [0, 1).
#pragma once
#include <cstdint>

namespace base {

void seed_random(std::uint64_t seed);
void seed_random_from_clock();
// One uniform number in [0, 1).
double random_uniform();

}  // namespace base
