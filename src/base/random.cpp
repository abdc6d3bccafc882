#include "base/random.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "base/fatal.h"

namespace base {
namespace {
std::mt19937_64& engine() {
  static std::mt19937_64 e(12345u);
  return e;
}
}  // namespace

void seed_random(std::uint64_t seed) { engine().seed(seed); }

void seed_random_from_clock() {
  // Tests of whole runs fix the draws (and the counts that rest on them). A
  // value that is no plain unsigned number is refused rather than read as far
  // as it goes or replaced by the clock: whoever set it asked for a repeatable
  // run. Set but empty counts as not set.
  if (const char* fixed = std::getenv("VELTRIS_SEED"); fixed && *fixed) {
    const std::string_view text(fixed);
    std::uint64_t seed = 0;
    // from_chars takes no sign, blank or prefix for an unsigned type and
    // reports overflow: read whole, the text is digits only and fits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed, 10);
    if (ec != std::errc{} || end != text.data() + text.size())
      fatal("ERROR: VELTRIS_SEED is '" + std::string(text) +
            "', not a seed: give a whole number from 0 to 18446744073709551615 (digits only), or unset it for a seed from the clock");
    engine().seed(seed);
    return;
  }
  const auto t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  engine().seed(static_cast<std::uint64_t>(t));
}

double random_uniform() {
  // 53 random bits give a double in [0, 1) without the rare 1.0 of generate_canonical.
  return static_cast<double>(engine()() >> 11) * 0x1.0p-53;
}

}  // namespace base
