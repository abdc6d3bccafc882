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
