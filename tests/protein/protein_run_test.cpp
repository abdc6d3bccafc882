// Evaluation, readers and the two search stages of the protein run, through the
// library with the stand-ins of tests/fakes/protein and a shrunk stage shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fatal.h"
#include "base/random.h"
#include "base/shell.h"
#include "generate/zmatrix.h"
#include "protein/protein.h"
#include "support/result_text.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::file_lines;

namespace {

void use_fakes(const char* em_log = "") {
  setenv("PATH", VELTRIS_SOURCE_DIR "/tests/fakes/protein:/usr/bin:/bin", 1);
  setenv("VELTRIS_FAKE_FAST", "1", 1);
  setenv("FAKE_EM_LOG", em_log, 1);
}

// Gives one fixed-column GRO atom line of 44 characters plus the line end, with coordinates in
// nanometres. The modulo keeps the atom number within its five columns: 99999 prints as it is,
// 100000 prints as 0.
std::string gro_line(int resnr, const char* res, const char* atom, int nr, double x, double y, double z) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n", resnr, res, atom, nr % 100000, x, y, z);
  return buf;
}

}  // namespace

TEST(ProteinReaders, FixedColumnsHighResidueNumbersAndMissingChiAtoms) {
  TempDir dir;
  auto& s = promod::state();
  s = promod::ProteinState{};
  s.num_aa = 3;
  s.sequence_num = {16, 11, 10};  // SER LEU ILE
  // Residues 99..101; LEU lacks CG; atom numbers of five digits touch the name.
  std::string g = "title\n   18\n";
  // The first index is the residue, the second picks N, CA or C, in nanometres; CB and the gamma
  // atom are placed below by fixed offsets from CA.
  const double bb[3][3][3] = {{{0, 0, 0}, {0.147, 0, 0}, {0.2, 0.14, 0}},
                              {{0.33, 0.15, 0.02}, {0.4, 0.28, 0.03}, {0.55, 0.27, -0.02}},
                              {{0.62, 0.39, 0.0}, {0.77, 0.4, 0.05}, {0.8, 0.55, 0.08}}};
  const char* names[3] = {"SER", "LEU", "ILE"};
  // LEU gets CD1 in place of CG, so an atom its chi angle needs is absent while the residue still
  // has five atoms.
  const char* gamma[3] = {"OG", "CD1", "CG1"};
  int nr = 99990;
  for (int r = 0; r < 3; ++r) {
    g += gro_line(99 + r, names[r], "N", nr++, bb[r][0][0], bb[r][0][1], bb[r][0][2]);
    g += gro_line(99 + r, names[r], "CA", nr++, bb[r][1][0], bb[r][1][1], bb[r][1][2]);
    g += gro_line(99 + r, names[r], "CB", nr++, bb[r][1][0], bb[r][1][1] - 0.1, bb[r][1][2] + 0.1);
    g += gro_line(99 + r, names[r], gamma[r], nr++, bb[r][1][0] + 0.1, bb[r][1][1] - 0.15, bb[r][1][2] + 0.1);
    g += gro_line(99 + r, names[r], "C", nr++, bb[r][2][0], bb[r][2][1], bb[r][2][2]);
  }
  g += gro_line(102, "SOL", "OW", nr, 1, 1, 1);
  g += gro_line(102, "SOL", "HW1", nr + 1, 1, 1, 1.1);
  g += "   2.0 2.0 2.0\n";
  dir.write("em.gro", g);
  const auto atoms = promod::read_gro_atoms("em.gro");
  ASSERT_EQ(atoms.size(), 15u);  // water is not read
  EXPECT_EQ(atoms[5].resnr, 100);
  EXPECT_EQ(atoms[5].resname, "LEU");
  // The reader turns nanometres into Angstrom: 0.147 becomes 1.47.
  EXPECT_DOUBLE_EQ(atoms[1].x, 1.47);
  const auto d = promod::measure_dihedrals(atoms, 3);
  // Three residues have two peptide links with two backbone angles each, hence four values; chi
  // keeps one slot per residue even where there is no angle.
  ASSERT_EQ(d.bb.size(), 4u);
  ASSERT_EQ(d.chi.size(), 3u);
  EXPECT_NE(d.chi[0], promod::kNoAngle);
  EXPECT_EQ(d.chi[1], promod::kNoAngle);  // LEU without CG
  EXPECT_NE(d.chi[2], promod::kNoAngle);  // ILE keeps its own atoms
  // The same points as in the file, times ten. The first backbone angle turns about CA-C of
  // residue 1 and needs the N of residue 2.
  base::Vec3 n{0, 0, 0}, ca{1.47, 0, 0}, c{2, 1.4, 0}, n2{3.3, 1.5, 0.2};
  EXPECT_NEAR(d.bb[0], dihedral(n, ca, c, n2), 1e-9);
}

