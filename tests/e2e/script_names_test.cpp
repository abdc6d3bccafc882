// What stands at a helper script's name when a run starts. The program's own
// copy, of this version or an earlier one (also one from before the scripts
// ended with the program's line, whose text is this version's but for that
// line), is replaced without a word; a file
// or a link of the user's is refused, named, before anything is written, and
// stays as it was. Only a start that writes the scripts looks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "relax/pytools.h"
#include "support/earlier_release.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kCrystal =
    "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\nPopSize = 4\nMaxStep = 1\n";

struct Mode {
  const char* name;
  std::string input;
  std::vector<std::pair<std::string, std::string>> files = {};
};

const Mode kSearch = {"crystal search", kCrystal + "ICode = 9\nCommand = true\n"};
const Mode kSplit = {"split", kCrystal + "ICode = 1\nCommand = true\nSplit = T\n"};
const Mode kParallel = {"parallel",
                        kCrystal + "ICode = 1\nCommand = true\nParallel = T\nNumberOfParallel = 2\n",
                        {{"INCAR_1", "SYSTEM = x\n"}, {"INCAR_2", "SYSTEM = x\n"}, {"INCAR_3", "SYSTEM = x\n"},
                         {"INCAR_4", "SYSTEM = x\n"}}};
// No substrate: the surface search stops once it has written its scripts.
const Mode kSurface = {"surface", "LSURFACE = T\nRELAX_CODE = LAMMPS\n@SURFACE_ATOMS\nSi 2\n@END\n"};
// The NEB example's end states.
std::string example_file(const std::string& name) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_vacancy_neb/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
const Mode kTransition = {"transition states",
                          "SystemName = Al\nNumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 31\n"
                          "Command = sh submit.sh\nLTranState = T\nNumberOfImages = 3\nPopSize = 2\nMaxStep = 2\n"
                          "NumberOfLbest = 1\n",
                          {{"IF_struct.dat", example_file("IF_struct.dat")}}};
const Mode kProtein = {"protein",
                       "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 1\nPopSize = 4\nMaxStep = 1\n"
                       "ICode = 9\nCommand = true\nLProtein = T\n"};
// The learned potential's fit writes no helper script.
const Mode kFit = {"MLP_IMODE = 2", kCrystal + "ICode = 9\nCommand = true\nMLP_IMODE = 2\n"};

enum class Kind { users_file, link, earlier_text, unmarked_copy };

