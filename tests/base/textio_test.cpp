#include "base/textio.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace textio;

TEST(ListRead, SeparatorsRepeatsAndSlash) {
  int a = -1, b = -1, c = -1, d = -1;
  ListRead r("1, 2*7 /");
  r(a, b, c, d);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(d, -1);  // after '/' targets stay unchanged
}