namespace {

// A one-step search of a four-residue chain with the fast stand-ins; the
// job script ./submit.sh is saved with the given line end.
void one_step_start(TempDir& dir, const std::string& eol) {
  promod::shape() = promod::StageShape{1, 2, 2, false};
  base::seed_random(1);
  dir.write("sequence", "AKAG\n");
  // Six lines are two angles for each of the three links of the chain; 7 exceeds two pi, so it
  // cannot be taken for an angle wrapped into one turn.
  dir.write("dehidral_1", "7\n7\n7\n7\n7\n7\n");
  // The first line counts the positions that follow, here 2 and 3.
  dir.write("frament2", "2\n2\n3\n");
  dir.write("em.mdp", "integrator = steep\n");
  dir.write("submit.sh", "#!/bin/sh" + eol + ". " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/submit_fast.sh") + eol);
  fs::permissions("submit.sh", fs::perms::owner_all);
  // The fourth word is the score: this 1.5 comes back as the model's energy in the test below.
  dir.write("calRWplus", "#!/bin/sh\necho a b c 1.5\n");
  fs::permissions("calRWplus", fs::perms::owner_all);
}

}  // namespace

TEST(ProteinReaders, LocKeepsTheUsersFilesAndFailedModelsAreBounded) {
  TempDir dir;
  use_fakes("nan");
  one_step_start(dir, "\n");
  // GROMACS's backup of an output goes; an editor's file of the user's that
  // begins and ends with '#' stays.
  dir.write("#em.log.1#", "old\n");
  // Nor is one named as an output without GROMACS's number.
  dir.write("#notes.txt#", "mine\n");
  dir.write("#em.log#", "mine\n");
  try {
    promod::temmain();
    FAIL() << "a step without any evaluated model must stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("submit.sh"), std::string::npos) << s.text();
  }
  EXPECT_TRUE(fs::exists("em.mdp"));
  EXPECT_FALSE(fs::exists("#em.log.1#"));
  EXPECT_EQ(dir.read("#notes.txt#"), "mine\n");
  EXPECT_EQ(dir.read("#em.log#"), "mine\n");
  const auto d = file_lines("diffsort");
  // The failed step still leaves a record, which holds the failure value in place of a score.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].find("610612509.0"), std::string::npos) << d[0];
  // A minimisation that stops short is scored and flagged.
  use_fakes("fmax");
  // Takes a single model through by hand. The order matters: the state is sized and given angles
  // before protein_l, loc then leaves the minimised model, and read_gro loads it with its score.
  promod::state().resize(1);
  promod::init_dihedral(1);
  promod::protein_l(1, 1);
  promod::loc(1, 1);
  EXPECT_TRUE(fs::exists("results/em_1_1.gro"));
  ASSERT_TRUE(promod::read_gro(1, 1));
  EXPECT_EQ(promod::state().pstruc[0].energy, 1.5);
  const auto d2 = file_lines("diffsort");
  EXPECT_NE(d2.back().find("10000"), std::string::npos) << d2.back();
  EXPECT_FALSE(fs::exists("plus"));
}

// A ./submit.sh saved with CRLF line ends cannot start ("/bin/sh\r" is no
// interpreter): every model of the first step fails, and the stop names the
// script as the likely cause.
TEST(ProteinReaders, AJobScriptWithWindowsLineEndsIsNamedAsTheLikelyCause) {
  TempDir dir;
  use_fakes();
  one_step_start(dir, "\r\n");
  try {
    promod::temmain();
    FAIL() << "a step without any evaluated model must stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    // The line break at the start of the searched text requires the cause to begin a line of its
    // own.
    EXPECT_NE(s.text().find("\n Likely cause: './submit.sh' has CRLF (Windows) line ends"), std::string::npos)
        << s.text();
  }
}

TEST(ProteinRun, BothStagesWithTheRealSearchAndTheStandIns) {
  TempDir dir;
  use_fakes();
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  promod::shape() = promod::StageShape{3, 3, 3, false};
  base::seed_random(2);
  promod::tranbegin();
  // tranbegin leaves its hits in begin_stran but prefij reads begin, so this copy joins the two
  // steps.
  base::run_shell("cp  begin_stran begin");
  const int n = promod::prefij();
  ASSERT_EQ(n, 30);
  promod::sortscore();
  promod::predih();
  promod::dehi(n);
  promod::genfrag();
  // One line fewer than two angles per residue: 2 * 30 - 1 = 59.
  EXPECT_EQ(file_lines("dehidral_1").size(), 59u);
  EXPECT_TRUE(fs::exists("template.pdb"));
  promod::temmain();
  EXPECT_EQ(file_lines("diffsort").size(), 9u);
  EXPECT_EQ(file_lines("update").size(), 6u);
  for (const auto& l : file_lines("update")) EXPECT_EQ(l.substr(l.size() - 2), " 1");
  EXPECT_TRUE(fs::exists("results/em_3_3.gro"));
  EXPECT_EQ(file_lines("de.dat").size(), 3u * 59);
  promod::prenext(n);
  // Capturing starts after prenext, so the expected text is the output of nextmain alone.
  testing::internal::CaptureStdout();
  promod::nextmain();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "end\n");
  // Nine again, not eighteen: the second stage does not add to the records of the first.
  EXPECT_EQ(file_lines("diffsort").size(), 9u);
  const auto upd = file_lines("update");
  ASSERT_EQ(upd.size(), 2u);
  EXPECT_EQ(upd[0], "           2           4 PSO");
  // The models of stage one now sit in results/stage1, which leaves the same names in results free
  // for stage two.
  EXPECT_TRUE(fs::exists("results/stage1/em_1_1.gro"));
  EXPECT_TRUE(fs::exists("results/stage1/em_3_3.gro"));
  EXPECT_TRUE(fs::exists("results/em_3_3.gro"));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists("current/cu_" + std::to_string(i) + ".gro"));
  // The fragment tables of stage two hold converted template angles.
  promod::FragTables t;
  promod::fij(t);
  // Windows of nine residues on a 30-residue query can start at 1 to 22, as 30 - 9 + 1 = 22.
  ASSERT_EQ(t.npos, 22);
  ASSERT_FALSE(t.top_phi(1, 1).empty());
  // -57 degrees is about -0.99484 radians, lifted by one turn to about 5.28835. This two pi is
  // about 3e-7 below the double-precision value, so the tolerance of 1e-12 holds only if the
  // library uses the same constant.
  EXPECT_NEAR(t.top_phi(1, 1)[5], -57 * 6.283185005187988 / 360.0 + 6.283185005187988, 1e-12);
  // Query residue 15 pairs with residue 15 of a template that spans the query, but with residue 1
  // of the short template aligned from 15 onwards, so either start is right.
  EXPECT_TRUE(t.top_st(1, 15) == 15 || t.top_st(1, 15) == 1) << t.top_st(1, 15);
}

