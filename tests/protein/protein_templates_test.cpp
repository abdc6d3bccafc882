// Template phases of the protein run: the search report, the ranking, the start
// dihedrals, the coil stretches and the template database records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fatal.h"
#include "protein/protein.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

using testing_support::TempDir;
using testing_support::stand_in;
using testing_support::file_lines;

namespace {

// Checks the template phases of the protein run one at a time, mostly on small hand-written inputs
// whose results can be worked out on paper. The phases pass data through files with fixed names:
// the search report becomes alignment blocks in begin, prefij scores them into score, sortscore
// orders them into Score, predih extracts the best template's records, and dehi and genfrag turn
// these into start angles and coil stretches. A test can therefore enter the chain anywhere by
// writing the files a phase reads into its TempDir first. Angles are degrees in the template
// database and radians in the start files.
std::vector<int> ints_of(const std::string& file) {
  std::vector<int> v;
  for (const auto& l : file_lines(file)) v.push_back(std::stoi(l));
  return v;
}

void use_fakes() {
  setenv("PATH", VELTRIS_SOURCE_DIR "/tests/fakes/protein:/usr/bin:/bin", 1);
}

}  // namespace

TEST(ProteinReport, MergesContinuationLinesOfBothReportForms) {
  const std::string q60(60, 'A'), q50(50, 'C');
  const std::string report =
      ">1abcA 130\nLength=130\n\n Score = 90 bits (200),  Expect = 1e-20\n"
      "Query  1    " + q60 + "  60\n             " + std::string(60, '|') + "\nSbjct  1    " + q60 + "  60\n\n"
      "Query  61   " + q50 + "  110\nSbjct  71   " + q50 + "  120\n\n"
      " Score = 10 bits\nQuery  25   ERL  27\nSbjct  120  ERV  122\n"
      ">2xyzB 72\n Score = 12 bits\nQuery: 3 MKTA 6\nSbjct: 5 MK-A 7\n";
  const auto b = promod::parse_blast_report(report);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].token, ">1abcA");
  EXPECT_EQ(b[0].count, 130);
  // The two Query lines of the first alignment join to 60 + 50 = 110 letters. The second alignment
  // of the same template, the one with ERL, must add nothing.
  EXPECT_EQ(b[0].query_seq, q60 + q50);
  EXPECT_EQ(b[0].tem_seq, q60 + q50);
  // Starts come from the first pair of lines and ends from the last pair of the first alignment:
  // the template ends at 120, not at the 122 of the second alignment.
  EXPECT_EQ(std::vector<int>({b[0].qs, b[0].qe, b[0].ss, b[0].se}), std::vector<int>({1, 110, 1, 120}));
  // This template uses the older form with a colon after Query and Sbjct. The gap in MK-A takes no
  // number, so four columns cover only template residues 5 to 7.
  EXPECT_EQ(std::vector<int>({b[1].qs, b[1].qe, b[1].ss, b[1].se}), std::vector<int>({3, 6, 5, 7}));
  EXPECT_EQ(b[1].tem_seq, "MK-A");
  // The block layout: word, 4-column numbers, the text right-aligned in 150 columns.
  const std::string text = promod::block_text(b[1]);
  // Four letters need 146 blanks in front to fill the 150 columns.
  EXPECT_EQ(text, ">2xyzB 72\nQuery     3  " + std::string(146, ' ') + "MKTA     6\nSbjct     5  " +
                      std::string(146, ' ') + "MK-A     7\n");
}

