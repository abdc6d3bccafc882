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
               {"# MaxTime = 5\n", false, 7200}};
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
  for (const char* v : {"0", "-5"}) {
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

// A limit in parts of a second, with an exponent or with a unit is no whole
// number of seconds: the error says what the key takes, for the search and
// for the surface mode alike.
TEST(MaxTime, AValueOfNoWholeSecondsIsRefusedSayingItTakesWholeSeconds) {
  const std::string want =
      "ERROR: cannot read the value of 'MaxTime' in input.dat: it takes whole seconds, e.g. MaxTime = 600";
  for (const char* v : {"0.5", "1e2", "60s"}) {
    for (const bool surface : {false, true}) {
      SCOPED_TRACE(std::string(v) + (surface ? ", surface mode" : ", search"));
      testing_support::TempDir dir;
      dir.write("input.dat", std::string(surface ? "LSURFACE = T\n" : kBase) + "MaxTime = " + v + "\n");
      inputmodule::reset_input_state();
      testing_support::CoutCapture cap;
      try {
        if (surface) (void)inputmodule::given_max_time();
        else inputmodule::readfile(app_reader_hooks());
        ADD_FAILURE() << "no error";
      } catch (const base::ProgramStop& s) {
        EXPECT_EQ(s.status(), 1);
        EXPECT_NE(s.text().find(want), std::string::npos) << s.text();
      }
    }
  }
}
