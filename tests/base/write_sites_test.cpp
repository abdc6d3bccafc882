// Every file the program writes reaches the disk through the checked writers of
// base/files: a scan of the sources for any other way of writing a file (a
// stream, a C file handle, a descriptor opened for writing, a filesystem copy,
// a copy, redirection or tee inside a command line given to the shell), which
// would fail silently on a full disk or past a file-size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The places that may write past the checked writers, each with its reason.
const std::map<std::string, std::string> kAllowed = {
    {"src/base/files.cpp", "the checked writers themselves"},
    {"src/base/files.h", "the checked append stream's own file"},
    {"src/app/runlock.cpp",
     "the run lock: flock needs a descriptor of its own, and the process number it holds is checked by pwrite"},
};

const std::regex& bare_write() {
  static const std::regex re(
      R"(\b(basic_)?(o?fstream|ofstream)\b)"                                // C++ file streams
      R"(|\b(fopen|freopen|fdopen|fwrite|fputs|fputc|putc|dprintf|creat|pwrite)\s*\()"  // C and POSIX writes
      R"(|\bFILE\s*\*)"                                                    // C file handles
      R"(|\bfprintf\s*\(\s*(?!stderr\b|stdout\b))"                          // fprintf to anything but the terminal
      R"(|\bopen\s*\([^;]*\bO_(WRONLY|RDWR|CREAT|APPEND|TRUNC)\b)"           // descriptors opened for writing
      R"(|\b(fs|filesystem)::copy(_file)?\s*\()");                         // copies outside the checked copy
  return re;
}

