// Input files that cannot be read and writes that fail: every such state of
// the file system ends the run with a framed error that names the file and
// the reason, exit status 1, never an abort, a signal death or a run that goes
// on with half a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/other_user.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::OtherUser;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kFrame = "+----------------------------------------------------------+";

const char* const kCrystal =
    "SystemName = SiO2\nNumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nNumberOfFormula = 1 2\n"
    "Volume = 40.0\n@DistanceOfIon\n2.6 1.5\n1.5 2.2\nPopSize = 3\nMaxStep = 2\nICode = 3\n"
    "NumberOfLocalOptim = 1\nSpeSpaceGroup = 2 230\nGenType = 1\nCommand = true\n";

const char* const kAdsorption =
    "SystemName = AlCu100\nNumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 16 1\n"
    "NumberOfFormula = 1 1\nVolume = 400.0\nAdsorption = T\nAdsorptionStyle = 1\nNumberOfTypeAtom = 1\n"
    "AdsorptionSymmetry = 0\n@SuperCell\n2 0\n0 2\n@End\n@Adatoms\nAl 1\n@End\nRangeOfZAxis = 1.2 1.7\n"
    "Ialgo = 2\nPopSize = 3\nMaxStep = 1\nICode = 3\nNumberOfLocalOptim = 1\nCommand = true\n";

const char* const kGapRelax =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n"
    "MLP_IMODE = 1\nrcut = 5.0\nsigma_atom = 0.4\nsigma_jitter = 1e-3\n";

const char* const kSurfaceCif =
    "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = LAMMPS\nPOP_SIZE = 2\nMAX_ITERATION = 1\n"
    "RAND_SCHEME = 4\nSUBSTRATE = Automatic\nUSE_CIF_FILE = T\nCIF_FILE_PATH = bulk.cif\n"
    "MILLER_INDEX = 0 0 1\n@MATRIX_NOTATION\n1 0\n0 1\n@END\nSLAB_NUM_LAYERS = 4\nNUM_RELAXED_LAYERS = 2\n"
    "SLAB_TOLERANCE = 0.05\nSLAB_TOTAL_THICK = 25\n@SURFACE_ATOMS\nSi 2\n@END\n";

// A silicon substrate of 12 x 12 two-atom cells: 288 atoms, so that one block of
// the population log (every atom of every member) is larger than any file the
// run writes before it.
std::string big_substrate() {
  const int n = 28;
  const double a = 3.83958982 * n;
  std::string t = "Si\n1.0\n" + std::to_string(a) + " 0 0\n0 " + std::to_string(a) +
                  " 0\n0 0 12.0725\nSi\n" + std::to_string(2 * n * n) + "\nSelective dynamics\nDirect\n";
  for (const auto& [shift, z, flags] : {std::tuple{0.5, "0.331332", "F F F"}, std::tuple{0.0, "0.443777", "T T T"}})
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        t += std::to_string((i + shift) / n) + " " + std::to_string((j + 0.5) / n) + " " + z + " " + flags + "\n";
  return t;
}

// Eight silicon atoms of a diamond cell, the GAP relaxation's starting structure.
const char* const kGulpInput =
    "opti conj\ntitle\n5.539518 0 0\n0 5.539518 0\n0 0 5.539518\ncartesian\n"
    "Si core 0.03 0.0 -0.02\nSi core 0.03 2.769759 2.749759\nSi core 2.799759 0.0 2.749759\n"
    "Si core 2.799759 2.769759 -0.02\nSi core 1.414880 1.384880 1.364880\nSi core 1.414880 4.154639 4.134639\n"
    "Si core 4.184639 1.384880 4.134639\nSi core 4.184639 4.154639 1.364880\nspace\n1\nmaxcycle 20\n"
    "ftol 0.00001\ngtol 0.0001\n";

const char* const kSurface =
    "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = LAMMPS\nPOP_SIZE = 2\nMAX_ITERATION = 3\n"
    "RAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n";

void make_loop(const TempDir& dir, const std::string& name) {
  fs::create_symlink(name + ".loop", dir.path() / name);
  fs::create_symlink(name, dir.path() / (name + ".loop"));
}

void expect_framed(const testing_support::RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
}

// Runs veltris.x in dir with its file-size limit set to `bytes` (and standard
// error collected); the exit status, 128 + n for a death by signal n.
testing_support::RunResult run_with_file_limit(const fs::path& dir, long bytes) {
  return run_command("cd " + sh_quote(dir) + " && PATH=/usr/bin:/bin:\"$PATH\" prlimit --fsize=" +
                     std::to_string(bytes) + " " + veltris_word() + " 2>&1; echo \"exit=$?\"");
}

// The limit lies above the largest helper script the program writes at start,
// so the first write it stops is one of the run's own result files.
constexpr long kFileLimit = 100000;

