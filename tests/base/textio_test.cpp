#include "base/textio.h"

#include <gtest/gtest.h>

#include <cmath>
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
  EXPECT_TRUE(r.ended());
}

TEST(ListRead, NullValuesLeaveTargetsUnchanged) {
  int a = 5, b = 6, c = 7;
  ListRead("1,,3")(a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(c, 3);
  a = 5, b = 6, c = 7;
  ListRead("2* 9")(a, b, c);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(c, 9);
}

TEST(ListRead, ItemKinds) {
  double x = 0, y = 0, z = 0, w = 0;
  ListRead("1 2.5e1 -3.0D-1 .5")(x, y, z, w);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 25.0);
  EXPECT_EQ(z, -0.3);
  EXPECT_EQ(w, 0.5);
  bool t1 = false, t2 = false, f1 = true, f2 = true;
  ListRead("T .TRUE. false .f.")(t1, t2, f1, f2);
  EXPECT_TRUE(t1 && t2);
  EXPECT_FALSE(f1 || f2);
  std::string s1, s2, s3;
  ListRead("'two words' \"it''s\" plain,x")(s1, s2, s3);
  EXPECT_EQ(s1, "two words");
  EXPECT_EQ(s2, "it''s");
  EXPECT_EQ(s3, "plain");
}

TEST(ListRead, ErrorsOnWrongOrMissingItems) {
  int i = 0;
  double d = 0;
  bool b = false;
  EXPECT_THROW(ListRead("1.5")(i), ReadError);
  EXPECT_THROW(ListRead("abc")(d), ReadError);
  EXPECT_THROW(ListRead("0x10")(d), ReadError);
  EXPECT_THROW(ListRead("yes")(b), ReadError);
  EXPECT_THROW(ListRead("")(i), ReadError);
  int a = 0, c = 0;
  EXPECT_THROW(ListRead("1")(a, c), ReadError);
  EXPECT_THROW(ListRead("99999999999")(i), ReadError);
}

TEST(ListRead, StatementsSpanLinesAndStartOnFreshLines) {
  std::istringstream in("1 2\n3 4 extra\n5\n\n6\n");
  RecordSource src(in);
  int a, b, c;
  ListRead{src}(a, b, c);  // continues onto the second line, rest of it dropped
  EXPECT_EQ(a, 1);
  EXPECT_EQ(c, 3);
  int d;
  ListRead{src}(d);
  EXPECT_EQ(d, 5);
  int e;
  ListRead{src}(e);  // empty lines are passed over inside a statement
  EXPECT_EQ(e, 6);
  int f;
  EXPECT_THROW(ListRead{src}(f), ReadError);
}

TEST(FixedFormat, Fields) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt_i(42, 5), "   42"},
      {fmt_i(-7, 2), "-7"},
      {fmt_i(1000, 3), " 1000"},  // too wide: whole, after a blank
      {fmt_i_strict(1000, 3), "***"},
      {fmt_f(3.14159, 8, 3), "   3.142"},
      {fmt_f(-0.5, 7, 4), "-0.5000"},
      {fmt_f(0.25, 4, 3), ".250"},   // the leading zero gives way to a narrow field
      {fmt_f(-0.25, 5, 3), "-.250"},
      {fmt_f(12345.6, 6, 2), " 12345.60"},
      {fmt_f(-610612509.0, 12, 8), " -610612509.00000000"},
      {fmt_f(3.0e20, 8, 2), " 3.00E+20"},
      {fmt_f(std::nan(""), 2, 1), " NaN"},
      {fmt_f_strict(12345.6, 6, 2), "******"},
      {fmt_f_strict(0.25, 4, 3), ".250"},
      {fmt_f(std::nan(""), 8, 3), "     NaN"},
      {fmt_e(1234.6, 12, 4), "  0.1235E+04"},
      {fmt_e(-0.00012345, 12, 3), "  -0.123E-03"},
      {fmt_e(0.0, 10, 3), " 0.000E+00"},
      {fmt_e(1.5e120, 11, 3), "  0.150+121"},
      {fmt_e(1.0, 6, 3), " 0.100E+01"},
      {fmt_l(true, 3), "  T"},
      {fmt_a("Si", 4), "  Si"},
      {fmt_a("abcdef", 3), "abc"},
      {free_int(1), "           1"},
      {free_logical(false), " F"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Text, Trimming) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim_right("  a  "), "  a");
  EXPECT_EQ(trim_left("  a  "), "a  ");
  EXPECT_EQ(trim(""), "");
  // Tabs, CR and the other white space are blanks too.
  EXPECT_EQ(trim("\t a\tb \r\f\v"), "a\tb");
  EXPECT_EQ(trim_left("\r\tx"), "x");
}

// The one tokenizer of every input: words split at any white space, and a
// list-directed read that takes a tab or a trailing CR as a blank.
TEST(Text, WordsAndItemsSplitAtAnyWhiteSpace) {
  EXPECT_EQ(words(" Si\t2  0.5\r"), (std::vector<std::string>{"Si", "2", "0.5"}));
  EXPECT_TRUE(words(" \t\r").empty());
  int a = 0, b = 0;
  std::string name;
  ListRead("\tH\t2\t3\r")(name, a, b);
  EXPECT_EQ(name, "H");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  // A CR at the end of a text item is not part of it.
  ListRead("LAMMPS\r")(name);
  EXPECT_EQ(name, "LAMMPS");
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}