const char* kind_name(Kind k) {
  return k == Kind::users_file      ? "the user's file"
         : k == Kind::link          ? "a link"
         : k == Kind::earlier_text  ? "an earlier program text"
                                    : "a copy from before the program's last line";
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(ScriptNames, AUsersFileOrLinkAtAScriptsNameIsRefusedAndAnEarlierCopyReplaced) {
  struct Case {
    const Mode& mode;
    std::string script;
    Kind kind;
    bool looked_at = true;  // the mode writes the scripts
  };
  const std::vector<Case> cases = {
      {kSearch, "poscar.py", Kind::users_file},
      {kSearch, "pwscf.py", Kind::link},
      {kSearch, "getforce.py", Kind::earlier_text},
      {kSearch, "cp2k.py", Kind::unmarked_copy},
      {kSplit, "cp2k.py", Kind::users_file},
      {kSplit, "poscar.py", Kind::earlier_text},
      {kParallel, "pwscf.py", Kind::link},
      {kSurface, "poscar.py", Kind::users_file},
      {kSurface, "getforce.py", Kind::link},
      {kSurface, "cp2k.py", Kind::earlier_text},
      {kSurface, "pwscf.py", Kind::unmarked_copy},
      {kTransition, "getforce.py", Kind::users_file},
      {kProtein, "cp2k.py", Kind::link},
      {kFit, "poscar.py", Kind::users_file, false},
  };
  const std::string users = "#!/usr/bin/env python3\nprint('my own')\n";
  // An earlier version's text: other lines, its last line the program's.
  const std::string earlier = "#!/usr/bin/env python\nprint('an earlier version')\n" + std::string(kScriptMark) +
                              " at every start (an earlier wording)\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode.name) + ", " + c.script + ", " + kind_name(c.kind));
    TempDir dir;
    dir.write("input.dat", c.mode.input);
    for (const auto& [name, text] : c.mode.files) dir.write(name, text);
    const fs::path at = dir.path() / c.script;
    // A link leads to the program's own script elsewhere: still not the
    // program's to write through or replace.
    const std::string program_text = script_text(c.script).value_or("");
    ASSERT_FALSE(program_text.empty());
    dir.write("elsewhere/" + c.script, program_text);
    if (c.kind == Kind::link)
      fs::create_symlink("elsewhere/" + c.script, at);
    else if (c.kind == Kind::unmarked_copy)
      dir.write(c.script, program_text.substr(0, program_text.size() - kScriptMarkLine.size()));
    else
      dir.write(c.script, c.kind == Kind::users_file ? users : earlier);
    if (c.kind != Kind::link)
      fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const mode_t before = mode_of(at);

    const auto r = run_veltris(dir.path());
    const std::string head = "ERROR: " + c.script + " is not the program's helper script";
    if (c.kind == Kind::earlier_text || c.kind == Kind::unmarked_copy || !c.looked_at) {
      EXPECT_EQ(r.out.find("not the program's helper script"), std::string::npos) << r.out;
      if (c.looked_at) EXPECT_EQ(dir.read(c.script), program_text);
      else EXPECT_EQ(dir.read(c.script), users);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+------"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.kind == Kind::link ? c.script + " is a link to elsewhere/" + c.script
                                              : c.script + " is a file that does not end with the line \"" +
                                                    std::string(kScriptMark) +
                                                    " ...\" of the program's scripts and is no script an "
                                                    "earlier version wrote"),
              std::string::npos)
        << r.out;
    // It stands as it was, and nothing was written before the refusal: no
    // other script, no results/ (nor its lock).
    EXPECT_EQ(mode_of(at), before);
    std::error_code ec;
    if (c.kind == Kind::link) EXPECT_EQ(fs::read_symlink(at, ec), "elsewhere/" + c.script);
    else EXPECT_EQ(dir.read(c.script), users);
    EXPECT_EQ(dir.read("elsewhere/" + c.script), program_text);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "contcar.py")));
    EXPECT_FALSE(fs::exists(dir.path() / "results"));
  }
}

// A folder an earlier release ran in holds its helper scripts, written
// without the program's last line and, most of them, of other text than this
// version's: they are the program's own, so a start, a pick-up and a split
// start write them over and go on as in a folder this version ran in.
TEST(ScriptNames, AStartAPickUpAndASplitStartGoOnOverAnEarlierReleasesScripts) {
  struct Case {
    const char* what;
    std::string input;
    bool pick_up = false;
  };
  // One stage of the VASP stand-in, whose members all end well.
  const std::string vasp = kCrystal + "ICode = 1\nNumberOfLocalOptim = 1\nCommand = /usr/bin/python3 " +
                           testing_support::sh_quote(std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes/fake_vasp.py") +
                           "\n";
  const std::vector<Case> cases = {{"a start", vasp}, {"a pick-up", vasp, true}, {"a split start", kSplit.input}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("input.dat", c.input);
    dir.write("INCAR_1", "SYSTEM = x\n");
    dir.write("POTCAR", "Si\n");
    if (c.pick_up) {
      const auto first = run_veltris(dir.path());
      ASSERT_EQ(first.status, 0) << first.out;
      std::string text = c.input;
      text.replace(text.find("MaxStep = 1"), 11, "MaxStep = 2");
      dir.write("input.dat", "PickUp = T\nPickStep = 1\n" + text);
    }
    testing_support::write_earlier_scripts(dir);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not the program's helper script"), std::string::npos) << r.out;
    for (const auto name : script_names())
      EXPECT_EQ(dir.read(std::string(name)), script_text(name).value_or("")) << name;
    if (c.pick_up) {
      EXPECT_TRUE(fs::exists(dir.path() / "results/pso_opt_2")) << r.out;
    }
  }
}
