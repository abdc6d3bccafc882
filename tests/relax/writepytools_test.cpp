// The helper-script writer: the 24 scripts, their order, their exact text and
// opening lines, replacement of older copies, executable .py files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "relax/earlierscripts.h"
#include "relax/memberfiles.h"
#include "relax/scripts_support.h"
#include "support/earlier_release.h"
#include "support/run_program.h"

using testing_support::sh_quote;

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

namespace fs = std::filesystem;
using relax_testing::lines_of;
using relax_testing::ScriptDir;

namespace {

const std::vector<std::string> kTable = {
    "contcar.py",     "cp2k.py",          "getenergy.py",       "getenth.py",
    "getenthclu.py",  "getes.py",         "getes_castep.py",    "getes_lammps.py",
    "getes_lammps_reax.py", "getforce.py", "gpid.py",           "gulpt.py",
    "mpi.py",         "mpidata.py",       "pos2find.py",        "poscar.py",
    "pwscf.py",       "read_lammps.py",   "readcell.py",        "remoteparallel.py",
    "rvasp.py",       "surface_run.py",   "v2lammps.py",        "writekp.py"};

bool executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

std::string file_text(const std::string& path) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/src/relax/scripts/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kMarker = "\n#@parsing\n";
const std::string kTabMarker = "\n#@parsing tabs\n";
const std::string kNamesMarker = "\n#@memberfiles\n";

// A script as the program writes it (with the shared parsing and its
// code's file names in place).
std::string built(const std::string& name) { return script_text(name).value_or(""); }

// The written scripts read by Python's own parser (ast, symtable), apart from
// how the build put them together. Every one compiles and every global name
// it loads is there when it runs: a builtin, or bound by the script itself
// (defined, assigned, imported), and what it imports from a sibling script
// ("from writekp import ...", "mpidata.<name>") is bound by that script (or
// stored into it by another). Every shared top-level block a script holds
// (a def, a class or an assignment the script's own source does not define)
// is byte for byte the shared source's, with the comment lines above it
// (indented with tabs where the script's marker asks so), in the shared
// source's order. Every one but the conversion for LAMMPS (numpy) imports,
// wherever it imports, only modules of the standard library and the
// program's own scripts: they run without the site module (-S), which finds
// the installed ones. Prints OK, or the faults.
const char* const kParsedByPython = R"PY(
import ast, builtins, os, symtable, sys
written, sources, shared_path = sys.argv[1], sys.argv[2], sys.argv[3]
names = sys.argv[4:]
siblings = {n[:-3] for n in names}
# what a module has bound before its first line runs
MODULE_NAMES = {"__name__", "__file__", "__doc__", "__builtins__", "__spec__", "__loader__", "__package__"}
def read(path):
    with open(path) as f:
        return f.read()
def tables(t):
    yield t
    for c in t.get_children():
        yield from tables(c)
def bound(top):
    # The names a module binds: at its top level, and by "global" in a function.
    found = set()
    for t in tables(top):
        for s in t.get_symbols():
            if (t is top and (s.is_assigned() or s.is_imported() or s.is_namespace())) or \
               (t is not top and s.is_declared_global() and s.is_assigned()):
                found.add(s.get_name())
    return found
def loaded(top):
    # The global names a module loads, at its top level or in any scope.
    for t in tables(top):
        for s in t.get_symbols():
            if s.is_referenced() and (t is top or s.is_global()):
                yield s.get_name()
def blocks(text, tabs=False):
    # {name: [(line, text)]} of each top-level def, class or assignment: its
    # lines with the comment lines just above it; with tabs, each leading
    # step of four blanks made a tab.
    lines = text.splitlines(True)
    if tabs:
        lines = ["\t" * (n // 4) + l[n // 4 * 4:] for l in lines for n in [len(l) - len(l.lstrip(" "))]]
    found = {}
    for node in ast.parse(text).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            got = [node.name]
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            got = [n.id for t in targets for n in ast.walk(t) if isinstance(n, ast.Name)]
        else:
            continue
        first = min([node.lineno] + [d.lineno for d in getattr(node, "decorator_list", [])]) - 1
        while first > 0 and lines[first - 1].startswith("#"):
            first -= 1
        for n in got:
            found.setdefault(n, []).append((node.lineno, "".join(lines[first:node.end_lineno])))
    return found
faults = []
scripts = {}
for name in names:
    text = read(os.path.join(written, name))
    try:
        tree = ast.parse(text, name)
        top = symtable.symtable(text, name, "exec")
    except SyntaxError as e:
        faults.append("%s: %s" % (name, e))
        continue
    scripts[name[:-3]] = (text, tree, top, bound(top))
# names one script stores into another's module ("mpidata.numopt = ...")
stored = {(n.value.id, n.attr) for _, tree, _, _ in scripts.values() for n in ast.walk(tree)
          if isinstance(n, ast.Attribute) and isinstance(n.value, ast.Name) and isinstance(n.ctx, ast.Store)}
shared_text = read(shared_path)
shared = {False: blocks(shared_text), True: blocks(shared_text, True)}
rank = {n: k for k, n in enumerate(sorted(shared[False], key=lambda n: shared[False][n][0][0]))}
known = set(dir(builtins)) | MODULE_NAMES
for module, (text, tree, top, own) in sorted(scripts.items()):
    name = module + ".py"
    missing = sorted(set(loaded(top)) - own - known)
    if missing:
        faults.append("%s loads names it does not bind: %s" % (name, missing))
    imports = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            imports.update(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            imports.add(node.module)
            if node.module in scripts:
                lacking = [a.name for a in node.names if a.name != "*" and a.name not in scripts[node.module][3]]
                if lacking:
                    faults.append("%s imports from %s.py what it does not bind: %s" % (name, node.module, lacking))
    for node in ast.walk(tree):
        if (isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Load) and isinstance(node.value, ast.Name)
                and node.value.id in (siblings & imports) - {module} and node.value.id in scripts
                and node.attr not in scripts[node.value.id][3] and (node.value.id, node.attr) not in stored):
            faults.append("%s loads %s.%s, which %s.py does not bind" % (name, node.value.id, node.attr, node.value.id))
    beyond = sorted({m.split(".")[0] for m in imports} - set(sys.stdlib_module_names) - siblings)
    if beyond != (["numpy"] if name == "v2lammps.py" else []):
        faults.append("%s imports %s beyond the standard library" % (name, beyond))
    # the shared blocks it holds: as the shared source has them, in its order
    source = read(os.path.join(sources, name))
    if "\n#@parsing" not in source:
        continue
    reference = shared["\n#@parsing tabs\n" in source]
    its_own = blocks(source)
    held = []
    for n, found in blocks(text).items():
        if n in reference and n not in its_own:
            for line, block in found:
                held.append((line, n))
                if block != reference[n][0][1]:
                    faults.append("%s holds the shared block %s with other text" % (name, n))
    ranks = [rank[n] for _, n in sorted(held)]
    if ranks != sorted(ranks):
        faults.append("%s holds the shared blocks out of the shared source's order" % name)
    if not held:
        faults.append("%s holds no shared block" % name)
print("\n".join(faults) or "OK")
)PY";

// The framed stop of the Python check with VELTRIS_PYTHON set to `python`
// (the variable goes back after the test), or "" when it passed.
std::string check_stop(const fs::path& python, PythonNeeds needs, int seconds) {
  setenv("VELTRIS_PYTHON", python.c_str(), 1);
  try {
    check_python(needs, seconds);
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    return stop.text();
  }
  return "";
}

}  // namespace

TEST(Writepytools, WritesTheTwentyFourScriptsInTableOrderExactlyAsTheirSources) {
  std::vector<std::string> order;
  for (const auto& [name, text] : embedded::scripts()) order.emplace_back(name);
  EXPECT_EQ(order, kTable);

  ScriptDir dir;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir.path())) written.push_back(e.path().filename());
  std::sort(written.begin(), written.end());
  std::vector<std::string> sorted_table = kTable;
  std::sort(sorted_table.begin(), sorted_table.end());
  EXPECT_EQ(written, sorted_table);

  for (const auto& name : kTable) {
    SCOPED_TRACE(name);
    const std::string text = dir.read(name);
    EXPECT_EQ(text, script_text(name).value_or(""));
    // The source as it is, the part of the shared parsing it uses in place of
    // its marker line and the declared names of its code's files in place of
    // theirs.
    std::string source = file_text(name);
    if (const auto at = source.find(kNamesMarker); at != std::string::npos) {
      const auto names = relax::script_member_names(name);
      ASSERT_TRUE(names) << "a script with the names' marker serves no code";
      source.replace(at + 1, kNamesMarker.size() - 1, *names);
      EXPECT_EQ(text.find("#@memberfiles"), std::string::npos);
    }
    // Every script ends with the line by which a later start knows it.
    source += kScriptMarkLine;
    // A script indented with tabs holds the marker of the tab-indented text.
    const std::string marker = source.find(kTabMarker) != std::string::npos ? kTabMarker : kMarker;
    const size_t at = source.find(marker);
    if (at == std::string::npos) {
      EXPECT_EQ(text, source);
    } else {
      EXPECT_EQ(text.substr(0, at + 1), source.substr(0, at + 1));
      const std::string after = source.substr(at + marker.size());
      EXPECT_GT(text.size(), source.size());
      EXPECT_EQ(text.substr(text.size() - std::min(after.size(), text.size())), after);
      EXPECT_EQ(text.find("#@parsing"), std::string::npos);
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");  // no blank line at the end
    for (const char c : text) {
      EXPECT_TRUE(c == '\n' || c == '\t' || (c >= ' ' && c <= '~')) << int(c);
    }
    EXPECT_TRUE(executable(dir.path() / name));
  }
}

