// MaxTime given or not: the run record tells the two apart (only a given
// MaxTime bounds every external run), the surface mode finds it in input.dat
// by the same rules, and a limit below one second is refused.
#include <gtest/gtest.h>

#include <optional>

#include "app/veltris.h"
#include "base/fatal.h"
#include "input/inputmodule.h"
#include "input/readfile.h"
#include "support/tempdir.h"

namespace {

const char* const kBase =
    "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 40.0\nCommand = ./run.sh\n";

}  // namespace

TEST(MaxTime, GivenIsToldFromTheDefault) {
  struct Case {
    const char* line;
    bool given;
    int seconds;
  } cases[] = {{"", false, 7200}, {"MaxTime = 5\n", true, 5}, {"MaxTime = 7200\n", true, 7200},
               {"# MaxTime = 5\n", false, 7200}, {"MaxTime = 2147483647\n", true, 2147483647},
               // a remark after the value, in either form input.dat takes
               {"MaxTime = 600   # ten minutes\n", true, 600}, {"MaxTime = 600 ! ten minutes\n", true, 600},
               // joined to it, as a key line keeps its value before '#' or '!'
               {"MaxTime = 600#s\n", true, 600}, {"MaxTime = 600!s\n", true, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::TempDir dir;
    dir.write("input.dat", std::string(kBase) + c.line);
    inputmodule::reset_input_state();
    testing_support::CoutCapture cap;
    inputmodule::readfile(app_reader_hooks());
    EXPECT_EQ(inputmodule::t_input_paras.max_time_given, c.given);
    EXPECT_EQ(inputmodule::t_input_paras.max_time, c.seconds);
    EXPECT_EQ(inputmodule::given_max_time(), c.given ? std::optional<int>(c.seconds) : std::nullopt);
  }
}

TEST(MaxTime, BelowOneSecondIsAFramedErrorNamingTheKey) {
  for (const char* v : {"0", "-5", "-99999999999"}) {
    SCOPED_TRACE(v);
    testing_support::TempDir dir;
    dir.write("input.dat", std::string("LSURFACE = T\nMaxTime = ") + v + "\n");
    testing_support::CoutCapture cap;
    try {
      (void)inputmodule::given_max_time();
      ADD_FAILURE() << "no error";
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find("'MaxTime'"), std::string::npos) << s.text();
    }
  }
}

// A limit in parts of a second, with an exponent or with a unit (joined to
// the number or after it: "2 h" is no two seconds) is no whole number of
// seconds, and a whole number beyond the largest limit the program
// holds (about 68 years) is no limit it can keep; nor is a number with
// anything but a remark after it ("600 / ten minutes" is no 600), or one in
// quotes: the error says what the key takes (the bound, for the second) and
// what stands after the number, for the search and the surface mode alike.
TEST(MaxTime, AValueItCannotTakeIsRefusedSayingWhatItTakes) {
  const std::string form =
      "ERROR: cannot read the value of 'MaxTime' in input.dat: it takes whole seconds, e.g. MaxTime = 600";
  const std::string bound = "ERROR: 'MaxTime' must be at most 2147483647 seconds";
  const struct {
    const char* value;
    std::string want;
  } cases[] = {{"0.5", form},         {"1e2", form},         {"60s", form},
               {"2 h", form},         {"3600 s", form},      {"600 600", form},
               // whatever stands after the number but a remark, or a number in quotes
               {"600 / ten minutes", form + "; '/ ten minutes' stands after the value"},
               {"1 / x", form + "; '/ x' stands after the value"},
               {"600,", form + "; ',' stands after the value"},
               {"\"600\"", form + "; a number or a logical is written without quotes"},
               {"/", form},
               {"2147483648", bound}, {"+4294967296", bound}, {"99999999999999999999999999", bound}};
  for (const auto& c : cases) {
    for (const bool surface : {false, true}) {
      SCOPED_TRACE(std::string(c.value) + (surface ? ", surface mode" : ", search"));
      testing_support::TempDir dir;
      dir.write("input.dat", std::string(surface ? "LSURFACE = T\n" : kBase) + "MaxTime = " + c.value + "\n");
      inputmodule::reset_input_state();
      testing_support::CoutCapture cap;
      try {
        if (surface) (void)inputmodule::given_max_time();
        else inputmodule::readfile(app_reader_hooks());
        ADD_FAILURE() << "no error";
      } catch (const base::ProgramStop& s) {
        EXPECT_EQ(s.status(), 1);
        EXPECT_NE(s.text().find(c.want), std::string::npos) << s.text();
      }
    }
  }
}