TEST(ProteinReport, TextsCutAt150ColumnsTakeTheirEndsFromTheKeptText) {
  // Three pairs of 60 columns make 180, which is 30 more than a block keeps.
  const std::string q(60, 'L'), t1 = std::string(58, 'K') + "--";
  std::string report = ">7abc 400\n";
  report += "Query  1    " + q + "  60\nSbjct  11   " + t1 + "  68\n";
  report += "Query  61   " + q + "  120\nSbjct  69   " + q + "  128\n";
  report += "Query  121  " + q + "  180\nSbjct  129  " + q + "  188\n";
  const auto b = promod::parse_blast_report(report);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].query_seq.size(), 150u);
  EXPECT_EQ(b[0].qe, 150);
  // The kept 150 columns hold 58 + 60 + 30 = 148 template residues, so the end is 158 rather than
  // the 188 printed in the report.
  EXPECT_EQ(b[0].se, 11 + 148 - 1);  // two template gaps in the kept text
  TempDir dir;
  // Writing and reading back must preserve a text that fills all 150 columns, and the recomputed
  // end with it.
  promod::write_blocks("begin", b);
  const auto back = promod::read_blocks("begin");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].query_seq, b[0].query_seq);
  EXPECT_EQ(back[0].se, b[0].se);
}

TEST(ProteinReport, RealSearchGivesTheExpectedBlocksAndNoHitsStops) {
  TempDir dir;
  use_fakes();
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  promod::tranbegin();
  const auto b = promod::read_blocks("begin_stran");
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(b[0].token, ">2tplB");
  EXPECT_EQ(b[1].token, ">1tplA");
  EXPECT_EQ(b[2].token, ">4tplD");
  // This template covers only the second part of the query: its residues 1 to 16 lie on query
  // residues 15 to 30.
  EXPECT_EQ(std::vector<int>({b[2].qs, b[2].qe, b[2].ss, b[2].se}), std::vector<int>({15, 30, 1, 16}));
  EXPECT_EQ(b[1].query_seq, "MKTAYIAKQRGSGSPDEVLKKLAEGGVTVY");
  EXPECT_TRUE(std::filesystem::exists("se.ss2"));
  EXPECT_TRUE(std::filesystem::exists("query.mtx"));
  // The database stays as it is; only the query changes, to one that finds no template. The stop
  // must then name the query file.
  dir.write("protein.seq", "QQQQQQQQQQQQ\n");
  try {
    promod::tranbegin();
    FAIL() << "no hits must stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("'protein.seq'"), std::string::npos) << s.text();
  }
}

