// Test support for the surface driver: a small substrate and stdout capture.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "surface/substrate/type_subs.h"

namespace driver_testing {

// Two Si atoms at z 0.4 (fixed) and 0.45 (free) in a 5.43 x 5.43 x 25 cell.
inline type_subs::subs_type substrate() {
  type_subs::subs_type sub;
  sub.subs_lat = {{{5.43, 0, 0}, {0, 5.43, 0}, {0, 0, 25}}};
  sub.subele = {"Si", "Si"};
  sub.subpos = {{0, 0, 0.4}, {0.5, 0.5, 0.45}};
  sub.relaxed = {false, true};
  return sub;
}

// What f prints on standard output.
inline std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace driver_testing
