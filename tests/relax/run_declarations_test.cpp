// A run that is no member's relaxation (a property stage, a surface
// candidate's run) declares its files as a member's run does and is cleared
// and judged by the same functions: outputs read only when there, names it
// may go on from, and a written name the run left spoiled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "relax/memberfiles.h"
#include "relax/pytools.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const relax::MemberFiles kRun = {.inputs = {"IN"},
                                 .outputs = {"OUT", "LOG"},
                                 .converted = {"CONV"},
                                 .working = {"SCRATCH"},
                                 .run = "test run",
                                 .read_if_there = {"OPT"},
                                 .kept = {"WAVE"}};

void put_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Before the run: what it writes goes, whatever it holds; its input and a
// file it may go on from stay; a directory at any name goes, said.
TEST(RunDeclarations, ClearingBeforeARunKeepsInputsAndKeptFilesOnly) {
  testing_support::TempDir dir;
  fs::create_directory("d");
  for (const char* f : {"IN", "OUT", "LOG", "CONV", "OPT", "WAVE"}) put_text(fs::path("d") / f, "old\n");
  fs::create_directories("d/SCRATCH/inner");
  relax::clear_run_names(kRun, "an earlier run", "d");
  for (const char* f : {"OUT", "LOG", "CONV", "OPT", "SCRATCH"}) EXPECT_FALSE(fs::exists(fs::path("d") / f)) << f;
  for (const char* f : {"IN", "WAVE"}) EXPECT_TRUE(fs::is_regular_file(fs::path("d") / f)) << f;
  fs::remove("d/WAVE");
  fs::create_directory("d/WAVE");
  relax::clear_run_names(kRun, "an earlier run", "d");
  EXPECT_FALSE(fs::exists("d/WAVE"));
}

// After the run: the first fault in the NOTICE's words, under the directory.
TEST(RunDeclarations, TheJudgeTakesOptionalOutputsOnlyWhenThere) {
  const struct {
    const char* name;
    void (*spoil)();
    const char* why;  // empty: no fault
  } cases[] = {
      {"whole", [] {}, ""},
      {"optional there", [] { put_text("d/OPT", "x\n"); }, ""},
      {"optional a FIFO", [] { ASSERT_EQ(mkfifo("d/OPT", 0644), 0); },
       "cannot read d/OPT: it is a FIFO (named pipe), not a regular file"},
      {"optional empty", [] { put_text("d/OPT", ""); }, ""},
      {"needed missing", [] { fs::remove("d/LOG"); },
       "d/LOG is missing after the test run: the run ended with exit status 0 without writing it"},
      {"needed empty", [] { put_text("d/OUT", ""); }, "d/OUT is empty after the test run: the run ended with exit status 0"},
      {"written name a directory", [] { fs::create_directory("d/CONV"); },
       "cannot write d/CONV, which its run left behind: it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    fs::create_directory("d");
    put_text("d/OUT", "out\n");
    put_text("d/LOG", "log\n");
    c.spoil();
    const auto fault = relax::run_fault(kRun, "d", "the test run", relax::CommandEnd{});
    if (*c.why == '\0') {
      EXPECT_FALSE(fault) << fault->why;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->why, c.why);
    }
  }
}

// A stage before the last is judged on what the next one goes on from, by
// name; the last stage needs its energy file and its structure file both.
TEST(RunDeclarations, AStageBeforeTheLastNeedsOnlyTheCarriedOutputs) {
  const relax::MemberFiles staged = {.energy = "ENERGY", .structure = "STRUCT", .carried = {"STRUCT"}};
  const struct {
    const char* left;  // the one output the run left
    bool last_stage;
    const char* why;  // empty: no fault
  } cases[] = {
      {"STRUCT", false, ""},
      {"ENERGY", false, "d/STRUCT is missing after stage 1: the run ended with exit status 0 without writing it"},
      {"STRUCT", true, "d/ENERGY is missing after stage 1: the run ended with exit status 0 without writing it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + (c.last_stage ? " last" : " earlier"));
    testing_support::TempDir dir;
    fs::create_directory("d");
    put_text(fs::path("d") / c.left, "x\n");
    const auto fault = relax::run_fault(staged, "d", "stage 1", relax::CommandEnd{}, c.last_stage);
    if (*c.why == '\0') {
      EXPECT_FALSE(fault) << fault->why;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->why, c.why);
    }
  }
}

}  // namespace