// A preparation step that fails, or leaves no output of its own, stops the run
// naming the program, its status and the outputs it should have left; files an
// earlier run left do not stand in for them.
TEST(ProteinReport, FailingSearchOrPredictionStopsNamingProgramStatusAndOutputs) {
  // The database is built once here and copied into a fresh directory for each case, so one case
  // cannot disturb the next.
  TempDir db;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  const std::string psipred = stand_in("protein/runpsipred") + " \"$1\"";
  // All texts in expect must appear in the stop message. The cases show that a step counts as done
  // only with status 0 and its outputs present: either one alone still stops the run.
  struct Case {
    const char* name;
    std::string runpsipred;  // stand-in script body
    bool broken_database;
    std::vector<std::string> expect;
  } cases[] = {
      {"prediction fails", "echo 'no PSIPRED data' >&2\nexit 1\n", false,
       {"'runpsipred' failed (status 1)", "ended with status 1 and left no 'psitmp.mtx'",
        "it should leave 'psitmp.mtx' and 'protein.ss2'"}},
      {"prediction leaves no states", psipred + "\nrm protein.ss2\n", false,
       {"'runpsipred' failed (status 0)", "ended with status 0 but left no 'protein.ss2'"}},
      {"prediction complete but failing", psipred + "\nexit 3\n", false,
       {"'runpsipred' failed (status 3)", "ended with status 3;"}},
      {"unreadable search database", psipred + "\n", true,
       {"'blastpgp' failed (status ", "left 'blast' empty", "it should leave 'blast' and 'query.txt'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::copy(db.path(), dir.path(), std::filesystem::copy_options::recursive);
    // Emptying this database file makes the search fail while the prediction before it still
    // succeeds.
    if (c.broken_database) dir.write("AAA.pin", "");
    // What an earlier run left must not pass for this run's outputs.
    dir.write("protein.ss2", "# PSIPRED VFORMAT (earlier run)\n\n   1 M C   0.8  0.1  0.1\n");
    dir.write("stand/runpsipred", "#!/bin/sh\n" + c.runpsipred);
    std::filesystem::permissions(dir.path() / "stand/runpsipred", std::filesystem::perms::owner_all);
    setenv("PATH", (dir.path().string() + "/stand:" VELTRIS_SOURCE_DIR "/tests/fakes/protein:/usr/bin:/bin").c_str(),
           1);
    try {
      promod::tranbegin();
      ADD_FAILURE() << "a failed step must stop the run";
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_EQ(s.text().rfind("+---", 0), 0u) << s.text();
      for (const auto& e : c.expect) EXPECT_NE(s.text().find(e), std::string::npos) << e << "\n" << s.text();
    }
    // A stopped run must not leave a hit list that a later phase could read.
    EXPECT_FALSE(std::filesystem::exists("begin_stran"));
  }
  // PATH still names the last case's directory, so it is put back for the tests that follow.
  use_fakes();
}

namespace {
// Query ACDEW (all coil) against the 5-residue template T1 (helix, helix, helix,
// coil, coil); the query profile is 100 % A at residue 1, the template matrix
// gives A 50 at residue 1, so sco(1,1) = 1.5, sco(i,4..5) = 1.6, else 1.0.
void ranking_fixture(TempDir& dir) {
  dir.write("protein.seq", "ACDEW\n");
  std::string q = "h\nh\nh\n";
  // A row holds a number and a letter, 20 scores, 20 percentages and two closing values. Only the
  // percentage of A in row 1 is not zero, so the profile adds to the score at that residue alone.
  for (int i = 1; i <= 5; ++i) {
    q += std::to_string(i) + " X";
    for (int k = 0; k < 20; ++k) q += " -1";
    for (int k = 0; k < 20; ++k) q += (i == 1 && k == 0) ? " 100" : " 0";
    q += " 0.5 0.1\n";
  }
  dir.write("query.txt", q);
  std::string ss = "# x\n\n";
  for (int i = 1; i <= 5; ++i) ss += std::to_string(i) + " X C 0.8 0.1 0.1\n";
  dir.write("se.ss2", ss);
  std::string m;
  for (int k = 0; k < 14; ++k) m += "head\n";
  for (int j = 1; j <= 5; ++j) {
    m += "99";  // the gap column never counts
    // Column 2 is the one for A. Its 50 in row 1 meets the query's 100 percent and lifts sco(1,1)
    // from 1.0 to 1.5; the 3s meet zero percentages and add nothing.
    for (int k = 2; k <= 28; ++k) m += (j == 1 && k == 2) ? " 50" : " 3";
    m += "\n";
  }
  dir.write("MTX/T1.mtx", m);
  dir.write("AAA.sec", ">T1 5\n11133\n>T2 3\n333\n");
  auto block = [](const char* tok, int qs, const char* qseq, int qe, const char* tseq) {
    promod::AlignBlock b;
    b.token = tok, b.count = 5, b.qs = qs, b.qe = qe, b.ss = 1, b.se = 5, b.query_seq = qseq, b.tem_seq = tseq;
    return b;
  };
  // The blocks differ in their gaps: one single gap, one gap of two columns, and none. The second
  // block names the template that the ranking leaves out.
  promod::write_blocks("begin", {block(">T1", 1, "AC-DE", 4, "ACGDE"), block(">1a4zA", 1, "ACDEW", 5, "ACGDE"),
                                 block(">T1", 1, "A--DE", 3, "ACGDE"), block(">T1", 1, "ACDEW", 5, "ACGDE")});
}
}  // namespace

TEST(ProteinRanking, GapCostsNormalisationExclusionAndOrder) {
  TempDir dir;
  ranking_fixture(dir);
  EXPECT_EQ(promod::prefij(), 5);
  const auto score = file_lines("score");
  ASSERT_EQ(score.size(), 3u);  // the excluded template gets no record
  // The single gap costs 7.0, while the two columns of the longer gap cost 0.5 each. The divisor
  // is 5 plus the number of gap columns, which gives about -0.217, 0.529 and 1.34.
  const double want[3] = {(1.5 + 1.0 - 7.0 + 1.6 + 1.6) / 6, (1.5 - 0.5 - 0.5 + 1.6 + 1.6) / 7,
                          (1.5 + 1.0 + 1.0 + 1.6 + 1.6) / 5};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(score[k]), want[k], 1e-7) << score[k];
  promod::sortscore();
  const auto ranked = file_lines("Score");
  ASSERT_EQ(ranked.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    std::istringstream in(ranked[k]);
    double v, e;
    std::string name;
    int th;
    in >> v >> name >> e >> th;
    // The last column is the record's place in score, counted from 1. The best value was written
    // third, so the ranked places read 3, 2, 1.
    EXPECT_EQ(th, 3 - k);
    EXPECT_EQ(name, ">T1");
  }
  // Equal scores are kept in exchange order: 0.5, 0.5, 0.9 come out as 3, 2, 1.
  dir.write("score", "0.5 >A\n0.5 >B\n0.9 >averylongname\n");
  promod::sortscore();
  const auto r2 = file_lines("Score");
  // The name is cut to eight characters including the '>'. Moving 0.9 to the top exchanges it with
  // A, which lands behind B; the equal scores are not exchanged again, so B stays ahead of A.
  EXPECT_NE(r2[0].find(">averylo "), std::string::npos) << r2[0];
  EXPECT_NE(r2[1].find(">B "), std::string::npos);
  EXPECT_NE(r2[2].find(">A "), std::string::npos);
}

TEST(ProteinRanking, WindowScoresKeepTheBestRanksInOrder) {
  TempDir dir;
  ranking_fixture(dir);
  // A 9-residue query and template: one window at (1, 1).
  dir.write("protein.seq", "ACDEWACDE\n");
  std::string q = "h\nh\nh\n", ss = "#\n\n", m;
  // Profile and matrix are all zero here, so a residue pair scores 1.0, plus 0.6 where the
  // structures agree. The query is all helix and the template has five helix residues, giving 9 +
  // 5 * 0.6.
  for (int i = 1; i <= 9; ++i) {
    q += "1 X";
    for (int k = 0; k < 40; ++k) q += " 0";
    q += "\n";
    ss += "1 X H 1 0 0\n";
  }
  for (int k = 0; k < 14; ++k) m += "h\n";
  for (int j = 1; j <= 9; ++j) {
    for (int k = 0; k < 28; ++k) m += " 0";
    m += "\n";
  }
  dir.write("query.txt", q), dir.write("se.ss2", ss), dir.write("MTX/T9.mtx", m);
  dir.write("AAA.sec", ">T9 9\n111112222\n");
  auto& s = promod::state();
  // prefij is not run in this test, so the query length is set by hand.
  s.num_aa = 9;
  promod::TopLists lists(1);
  // The constant is 0.6 in single precision widened to double. The preset must equal the computed
  // score exactly, or the case of a tie is not tested.
  lists.top[0] = 100.0, lists.top[1] = 9.0 + 5 * 0.6000000238418579;  // an equal score stays above
  lists.top_seq[0] = "X", lists.top_seq[1] = "Y";
  for (int r = 2; r < promod::kRanks; ++r) lists.top[r] = 1.0;
  // The new window ties with rank 1 and beats the 1.0 at rank 2, so it enters at rank 2 and the
  // old entry moves to rank 3. Index 0 is the best rank.
  promod::tota({1}, {1}, ">T9", 9, lists);
  EXPECT_EQ(lists.top_seq[1], "Y");
  EXPECT_EQ(lists.top_seq[2], "T9");
  EXPECT_NEAR(lists.top[2], 9.0 + 5 * 0.6000000238418579, 1e-12);
  EXPECT_EQ(lists.top_st[2], 1);
  EXPECT_EQ(lists.top[3], 1.0);  // shifted down one rank
}

TEST(ProteinDatabase, RecordsAreFoundByWholeIdAlsoAtTheStartOfTheFile) {
  TempDir dir;
  std::string seventy;
  for (int k = 0; k < 70; ++k) seventy += " 10";
  // The longer id comes first, so a search for 1abc that accepted a mere prefix would return the
  // wrong record. The 72 values wrap after 70, leaving two on a second line.
  dir.write("AAA.phi", ">1abcA 3\n-60 -60 -60\n>1abc 72\n" + seventy + "\n 20 30\n>9xyz 1\n5\n");
  const auto a = promod::db_record("AAA.phi", "1abcA");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->n, 3);
  EXPECT_EQ(a->lines, std::vector<std::string>{"-60 -60 -60"});
  const auto b = promod::db_record("AAA.phi", "1abc");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->n, 72);
  ASSERT_EQ(b->lines.size(), 2u);
  EXPECT_EQ(b->lines[1], " 20 30");
  // The start of an id gives no record, although two ids in the file begin with it.
  EXPECT_FALSE(promod::db_record("AAA.phi", "1ab").has_value());
  dir.write("AAA.psi", ">1abc 72\n 1 2 3\n");
  // The heading promises 72 values but the file ends after three: a short record stops the
  // program, whereas an unknown id gives an empty result.
  EXPECT_THROW(promod::db_record("AAA.psi", "1abc"), base::ProgramStop);
}

