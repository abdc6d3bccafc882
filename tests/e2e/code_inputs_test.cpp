// The inputs an external code reads that the program makes from the user's
// templates (INCAR_<k>, ginput_<k>, gsinput_<k>, ...): written by the program
// through the checked writers, so that a write cut by a full disk or a
// file-size limit stops the run before the code runs on half an input, and a
// byte-order mark of a template never reaches the code (VASP would take it as
// part of the first tag and drop that tag), while its line ends stay as they
// are; a stage template that is missing stops the run naming it, whatever the
// code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::stand_in;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string kFrame = "+----------------------------------------------------------+";
const std::string kBom = "\xEF\xBB\xBF";

// Every run of the code leaves a line in runs.log.
// The distances keep the stand-ins' pair potential tame: atoms drawn on top
// of one another would fly apart in a step and leave outputs that no reader
// takes (coordinates past their columns), which would fail a member by the
// draw rather than by what a test checks.
std::string input(int icode, int stages) {
  return "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nVolume = 40.0\n"
         "@DistanceOfIon\n1.8 1.8\n1.8 1.8\nPopSize = 2\n"
         "NumberOfLbest = 2\nMaxStep = 1\nCommand = sh record.sh\nICode = " +
         std::to_string(icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";
}

// A template of about 45 kB whose last line is the one that matters.
std::string big_template(const std::string& comment, const std::string& last) {
  std::string t;
  while (t.size() < 150000) t += comment + " a long template: padding that a cut copy would keep and a tag it would lose\n";
  return t + last;
}

struct Case {
  const char* code;
  int icode;
  int stages;
  std::vector<std::pair<std::string, std::string>> files;  // the template first
  std::string input_file;  // the file the code reads, made from the template
  int runs_before;         // runs of the code before that file is written
};

// With `big` the templates are large; without, they start with a byte-order
// mark and have CRLF line ends.
std::vector<Case> cases(bool big) {
  auto tpl = [&](const std::string& comment, std::string last) {
    if (big) return big_template(comment, last);
    std::string crlf;
    for (char ch : last) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return kBom + crlf;
  };
  std::vector<Case> v = {
      {"VASP", 1, 1, {{"INCAR_1", tpl("#", "ENCUT = 400\n")}, {"POTCAR", "Si O\n"}}, "INCAR", 0},
      {"GULP", 3, 1, {{"ginput_1", tpl("#", "maxcycle 20\n")}}, big ? "gulpinput" : "gulpinup", 0},
      {"Gaussian", 7, 2, {{"gsinput_2", tpl("!", "%chk=veltris.chk\n# opt b3lyp geom=check\n\nstage two\n\n0 1\n")},
                          {"gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nstage one\n\n0 1\n"}},
       "gsinput", 1},
  };
  if (!big) {
    v.push_back({"SIESTA", 2, 1, {{"sinput_1", tpl("#", "SystemLabel siesta\nMD.TypeOfRun CG\n")}}, "siesta.fdf", 0});
    v.push_back({"CASTEP", 5, 1, {{"castep.param_1", tpl("#", "task : geometryoptimization\n")}, {"cinput_1", "\n"}},
                 "castep.param", 0});
    v.push_back({"PWscf", 4, 1, {{"pw_input_1", tpl("!", "&CONTROL\n  calculation = 'relax'\n/\n")}}, "pw_input", 0});
  }
  return v;
}

void set_up(const TempDir& dir, const Case& c) {
  dir.write("input.dat", input(c.icode, c.stages));
  dir.write("record.sh", "echo ran >> runs.log\n");
  for (const auto& [name, text] : c.files) dir.write(name, text);
}

int runs(const TempDir& dir) {
  if (!fs::exists(dir.path() / "runs.log")) return 0;
  const std::string log = dir.read("runs.log");
  int n = 0;
  for (char ch : log) n += ch == '\n';
  return n;
}

}  // namespace

// Under a file-size limit below the template's size, writing the code's input
// fails: the run stops with the framed error naming that file (status 1) and
// the code never runs on the cut input.
TEST(CodeInputs, AnInputCutByAFileSizeLimitStopsTheRunBeforeTheCodeRuns) {
  for (const Case& c : cases(true)) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    set_up(dir, c);
    const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" prlimit --fsize=120000 " +
                               veltris_word() + " 2>&1; echo \"exit=$?\"");
    EXPECT_NE(r.out.find("exit=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: cannot write " + c.input_file + ": File too large"), std::string::npos) << r.out;
    EXPECT_EQ(runs(dir), c.runs_before);
  }
}

