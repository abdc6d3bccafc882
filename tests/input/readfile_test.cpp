#include "input/readfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/veltris.h"
#include "base/fatal.h"
#include "input/adsor_info.h"
#include "input/constrinfomodule.h"
#include "input/generatevol.h"
#include "input/hardinfomodule.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "input/tsinfomodule.h"
#include "population/ranking.h"
#include "population/structmodule.h"
#include "support/tempdir.h"

using inputmodule::t_input_paras;
using testing_support::CoutCapture;
using testing_support::TempDir;

namespace {

const char* const kBase =
    "NumberOfSpecies = 2\n"
    "NameOfAtoms = Si O\n"
    "NumberOfAtoms = 1 2\n"
    "Volume = 40.0\n"
    "Command = ./run.sh\n";

struct ReadOutcome {
  int status = -1;  // -1: the reader returned normally
  std::string stop_text;
  std::string out;
};

// Reads an input.dat (with optional side files) in a fresh directory.
ReadOutcome read_input(const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
  TempDir dir;
  dir.write("input.dat", text);
  for (const auto& [name, body] : files) dir.write(name, body);
  inputmodule::reset_input_state();
  ReadOutcome o;
  CoutCapture cap;
  try {
    inputmodule::readfile(app_reader_hooks());
  } catch (const base::ProgramStop& s) {
    o.status = s.status();
    o.stop_text = s.text();
  }
  o.out = cap.text();
  return o;
}

std::string frame(const std::string& line) {
  const std::string rule = "+----------------------------------------------------------+\n";
  return rule + line + "\n" + rule;
}

}  // namespace

TEST(ReadFile, DefaultsOfAMinimalInput) {
  const ReadOutcome o = read_input(kBase);
  ASSERT_EQ(o.status, -1) << o.stop_text;
  const auto& p = t_input_paras;
  EXPECT_TRUE(p.crystal);
  EXPECT_EQ(p.system_name, "VELTRIS");
  EXPECT_EQ(p.pop_size, 30);
  EXPECT_EQ(p.dft_pop_size, 15);
  EXPECT_EQ(p.max_step, 50);
  EXPECT_EQ(p.sim_type, 4);
  EXPECT_EQ(p.number_of_lbest, 4);
  EXPECT_EQ(p.gen_type, 1);
  EXPECT_EQ(p.ialgo, 1);
  EXPECT_EQ(p.pso_ratio, 0.6000000238418579);
  EXPECT_EQ(p.mutation_ratio, 0.0);
  EXPECT_FALSE(p.stop_energy.has_value());
  EXPECT_EQ(p.icode, 1);
  EXPECT_EQ(p.number_of_local_optim, 4);
  EXPECT_EQ(p.max_time, 7200);
  EXPECT_EQ(p.number_of_parallel, 4);
  EXPECT_EQ(p.kvasp, 1);
  EXPECT_EQ(p.w_select, 1);
  EXPECT_EQ(p.vacuum_gap, -1.0);
  EXPECT_EQ(p.multi_layer, 0);
  EXPECT_EQ(p.number_of_formula, (std::array<int, 2>{1, 1}));
  EXPECT_EQ(p.formula_choices, 1);
  EXPECT_EQ(p.element_name, (std::vector<std::string>{"Si", "O"}));
  EXPECT_EQ(p.element_index, (std::vector<int>{14, 8}));
  EXPECT_EQ(p.number_elements, (std::vector<int>{1, 2}));
  EXPECT_EQ(p.command, " ./run.sh");
  EXPECT_EQ(p.mlp_imode, 0);
  EXPECT_EQ(o.out, "");
}

// Without stopenergy the search never ends early, whatever energy a member
// has; one that input.dat gives ends it within 0.1.
TEST(ReadFile, WithoutStopEnergyTheSearchNeverEndsEarly) {
  for (const double energy : {999999.95, 1000000.0, -5.0}) {
    ASSERT_EQ(read_input(kBase).status, -1);
    TempDir dir;
    std::filesystem::create_directory("results");
    structmodule::t_pstruct.assign(1, struct_type{});
    structmodule::t_pstruct[0].energy = energy;
    EXPECT_NO_THROW(outputsortfile(1, {energy}, 1)) << energy;
  }
  ASSERT_EQ(read_input(std::string(kBase) + "stopenergy = -5\n").status, -1);
  TempDir dir;
  std::filesystem::create_directory("results");
  structmodule::t_pstruct.assign(1, struct_type{});
  structmodule::t_pstruct[0].energy = -5.05;
  testing::internal::CaptureStdout();
  EXPECT_THROW(outputsortfile(1, {-5.05}, 1), base::ProgramStop);
  testing::internal::GetCapturedStdout();
}

TEST(ReadFile, KeyLineSyntax) {
  struct Case {
    const char* line;
    int pop;
  } cases[] = {
      {"PopSize=12\n", 12},
      {"PopSize = 12\n", 12},
      {"PopSize = 12 # population\n", 12},
      {"PopSize = 3*12\n", 12},
      {" PopSize = 12\n", 30},     // a leading blank makes it another keyword
      {"popsize = 12\n", 30},      // keywords are case-sensitive
      {"# PopSize = 12\n", 30},    // comment
      {"   # PopSize = 12\n", 30}, // indented comment
      {"PopSize = 12\nPopSize = 20\n", 12},  // the first line of a key stands
      {"x\n\nPopSize = 12\n", 12},  // one-character and empty lines are skipped
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(std::string(kBase) + c.line);
    ASSERT_EQ(o.status, -1) << c.line << o.stop_text;
    EXPECT_EQ(t_input_paras.pop_size, c.pop) << c.line;
  }
}

// A key line's value is its text before a remark, which starts at '#' or '!'
// outside quotes, joined to the value or not; the key takes its items and
// nothing more: a word, a '/', a comma or a number in quotes after or instead
// of them would stand for a value the user did not write alone, and is
// refused naming the key and what stands there.
TEST(ReadFile, AKeyTakesItsItemsWithNothingButARemarkAfterThem) {
  const auto& p = t_input_paras;
  const struct {
    const char* line;  // goes before the base input, whose own line of the key would stand
    std::function<void()> check;
  } read[] = {
      {"PopSize = 12#twelve\n", [&] { EXPECT_EQ(p.pop_size, 12); }},
      {"PopSize = 12 ! twelve\n", [&] { EXPECT_EQ(p.pop_size, 12); }},
      {"PopSize = 3*12\n", [&] { EXPECT_EQ(p.pop_size, 12); }},
      {"NameOfAtoms = Si O#two species\n", [&] { EXPECT_EQ(p.element_name[1], "O"); }},
      {"NumberOfFormula = 1, 2 ! min, max\n", [&] { EXPECT_EQ(p.number_of_formula, (std::array<int, 2>{1, 2})); }},
      {"Split = T#yes\n", [&] { EXPECT_TRUE(p.split); }},
      {"Volume = 40.5!A^3\n", [&] { EXPECT_EQ(p.volume, 40.5); }},
      {"SystemName = quartz#mine\n", [&] { EXPECT_EQ(p.system_name, "quartz"); }},
      {"SystemName = 'alpha # quartz'\n", [&] { EXPECT_EQ(p.system_name, "alpha # quartz"); }},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.line);
    const ReadOutcome o = read_input(c.line + std::string(kBase));
    ASSERT_EQ(o.status, -1) << o.stop_text;
    c.check();
  }
  const struct {
    const char* line;
    const char* said;  // after "cannot read the value of '<key>' in input.dat"
  } refused[] = {
      {"PopSize = 2 two\n", ": 'two' stands after the value, where only a remark from '#' or '!' may follow"},
      {"PopSize = 12 / 13\n", ": '/ 13' stands after the value"},
      {"PopSize = 12,\n", ": ',' stands after the value"},
      {"PopSize = '12'\n", ": a number or a logical is written without quotes"},
      {"PopSize = /\n", ""},
      {"PopSize = ,\n", ""},
      {"NumberOfFormula = 1,,2\n", ""},
      {"NumberOfFormula = 1 2 3\n", ": '3' stands after the value"},
      {"NumberOfAtoms = 1 2 2\n", ": '2' stands after the value"},
      {"Split = T yes\n", ": 'yes' stands after the value"},
      {"Volume = 40 A^3\n", ": 'A^3' stands after the value"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const ReadOutcome o = read_input(c.line + std::string(kBase));
    EXPECT_EQ(o.status, 1);
    const std::string line(c.line);
    const std::string key = line.substr(0, line.find(' '));
    EXPECT_NE(o.stop_text.find("ERROR: cannot read the value of '" + key + "' in input.dat" + c.said),
              std::string::npos)
        << o.stop_text;
  }
}