TEST(ProteinPrediction, BestBlockIsTheRankedOneEvenWhenAnotherIdContainsIt) {
  TempDir dir;
  promod::AlignBlock a, b;
  a.token = ">1abc", a.count = 3, a.qs = 1, a.qe = 3, a.ss = 1, a.se = 3, a.query_seq = "MKT", a.tem_seq = "MKT";
  b = a, b.token = ">1abcA", b.ss = 2, b.se = 4;
  promod::write_blocks("begin", {a, b});
  // The last column points to the block's place in begin, so 1abc is both the best score and block
  // 1.
  dir.write("Score", "   1.0 >1abc    0.0  1\n   0.5 >1abcA   0.0  2\n");
  // In all three databases 1abcA stands first with different values, so a match on part of the id
  // would show up in sec, phi and psi.
  dir.write("AAA.sec", ">1abcA 3\n111\n>1abc 3\n222\n");
  dir.write("AAA.phi", ">1abcA 3\n1 1 1\n>1abc 3\n-60 -60 -60\n");
  dir.write("AAA.psi", ">1abcA 3\n1 1 1\n>1abc 3\n120 120 120\n");
  promod::predih();
  std::ifstream in("begintop");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), promod::block_text(a));
  EXPECT_EQ(file_lines("phi"), std::vector<std::string>{"-60 -60 -60"});
  EXPECT_EQ(file_lines("sec"), (std::vector<std::string>{">1abc 3", "222"}));
}