// A source line without its // comment and the text of its string literals;
// nothing of an #include (<fstream> is also read from).
std::string code_of(const std::string& line) {
  if (line.find_first_not_of(" \t") != std::string::npos && line.compare(line.find_first_not_of(" \t"), 8, "#include") == 0)
    return "";
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false, out += '"';
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

const std::regex& shell_call();

// Whether text holds one of the words without which a pattern cannot match:
// the regular expressions are slow, and most lines hold none of the words.
bool holds_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

bool is_bare_write(const std::string& line) {
  const std::string code = code_of(line);
  return holds_any(code, {"fstream", "fopen", "freopen", "fdopen", "fwrite", "fputs", "putc", "printf", "creat",
                          "pwrite", "FILE", "O_", "copy"}) &&
         std::regex_search(code, bare_write());
}

bool calls_shell(const std::string& statement) {
  return holds_any(statement, {"run_", "rvasp", "system", "popen", "PipelineStep"}) &&
         std::regex_search(statement, shell_call());
}

// Calls that hand a command line to the shell.
const std::regex& shell_call() {
  static const std::regex re(
      R"(\b(run_shell|run_external|run_shell_capture|run_in_group|run_in_group_bounded|rvasp2?|run_step|system|popen)\s*\()"
      R"(|\bPipelineStep\b)");
  return re;
}

// A write inside a command line: a copy (cp, install, dd), a tee, or standard
// output or error sent into a file (>, >>, 1>, 2>, &>), but not into /dev/null
// and not onto another stream (2>&1, >&2).
const std::regex& shell_write() {
  static const std::regex re(
      R"((^|[\s;&|(])(cp|install|dd|tee)\s)"
      R"(|>{1,2}(?!&)\s*(?!/dev/null\b)[^\s&>])");
  return re;
}

// The text of a statement's string literals, with an X where code stands
// after one of them: "cp " + incar + " INCAR" reads "cp  X  INCAR".
std::string literal_text(const std::string& statement) {
  std::string out;
  bool in_string = false, gap = false;
  for (size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (in_string) {
      if (c == '\\' && i + 1 < statement.size()) out += statement[++i];
      else if (c == '"') in_string = false;
      else out += c;
      continue;
    }
    if (c == '"') {
      if (gap && !out.empty()) out += " X ";
      in_string = true;
      gap = false;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      gap = true;
    }
  }
  if (gap && !out.empty()) out += " X";
  return out;
}

// The command-line writes of a statement (a shell call and the literals it is
// built from), as the shell would see them; empty when there are none.
std::string shell_write_in(const std::string& statement) {
  if (!calls_shell(statement)) return "";
  const std::string text = literal_text(statement);
  return std::regex_search(text, shell_write()) ? text : "";
}

// Command-line writes that stay, each with its reason: the place and a piece
// of the command's literal text. None is left: a helper script's standard
// error is collected by base::run_helper_script, not sent into a file.
const std::vector<std::tuple<std::string, std::string, std::string>> kShellAllowed = {};

// The writes of a command line that are not allowed: each allowed piece is
// taken out of the text, and what is left is looked at again.
bool shell_write_allowed(const std::string& rel, std::string text) {
  for (const auto& [file, piece, reason] : kShellAllowed)
    if (file == rel)
      for (size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return !std::regex_search(text, shell_write());
}

// Cuts from a line what lies inside a /* ... */ comment that spans lines
// (`inside` carries the state from line to line); false when nothing is left.
bool outside_block_comment(std::string& line, bool& inside) {
  if (inside) {
    const size_t end = line.find("*/");
    if (end == std::string::npos) return false;
    line = line.substr(end + 2);
    inside = false;
  }
  if (const size_t b = line.find("/*"); b != std::string::npos && line.find("*/", b) == std::string::npos) {
    inside = true;
    line = line.substr(0, b);
  }
  return true;
}

// The statements of a source file (comments removed), each with the line it
// starts on: text up to a ';', '{' or '}' that ends a line.
std::vector<std::pair<int, std::string>> statements_of(std::istream& in) {
  std::vector<std::pair<int, std::string>> out;
  std::string current;
  int start = 0, n = 0;
  bool in_block_comment = false;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (!outside_block_comment(line, in_block_comment)) continue;
    // The // comment goes; string literals are kept whole.
    std::string code;
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (in_string) {
        code += c;
        if (c == '\\' && i + 1 < line.size()) code += line[++i];
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
      if (c == '"') in_string = true;
      code += c;
    }
    if (code.find_first_not_of(" \t") == std::string::npos) continue;
    if (current.empty()) start = n;
    current += code + "\n";
    const size_t last = code.find_last_not_of(" \t");
    if (code[last] == ';' || code[last] == '{' || code[last] == '}') {
      out.emplace_back(start, current);
      current.clear();
    }
  }
  if (!current.empty()) out.emplace_back(start, current);
  return out;
}

// A helper script run by a call that drops its exit status: a statement that
// starts the helper scripts' interpreter (python_command(...)), or hands the
// shell a command line naming a .py, without running it through
// base::run_helper_script (or its capture variant), whose failure fails the
// member or stops the run.
// Statements that build a helper script's command line for a run elsewhere,
// each with its reason: the place and a piece of the statement.
const std::vector<std::tuple<std::string, std::string, std::string>> kCommandBuilt = {
    {"src/surface/driver/surface_search.cpp",
     "return base::python_command() + \" \" + base::shell_quote(dir + \"/surface_run.py\")",
     "the one command line of the relaxation script: run_script runs it through run_helper_script, and the stop of "
     "a generation that failed whole names it"},
    {"src/transition/endstates.cpp", "return base::python_command() + \" \" + base::shell_quote(script.string())",
     "the one command line of an end state's helper scripts: the check runs it through run_helper_script_capture, "
     "and its message when they print nothing names it"},
    {"src/relax/resultfiles.cpp",
     "(dir.empty() ? \"\" : \"cd \" + base::shell_quote(dir) + \" && \") + base::python_command()",
     "a member script's command line, in the run folder or in another (the NEB search's collect folder): the "
     "next statements run it through run_helper_script or its capture variant"},
};

bool command_built(const std::string& rel, const std::string& statement) {
  for (const auto& [file, piece, reason] : kCommandBuilt)
    if (file == rel && statement.find(piece) != std::string::npos) return true;
  return false;
}

bool drops_script_status(const std::string& statement) {
  static const std::regex py(R"(\.py\b)");
  const bool runs_script = statement.find("python_command(") != std::string::npos ||
                           statement.find("user_script_command()") != std::string::npos ||
                           (calls_shell(statement) &&
                            std::regex_search(literal_text(statement), py));
  return runs_script && statement.find("run_helper_script") == std::string::npos;
}

// The places that may start the interpreter otherwise, each with its reason.
const std::map<std::string, std::string> kInterpreterAllowed = {
    {"src/base/shell.cpp", "python_command() itself"},
    {"src/base/shell.h", "python_command() itself"},
    {"src/relax/writepytools.cpp", "the start-up check of the interpreter, which runs no script and stops the run framed"},
};

}  // namespace

