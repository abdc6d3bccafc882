#include "base/fatal.h"

#include <gtest/gtest.h>

TEST(Fatal, FrameLayout) {
  const std::string rule = "+----------------------------------------------------------+";
  // Short lines are right-justified in 60 columns, long ones cut to 60.
  EXPECT_EQ(base::frame_lines("abc"), rule + "\n" + std::string(57, ' ') + "abc\n" + rule + "\n");
  EXPECT_EQ(base::frame_lines(std::string(70, 'x')), rule + "\n" + std::string(60, 'x') + "\n" + rule + "\n");
  EXPECT_EQ(base::frame_field("ERROR", 3), "   ERROR" + std::string(52, ' '));
  EXPECT_EQ(base::frame_centred("ab").size(), 60u);
  // A message longer than the frame ends at a word boundary inside it; the whole
  // message follows the frame.
  const std::string msg = "ERROR: the count of 'NumberOfSpecies' does not agree with the names in 'NameOfAtoms'";
  const std::string in_frame = base::frame_centred(msg);
  EXPECT_EQ(in_frame, "ERROR: the count of 'NumberOfSpecies' does not agree with" + std::string(3, ' '));
  try {
    base::fatal(msg);
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.text(), rule + "\n" + in_frame + "\n" + rule + "\n " + msg + "\n");
  }
  // One word longer than the frame can only be cut.
  EXPECT_EQ(base::frame_field(std::string(70, 'y'), 0), std::string(60, 'y'));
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