// A line that starts with a key the run reads but is not read as that key (no
// '=', a leading blank, another case) is named in a NOTE with what the key is
// taken as instead; lines that are read, comments, block rows and keys this run
// does not read get none.
TEST(ReadFile, AKeyLineThatIsNotReadIsNamedWithWhatTheKeyTakes) {
  const std::string note = " NOTE: line 6 of input.dat (";
  const struct {
    std::string extra;
    std::string said;  // empty: no NOTE
    int max_step, pop;
  } cases[] = {
      {"MaxStep 2\n",
       note + "'MaxStep 2') is not read as the key 'MaxStep' (a key line starts in column 1 with 'MaxStep', then '=' "
              "and the value); 'MaxStep' keeps its default: 50\n",
       50, 30},
      {"MaxStep: 2\n", note + "'MaxStep: 2') is not read as the key 'MaxStep'", 50, 30},
      {" PopSize = 12\n", note + "' PopSize = 12') is not read as the key 'PopSize'", 50, 30},  // quoted as it stands
      {"\tMaxStep = 2 \n", note + "'\tMaxStep = 2') is not read as the key 'MaxStep'", 50, 30},
      {"popsize = 12\n", note + "'popsize = 12') is not read as the key 'PopSize'", 50, 30},
      {"MaxStep 2\nMaxStep = 7\n", "'MaxStep 2') is not read as the key 'MaxStep' (a key line starts in column 1 "
                                   "with 'MaxStep', then '=' and the value); the value of line 7 stands\n", 7, 30},
      {"MaxTime 60\n", "'MaxTime' keeps its default: none (only VASP and Gaussian runs are bounded, at 7200 s)\n", 50,
       30},
      {"LFilm T\n", "'LFilm' keeps its default: F\n", 50, 30},
      {"Kgrid 0.1 0.05\n", "'Kgrid' keeps its default: 0 0\n", 50, 30},
      {"MaxStep = 2\n", "", 2, 30},
      {"MaxStep=2\nPopSize\t= 5\n", "", 2, 5},
      {"# MaxStep 2\n", "", 50, 30},
      {"MaxStepping = 2\n", "", 50, 30},
      {"Temperature 300\n", "", 50, 30},                     // read only with LMC = T
      {"@DistanceOfIon\n1.0 0.8\n0.8 0.7\n", "", 50, 30},  // block rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const ReadOutcome o = read_input(std::string(kBase) + c.extra);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    if (c.said.empty()) EXPECT_EQ(o.out.find("NOTE"), std::string::npos) << o.out;
    else EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
    EXPECT_EQ(t_input_paras.max_step, c.max_step);
    EXPECT_EQ(t_input_paras.pop_size, c.pop);
  }
  const ReadOutcome guessed =
      read_input("NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nCommand = x\nVolume 20\n");
  ASSERT_EQ(guessed.status, -1) << guessed.stop_text;
  EXPECT_NE(guessed.out.find(" NOTE: line 5 of input.dat ('Volume 20') is not read as the key 'Volume'"),
            std::string::npos)
      << guessed.out;
  EXPECT_NE(guessed.out.find("'Volume' keeps its default: none (the program guesses one)\n"), std::string::npos)
      << guessed.out;
  // The line is named also when the reading stops, before the stop's own message.
  const ReadOutcome o = read_input("NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nCommand lmp -in lammps.in\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.stop_text.find("please input 'Command'"), std::string::npos) << o.stop_text;
  EXPECT_NE(o.out.find(" NOTE: line 4 of input.dat ('Command lmp -in lammps.in') is not read as the key 'Command'"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("'Command' counts as not given\n"), std::string::npos) << o.out;
}

// A key line that gives a key the run reads once more (as the reader matches
// keys: same case, from column 1, blanks before '=' aside) is not read: the
// first line stands, and the later one is named with both line numbers and
// the line whose value stands. Remark lines, lines of another case (which get
// their own NOTE), keys this run does not read and blocks given twice are no
// such line.
TEST(ReadFile, AKeyGivenAgainIsNamedWithTheLineWhoseValueStands) {
  const auto again = [](int line, const std::string& key, int first, const std::string& first_text) {
    return " NOTE: line " + std::to_string(line) + " of input.dat ('" + key + "') is not read: '" +
           key.substr(0, key.find_first_of(" =")) + "' is given on line " + std::to_string(first) +
           " as well, and a key given twice takes its first value; the value of line " + std::to_string(first) +
           " stands ('" + first_text + "')\n";
  };
  const struct {
    std::string extra;
    std::vector<std::string> said;  // empty: no NOTE
    bool pick_up;
    int max_step;
  } cases[] = {
      // the advice of a stopped run appended to an input that holds PickUp = F
      {"PickUp = F\nMaxStep = 4\nPickUp = T\nPickStep = 3\n", {again(8, "PickUp = T", 6, "PickUp = F")}, false, 4},
      {"MaxStep = 2   # short\nMaxStep= 7 # longer\n", {again(7, "MaxStep= 7 # longer", 6, "MaxStep = 2   # short")},
       false, 2},
      {"MaxStep\t= 2\nMaxStep = 3\nMaxStep = 4\n",
       {again(7, "MaxStep = 3", 6, "MaxStep\t= 2"), again(8, "MaxStep = 4", 6, "MaxStep\t= 2")}, false, 2},
      {"Command = ./other.sh\n", {again(6, "Command = ./other.sh", 5, "Command = ./run.sh")}, false, 50},
      {"MaxStep = 2\nmaxstep = 3\n", {" NOTE: line 7 of input.dat ('maxstep = 3') is not read as the key 'MaxStep'"},
       false, 2},
      {"MaxStep = 2\n# MaxStep = 3\n", {}, false, 2},
      {"Temperature = 300\nTemperature = 400\n", {}, false, 50},  // read only with LMC = T
      {"@DistanceOfIon\n1 1\n1 1\n@DistanceOfIon\n1.0 0.8\n0.8 0.7\n", {}, false, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const ReadOutcome o = read_input(std::string(kBase) + c.extra);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    if (c.said.empty()) {
      EXPECT_EQ(o.out.find("NOTE"), std::string::npos) << o.out;
    }
    for (const auto& s : c.said) EXPECT_NE(o.out.find(s), std::string::npos) << o.out;
    EXPECT_EQ(t_input_paras.pick_up, c.pick_up);
    EXPECT_EQ(t_input_paras.max_step, c.max_step);
    EXPECT_EQ(t_input_paras.command, " ./run.sh");
  }
  // Named also when the reading stops: the line given again may be why.
  const ReadOutcome o = read_input(std::string(kBase) + "PopSize = 0\nPopSize = 10\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.stop_text.find("'PopSize' must be at least 1"), std::string::npos) << o.stop_text;
  EXPECT_NE(o.out.find(again(7, "PopSize = 10", 6, "PopSize = 0")), std::string::npos) << o.out;
}

// What an editor may leave in a file reads as plain text: a byte-order mark
// before the first key, tabs around '=' and after a value, CRLF line ends.
// A CR alone ends its line too (old Mac line ends, or one stray CR between
// two keys), so the key after it is read, not taken as white space.

// A line that names a block the run reads but is not read as its header (a
// leading blank, another case, a blank after '@', a ':' after the name, no
// '@') is named in a NOTE with what the run takes instead; the rows under it
// are not read.
TEST(ReadFile, ABlockHeaderThatIsNotReadIsNamedWithWhatTheRunTakes) {
  const std::string rule =
      "') is not read as the block '@DistanceOfIon' (a block starts with the line '@DistanceOfIon' alone, from "
      "column 1, or followed by a remark from '#' or '!' on); ";
  for (const std::string header : {" @DistanceOfIon", "@distanceofion", "@DISTANCEOFION", "@ DistanceOfIon",
                                   "@DistanceOfIon:", "DistanceOfIon", "@DistanceOfIon: # in A",
                                   "@distanceofion # in A", "\t@DistanceOfIon"}) {
    SCOPED_TRACE(header);
    const ReadOutcome o = read_input(std::string(kBase) + header + "\n1.0 0.8\n0.8 0.7\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_NE(o.out.find(" NOTE: line 6 of input.dat ('" + header + rule +
                         "'@DistanceOfIon' counts as not given: no minimum distances between atoms are kept\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(t_input_paras.distance_atoms(0, 0), 0.0);
  }
  // The block given as well stands, and is named.
  const ReadOutcome both = read_input(std::string(kBase) + "@distanceofion\n1 1\n1 1\n@DistanceOfIon\n1.0 0.8\n0.8 0.7\n");
  ASSERT_EQ(both.status, -1) << both.stop_text;
  EXPECT_NE(both.out.find("('@distanceofion" + rule + "the block of line 9 stands\n"), std::string::npos) << both.out;
  EXPECT_EQ(t_input_paras.distance_atoms(0, 1), 0.8);
  // No NOTE for a header read as one (also with a remark after it), a remark,
  // or a block this run does not read.
  for (const char* extra : {"@DistanceOfIon  \n1.0 0.8\n0.8 0.7\n", "@DistanceOfIon   # in A\n1.0 0.8\n0.8 0.7\n",
                            "@DistanceOfIon#\n1.0 0.8\n0.8 0.7\n", "@DistanceOfIon ! in A\n1.0 0.8\n0.8 0.7\n",
                            "# @distanceofion\n", "@layertype\n1 1\n"}) {
    const ReadOutcome o = read_input(std::string(kBase) + extra);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(o.out.find("NOTE"), std::string::npos) << extra << o.out;
    if (std::string(extra).find("1.0 0.8") != std::string::npos) {
      EXPECT_EQ(t_input_paras.distance_atoms(0, 1), 0.8);
    }
  }
  // The line is named also when the reading stops after the block was asked for.
  const ReadOutcome stopped = read_input(std::string(kBase) +
                                     "@ DistanceOfIon\n1.0 0.8\n0.8 0.7\nAdsorption = T\nAdsorptionStyle = 3\n");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.stop_text.find("AdsorptionStyle"), std::string::npos) << stopped.stop_text;
  EXPECT_NE(stopped.out.find(" NOTE: line 6 of input.dat ('@ DistanceOfIon') is not read as the block"),
            std::string::npos)
      << stopped.out;
}

TEST(ReadFile, ByteOrderMarkTabsAndLineEndsReadAsPlainText) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string crlf, cr_only;
  for (char c : std::string(kBase) + "PopSize = 12\n") crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (char c : std::string(kBase) + "PopSize = 12\n") cr_only += c == '\n' ? '\r' : c;
  const std::pair<std::string, int> cases[] = {
      {bom + "PopSize = 12\n" + kBase, 12},
      {std::string(kBase) + "PopSize\t=\t12\t\n", 12},
      {crlf, 12},
      {cr_only, 12},
      {std::string(kBase) + "NumberOfLbest = 1\rPopSize = 3\n", 3},
  };
  for (const auto& [text, pop] : cases) {
    const ReadOutcome o = read_input(text);
    ASSERT_EQ(o.status, -1) << text << o.stop_text;
    EXPECT_EQ(t_input_paras.pop_size, pop) << text;
  }
  {
    const ReadOutcome o = read_input(bom + "SystemName = TiO2\n" + kBase);
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(t_input_paras.system_name, "TiO2");
  }
  {
    // An adsorbate row that ends in a tab is the one-count form, as with a blank.
    const ReadOutcome o = read_input(std::string(kBase) +
                                 "Adsorption = T\nNumberOfTypeAtom = 1\n@SuperCell\n2 0\n0 2\n@Adatoms\nH 2\t\n");
    EXPECT_EQ(o.stop_text.find("@Adatoms"), std::string::npos) << o.stop_text;
    EXPECT_EQ(adsor_info::natomstyle[0], 1);
    EXPECT_EQ(adsor_info::adatom(0, 0), 2);
  }
}

TEST(ReadFile, ValuesAsTheyStand) {
  const ReadOutcome o = read_input(
      "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nVolume = 40\n"
      "Command = mpirun -np 4 vasp_std > vasp.log 2>&1\n"
      "SystemName = quartz crystal\n"
      "DBP = /data/my protos/set 'a'\n");
  ASSERT_EQ(o.status, -1) << o.stop_text;
  EXPECT_EQ(t_input_paras.command, " mpirun -np 4 vasp_std > vasp.log 2>&1");
  EXPECT_EQ(t_input_paras.system_name, "quartz");
  EXPECT_EQ(t_input_paras.dbp, "/data/my protos/set 'a'");
}

TEST(ReadFile, BlocksLastOccurrenceStands) {
  const ReadOutcome o = read_input(std::string(kBase) +
                               "@DistanceOfIon\n1.0 0.8\n0.8 0.7\n"
                               "@DistanceOfIon\n2.0 1.5\n1.5 1.2\n");
  ASSERT_EQ(o.status, -1) << o.stop_text;
  EXPECT_EQ(t_input_paras.distance_atoms(0, 0), 2.0);
  EXPECT_EQ(t_input_paras.distance_atoms(0, 1), 1.5);
  EXPECT_EQ(t_input_paras.distance_atoms(1, 1), 1.2);
}

// A table is annotated: comment lines (and blank lines) between a block's
// header and its rows, or between two rows, are passed over in every block,
// and a remark after the header leaves it the header.
TEST(ReadFile, RemarksInsideEveryBlockAndAfterItsHeaderArePassedOver) {
  const auto& p = t_input_paras;
  // One substrate species (Cu) and one adsorbate (Al): @DistanceOfAdatom has two rows.
  const std::string sub =
      "Cu(100)\n1.0\n 2.5526554801 0 0\n 0 2.5526554801 0\n 0 0 20\nCu\n4\nDirect\n"
      " 0.5 0.5 0.05\n 0 0 0.14025\n 0.5 0.5 0.2305\n 0 0 0.32075\npoints\n1\n0.5 0.5 0.5\n";
  const std::string adsorption =
      "NumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 1\nVolume = 400.0\nPopSize = 3\nICode = 9\n"
      "Command = ./run.sh\nAdsorption = T\nNumberOfTypeAtom = 1\n";
  const struct {
    std::string input;
    std::function<void()> check;
  } cases[] = {
      {std::string(kBase) + "@DistanceOfIon\n# Si-Si, in A\n1.8 1.6\n# O rows\n\n   # indented\n1.6 1.4\n",
       [&] {
         EXPECT_EQ(p.distance_atoms(0, 0), 1.8);
         EXPECT_EQ(p.distance_atoms(0, 1), 1.6);
         EXPECT_EQ(p.distance_atoms(1, 0), 1.6);
         EXPECT_EQ(p.distance_atoms(1, 1), 1.4);
       }},
      // The last block stands, its comments passed over as well.
      {std::string(kBase) + "@DistanceOfIon\n1.0 0.8\n0.8 0.7\n@DistanceOfIon\n\n# again\n2.0 1.5\n# O\n1.5 1.2\n",
       [&] {
         EXPECT_EQ(p.distance_atoms(0, 0), 2.0);
         EXPECT_EQ(p.distance_atoms(1, 1), 1.2);
       }},
      {std::string(kBase) + "2D = T\nArea = 12\nMultiLayer = 2\n@LayerType\n# Si O\n1 0\n# top layer\n0 2\n",
       [&] {
         EXPECT_EQ(p.layertype(0, 0), 1);
         EXPECT_EQ(p.layertype(1, 0), 0);
         EXPECT_EQ(p.layertype(1, 1), 2);
       }},
      {std::string(kBase) + "VSC = T\n@CtrlRange\n# fewest and most\n1 4\n# O\n2 6\n",
       [&] {
         EXPECT_EQ(p.ctrlrange[0], (std::array<int, 2>{1, 4}));
         EXPECT_EQ(p.ctrlrange[1], (std::array<int, 2>{2, 6}));
       }},
      {adsorption + "@SuperCell\n# 3 x 2\n3 0\n# b\n0 2\n@Adatoms\n# name and count\nAl 1\n"
                    "@DistanceOfAdatom\n# Cu Al\n2.0 2.2\n# Al\n2.2 2.4\n",
       [&] {
         EXPECT_EQ(adsor_info::nota_ad[0][0], 3);
         EXPECT_EQ(adsor_info::nota_ad[1][1], 2);
         EXPECT_EQ(adsor_info::ad_name[0], "Al");
         EXPECT_EQ(adsor_info::adatom(0, 0), 1);
         EXPECT_EQ(adsor_info::natomstyle[0], 1);
         EXPECT_EQ(adsor_info::sub_lenth(0, 0), 2.2);
         EXPECT_EQ(adsor_info::ad_lenth(0, 0), 2.4);
       }},
  };
  // The same input with a remark after every block header.
  const auto remarked = [](const std::string& text) {
    std::string out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      out += line + (!line.empty() && line[0] == '@' ? "   # remark\n" : "\n");
    }
    return out;
  };
  for (const auto& c : cases)
    for (const std::string& input : {c.input, remarked(c.input)}) {
      SCOPED_TRACE(input);
      const ReadOutcome o = read_input(input, {{"SUB.dat", sub}});
      ASSERT_EQ(o.status, -1) << o.stop_text;
      EXPECT_EQ(o.out.find("NOTE"), std::string::npos) << o.out;
      c.check();
    }
  destroy_adsorption1();
  // A block that runs short is still refused, its comment lines not counted as rows.
  const ReadOutcome short_block = read_input(std::string(kBase) + "@DistanceOfIon\n# Si\n1.0 0.8\n# O\n");
  EXPECT_EQ(short_block.status, 1);
  EXPECT_NE(short_block.stop_text.find("block '@DistanceOfIon' in input.dat has too few rows"), std::string::npos)
      << short_block.stop_text;
}

// A block the run cannot go on without, not given or with a header that is
// not read, stops saying that the block is not given (after the NOTE on the
// line meant as its header), not speaking of values it never read.
TEST(ReadFile, ABlockTheRunNeedsThatIsNotGivenStopsSayingSo) {
  const std::string vsc = std::string(kBase) + "VSC = T\n";
  const std::string adsorption = std::string(kBase) + "Adsorption = T\nNumberOfTypeAtom = 1\n@SuperCell\n1 0\n0 1\n";
  const struct {
    std::string input, block, note;  // note: the line meant as the header ("" for none)
  } cases[] = {
      {vsc, "@CtrlRange", ""},
      {vsc + "@ctrlrange\n1 2\n1 2\n", "@CtrlRange", "@ctrlrange"},
      {vsc + "CtrlRange\n1 2\n1 2\n", "@CtrlRange", "CtrlRange"},
      {adsorption, "@Adatoms", ""},
      {adsorption + "@adatoms\nAl 1\n", "@Adatoms", "@adatoms"},
      {adsorption + "@Adatoms:\nAl 1\n", "@Adatoms", "@Adatoms:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const ReadOutcome o = read_input(c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.stop_text.find(std::string(base::kFrameRule)), std::string::npos) << o.stop_text;
    EXPECT_NE(o.stop_text.find("ERROR: the block '" + c.block + "' is not given"), std::string::npos) << o.stop_text;
    if (c.note.empty()) {
      EXPECT_EQ(o.out.find("NOTE"), std::string::npos) << o.out;
    } else {
      EXPECT_NE(o.out.find("('" + c.note + "') is not read as the block '" + c.block + "'"), std::string::npos)
          << o.out;
    }
  }
}

TEST(ReadFile, KindOfSystemKeys) {
  {
    const ReadOutcome o = read_input(std::string(kBase) + "2D = T\nCluster = T\nSimType = 4\nArea = 12\n@LayerType\n1 2\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_FALSE(t_input_paras.crystal);
    EXPECT_EQ(t_input_paras.sim_type, 2);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "2D = .true.\nArea = 12\n@LayerType\n1 2\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const auto& p = t_input_paras;
    EXPECT_EQ(p.multi_layer, 1);
    EXPECT_EQ(p.layer_gap, 5.0);
    EXPECT_EQ(p.vacuum_gap, 5.0);
    EXPECT_EQ(p.delta_z, 0.009999999776482582);
    EXPECT_EQ(p.area, 12.0);
    EXPECT_FALSE(p.crystal);
    EXPECT_EQ(p.sim_type, 2);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) +
                                 "LFilm = T\nThickness = 3.5\nVacuumGap = 8\nVaccumGap = 12\n"
                                 "MultiLayer = 2\n@LayerType\n1 0\n0 2\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const auto& p = t_input_paras;
    EXPECT_TRUE(p.crystal);
    EXPECT_EQ(p.sim_type, 4);
    EXPECT_EQ(p.thickness, 3.5);
    EXPECT_EQ(p.vacuum_gap, 12.0);
    EXPECT_EQ(p.layertype(0, 0), 1);
    EXPECT_EQ(p.layertype(1, 1), 2);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "VacuumGap = 8\n");
    EXPECT_EQ(t_input_paras.vacuum_gap, -1.0);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "Cluster = T\nSimType = 4\nBias = cage like\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    const auto& p = t_input_paras;
    EXPECT_EQ(p.sim_type, 1);
    EXPECT_TRUE(p.pbest_lead);
    EXPECT_EQ(p.vacancy, (std::array<double, 3>{10, 10, 10}));
    EXPECT_EQ(p.bias, "cage");
  }
}

TEST(ReadFile, ConditionalKeys) {
  struct Case {
    const char* extra;
    std::function<void()> check;
  };
  const auto& p = t_input_paras;
  const Case cases[] = {
      {"Ialgo = 3\nPsoRatio = 0.9\n", [&] { EXPECT_EQ(p.pso_ratio, 0.0); }},
      {"PickStep = 7\n", [&] { EXPECT_EQ(p.pick_step, 0); }},
      {"PickUp = T\nPickStep = 7\n", [&] { EXPECT_EQ(p.pick_step, 7); }},
      {"GenType = 2\nNumberOfCell = 2 2 2\n",
       [&] { EXPECT_EQ(p.number_of_cell, (std::array<int, 3>{0, 0, 0})); }},
      {"GenType = 3\nNumberOfCell = 2 1 2\n",
       [&] { EXPECT_EQ(p.number_of_cell, (std::array<int, 3>{2, 1, 2})); }},
      {"PopSize = 31\n", [&] { EXPECT_EQ(p.dft_pop_size, 15); }},
      {"Tco = T\nMultiobjective = F\nTcoType = 2\n", [&] {
         EXPECT_TRUE(p.multiobjective);
         EXPECT_EQ(p.tco_type, 2);
       }},
      {"LXRD = T\nWaveLength = 1.54\nRangeOf2Theta = 10 80\nStandardPeakPosition = 30 1\n", [&] {
         EXPECT_EQ(p.range_of_2theta, (std::array<double, 2>{5, 40}));
         EXPECT_EQ(p.step_of_2theta, 0.019999999552965164);
       }},
      // Codes are written in base B + 1 (B = 6): 7^2 - 1 slots.
      {"VSC = T\n@CtrlRange\n1 4\n2 6\n", [&] {
         EXPECT_EQ(p.formula_choices, 48);
         EXPECT_EQ(p.max_num_atom, 40);
       }},
      {"NumberOfFormula = 2 4\n", [&] { EXPECT_EQ(p.formula_choices, 3); }},
      {"Hardness = T\n", [&] {
         EXPECT_GT(hardinfomodule::rcut, 0.0);
         EXPECT_EQ(hardinfomodule::numvalence[2], 0);
       }},
      {"MLP_IMODE = 3\n", [&] { EXPECT_EQ(p.mlp_imode, 3); }},
      // Seed is a flag that gates NumberOfSeeds, not a random seed.
      {"NumberOfSeeds = 5\n", [&] { EXPECT_EQ(p.number_of_seeds, 0); }},
      {"Seed = T\nNumberOfSeeds = 5\n", [&] {
         EXPECT_TRUE(p.seed);
         EXPECT_EQ(p.number_of_seeds, 5);
       }},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(std::string(kBase) + c.extra);
    ASSERT_EQ(o.status, -1) << c.extra << o.stop_text;
    SCOPED_TRACE(c.extra);
    c.check();
  }
}

TEST(ReadFile, MissingVolumeIsGuessedWithAWarning) {
  const std::string no_volume =
      "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nCommand = x\n";
  ReadOutcome o = read_input(no_volume);
  ASSERT_EQ(o.status, -1) << o.stop_text;
  EXPECT_EQ(o.out, "  \n                 WARNING: NO VOLUME, VELTRIS WILL GUESS ONE!\n  \n");
  double guess = 0.0;
  inputmodule::inputmodule_generatevol(2, {14, 8}, {1, 2}, base::Array2<double>(2, 2), 1, guess);
  EXPECT_EQ(t_input_paras.volume, guess);
  o = read_input(no_volume + "Volume = 0.005\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(t_input_paras.volume, guess);
  // The modes that build no cell use no volume and so get no warning; a GAP
  // run that only generates structures (MLP_IMODE = 3) builds cells.
  const std::string ends = "e\n1.0\n3 0 0\n0 3 0\n0 0 3\n1 2\nDirect\n0 0 0\n0.5 0.5 0.5\n0.2 0.2 0.2\n";
  const struct {
    std::string extra;
    bool warned;
  } modes[] = {{"LProtein = T\n", false},   {"LTranState = T\nMaxStep = 2\n", false},
               {"MLP_IMODE = 1\n", false},  {"MLP_IMODE = 2\n", false},
               {"MLP_IMODE = 3\n", true},   {"LProtein = F\nLTranState = F\n", true}};
  for (const auto& m : modes) {
    o = read_input(no_volume + m.extra, {{"IF_struct.dat", ends + ends}});
    ASSERT_EQ(o.status, -1) << m.extra << o.stop_text;
    EXPECT_EQ(o.out.find("NO VOLUME") != std::string::npos, m.warned) << m.extra << o.out;
  }
}

TEST(ReadFile, RequiredKeysGiveTheirFramedMessage) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"NameOfAtoms = Si\nNumberOfAtoms = 1\nCommand = x\n",
       frame("      ERROR: please input 'NumberOfSpecies' in input.dat    ") +
           " ERROR: please input 'NumberOfSpecies' in input.dat\n"},
      {"NumberOfSpecies = 1\nNameOfAtoms = Si\nCommand = x\n",
       frame("        ERROR: please input 'NumberOfAtoms' in input.dat    ") +
           " ERROR: please input 'NumberOfAtoms' in input.dat\n"},
      {"NumberOfSpecies = 1\nNumberOfAtoms = 1\nCommand = x\n",
       frame("        ERROR: please input 'NameOfAtoms' in input.dat      ") +
           " ERROR:  please input 'NameOfAtoms' in input.dat\n"},
      {"NumberOfSpecies = 1\nNumberOfAtoms = 1\nNameOfAtoms = Si\n",
       frame("         ERROR: please input 'Command' in input.dat         ") +
           " ERROR: please input 'Command' in input.dat\n"},
      {std::string(kBase) + "Tco = T\n",
       frame("         ERROR: please input 'TcoType' in input.dat         ")},
      {std::string(kBase) + "BandGapDesign = T\n",
       frame("       ERROR: please input 'TarBandGap' in input.dat        ")},
      {std::string(kBase) + "Mol = T\n",
       frame("        ERROR: please input 'NumberOfMolecule' in input.dat ") +
           " ERROR: please input 'NumberOfMolecule' in input.dat\n"},
      {std::string(kBase) + "Adsorption = T\n",
       frame("           ERROR: please input 'Ntyp' in input.dat          ") +
           " ERROR: please input 'Ntyp' in input.dat\n"},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(c.input);
    EXPECT_EQ(o.status, 1) << c.input;
    EXPECT_EQ(o.stop_text, c.expected) << c.input;
  }
}

TEST(ReadFile, NoInputFile) {
  TempDir dir;
  inputmodule::reset_input_state();
  try {
    inputmodule::readfile(app_reader_hooks());
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(s.text(), frame("             ERROR: no input file: 'input.dat'              ") +
                            " ERROR: no input file: 'input.dat' \n");
  }
}

TEST(ReadFile, BadValuesAndLimitsStopNamingTheKey) {
  struct Case {
    std::string extra;
    std::string names;
  } cases[] = {
      {"PopSize =\n", "'PopSize'"},
      {"PopSize = many\n", "'PopSize'"},
      {"Split = maybe\n", "'Split'"},
      {"Seed = 12345\n", "cannot read the value of 'Seed'"},
      {"NumberOfFormula = 3 1\n", "'NumberOfFormula'"},
      {"NumberOfLbest = 40\n", "'NumberOfLbest'"},
      {"SpeSpaceGroup = 10 5\n", "'SpeSpaceGroup'"},
      {"SpeSpaceGroup = 0 231\n", "'SpeSpaceGroup'"},
      {"SystemName = long\nCommand = " + std::string(120, 'x') + "\n", "'Command'"},
      {"@DistanceOfIon\n1.0 0.8\n\n", "'@DistanceOfIon'"},
      {"@DistanceOfIon\n1.0 0.8\n", "'@DistanceOfIon'"},
      {"@DistanceOfIon\n1.0 0.8\n0.8 abc\n", "'@DistanceOfIon'"},
      {"LXRD = T\nWaveLength = 1.5\n", "'RangeOf2Theta'"},
  };
  for (const auto& c : cases) {
    // A Command line of the case goes before the base input, whose own Command would stand.
    const bool own_command = c.extra.find("Command") != std::string::npos;
    const ReadOutcome o = read_input(own_command ? c.extra + kBase : std::string(kBase) + c.extra);
    EXPECT_EQ(o.status, 1) << c.extra;
    EXPECT_NE(o.stop_text.find(c.names), std::string::npos) << c.extra << o.stop_text;
    EXPECT_EQ(o.stop_text.rfind("+---", 0), 0u) << c.extra;
  }
  // A default the user never wrote: the message says that it is in force and
  // how to set the key.
  const ReadOutcome lbest = read_input(std::string(kBase) + "PopSize = 2\n");
  EXPECT_EQ(lbest.status, 1);
  EXPECT_EQ(lbest.stop_text.rfind("+---", 0), 0u);
  EXPECT_NE(lbest.stop_text.find("'NumberOfLbest' is not in input.dat, so its default 4 is in force"),
            std::string::npos)
      << lbest.stop_text;
  EXPECT_NE(lbest.stop_text.find("add the line 'NumberOfLbest = 3'"), std::string::npos) << lbest.stop_text;
  // A word of NameOfAtoms that is no element symbol is named with the key,
  // a longer one too, where its first two characters are an element.
  for (const char* word : {"Xx", "SiO", "Si2"}) {
    const ReadOutcome unknown = read_input("NumberOfSpecies = 2\nNameOfAtoms = Si " + std::string(word) +
                                       "\nNumberOfAtoms = 1 1\nVolume = 4\nCommand = x\n");
    EXPECT_EQ(unknown.status, 1) << word;
    EXPECT_NE(unknown.stop_text.find("ERROR: unknown element symbol '" + std::string(word) + "' in 'NameOfAtoms'"),
              std::string::npos)
        << unknown.stop_text;
  }
  // A pseudo-hydrogen by its full name is the one it names.
  const ReadOutcome pseudo =
      read_input("NumberOfSpecies = 2\nNameOfAtoms = Si H.75\nNumberOfAtoms = 1 1\nVolume = 4\nCommand = x\n");
  EXPECT_EQ(pseudo.status, -1) << pseudo.stop_text;
  EXPECT_EQ(inputmodule::t_input_paras.element_index[1], 112);
  // A species with no atoms can never be placed.
  const ReadOutcome o = read_input(
      "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 0\nVolume = 4\nCommand = x\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.stop_text.find("'NumberOfAtoms'"), std::string::npos);
}

TEST(ReadFile, MoleculeFile) {
  const ReadOutcome o = read_input(
      "NumberOfSpecies = 2\nNameOfAtoms = C O\nNumberOfAtoms = 1 2\nVolume = 40\nCommand = x\n"
      "ICode = 1\nMol = T\nNumberOfTypeMolecule = 2\nNumberOfMolecule = 2 4\n",
      {{"MOL",
        "3\n5\n"
        "1 0 0 0 0.0 0.0 0.0 0 0 0\n"
        "2 1 0 0 1.16 90.0 0.0 1 1 1 extra\n"
        "2 1 2 0 1.16 180.0 0.0 1 1 1\n"
        "1 0 0 0 0 0 0 0 0 0\n2 1 0 0 1.0 90 0 0 0 0\n2 1 2 0 1.0 109.5 0 0 0 0\n"
        "2 1 2 3 1.0 109.5 120 0 0 0\n2 1 2 3 1.0 109.5 -120 0 0 0\n"}});
  ASSERT_EQ(o.status, -1) << o.stop_text;
  EXPECT_EQ(molinfomodule::nmol, 2);
  EXPECT_EQ(molinfomodule::ntypmol, (std::vector<int>{2, 4}));
  EXPECT_EQ(molinfomodule::natom_mol, (std::vector<int>{3, 5}));
  EXPECT_EQ(molinfomodule::zmat.n2, 5);
  EXPECT_EQ(molinfomodule::zmat(0, 1, 0), 8);  // species 2 is oxygen: ICode 1 stores Z
  EXPECT_DOUBLE_EQ(molinfomodule::constraint(0, 1, 1), 1.5707963267948966);
  EXPECT_DOUBLE_EQ(molinfomodule::constraint(1, 3, 2), 120.0 * 3.141592653589793 / 180.0);
  EXPECT_EQ(molinfomodule::optflag(0, 1, 2), 1);

  const ReadOutcome missing = read_input(
      "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 1\nVolume = 4\nCommand = x\n"
      "Mol = T\nNumberOfMolecule = 1\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.stop_text.find("'MOL'"), std::string::npos);
  const ReadOutcome short_file = read_input(
      "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 1\nVolume = 4\nCommand = x\n"
      "Mol = T\nNumberOfMolecule = 1\n",
      {{"MOL", "2\n1 0 0 0 0 0 0 0 0 0\n"}});
  EXPECT_EQ(short_file.status, 1);
  EXPECT_NE(short_file.stop_text.find("'MOL'"), std::string::npos);
  // More kinds of molecule than atoms: refused before anything is sized by the count.
  const ReadOutcome kinds = read_input(
      "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 2\nVolume = 4\nCommand = x\n"
      "Mol = T\nNumberOfTypeMolecule = 100000000\nNumberOfMolecule = 1\n");
  EXPECT_EQ(kinds.status, 1);
  EXPECT_NE(kinds.stop_text.find("'NumberOfTypeMolecule' exceeds the number of atoms"), std::string::npos)
      << kinds.stop_text;
}

// Two methane molecules in a cell of 130 A^3: the generator's largest cell is
// 21 x 130 A^3, where at most 12.4 A between the molecules (and their images)
// can be kept. A distance beyond that is refused while reading, which used to
// retry for ever, and so is a negative one; one within it is read as given.
TEST(ReadFile, MoleculeDistanceNoCellCanHoldIsRefused) {
  const std::string mol =
      "5\n1 0 0 0 0.0 0.0 0.0 0 0 0\n2 1 0 0 1.089 0.0 0.0 0 0 0\n2 1 2 0 1.089 109.4712 0.0 0 0 0\n"
      "2 1 2 3 1.089 109.4712 120.0 0 0 0\n2 1 2 3 1.089 109.4712 -120.0 0 0 0\n";
  const auto input = [](const std::string& dist, const std::string& formula) {
    return "NumberOfSpecies = 2\nNameOfAtoms = C H\nNumberOfAtoms = 2 8\nNumberOfFormula = " + formula +
           "\nVolume = 130.0\nMol = T\nNumberOfTypeMolecule = 1\nNumberOfMolecule = 2\nDistOfMol = " + dist +
           "\nICode = 9\nCommand = x\n";
  };
  const std::string too_far = "at most 12.4", negative = "'DistOfMol' must be a distance of 0 or more";
  struct Case {
    std::string dist, formula;
    std::string refusal;  // empty: read as given
  } cases[] = {{"1000", "1 1", too_far}, {"12.6", "1 1", too_far}, {"-1", "1 1", negative},
               {"-0.5", "1 2", negative}, {"2.0", "1 1", ""}, {"0", "1 1", ""},
               {"12.3", "1 1", ""}, {"15.0", "1 2", ""}};  // two formula units: a cell twice as large
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist + " with NumberOfFormula " + c.formula);
    const ReadOutcome o = read_input(input(c.dist, c.formula), {{"MOL", mol}});
    if (!c.refusal.empty()) {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.stop_text.find("'DistOfMol'"), std::string::npos) << o.stop_text;
      EXPECT_NE(o.stop_text.find(c.refusal), std::string::npos) << o.stop_text;
    } else {
      EXPECT_EQ(o.status, -1) << o.stop_text;
    }
  }
}

