#include "base/fatal.h"

#include <gtest/gtest.h>

TEST(Fatal, FrameLayout) {
  const std::string rule = "+----------------------------------------------------------+";
  // Short lines are right-justified in 60 columns, long ones cut to 60.
  EXPECT_EQ(base::frame_lines("abc"), rule + "\n" + std::string(57, ' ') + "abc\n" + rule + "\n");
  EXPECT_EQ(base::frame_lines(std::string(70, 'x')), rule + "\n" + std::string(60, 'x') + "\n" + rule + "\n");
  EXPECT_EQ(base::frame_field("ERROR", 3), "   ERROR" + std::string(52, ' '));
  EXPECT_EQ(base::frame_centred("ab").size(), 60u);
}

TEST(Fatal, StopsCarryStatusAndText) {
  try {
    base::fatal("ERROR: something named 'Key'");
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("'Key'"), std::string::npos);
    EXPECT_EQ(s.text().substr(s.text().size() - 30), " ERROR: something named 'Key'\n");
  }
  try {
    base::stop_program();
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(s.text(), "");
  }
}