// Each script gets only the part of the shared parsing it uses; what it
// needs of it, and what its siblings import from it, must all be there.
TEST(Writepytools, EachWrittenScriptBindsEveryNameItLoadsAndHoldsSharedBlocksUnchanged) {
  ScriptDir dir;
  std::string names;
  for (const auto& name : kTable) names += " " + name;
  dir.write("parsed_by_python.py", kParsedByPython);
  const auto parsed = dir.run("python3 parsed_by_python.py . " + sh_quote(VELTRIS_SOURCE_DIR "/src/relax/scripts") +
                              " " + sh_quote(VELTRIS_SOURCE_DIR "/src/relax/scripts/common/parsing.py") + names);
  EXPECT_EQ(parsed.out, "OK\n");
}

TEST(Writepytools, OpeningLinesAreByteExact) {
  const std::string shebang = "#!/usr/bin/env python";
  const std::string coding = "# -*- coding: utf-8 -*-";
  const std::vector<std::pair<std::string, std::vector<std::string>>> opening = {
      {"contcar.py",
       {shebang, "# update 2010.6.21", "# update 2010.10.26", "# update 2011.03.24",
        "# update 2013.08.07", "# update 2022.11.15"}},
      {"getenth.py", {shebang + "  ", "# _*- coding: utf-8 -*-"}},
      {"getenthclu.py", {shebang + "  ", "# _*- coding: utf-8 -*-"}},
      {"getenergy.py", {shebang + "  "}},
      {"getes_lammps.py", {shebang, coding}},
      {"getes_lammps_reax.py", {shebang, coding}},
      {"gpid.py", {shebang, coding}},
      {"mpi.py", {shebang, coding}},
      {"read_lammps.py", {shebang, coding}},
      {"readcell.py", {shebang, coding}},
      {"remoteparallel.py", {shebang, coding}},
      {"rvasp.py", {shebang, coding}},
      {"writekp.py", {shebang, coding}},
      {"mpidata.py", {shebang, coding, "#"}},
      {"poscar.py", {shebang, "# 2010.10.28", "#"}},
      {"gulpt.py", {shebang, "# Version: 20110706"}},
      {"pos2find.py", {shebang, "# file: pos2find.py "}},
      {"cp2k.py", {shebang}},
      {"getes.py", {shebang}},
      {"getes_castep.py", {shebang}},
      {"pwscf.py", {shebang}},
      {"v2lammps.py", {shebang}},
  };
  ScriptDir dir;
  for (const auto& [name, head] : opening) {
    SCOPED_TRACE(name);
    const auto lines = lines_of(dir.read(name));
    ASSERT_GT(lines.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
    // the first statement follows the opening comment lines at once
    EXPECT_NE(lines[head.size()].substr(0, 1), "#");
    EXPECT_FALSE(lines[head.size()].empty());
  }
  // getforce.py goes on with comment lines (an earlier version of its body).
  const auto getforce = lines_of(dir.read("getforce.py"));
  EXPECT_EQ(getforce[0], shebang);
  EXPECT_EQ(getforce[1].substr(0, 2), "# ");

  // surface_run.py: one block-comment string of 14 lines framed by rows of "!",
  // and its body indented with tabs only.
  const auto surface = lines_of(dir.read("surface_run.py"));
  EXPECT_EQ(surface[0], shebang);
  EXPECT_EQ(surface[1], "\"\"\"");
  EXPECT_EQ(surface[14], "\"\"\"");
  EXPECT_EQ(surface[2], std::string(72, '!'));
  EXPECT_EQ(surface[13], std::string(72, '!'));
  const std::string comment = dir.read("surface_run.py").substr(0, 800);
  for (const char* field : {"Purpose:", "Discription:", "Note:", "2013", "Linux", "VASP", "DFTB+",
                            "surface_run.py method"}) {
    EXPECT_NE(comment.find(field), std::string::npos) << field;
  }
  int tabbed = 0;
  for (const auto& line : surface) {
    EXPECT_NE(line.substr(0, 1), " ") << line;
    if (!line.empty() && line[0] == '\t') ++tabbed;
  }
  EXPECT_GT(tabbed, 40);
}

// An earlier version's copy (its last line the program's) is replaced, a
// longer one too. A user's own .py beside them (a job script of a
// checked-out example) keeps its mode: a run must not change the files it was
// given.
TEST(Writepytools, ReplacesLongerOldCopiesAndLeavesTheModeOfOtherPyFiles) {
  testing_support::TempDir dir;
  dir.write("contcar.py", std::string(100000, 'x') + "\n" + std::string(kScriptMark) + " (an earlier wording)\n");
  dir.write("user_tool.py", "print(1)\n");
  dir.write("notes.txt", "text\n");
  fs::permissions(dir.path() / "user_tool.py", fs::perms::owner_read | fs::perms::owner_write);
  writepytools();
  EXPECT_EQ(dir.read("contcar.py"), built("contcar.py"));
  EXPECT_TRUE(executable(dir.path() / "contcar.py"));
  EXPECT_EQ(fs::status(dir.path() / "user_tool.py").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(executable(dir.path() / "notes.txt"));
}

// An interpreter that never ends (here one that waits for ever, whatever it
// is asked) cannot hold the start: the check ends it at its limit and stops
// the run framed, naming it and what it did.
TEST(Writepytools, AnInterpreterThatNeverEndsIsNamedAtItsTimeLimit) {
  testing_support::TempDir dir;
  dir.write("hangs", "#!/bin/sh\nsleep 600\n");
  fs::permissions(dir.path() / "hangs", fs::perms::owner_all, fs::perm_options::add);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string text = check_stop(dir.path() / "hangs", PythonNeeds::numpy, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "the hang (600 s) was waited for";
  EXPECT_NE(text.find("+---"), std::string::npos) << text;
  EXPECT_NE(text.find(sh_quote(dir.path() / "hangs") + " (from VELTRIS_PYTHON), did not end within 1 "
                      "seconds when asked to import numpy"),
            std::string::npos)
      << text;
}

// An interpreter that starts but has no numpy runs every helper script but
// the conversion to LAMMPS's data file: only a run that converts so stops,
// and its message says what is missing.
TEST(Writepytools, OnlyTheConversionForLammpsAsksForNumpy) {
  testing_support::TempDir dir;
  dir.write("nonumpy", "#!/bin/sh\ncase \"$*\" in *numpy*) exit 1;; esac\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(dir.path() / "nonumpy", fs::perms::owner_all, fs::perm_options::add);
  const std::string started = check_stop(dir.path() / "nonumpy", PythonNeeds::start, 30);
  const std::string numpy = check_stop(dir.path() / "nonumpy", PythonNeeds::numpy, 30);
  EXPECT_EQ(started, "");
  EXPECT_NE(numpy.find(sh_quote(dir.path() / "nonumpy") + " (from VELTRIS_PYTHON), does not start or "
                       "cannot import numpy. Set VELTRIS_PYTHON to a python3 with numpy."),
            std::string::npos)
      << numpy;
}

// Every helper script but the conversion for LAMMPS runs without Python's
// site module (-S): an interpreter that starts only with it (here a stand-in
// that refuses -S) is named though it imports numpy, whatever the run asks.
TEST(Writepytools, TheInterpreterIsCheckedAsTheScriptsOfTheStandardLibraryStart) {
  testing_support::TempDir dir;
  dir.write("sitebound", "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -S ] && exit 1; done\n"
                         "exec /usr/bin/python3 \"$@\"\n");
  fs::permissions(dir.path() / "sitebound", fs::perms::owner_all, fs::perm_options::add);
  for (const PythonNeeds needs : {PythonNeeds::start, PythonNeeds::numpy}) {
    const std::string text = check_stop(dir.path() / "sitebound", needs, 30);
    EXPECT_NE(text.find(sh_quote(dir.path() / "sitebound") + " (from VELTRIS_PYTHON), does not start. Set"),
              std::string::npos)
        << text;
  }
}

// A Python older than 3.11 (Ubuntu 22.04's 3.10, here a stand-in that runs
// as one does: its own version, no option -P) is named with its version,
// whatever the run asks of it, not as one that does not start.
TEST(Writepytools, APythonOlderThan311IsNamedWithItsVersion) {
  testing_support::TempDir dir;
  dir.write("python3.10",
            "#!/bin/sh\ncase \"$1\" in -V|--version) echo 'Python 3.10.12'; exit 0;; esac\n"
            "for a in \"$@\"; do [ \"$a\" = -P ] && { echo 'Unknown option: -P' >&2; exit 2; }; done\n"
            "exec /usr/bin/python3 \"$@\"\n");
  fs::permissions(dir.path() / "python3.10", fs::perms::owner_all, fs::perm_options::add);
  for (const PythonNeeds needs : {PythonNeeds::start, PythonNeeds::numpy}) {
    const std::string text = check_stop(dir.path() / "python3.10", needs, 30);
    EXPECT_NE(text.find("ERROR: the helper scripts' Python is too old"), std::string::npos) << text;
    EXPECT_NE(text.find(sh_quote(dir.path() / "python3.10") + " (from VELTRIS_PYTHON), is Python 3.10.12, older "
                        "than 3.11. Set VELTRIS_PYTHON to a python3 with numpy. It must be Python 3.11 or later"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("does not start"), std::string::npos) << text;
  }
}

// The scripts an earlier release wrote, without the program's last line and
// of other text than this version's, are the program's own, each at its own
// name: the start writes them over. A byte added, or a copy at another
// script's name, is no text the program wrote there, and is refused.
TEST(Writepytools, AnEarlierReleasesScriptsAreKnownByNameAndTextAndWrittenOver) {
  testing_support::TempDir dir;
  testing_support::write_earlier_scripts(dir);
  int other = 0;
  for (const auto name : script_names()) {
    SCOPED_TRACE(std::string(name));
    const std::string earlier = dir.read(std::string(name));
    ASSERT_FALSE(earlier.empty());
    EXPECT_EQ(earlier.find(kScriptMark), std::string::npos);
    if (earlier + std::string(kScriptMarkLine) != built(std::string(name))) ++other;
    EXPECT_EQ(not_a_program_script(std::string(name)), std::nullopt);
  }
  // most of them differ from this version's text (the shared parsing changed)
  EXPECT_GE(other, 18);
  const std::string getes = dir.read("getes.py");
  const std::string refused = "a file that does not end with the line \"" + std::string(kScriptMark) +
                              " ...\" of the program's scripts and is no script an earlier version wrote";
  dir.write("getes.py", getes + "\n");
  EXPECT_EQ(not_a_program_script("getes.py").value_or(""), refused);
  dir.write("getes.py", getes);
  dir.write("getenergy.py", getes);
  EXPECT_EQ(not_a_program_script("getenergy.py").value_or(""), refused);
  EXPECT_FALSE(relax::earlier_script("getes.py", getes.substr(1)));
  fs::remove("getenergy.py");
  writepytools();
  for (const auto name : script_names()) EXPECT_EQ(dir.read(std::string(name)), built(std::string(name))) << name;
}

// A folder at a script's name is refused as a file of the user's is, in the
// same words, before any script is written.
TEST(Writepytools, AFolderAtAScriptsNameStopsNamingItBeforeAnyIsWritten) {
  testing_support::TempDir dir;
  fs::create_directory(dir.path() / "gulpt.py");
  try {
    writepytools();
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("ERROR: gulpt.py is not the program's helper script"), std::string::npos)
        << stop.text();
    EXPECT_NE(stop.text().find("would replace what stands at their names: gulpt.py is a directory. Nothing was "
                               "written"),
              std::string::npos)
        << stop.text();
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "gulpt.py"));
  EXPECT_FALSE(fs::exists(dir.path() / "getforce.py"));
}

// README's paragraph on the helper scripts lists every name the program
// writes, in the writer's order, and no other.
TEST(Writepytools, ReadmeListsEveryScriptTheProgramWrites) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string readme = all.str();
  const std::string opening = "- Helper scripts (`*.py`) are written into the working directory at every start";
  const size_t from = readme.find(opening);
  ASSERT_NE(from, std::string::npos);
  const size_t to = readme.find("Each ends with the line", from);
  ASSERT_NE(to, std::string::npos);
  std::vector<std::string> listed;
  const std::string part = readme.substr(from, to - from);
  for (size_t a = part.find('`'); a != std::string::npos; a = part.find('`', a + 1)) {
    const size_t b = part.find('`', a + 1);
    if (b == std::string::npos) break;
    const std::string word = part.substr(a + 1, b - a - 1);
    if (word.ends_with(".py") && word != "*.py") listed.push_back(word);
    a = b;
  }
  std::vector<std::string> written;
  for (const auto name : script_names()) written.emplace_back(name);
  EXPECT_EQ(listed, written);
}

TEST(Writepytools, StartUpWritesTheScriptsUnlessTheLearnedPotentialModeRuns) {
  const std::string input =
      "NumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nVolume = 20\n"
      "PopSize = 4\nMaxStep = 1\nICode = 9\nCommand = true\n";
  for (const auto& [mode, expected] :
       std::vector<std::pair<std::string, size_t>>{{"0", 24}, {"4", 24}, {"2", 0}}) {
    SCOPED_TRACE("MLP_IMODE = " + mode);
    testing_support::TempDir dir;
    dir.write("input.dat", input + "MLP_IMODE = " + mode + "\n");
    testing_support::run_veltris(dir.path());
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().extension() == ".py";
    EXPECT_EQ(n, expected);
  }
}
