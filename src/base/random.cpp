#include "base/random.h"

#include <chrono>
#include <random>

namespace base {
namespace {
std::mt19937_64& engine() {
  static std::mt19937_64 e(12345u);
  return e;
}
}  // namespace

void seed_random(std::uint64_t seed) { engine().seed(seed); }

void seed_random_from_clock() {
  const auto t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  engine().seed(static_cast<std::uint64_t>(t));
}

double random_uniform() {
  // 53 random bits give a double in [0, 1) without the rare 1.0 of generate_canonical.
  return static_cast<double>(engine()() >> 11) * 0x1.0p-53;
}

}  // namespace base