namespace {

std::string script_source(const std::string& name) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/src/relax/scripts/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The helper scripts a code's run runs take the names of its files from the
// program's declaration, written in when the program writes them: neither a
// script's source nor the parsing it shares keeps a name of its own for an
// output or a conversion of that code, and the script as written names them
// as the declaration does.
TEST(RunDeclarations, TheHelperScriptsTakeTheirCodesFileNamesFromTheDeclaration) {
  const std::string shared = script_source("common/parsing.py");
  for (int icode = 1; icode <= 9; ++icode) {
    const auto* f = relax::member_files(icode);
    ASSERT_TRUE(f) << icode;
    std::vector<const char*> names = relax::read_outputs(*f);
    names.insert(names.end(), f->converted.begin(), f->converted.end());
    names.insert(names.end(), f->inputs.begin(), f->inputs.end());
    for (const char* script : f->scripts) {
      SCOPED_TRACE(script);
      const std::string source = script_source(script) + shared;
      ASSERT_GT(source.size(), shared.size());
      for (const std::string name : names)
        for (const char q : {'"', '\''})
          EXPECT_EQ(source.find(q + name + q), std::string::npos) << "keeps its own " << q << name << q;
      const auto written = script_text(script);
      ASSERT_TRUE(written);
      EXPECT_NE(written->find(std::string("ENERGY_FILE = '") + f->energy + "'\n"), std::string::npos);
      EXPECT_NE(written->find(std::string("STRUCTURE_FILE = '") + f->structure + "'\n"), std::string::npos);
      EXPECT_NE(written->find(std::string("OUTPUTS = ('") + f->energy + "', "), std::string::npos);
    }
  }
}

namespace {

// Every road a declaration is met on.
constexpr relax::MemberRoad kRoads[] = {relax::MemberRoad::serial, relax::MemberRoad::parallel,
                                        relax::MemberRoad::split, relax::MemberRoad::surface};

// The first quoted string of `source` that is `name` or a path ending in
// "/<name>" ("'CONTCAR'", "\"/CONTCAR\""), or "" for none.
std::string quoted_name(const std::string& source, const std::string& name) {
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (at == 0 || end >= source.size() || !quote(source[end])) continue;
    size_t from = at - 1;
    if (source[from] == '/')
      while (from > 0 && !quote(source[from]) && source[from] != '\n') --from;
    if (quote(source[from])) return source.substr(from, end + 1 - from);
  }
  return "";
}

}  // namespace

// No helper script the program carries names a file of a run itself, as a
// quoted name or the last part of a quoted path ("CONTCAR", d + "/CONTCAR"):
// each takes the names of the run it serves from the declaration written in
// for its "#@memberfiles" line, so that a name changed in the declaration is
// changed for every script.
TEST(RunDeclarations, NoHelperScriptKeepsADeclaredFileNameOfItsOwn) {
  std::set<std::string> names;
  for (int icode = 1; icode <= 9; ++icode)
    for (const auto road : kRoads)
      if (const auto* f = relax::member_files(icode, road)) {
        for (const auto& name : relax::all_names(*f)) names.insert(name);
        if (f->job_input) names.insert(f->job_input);
      }
  ASSERT_FALSE(names.empty());
  const fs::path scripts = fs::path(VELTRIS_SOURCE_DIR) / "src/relax/scripts";
  int read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(scripts)) {
    if (entry.path().extension() != ".py") continue;
    ++read;
    const std::string source = script_source(fs::relative(entry.path(), scripts).string());
    ASSERT_FALSE(source.empty()) << entry.path();
    for (const auto& name : names)
      if (const std::string q = quoted_name(source, name); !q.empty())
        ADD_FAILURE() << entry.path().filename().string() << " keeps its own " << q;
  }
  EXPECT_GT(read, 0) << "no script under " << scripts;
}

// A role of the inputs (the structure the code reads, its kept copy, a
// stage's settings and k-point grid, the start in the POSCAR form) names one
// of the inputs the declaration lists, so that it is written, cleared and
// judged as they are.
TEST(RunDeclarations, EveryRoleOfTheInputsIsOneOfTheInputs) {
  for (int icode = 1; icode <= 9; ++icode)
    for (const auto road : kRoads) {
      const auto* f = relax::member_files(icode, road);
      if (!f) continue;
      SCOPED_TRACE("ICode " + std::to_string(icode) + " road " + std::to_string(static_cast<int>(road)));
      for (const char* role : {f->structure_input, f->structure_copy, f->settings_input, f->kpoints_input,
                               f->poscar_start}) {
        if (!role) continue;
        const auto same = [role](const char* n) { return std::string_view(n) == role; };
        EXPECT_NE(std::find_if(f->inputs.begin(), f->inputs.end(), same), f->inputs.end()) << role;
      }
    }
}