int exit_of(const std::string& out) {
  const size_t at = out.rfind("exit=");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 5));
}

}  // namespace

// Input files of several modes as a symbolic-link loop or a directory: the
// file is named with the reason, wherever it is read.
TEST(FileFaults, AnInputFileThatCannotBeReadIsAFramedErrorNamingIt) {
  struct Case {
    const char* what;
    const char* input;
    std::vector<std::pair<std::string, std::string>> files;
    std::string faulty;
    bool directory;
    std::string message;
  };
  const std::string loop = "Too many levels of symbolic links";
  const std::vector<Case> cases = {
      {"crystal input.dat loop", kCrystal, {}, "input.dat", false, "ERROR: cannot read 'input.dat': " + loop},
      {"input.dat a directory", kCrystal, {}, "input.dat", true, "ERROR: cannot read 'input.dat': it is a directory"},
      {"adsorption substrate loop", kAdsorption, {}, "SUB.dat", false, "ERROR: cannot read 'SUB.dat': " + loop},
      {"adsorption substrate a directory", kAdsorption, {}, "SUB.dat", true,
       "ERROR: cannot read 'SUB.dat': it is a directory"},
      {"GAP model loop", kGapRelax, {{"gulpinput", kGulpInput}}, "gap_parameters", false,
       "ERROR: cannot read 'gap_parameters': " + loop},
      {"GAP model a directory", kGapRelax, {{"gulpinput", kGulpInput}}, "gap_parameters", true,
       "ERROR: cannot read 'gap_parameters': it is a directory"},
      {"surface CIF loop", kSurfaceCif, {{"in.lammps", "units metal\n"}, {"potential", "Si.sw\n"}, {"submit.sh", "true\n"}},
       "bulk.cif", false, "ERROR: cannot read 'bulk.cif': " + loop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.faulty != "input.dat") dir.write("input.dat", c.input);
    for (const auto& [name, text] : c.files) dir.write(name, text);
    if (c.directory)
      fs::create_directory(dir.path() / c.faulty);
    else
      make_loop(dir, c.faulty);
    const auto r = run_veltris(dir.path());
    expect_framed(r, c.message);
  }
}

