#include "base/random.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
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
  // Tests of whole runs fix the draws (and the counts that rest on them).
  if (const char* fixed = std::getenv("VELTRIS_SEED"); fixed && *fixed) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long seed = std::strtoull(fixed, &end, 10);
    if (errno == 0 && *end == '\0' && fixed[0] != '-') {
      engine().seed(static_cast<std::uint64_t>(seed));
      return;
    }
  }
  const auto t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  engine().seed(static_cast<std::uint64_t>(t));
}

double random_uniform() {
  // 53 random bits give a double in [0, 1) without the rare 1.0 of generate_canonical.
  return static_cast<double>(engine()() >> 11) * 0x1.0p-53;
}

}  // namespace base