TEST(WriteSites, TheScanKnowsABareWriteFromACheckedOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"x(  std::ofstream out("TS.dat", std::ios::app);)x", true},
      {R"x(  std::ofstream("POSCAR", std::ios::trunc) << text;)x", true},
      {R"x(  std::fstream f(path, std::ios::in | std::ios::out);)x", true},
      {R"x(  FILE* f = std::fopen("g_1", "w");)x", true},
      {R"x(  std::fwrite(buf, 1, n, f);)x", true},
      {R"x(  std::fprintf(f, "%d\n", n);)x", true},
      {R"x(  const int fd = ::open(name, O_WRONLY | O_CREAT, 0644);)x", true},
      {R"x(  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);)x", true},
      {R"x(  base::write_file_checked("POSCAR", text);)x", false},
      {R"x(  base::append_checked("results/TS.dat", out.str());)x", false},
      {R"x(  relax::copy_file("POSCAR", "CONTCAR");)x", false},
      {R"x(  std::fprintf(stderr, "Err on execl: %s\n", why);)x", false},
      {R"x(  std::ifstream in(path);)x", false},
      {R"x(  std::ostringstream out;  // was a std::ofstream)x", false},
      {R"x(  base::fatal("cannot fopen(" + name + ")");)x", false},
      {R"x(#include <fstream>)x", false},
  };
  for (const auto& [line, bare] : cases) EXPECT_EQ(is_bare_write(line), bare) << line;
}

// Writes inside command lines: the shell would write the file, and a full
// disk or a file-size limit would leave a cut input for a code to run on.
TEST(WriteSites, TheScanSeesWritesInsideCommandLines) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"x(    base::run_shell("cp " + incar + " INCAR");)x", true},
      {R"x(    base::run_shell("cat ginput_" + textio::trim(base::int_to_char(k)) + ">>gulpinput");)x", true},
      {R"x(      base::run_shell("./pwscf.py 1 > pwscf");)x", true},
      {R"x(  base::run_shell(std::string("python getforce.py > ") + tmp);)x", true},
      {"  base::run_shell(d > 2 ? \"qconvex i Qt Fx n < test_qconvex.in > test_qconvex.out \"\n"
       "                        : \"qconvex Fx n < test_qconvex.in > test_qconvex.out \");",
       true},
      {R"x(  run_step({" cp frament1 frament ", "cp", {"frament"}});)x", true},
      {R"x(  const PipelineStep search{" blastpgp -d AAA -i protein.seq  > blast ", "blastpgp", {"blast"}};)x", true},
      {R"x(  base::run_shell("python getenergy.py | tee energy.txt");)x", true},
      {R"x(  base::run_shell(command + " > " + tmp + " 2> " + err);)x", true},
      {R"x(  base::run_shell("python contcar.py");)x", false},
      {R"x(  base::run_shell("cd ./nebcal; nebmake.pl IS FS " + textio::trim(base::int_to_char(num_neb - 2)));)x", false},
      {R"x(  base::run_shell("blastdbcmd -db AAA -info >/dev/null 2>&1");)x", false},
      {R"x(  base::run_shell_capture(cd + base::shell_quote(script) + " 2>/dev/null", out);)x", false},
      {R"x(  base::run_shell_capture(d > 2 ? "qconvex i Qt Fx n < test_qconvex.in " : "qconvex Fx n < test_qconvex.in ", hull);)x", false},
      {R"x(  base::fatal("ERROR: cp the file 'INCAR_1' > somewhere");)x", false},
      {R"x(  xtools::write_str(">>>The following individual(s) need to be relaxed:", 90);)x", false},
  };
  for (const auto& [code, write] : cases) {
    std::istringstream in(code);
    bool found = false;
    for (const auto& [line, statement] : statements_of(in)) found = found || !shell_write_in(statement).empty();
    EXPECT_EQ(found, write) << code;
  }
}