TEST(ProteinPrediction, StartAnglesAndCoilStretchesUseEveryTemplateLine) {
  TempDir dir;
  // Query of 10 residues predicted C C H C C H H C C C; residues 3..7 align with
  // template residues 71..75, which are strand in the template's second line.
  std::string ss = "# x\n\n";
  const char* states = "CCHCCHHCCC";
  for (int i = 0; i < 10; ++i) ss += std::to_string(i + 1) + " A " + states[i] + " 0.1 0.1 0.8\n";
  dir.write("protein.ss2", ss);
  promod::AlignBlock b;
  // Template residues 71 to 75 lie beyond the first 70 characters of the structure record, so the
  // strand is found only if its second line is read too.
  b.token = ">T8", b.count = 80, b.qs = 3, b.qe = 7, b.ss = 71, b.se = 75, b.query_seq = "CDEFG", b.tem_seq = "CDEFG";
  promod::write_blocks("begintop", {b});
  std::string phi, psi;
  for (int k = 0; k < 80; ++k) phi += " -60", psi += " 180";
  dir.write("phi", phi + "\n"), dir.write("psi", psi + "\n");
  dir.write("sec", ">T8 80\n" + std::string(70, '1') + "\n" + std::string(10, '2') + "\n");
  promod::dehi(10);
  const auto d = file_lines("dehidral");
  ASSERT_EQ(d.size(), 20u);
  // Two lines per residue: residues 1 and 2 have no template residue, so their four lines hold 7,
  // a value beyond two pi that cannot be an angle.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d[k].substr(0, 3), " 7 ");
  // Residue 3 is the first aligned one: phi -60 degrees becomes 300 degrees, or about 5.236
  // radians, and psi 180 degrees becomes about 3.1416.
  EXPECT_NEAR(std::stod(d[4]), 5.235987504323324, 1e-15);
  EXPECT_NEAR(std::stod(d[5]), 3.141592502593994, 1e-15);
  EXPECT_EQ(file_lines("dehidral_1").size(), 19u);
  // The predicted coil at 4 and 5 falls on template strand and is dropped. That leaves 1 to 2 and
  // 8 to 10; the latter runs to the end of the chain and is listed by its start alone. The file
  // frament holds the same positions after their count.
  EXPECT_EQ(ints_of("frament1"), (std::vector<int>{1, 2, 8}));
  EXPECT_EQ(ints_of("frament"), (std::vector<int>{3, 1, 2, 8}));
}

