#include "base/fatal.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(Fatal, FrameLayout) {
  const std::string rule = "+----------------------------------------------------------+";
  // Short lines are right-justified in 60 columns, long ones cut to 60.
  EXPECT_EQ(base::frame_lines("abc"), rule + "\n" + std::string(57, ' ') + "abc\n" + rule + "\n");
  EXPECT_EQ(base::frame_lines(std::string(70, 'x')), rule + "\n" + std::string(60, 'x') + "\n" + rule + "\n");
  EXPECT_EQ(base::frame_field("ERROR", 3), "   ERROR" + std::string(52, ' '));
  EXPECT_EQ(base::frame_centred("ab").size(), 60u);
  // A message longer than the frame is wrapped at word boundaries over as many
  // frame lines as it takes, each centred: the frame holds the whole sentence,
  // and the message line follows the frame as before.
  const std::string msg = "ERROR: the count of 'NumberOfSpecies' does not agree with the names in 'NameOfAtoms'";
  const std::string in_frame = base::frame_centred(msg);
  EXPECT_EQ(in_frame, " ERROR: the count of 'NumberOfSpecies' does not agree with" + std::string(2, ' ') + "\n" +
                          std::string(17, ' ') + "the names in 'NameOfAtoms'" + std::string(17, ' '));
  try {
    base::fatal(msg);
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.text(), rule + "\n" + in_frame + "\n" + rule + "\n " + msg + "\n");
  }
  // One word longer than the frame goes on over the next line, not cut.
  EXPECT_EQ(base::frame_field(std::string(70, 'y'), 0),
            std::string(60, 'y') + "\n" + std::string(10, 'y') + std::string(50, ' '));
}

// A long message of any kind: every line of its frame is 60 columns, and its
// words, read back in order, are the whole message.
TEST(Fatal, LongMessagesStandWholeInsideTheFrame) {
  const std::string msg =
      "ERROR: the GAP fit failed: the sparse covariance matrix could not be inverted, so no gap_parameters was "
      "written (the earlier gap_parameters was moved aside to gap_parameters.old<k>). Set sigma_jitter in "
      "input.dat (e.g. 1e-3) or choose fewer sparse points";
  for (const int lead : {-1, 0, 8, 15, 40}) {
    SCOPED_TRACE(lead);
    std::string text;
    try {
      if (lead < 0) base::fatal(msg);
      else base::fatal_framed(base::frame_field(msg, lead), msg);
      FAIL();
    } catch (const base::ProgramStop& s) {
      text = s.text();
    }
    const std::string rule(base::kFrameRule);
    ASSERT_EQ(text.rfind(rule + "\n", 0), 0u) << text;
    const size_t close = text.find("\n" + rule + "\n", rule.size());
    ASSERT_NE(close, std::string::npos) << text;
    std::istringstream frame(text.substr(rule.size() + 1, close - rule.size() - 1));
    std::string line, joined;
    int lines = 0;
    while (std::getline(frame, line)) {
      EXPECT_EQ(line.size(), 60u) << line;
      ++lines;
      std::istringstream w(line);
      for (std::string word; w >> word;) joined += (joined.empty() ? "" : " ") + word;
    }
    EXPECT_GE(lines, 4);
    EXPECT_EQ(joined, msg);
    EXPECT_EQ(text.substr(close + rule.size() + 2), " " + msg + "\n");
  }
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