// A template that starts with a byte-order mark: the code's input holds the
// template's text without it.
TEST(CodeInputs, AByteOrderMarkOfATemplateNeverReachesTheCode) {
  for (const Case& c : cases(false)) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    set_up(dir, c);
    const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
    ASSERT_GT(runs(dir), c.runs_before) << r.out;
    const std::string read = dir.read(c.input_file);
    EXPECT_EQ(read.find(kBom), std::string::npos) << read;
    const std::string& tpl = c.files[0].second;
    ASSERT_EQ(tpl.rfind(kBom, 0), 0u);
    EXPECT_NE(read.find(tpl.substr(kBom.size())), std::string::npos) << read;
  }
}

// A stage whose template is missing stops the start naming it and
// 'NumberOfLocalOptim', before any stage runs, whatever the code: the code
// would otherwise run that stage on the input of the stage before, or on an
// input without the template's part (GULP without its keywords and
// potential), or the run would stop in the middle of its first member.
TEST(CodeInputs, AMissingStageTemplateStopsTheRunNamingIt) {
  const std::string hsd = "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n}\n"
                          "Hamiltonian = DFTB {\n  SCC = No\n####\n}\nOptions { WriteDetailedOut = Yes }\n";
  const struct {
    const char* code;
    int icode;
    std::vector<std::pair<std::string, std::string>> files;
    const char* missing;
    const char* fake;
  } missing_cases[] = {
      {"VASP", 1, {{"INCAR_1", "ENCUT = 400\n"}, {"POTCAR", "Si O\n"}}, "'INCAR_2'", "fake_vasp.py"},
      {"Gaussian", 7, {{"gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nstage one\n\n0 1\n"}}, "'gsinput_2'",
       "fake_gaussian.py"},
      {"Gaussian first", 7, {{"gsinput_2", "%chk=veltris.chk\n# opt b3lyp\n\nstage two\n\n0 1\n"}}, "'gsinput_1'",
       "fake_gaussian.py"},
      {"GULP", 3, {{"ginput_1", "maxcycle 20\n"}}, "'ginput_2'", "fake_gulp.py"},
      {"SIESTA", 2, {{"sinput_1", "SystemLabel siesta\n"}}, "'sinput_2'", "fake_siesta.py"},
      {"CASTEP", 5, {{"castep.param_1", "task\n"}, {"cinput_1", "\n"}, {"castep.param_2", "task\n"}}, "'cinput_2'",
       "fake_castep.py"},
      {"DFTB+", 8, {{"dftb_in_1.hsd", hsd}}, "'dftb_in_2.hsd'", "fake_dftb.py"},
  };
  for (const auto& c : missing_cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    dir.write("input.dat", input(c.icode, 2));
    // The stand-in relaxes stage 1, so that stage 2 is reached.
    dir.write("record.sh", "echo ran >> runs.log\n" + stand_in(c.fake) + "\n");
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("ERROR: cannot read ") + c.missing + ": No such file or directory"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("No such file or directory. 'NumberOfLocalOptim' is 2, so every member runs 2 stages"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(runs(dir), 0) << r.out;
  }
  // An input that does not set the count is told what its default asks for.
  TempDir dir;
  std::string text = input(2, 1);
  text.erase(text.find("NumberOfLocalOptim = 1\n"));
  dir.write("input.dat", text);
  dir.write("record.sh", "echo ran >> runs.log\n");
  dir.write("sinput_1", "SystemLabel siesta\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot read 'sinput_2': No such file or directory. 'NumberOfLocalOptim' is 4 (its "
                       "default: input.dat does not set it), so every member runs 4 stages of ICode 2, and stage 2 "
                       "reads 'sinput_2'"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(runs(dir), 0) << r.out;
}

// A read-only stage template (mode 0444, as templates kept under version
// control often are) gives an input its owner may write: the Gaussian stage
// input is the template with gen_<k> appended to it.
TEST(CodeInputs, AReadOnlyTemplateGivesAnInputItsOwnerMayWrite) {
  TempDir dir;
  dir.write("input.dat", input(7, 2) + "Cluster = T\n");
  dir.write("record.sh", "echo ran >> runs.log\nstat -c %a gsinput >> modes.log\n" +
                             stand_in("fake_gaussian.py") + "\n");
  dir.write("gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nstage one\n\n0 1\n");
  dir.write("gsinput_2", "%chk=veltris.chk\n# opt b3lyp geom=check\n\nstage two\n\n0 1\n");
  dir.write("gen_2", "\n");
  for (const char* f : {"gsinput_1", "gsinput_2"}) fs::permissions(dir.path() / f, fs::perms(0444));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(runs(dir), 4) << r.out;
  // Each run met an input its owner may write, whatever the umask made of
  // the modes otherwise.
  std::istringstream modes(dir.read("modes.log"));
  int seen = 0;
  for (std::string mode; modes >> mode; ++seen) EXPECT_TRUE(std::stoi(mode, nullptr, 8) & 0200) << mode;
  EXPECT_EQ(seen, 4) << dir.read("modes.log");
  EXPECT_NE(dir.read("gsinput").find("stage two"), std::string::npos);
}