TEST(WriteSites, NoFileIsWrittenOutsideTheCheckedWriters) {
  const fs::path root = VELTRIS_SOURCE_DIR;
  bool scanned = false;
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp")) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    scanned = true;
    if (kAllowed.count(rel)) continue;
    std::ifstream file(e.path());
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream in(text.str());
    bool in_block_comment = false;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (!outside_block_comment(line, in_block_comment)) continue;
      if (is_bare_write(line)) found.push_back(rel + ":" + std::to_string(n) + ": " + line);
    }
    in.clear();
    in.seekg(0);
    for (const auto& [line, statement] : statements_of(in)) {
      const std::string text = shell_write_in(statement);
      if (!text.empty() && !shell_write_allowed(rel, text))
        found.push_back(rel + ":" + std::to_string(line) + ": a command line writes a file: " + text);
    }
  }
  ASSERT_TRUE(scanned) << "no sources under " << (root / "src");
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "files written past base::write_file_checked / append_checked / copy_checked / "
                                "AppendStream, or by the shell (a failed write there would pass unnoticed; run the "
                                "command with base::run_shell_capture and write what it prints):"
                             << list;
}

TEST(ScriptRuns, TheScanKnowsAScriptRunWhoseStatusIsDropped) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"x(  base::run_shell(base::python_command() + " contcar.py");)x", true},
      {R"x(  base::run_shell_capture(base::python_command() + " getenergy.py", printed);)x", true},
      {R"x(  base::run_shell(base::python_command(base::ScriptImports::installed) + " v2lammps.py POSCAR");)x", true},
      {R"x(  base::run_external(base::python_command() + " " + base::shell_quote(dir + "/surface_run.py") + " " + arg);)x",
       true},
      {R"x(  base::run_shell("./pwscf.py 1");)x", true},
      {R"x(  const std::string cd = "cd " + base::shell_quote(dir.string()) + " && " + base::python_command() + " ";)x",
       true},
      {R"x(  base::run_shell(base::user_script_command() + " fit.py");)x", true},
      {R"x(  base::run_helper_script("mpi.py", base::python_command() + " mpi.py " + step);)x", false},
      {"  const auto printed = base::run_helper_script_capture(\n"
       "      \"cp2k.py\", base::python_command() + \" cp2k.py 2>/dev/null\", {.member = who});",
       false},
      {R"x(  energy = relax::energy_from_script("getenth.py");)x", false},
      {R"x(  base::run_shell("cd ./nebcal; nebmake.pl IS FS 5");)x", false},
      {R"x(  base::fatal("ERROR: contcar.py failed");)x", false},
  };
  for (const auto& [code, drops] : cases) {
    std::istringstream in(code);
    bool found = false;
    for (const auto& [line, statement] : statements_of(in)) found = found || drops_script_status(statement);
    EXPECT_EQ(found, drops) << code;
  }
}

// Every helper script runs through base::run_helper_script: a script that
// fails (a cut output file, a missing numpy) fails its member or stops the
// run, and is never passed over for a later step to read what it left.
TEST(ScriptRuns, NoHelperScriptIsRunThroughACallThatDropsItsStatus) {
  const fs::path root = VELTRIS_SOURCE_DIR;
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (kInterpreterAllowed.count(rel)) continue;
    std::ifstream in(e.path());
    for (const auto& [line, statement] : statements_of(in))
      if (drops_script_status(statement) && !command_built(rel, statement))
        found.push_back(rel + ":" + std::to_string(line) + ": " + statement);
  }
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "helper scripts run past base::run_helper_script (their failure would pass unseen):"
                             << list;
}