TEST(ProteinReaders, RealSideChainsAndMinimisationGiveChiAnglesAndAScore) {
  TempDir dir;
  use_fakes();
  unsetenv("VELTRIS_FAKE_FAST");
  auto& s = promod::state();
  s = promod::ProteinState{};
  promod::shape() = promod::StageShape{1, 2, 2, false};
  dir.write("sequence", "GSLVK\n");
  promod::read_sequence();
  // No template step runs here, so the backbone angles are given directly, in radians.
  for (auto& v : s.gstruc[0].dihedral.bb) v = 2.2;
  fs::copy_file(VELTRIS_SOURCE_DIR "/tests/fakes/protein/submit_openmm.sh", "submit.sh");
  fs::copy_file(VELTRIS_SOURCE_DIR "/tests/fakes/protein/calRWplus", "calRWplus");
  fs::create_directories("results");
  promod::protein_l(1, 1);
  promod::loc(1, 1);
  ASSERT_TRUE(promod::read_gro(1, 1)) << dir.read("em.log");
  EXPECT_TRUE(fs::exists("results/em_1_1.gro"));
  const auto& chi = s.pstruc[0].dihedral.chi;
  ASSERT_EQ(chi.size(), 5u);
  EXPECT_EQ(chi[0], promod::kNoAngle);  // glycine
  // Residues 2 to 5 (SER, LEU, VAL, LYS) must have an angle wrapped into the range from zero up
  // to, but not including, two pi.
  for (int j = 1; j < 5; ++j) {
    EXPECT_GE(chi[j], 0.0) << j;
    EXPECT_LT(chi[j], promod::kTwoPi) << j;
  }
  EXPECT_GT(s.pstruc[0].energy, 0.0);
}