// Input files of every mode as a FIFO (or a device): reading one would wait
// for a writer for ever, deaf to SIGTERM. Each is refused at once, named with
// what it is; the time bound turns a run that waits into a failure (137).
TEST(FileFaults, AnInputFileThatIsAFifoOrADeviceIsRefusedAtOnce) {
  const std::string small =
      "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nVolume = 40.0\nPopSize = 3\n"
      "NumberOfLbest = 2\nMaxStep = 1\nCommand = true\n";
  const std::string gap =
      "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n"
      "rcut = 5.0\nsigma_atom = 0.4\nsigma_jitter = 1e-3\n";
  const std::string transition =
      "SystemName = Al\nNumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 31\nCommand = sh submit.sh\n"
      "LTranState = T\nNumberOfImages = 3\nPopSize = 2\nMaxStep = 2\nNumberOfLbest = 1\n";
  const std::vector<std::pair<std::string, std::string>> surface_files = {
      {"in.lammps", "units metal\n"}, {"potential", "Si.sw\n"}, {"submit.sh", "true\n"}};
  struct Case {
    std::string input;
    std::vector<std::pair<std::string, std::string>> files;
    std::string faulty;
    std::string kind = "it is a FIFO";
  };
  const std::vector<Case> cases = {
      {kCrystal, {}, "input.dat"},
      {kCrystal, {}, "input.dat", "it is a character device"},
      {small + "ICode = 3\nMol = T\nNumberOfTypeMolecule = 2\nNumberOfMolecule = 2 4\n", {}, "MOL"},
      {small + "ICode = 3\nFixCell = T\n", {}, "cell.dat"},
      {small + "ICode = 3\nSplit = T\n", {}, "step"},
      {small + "ICode = 1\n", {}, "INCAR_1"},
      {small + "ICode = 2\n", {}, "sinput_1"},
      {small + "ICode = 4\n", {}, "pw_input_1"},
      {small + "ICode = 5\n", {}, "cinput_1"},
      {small + "ICode = 7\n", {}, "gsinput_1"},
      {small + "ICode = 3\n", {}, "ginput_1"},
      {small + "ICode = 3\nNumberOfLocalOptim = 2\n", {{"ginput_1", "maxcycle 20\n"}}, "ginput_2"},
      {small + "ICode = 7\nNumberOfLocalOptim = 2\n", {{"gsinput_1", "# opt\n\nstage one\n\n0 1\n"}}, "gsinput_2"},
      {transition, {}, "IF_struct.dat"},
      {kAdsorption, {}, "SUB.dat"},
      {gap + "MLP_IMODE = 2\n", {}, "config"},
      {kGapRelax, {{"gulpinput", kGulpInput}}, "gap_parameters"},
      {kGapRelax, {}, "gulpinput"},
      {kSurfaceCif, surface_files, "bulk.cif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faulty + " (" + c.kind + ")");
    TempDir dir;
    if (c.faulty != "input.dat") dir.write("input.dat", c.input);
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const fs::path faulty = dir.path() / c.faulty;
    if (c.kind == "it is a FIFO")
      ASSERT_EQ(mkfifo(faulty.c_str(), 0644), 0);
    else
      fs::create_symlink("/dev/null", faulty);
    const auto r = run_command("cd " + sh_quote(dir.path()) +
                               " && PATH=/usr/bin:/bin:\"$PATH\" timeout -s KILL 20 " + veltris_word() + " 2>&1");
    expect_framed(r, "ERROR: cannot read '" + c.faulty + "': " + c.kind);
  }
}

// A file the run writes that is a FIFO in its place (the run log that a
// split run goes on writing) would hold the run in its open, deaf to SIGTERM:
// it is refused at once, named with what it is; the time bound turns a wait
// into a failure.
TEST(FileFaults, AWrittenFileThatIsAFifoIsRefusedAtOnce) {
  TempDir dir;
  dir.write("input.dat", std::string(kCrystal) + "Split = T\n");
  dir.write("ginput_1", "opti conp\n");
  fs::create_directory(dir.path() / "results");
  ASSERT_EQ(mkfifo((dir.path() / "results/VELTRIS.log").c_str(), 0644), 0);
  const auto r = run_command("cd " + sh_quote(dir.path()) +
                             " && PATH=/usr/bin:/bin:\"$PATH\" timeout -s KILL 20 " + veltris_word() + " 2>&1");
  expect_framed(r, "ERROR: cannot write results/VELTRIS.log: it is a FIFO");
}

// Root opens any file, so the run goes as user nobody in a directory of its
// own with input.dat left to root and closed to everyone else.
TEST(FileFaults, AnUnreadableInputFileIsAFramedErrorNamingIt) {
  std::optional<OtherUser> other;
  if (OtherUser::needed()) {
    ASSERT_EQ(run_command("command -v setpriv").status, 0) << "setpriv is needed to run as another user";
    other.emplace();
  }
  TempDir dir(other ? other->place() : fs::temp_directory_path());
  dir.write("input.dat", kCrystal);
  fs::permissions(dir.path() / "input.dat", fs::perms::none);
  if (other) {
    ASSERT_EQ(chown(dir.path().c_str(), OtherUser::kUid, OtherUser::kUid), 0);
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && " +
                             (other ? OtherUser::as_user(sh_quote(other->exe())) : veltris_word()) +
                             " 2>&1");
  expect_framed(r, "ERROR: cannot read 'input.dat': Permission denied");
}

// An output of an external code that the run left without read permission
// for the program's user fails that member alone, with the NOTICE naming the
// file and the reason; every member runs, and a generation in which all
// failed so stops with the framed error of a generation that failed whole
// (PWscf's out.pw here; every code's outputs alike).
TEST(FileFaults, AnOutputThatCannotBeReadFailsItsMemberWithANoticeNamingIt) {
  std::optional<OtherUser> other;
  if (OtherUser::needed()) {
    ASSERT_EQ(run_command("command -v setpriv").status, 0) << "setpriv is needed to run as another user";
    other.emplace();
  }
  TempDir dir(other ? other->place() : fs::temp_directory_path());
  std::string text = kCrystal;
  text.replace(text.find("ICode = 3"), 9, "ICode = 4");
  text.replace(text.find("Command = true"), 14, "Command = cp good.pw out.pw && chmod 000 out.pw");
  dir.write("input.dat", text);
  dir.write("pw_input_1", "&CONTROL\n  calculation = 'vc-relax'\n/\n");
  dir.write("good.pw", "!    total energy              =     -31.5 Ry\n     JOB DONE.\n");
  if (other) other->hand_over(dir.path());
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" timeout -s KILL 60 " +
                             (other ? OtherUser::as_user(sh_quote(other->exe())) : veltris_word()) +
                             " 2>&1");
  expect_framed(r, "ERROR: every member of generation 1 failed");
  for (int m = 1; m <= 3; ++m)
    EXPECT_NE(r.out.find(" NOTICE: generation 1, member " + std::to_string(m) +
                         ": cannot read out.pw: Permission denied; it counts as a failed run (610612509)\n"),
              std::string::npos)
        << r.out;
  EXPECT_EQ(r.out.find("cannot read 'out.pw'"), std::string::npos) << r.out;
}