TEST(ReadFile, CellFile) {
  const std::string lattice = "4 0 0\n0 4 0\n0 0 4\n";
  {
    const ReadOutcome o = read_input(std::string(kBase) + "FixCell = T\n", {{"cell.dat", lattice + "junk\n"}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(constrinfomodule::lat_matrix_fixed[2][2], 4.0);
    EXPECT_FALSE(constrinfomodule::special_atoms_read);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "FixAtom = T\n",
                                 {{"cell.dat", lattice + "1 2\n0 0 0\n0.5 0.5 0.5 T T T\n0.1,0.2,0.3\n"}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(constrinfomodule::nspeatom, (std::vector<int>{1, 2}));
    ASSERT_EQ(constrinfomodule::spepos.size(), 3u);
    EXPECT_EQ(constrinfomodule::spepos[2], (base::Vec3{0.1, 0.2, 0.3}));
    EXPECT_EQ(constrinfomodule::lat_matrix_fixed[0][0], 4.0);
    EXPECT_EQ(constrinfomodule::latom.size(), 3u);
  }
  {
    // A side file saved with a byte-order mark, CRLF line ends and tabs.
    const ReadOutcome o = read_input(std::string(kBase) + "FixAtom = T\n",
                                 {{"cell.dat", "\xEF\xBB\xBF" "4\t0 0\r\n0 4 0\r\n0 0 4\r\n1\t2\r\n0 0 0\r\n"
                                               "0.5 0.5 0.5\tT T T\r\n0.1 0.2 0.3\r\n"}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(constrinfomodule::lat_matrix_fixed[0][0], 4.0);
    EXPECT_EQ(constrinfomodule::nspeatom, (std::vector<int>{1, 2}));
    ASSERT_EQ(constrinfomodule::spepos.size(), 3u);
    EXPECT_EQ(constrinfomodule::spepos[2], (base::Vec3{0.1, 0.2, 0.3}));
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "Perovskite = T\n", {{"cell.dat", lattice + "0 0\n"}});
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_TRUE(constrinfomodule::special_atoms_read);
    EXPECT_TRUE(constrinfomodule::spepos.empty());
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "FixCell = T\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.stop_text.rfind("+---", 0), 0u) << o.stop_text;
    EXPECT_NE(o.stop_text.find("\n ERROR: no input file: 'cell.dat' \n"), std::string::npos) << o.stop_text;
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) + "FixAtom = T\n", {{"cell.dat", lattice + "2 1\n0 0 0\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.stop_text.find("'cell.dat'"), std::string::npos);
  }
}

TEST(ReadFile, EndStructuresOfATransitionPath) {
  const std::string block1 =
      "initial\n 1.0\n 3 0 0\n 0 3 0\n 0 0 3\n 1 2.0\nDirect\n"
      "0 0 0 T T T\n0.5 0.5 0.5\n0.25 0.25 0.25\n";
  const std::string block2 =
      "final\n1.0\n3.1 0 0\n0 3.1 0\n0 0 3.1\n1 2\nDirect\n0.1 0 0\n0.6 0.5 0.5\n0.3 0.2 0.2\n";
  const ReadOutcome o = read_input(std::string(kBase) + "PopSize = 10\nLTranState = T\n",
                               {{"IF_struct.dat", block1 + block2}});
  ASSERT_EQ(o.status, -1) << o.stop_text;
  const auto& p = t_input_paras;
  EXPECT_EQ(p.number_of_images, 5);
  EXPECT_EQ(p.pop_size, 50);
  EXPECT_EQ(p.dft_pop_size, 5);
  EXPECT_EQ(tsinfomodule::lat_matrix_trs[0][0], 3.0);
  EXPECT_EQ(tsinfomodule::lat_matrix_trs2[1][1], 3.1);
  EXPECT_EQ(tsinfomodule::pos_m[0](1, 1, 0), 0.25);
  EXPECT_EQ(tsinfomodule::pos_m[1](0, 0, 0), 0.1);

  // The rows are used unscaled and the coordinates as fractions: another scale,
  // Cartesian coordinates, counts other than NumberOfAtoms or more formula units
  // would give wrong end states, so each is refused naming the file or the key.
  const struct {
    std::string text, extra, message;
  } bad[] = {
      {std::regex_replace(block1, std::regex(" 1.0\n"), " 2.0\n") + block2, "",
       "ERROR: the scale of the initial state must be 1.0 in 'IF_struct.dat'"},
      {block1 + std::regex_replace(block2, std::regex("Direct"), "Cartesian"), "",
       "ERROR: the coordinates of the final state must be 'Direct' in 'IF_struct.dat'"},
      {std::regex_replace(block1, std::regex(" 1 2.0\n"), " 1 1\n") + block2, "",
       "ERROR: the atoms of species 2 in the initial state differ from 'NumberOfAtoms' in 'IF_struct.dat'"},
      {block1 + std::regex_replace(block2, std::regex("1 2\n"), "1 2.5\n"), "",
       "ERROR: the atoms of species 2 in the final state differ from 'NumberOfAtoms' in 'IF_struct.dat'"},
      {block1 + block2.substr(0, block2.size() - 12), "", "ERROR: cannot read 'IF_struct.dat'"},
      {block1 + block2, "NumberOfFormula = 1 2\n", "ERROR: 'NumberOfFormula' must be 1 1 with 'LTranState'"},
  };
  for (const auto& c : bad) {
    const ReadOutcome o = read_input(std::string(kBase) + c.extra + "LTranState = T\n", {{"IF_struct.dat", c.text}});
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.stop_text.find(c.message), std::string::npos) << o.stop_text;
  }

  const ReadOutcome missing = read_input(std::string(kBase) + "LTranState = T\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.stop_text,
            frame("               ERROR: no input file: trs_pos                ") +
                " ERROR: no input file: trs_pos\n");
}

// NumberOfLbest (default 4) must fit PopSize + 1 only where local-best lists
// are kept: searches that rank generations (crystals, property targets, the
// MLP-driven search) keep them; the GAP fit and relaxation, proteins and
// transition states take the run over first and keep none.
TEST(ReadFile, NumberOfLbestBindsOnlyModesThatKeepLocalBestLists) {
  const std::string ends =
      "s\n1.0\n3 0 0\n0 3 0\n0 0 3\n1 2\nDirect\n0 0 0\n0.5 0.5 0.5\n0.25 0.25 0.25\n";
  const struct {
    std::string keys;
    bool refused;
  } cases[] = {
      {"", true},
      {"Hardness = T\n", true},
      {"MLP_IMODE = 3\n", true},
      {"LTranState = T\n", false},
      {"LTranState = T\nNumberOfLbest = 9\n", false},
      {"LProtein = T\n", false},
      {"MLP_IMODE = 1\n", false},
      {"MLP_IMODE = 2\n", false},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(std::string(kBase) + "PopSize = 2\n" + c.keys, {{"IF_struct.dat", ends + ends}});
    EXPECT_EQ(o.status, c.refused ? 1 : -1) << c.keys << o.stop_text;
    EXPECT_EQ(o.stop_text.find("'NumberOfLbest'") != std::string::npos, c.refused) << c.keys << o.stop_text;
  }
  EXPECT_EQ(read_input(std::string(kBase) + "PopSize = 2\nLTranState = T\n", {{"IF_struct.dat", ends + ends}}).status,
            -1);
  EXPECT_EQ(t_input_paras.pop_size, 10);
  // The default 4 fits from PopSize = 3 on: 1 and 2 need the key (README's PopSize row).
  EXPECT_EQ(read_input(std::string(kBase) + "PopSize = 1\n").status, 1);
  EXPECT_EQ(read_input(std::string(kBase) + "PopSize = 1\nNumberOfLbest = 2\n").status, -1);
  EXPECT_EQ(read_input(std::string(kBase) + "PopSize = 3\n").status, -1);
}
// An adsorption run takes its cell from the substrate and places adsorbates by
// '@DistanceOfAdatom': a 'Volume' too small for '@DistanceOfIon' is no reason
// to refuse it, while the same keys still stop a crystal search.
TEST(ReadFile, AdsorptionIsNotRefusedForVolumeAndDistancesItDoesNotUse) {
  const std::string keys = "Volume = 1\n@DistanceOfIon\n9.0 9.0\n9.0 9.0\n";
  const ReadOutcome crystal = read_input(keys + kBase);
  EXPECT_EQ(crystal.status, 1);
  EXPECT_NE(crystal.stop_text.find("'Volume'"), std::string::npos) << crystal.stop_text;
  const ReadOutcome ads = read_input(keys + kBase + "Adsorption = T\nNumberOfTypeAtom = 1\n@Adatoms\nH 1\n");
  // The reader reaches the substrate reader, which is not handed in here.
  EXPECT_EQ(ads.stop_text.find("'Volume'"), std::string::npos) << ads.stop_text;
  EXPECT_NE(ads.out.find(" T\n F\n T F\n"), std::string::npos) << ads.out;
  destroy_adsorption1();
}

TEST(ReadFile, AdsorptionKeys) {
  {
    const ReadOutcome o = read_input(std::string(kBase) + "Adsorption = F\n");
    ASSERT_EQ(o.status, -1) << o.stop_text;
    EXPECT_EQ(o.out, " F\n T\n");
  }
  {
    // The keys are read, then the substrate reader (not built yet) stops the run.
    const ReadOutcome o = read_input(std::string(kBase) +
                                 "Adsorption = T\nNumberOfTypeAtom = 2\nBothSide = T\n"
                                 "@SuperCell\n2 0\n0 2\n@Adatoms\nH 2 3\nO 1 1\n");
    EXPECT_EQ(o.out, " T\n F\n T F\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(t_input_paras.crystal);
    EXPECT_EQ(adsor_info::adstyle, 1);
    EXPECT_EQ(adsor_info::nota_ad[0][0], 2);
    EXPECT_EQ(adsor_info::nota_ad[1][1], 2);
    EXPECT_EQ(adsor_info::ad_name[1], "O");
    EXPECT_EQ(adsor_info::sidatom(0, 0), 2);
    EXPECT_EQ(adsor_info::adatom(0, 0), 5);
    EXPECT_EQ(adsor_info::adatom(1, 0), 5);
    EXPECT_EQ(adsor_info::natomstyle[0], 1);
    EXPECT_EQ(adsor_info::cmin, 1.2000000476837158);
  }
  {
    const ReadOutcome o = read_input(std::string(kBase) +
                                 "Adsorption = T\nAdsorptionStyle = 2\nNumberOfTypeAtom = 1\n"
                                 "@Adatoms\nCO 2 2\n");
    EXPECT_EQ(o.out, " T\n F\n F T\n");
    EXPECT_EQ(adsor_info::natomstyle[0], 2);
    EXPECT_EQ(adsor_info::adatom(0, 0), 2);
  }
}

// A hook the run needs and that the caller left out stops the reader naming
// it, where the same input with every hook reads through; a hook the run does
// not need may be left out.
TEST(ReadFile, AHookTheRunNeedsAndLacksStopsNamingIt) {
  using Hooks = inputmodule::reader_hooks;
  const std::string cu100 =
      "Cu(100)\n1.0\n 2.5526554801 0 0\n 0 2.5526554801 0\n 0 0 20\nCu\n4\nDirect\n"
      " 0.5 0.5 0.05\n 0 0 0.14025\n 0.5 0.5 0.2305\n 0 0 0.32075\npoints\n1\n0.5 0.5 0.5\n";
  const std::string adsorption =
      "SystemName = test\nNumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 1\nVolume = 400.0\n"
      "PopSize = 3\nICode = 9\nCommand = ./run.sh\nAdsorption = T\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n"
      "@SuperCell\n3 0\n0 3\n@End\n";
  const std::string vsc = std::string(kBase) + "VSC = T\n@CtrlRange\n1 4\n2 6\n";
  struct Case {
    std::string input;
    void (*drop)(Hooks&);
    const char* hook;  // empty: the run does not need it and reads through
  } cases[] = {
      {adsorption, [](Hooks& h) { h.read_substrate = nullptr; }, "read_substrate"},
      {kBase, [](Hooks& h) { h.read_substrate = nullptr; }, ""},
      {kBase, [](Hooks& h) { h.check_areas = nullptr; }, "check_areas"},
      {kBase, [](Hooks& h) { h.check_point_group = nullptr; }, "check_point_group"},
      {vsc, [](Hooks& h) { h.check_vsc_species = nullptr; }, "check_vsc_species"},
      {vsc, [](Hooks& h) { h.check_vsc_ranges = nullptr; }, "check_vsc_ranges"},
      {kBase, [](Hooks& h) { h.check_vsc_ranges = nullptr; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hook) + " in\n" + c.input);
    TempDir dir;
    dir.write("input.dat", c.input);
    dir.write("SUB.dat", cu100);
    for (const bool all : {true, false}) {
      Hooks hooks = app_reader_hooks();
      if (!all) c.drop(hooks);
      inputmodule::reset_input_state();
      CoutCapture cap;
      int status = -1;
      std::string text;
      try {
        inputmodule::readfile(hooks);
      } catch (const base::ProgramStop& s) {
        status = s.status();
        text = s.text();
      }
      if (all || *c.hook == '\0') {
        EXPECT_EQ(status, -1) << text;
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_NE(text.find(std::string("'") + c.hook + "' hook"), std::string::npos) << text;
      }
    }
  }
}

TEST(AdsorptionRecords, CreateAndDestroy) {
  destroy_adsorption1();  // nothing to release: no effect
  create_adsorption1(3);
  EXPECT_EQ(adsor_info::natomstyle.size(), 3u);
  EXPECT_EQ(adsor_info::sidatom.n1, 2);
  EXPECT_EQ(adsor_info::sidatom.n2, 3);
  create_adsorption1(5);  // already present: unchanged
  EXPECT_EQ(adsor_info::raatom.size(), 3u);
  destroy_adsorption1();
  create_adsorption1(0);
  EXPECT_TRUE(adsor_info::bondtype.empty());
  destroy_adsorption1();
}

TEST(ReadFile, AbsurdOrNonFiniteValuesStopNamingTheKeyBeforeAnythingIsSized) {
  // Each input is complete; the value under test comes first so that it stands.
  const auto input = [](const std::string& first, const std::string& distances = "") {
    return first + kBase + distances;
  };
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"NumberOfSpecies = 100000\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nVolume = 4\nCommand = x\n",
       {"'NumberOfSpecies'", "'NameOfAtoms'"}},
      {"NumberOfSpecies = 3\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2 3\nVolume = 4\nCommand = x\n",
       {"'NumberOfSpecies'", "'NameOfAtoms'"}},
      {input("PopSize = 100000000\n"), {"'PopSize'"}},
      {"NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 2147483647 1\nVolume = 4\nCommand = x\n",
       {"'NumberOfAtoms'"}},
      {input("NumberOfFormula = 1 2000000000\n"), {"'NumberOfAtoms'", "'NumberOfFormula'"}},
      {input("Volume = inf\n"), {"'Volume'"}},
      {input("Volume = nan\n"), {"'Volume'"}},
      {input("Volume = -3\n"), {"'Volume'"}},
      {input("PsoRatio = nan\n"), {"'PsoRatio'"}},
      {input("Kgrid = 0.1 inf\n"), {"'Kgrid'"}},
      {input("", "@DistanceOfIon\n1.0 -0.8\n0.8 1.0\n"), {"'@DistanceOfIon'"}},
      {input("", "@DistanceOfIon\n1.0 0.8\nnan 1.0\n"), {"'@DistanceOfIon'"}},
      // A distance of 0 would let two atoms share one spot.
      {input("", "@DistanceOfIon\n0.0 1.0\n1.0 0.0\n"), {"'@DistanceOfIon'", "above 0"}},
      {input("", "@DistanceOfIon\n1.0 0.8\n0.8 0\n"), {"'@DistanceOfIon'", "above 0"}},
      // 0.1 A^3 per formula unit cannot hold one atom with 2 A to its own images.
      {input("Volume = 0.1\n", "@DistanceOfIon\n2.0 1.6\n1.6 1.3\n"), {"'Volume'", "'@DistanceOfIon'"}},
      // 40 A^3 with 1 A between like atoms: no point lies 100 A from every image of an O.
      {input("", "@DistanceOfIon\n1.0 100.0\n100.0 1.0\n"), {"'Volume'", "'@DistanceOfIon'", "Si and O"}},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(c.text);
    EXPECT_EQ(o.status, 1) << c.text;
    EXPECT_EQ(o.stop_text.rfind("+---", 0), 0u) << c.text;
    for (const auto& name : c.names) EXPECT_NE(o.stop_text.find(name), std::string::npos) << c.text << o.stop_text;
  }
  // Sound values of the same keys pass: a volume of 0 asks for the guess, a
  // trailing comment after the names is no species, small distances are allowed.
  const ReadOutcome fine = read_input(
      "NumberOfSpecies = 2\nNameOfAtoms = Si O # silica\nNumberOfAtoms = 1 2\nVolume = 0\nCommand = x\n"
      "@DistanceOfIon\n0.01 1.0\n1.0 0.01\n");
  EXPECT_EQ(fine.status, -1) << fine.stop_text;
  EXPECT_GT(t_input_paras.volume, 0.0);
}

// Values a run cannot use stop at once with the frame and the key's name
// instead of running with them.
TEST(ReadFile, ValuesOutsideTheirRangeStopNamingTheKey) {
  const std::string cluster = "Cluster = T\n";
  const std::string layer = "2D = T\nArea = 12\n";
  const std::string path = "LTranState = T\n";  // checked before IF_struct.dat is read
  const struct {
    std::string extra, key;
  } cases[] = {
      {"NumberOfLocalOptim = 0\n", "'NumberOfLocalOptim'"},
      {"NumberOfLocalOptim = -1\n", "'NumberOfLocalOptim'"},
      {"MaxStep = -1\n", "'MaxStep'"},
      {"MaxStep = 0\n", "'MaxStep'"},
      {"MaxTime = -1\n", "'MaxTime'"},
      {"Ialgo = 7\n", "'Ialgo'"},
      {"Ialgo = 0\n", "'Ialgo'"},
      {"Ialgo = 4\n", "'Ialgo'"},
      {"PsoRatio = 5\n", "'PsoRatio'"},
      {"PsoRatio = -1\n", "'PsoRatio'"},
      {"GenType = 5\nDBP = nan\n", "'DBP'"},
      {"GenType = 5\n", "'DBP'"},
      {cluster + "Bias = banana\n", "'Bias'"},
      {cluster + "Bias = 3000\n", "'Bias'"},
      {cluster + "Biascage = -1\n", "'Biascage'"},
      {cluster + "Biascage = 2\n", "'Biascage'"},
      {cluster + "Biasplane = 5\n", "'Biasplane'"},
      {cluster + "Biascage = 0.7\nBiasplane = 0.7\n", "'Biascage' + 'Biasplane'"},
      {"GenType = 6\n", "'GenType'"},
      {"GenType = 0\n", "'GenType'"},
      {"GenType = -3\n", "'GenType'"},
      // The title line of a written structure holds 100 characters.
      {"SystemName = " + std::string(101, 'x') + "\n", "'SystemName'"},
      {cluster + "NumberOfFormula = 1 2\n", "'NumberOfFormula'"},
      // The bee colony renews crystals only; elsewhere it would silently redraw every member.
      {cluster + "Ialgo = 3\n", "'Cluster = T'"},
      {layer + "Ialgo = 3\n@LayerType\n1 2\n", "'2D = T'"},
      {layer + "LFilm = T\nThickness = 3\nIalgo = 3\n@LayerType\n1 2\n", "'LFilm = T'"},
      {layer + "@LayerType\n3 2\n", "'@LayerType'"},
      {layer + "MultiLayer = 2\n@LayerType\n1 1\n1 0\n", "'NumberOfAtoms'"},
      {layer + "LayerGap = -1\n@LayerType\n1 2\n", "'LayerGap'"},
      {layer + "DeltaZ = -1\n@LayerType\n1 2\n", "'DeltaZ'"},
      {path + "NumberOfImages = 0\n", "'NumberOfImages'"},
      {path + "MaxStep = 1\n", "'MaxStep'"},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(std::string(kBase) + c.extra);
    EXPECT_EQ(o.status, 1) << c.extra;
    EXPECT_EQ(o.stop_text.rfind("+---", 0), 0u) << c.extra << o.stop_text;
    EXPECT_NE(o.stop_text.find(c.key), std::string::npos) << c.extra << o.stop_text;
  }
  // The ends of the ranges are sound values.
  for (const std::string& fine :
       {std::string("MaxStep = 1\nMaxTime = 1\nNumberOfLocalOptim = 1\nPsoRatio = 1\nIalgo = 3\n"),
        cluster + "Bias = cage\nBiascage = 1\nBiasplane = 0\n", cluster + "Biascage = 0.7\nBiasplane = 0.3\n",
        std::string("GenType = 4\n"),
        layer + "LayerGap = 0\nDeltaZ = 0\n@LayerType\n1 2\n",
        std::string("DBP = no/such/dir\n")}) {
    const ReadOutcome o = read_input(std::string(kBase) + fine);
    EXPECT_EQ(o.status, -1) << fine << o.stop_text;
  }
  // A name of 100 characters is kept whole.
  const ReadOutcome name = read_input(std::string(kBase) + "SystemName = " + std::string(100, 'x') + "\n");
  ASSERT_EQ(name.status, -1) << name.stop_text;
  EXPECT_EQ(t_input_paras.system_name, std::string(100, 'x'));
  // An unused prototype directory that does not exist is named, not refused.
  const ReadOutcome unused = read_input(std::string(kBase) + "DBP = no/such/dir\n");
  EXPECT_NE(unused.out.find("NOTE: 'DBP'"), std::string::npos) << unused.out;
}

// Vacancy is the vacuum around every boxed molecule: a cluster's, and every
// molecule Gaussian relaxes, in any search. Elsewhere it is read, named as
// having no effect, and left out of the run.
TEST(ReadFile, VacancyBoxesClustersAndGaussianMoleculesAndIsNamedElsewhere) {
  const struct {
    std::string extra;
    std::array<double, 3> vacancy;
    bool note;
  } cases[] = {
      {"ICode = 7\n", {10, 10, 10}, false},
      {"ICode = 7\nVacancy = 4 5 6\n", {4, 5, 6}, false},
      {"Cluster = T\nICode = 9\n", {10, 10, 10}, false},
      {"Cluster = T\nICode = 9\nVacancy = 7 7 7\n", {7, 7, 7}, false},
      {"ICode = 9\n", {0, 0, 0}, false},
      {"ICode = 9\nVacancy = 7 7 7\n", {0, 0, 0}, true},
      {"Vacancy = 7 7 7\n", {0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    const ReadOutcome o = read_input(std::string(kBase) + c.extra);
    ASSERT_EQ(o.status, -1) << c.extra << o.stop_text;
    EXPECT_EQ(t_input_paras.vacancy, c.vacancy) << c.extra;
    EXPECT_EQ(o.out.find(" NOTE: 'Vacancy' is used only by cluster searches (Cluster = T) and by Gaussian (ICode = 7);"
                         " it has no effect here\n") != std::string::npos,
              c.note)
        << c.extra << o.out;
  }
  // Without vacuum a flat molecule would get a box of no width.
  for (const char* bad : {"ICode = 7\nVacancy = 10 0 10\n", "Cluster = T\nVacancy = 10 10 -1\n"}) {
    const ReadOutcome o = read_input(std::string(kBase) + bad);
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_NE(o.stop_text.find("ERROR: 'Vacancy' must be three positive lengths"), std::string::npos) << o.stop_text;
  }
}