TEST(ProteinFragments, StretchesAreSplitByTheAlignedRange) {
  // Fields qs and qe give the aligned query range, f2 the positions expected inside it and f1
  // those left outside. With 5 to 11, the stretch 10 to 12 enters f2 cut to 10 and 11 but stays
  // whole in f1; with 5 to 22 it lies fully inside and leaves f1.
  struct Case {
    int qs, qe;
    std::vector<int> f2, f1;
  } cases[] = {
      {5, 11, {10, 11}, {1, 3, 10, 12, 20, 25}}, {5, 22, {10, 12, 20}, {1, 3, 20, 25}},
      {11, 22, {11, 12, 20}, {1, 3, 10, 12, 20, 25}}, {3, 22, {10, 12, 20}, {1, 3, 10, 12, 20, 25}},
      {2, 30, {2, 3, 10, 12, 20, 25}, {1, 3}}, {4, 8, {}, {1, 3, 10, 12, 20, 25}},
      {30, 40, {}, {1, 3, 10, 12, 20, 25}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Six positions form three stretches: 1 to 3, 10 to 12 and 20 to 25.
    dir.write("frament", "6\n1\n3\n10\n12\n20\n25\n");
    dir.write("PDB/T8.pdb", "ATOM\n");
    dir.write("protein.seq", "ACDE\n");
    promod::AlignBlock b;
    b.token = ">T8", b.count = 80, b.qs = c.qs, b.qe = c.qe, b.ss = 1, b.se = 1, b.query_seq = "A", b.tem_seq = "A";
    promod::write_blocks("begintop", {b});
    promod::genfrag();
    auto f2 = ints_of("frament2"), f1 = ints_of("frament1");
    EXPECT_EQ(f2.front(), static_cast<int>(c.f2.size()));
    // The first line is skipped in both files, as genfrag puts the count of positions there in
    // frament2. The frament1 that dehi leaves has no such line.
    EXPECT_EQ(std::vector<int>(f2.begin() + 1, f2.end()), c.f2) << c.qs << " " << c.qe;
    EXPECT_EQ(std::vector<int>(f1.begin() + 1, f1.end()), c.f1) << c.qs << " " << c.qe;
    // The structure file is chosen by the block's name without '>', and the query is passed on
    // unchanged as sequence for the search stage.
    EXPECT_EQ(dir.read("template.pdb"), "ATOM\n");
    EXPECT_EQ(dir.read("sequence"), "ACDE\n");
  }
}