// A directory where an output of the code should be, whichever output it is
// and whichever reader would meet it first (a helper script between stages,
// the converter after the run, or the appender), is one verdict: the member
// fails alone with one NOTICE naming the file and the reason, and nothing
// reads it. Every member runs; as all fail here, the generation failed whole.
TEST(FileFaults, ADirectoryInPlaceOfAnOutputFailsItsMemberWithOneNoticeNamingIt) {
  const struct {
    const char* code;
    int icode, stages;
    const char* output;
    std::vector<std::pair<const char*, const char*>> templates;
  } cases[] = {
      {"LAMMPS, its dump", 9, 1, "relax.lammpstrj", {}},
      {"LAMMPS, its log", 9, 1, "log.lammps", {}},
      {"PWscf, read between stages", 4, 2, "out.pw",
       {{"pw_input_1", "&CONTROL\n/\n"}, {"pw_input_2", "&CONTROL\n/\n"}}},
      {"CASTEP, its cell", 5, 1, "castep-out.cell", {{"cinput_1", "\n"}, {"castep.param_1", "task : geometryoptimization\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    std::string text = kCrystal;
    text.replace(text.find("ICode = 3"), 9, "ICode = " + std::to_string(c.icode));
    text.replace(text.find("NumberOfLocalOptim = 1"), 22, "NumberOfLocalOptim = " + std::to_string(c.stages));
    text.replace(text.find("Command = true"), 14, std::string("Command = mkdir ") + c.output);
    dir.write("input.dat", text);
    for (const auto& [name, content] : c.templates) dir.write(name, content);
    const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" timeout -s KILL 120 " +
                               veltris_word() + " 2>&1");
    expect_framed(r, "ERROR: every member of generation 1 failed");
    const std::string why = ": cannot read " + std::string(c.output) + ": Is a directory; it counts as a failed run";
    for (int m = 1; m <= 3; ++m)
      EXPECT_NE(r.out.find(" NOTICE: generation 1, member " + std::to_string(m) + why), std::string::npos) << r.out;
    int notices = 0;
    for (size_t at = r.out.find(" NOTICE: "); at != std::string::npos; at = r.out.find(" NOTICE: ", at + 1)) ++notices;
    EXPECT_EQ(notices, 3) << r.out;
    // The frame says it too, for a user who reads only the frame.
    EXPECT_NE(r.out.find("\n Why each failed: each of the 3 NOTICEs above says: cannot read " + std::string(c.output) +
                         ": Is a directory\n"),
              std::string::npos)
        << r.out;
  }
}

// Past a file-size limit a write fails and is reported: a framed error naming
// the file, status 1, never the limit's signal.
// 146 members of twelve atoms: a generation's file outgrows the limit
// before any other file does (the start file, of shorter rows, stays below it).
TEST(FileFaults, AFileSizeLimitIsAFramedWriteErrorNotASignalDeath) {
  TempDir dir;
  std::string text = kCrystal;
  for (const auto& [from, to] : {std::pair{"NumberOfAtoms = 1 2", "NumberOfAtoms = 4 8"},
                                 std::pair{"NumberOfFormula = 1 2", "NumberOfFormula = 1 1"},
                                 std::pair{"Volume = 40.0", "Volume = 160.0"}, std::pair{"PopSize = 3", "PopSize = 146"}})
    text.replace(text.find(from), std::string(from).size(), to);
  dir.write("input.dat", text);
  dir.write("ginput_1", "# the keywords and potential GULP's stage 1 adds\n");
  const auto r = run_with_file_limit(dir.path(), kFileLimit);
  EXPECT_EQ(exit_of(r.out), 1) << r.out;
  EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot write results/pso_opt_1: File too large"), std::string::npos) << r.out;
  // Cut back to its whole blocks, not left at the limit in mid-record.
  EXPECT_LT(fs::file_size(dir.path() / "results/pso_opt_1"), static_cast<uintmax_t>(kFileLimit));
}

// The surface search's population log under a file-size limit: the run stops
// naming the log, and the log ends in a whole block a resumed run can read.
TEST(FileFaults, TheSurfaceLogIsNeverLeftCutMidBlock) {
  TempDir dir;
  dir.write("input.dat", kSurface);
  dir.write("SUBSTRATE.surf", big_substrate());
  dir.write("in.lammps", "units metal\n");
  dir.write("potential", "Si.sw\n");
  dir.write("submit.sh", "true\n");
  const auto r = run_with_file_limit(dir.path(), kFileLimit);
  EXPECT_EQ(exit_of(r.out), 1) << r.out;
  EXPECT_NE(r.out.find(kFrame), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("results/VELTRIS.log: File too large"), std::string::npos) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  ASSERT_FALSE(log.empty());
  const size_t last = log.rfind('\n', log.size() - 2);
  const std::string tail = log.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_TRUE(tail.rfind("</Generation-", 0) == 0 || tail.rfind("Parse_Version", 0) == 0) << tail;
}
