// Backbone builder, PDB writer and dihedral helpers of the protein run, checked
// against gemmi, Biopython, PeptideBuilder and TMalign.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/fatal.h"
#include "protein/protein.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;

using testing_support::run_command;
using testing_support::TempDir;

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

void set_chain(const std::string& seq) {
  auto& s = promod::state();
  s.aa_sequence = seq;
  s.num_aa = static_cast<int>(seq.size());
  s.sequence_num.clear();
  for (char c : seq) s.sequence_num.push_back(promod::residue_code(c));
  s.resize(1);
}

void set_angles(double phi_deg, double psi_deg) {
  auto& bb = promod::state().gstruc[0].dihedral.bb;
  for (size_t d = 0; d < bb.size(); ++d) bb[d] = (d % 2 == 0 ? psi_deg : phi_deg) * kDeg;
}

std::string oracle(const std::string& args = "") {
  return run_command("PATH=/usr/bin:/bin /usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/protein/geometry_oracle.py") + " " + args +
                     " 2>&1")
      .out;
}

}  // namespace

TEST(ProteinModel, HelixAndStrandHaveTheirAnglesAndBondLengthsForGemmiAndBiopython) {
  for (auto [phi, psi] : {std::pair{-57.0, -47.0}, std::pair{-120.0, 130.0}}) {
    TempDir dir;
    set_chain("MKTAYIAKQRGSGSPDEVLW");
    set_angles(phi, psi);
    promod::protein_l(1, 1);
    const std::string out = oracle();
    std::istringstream in(out);
    std::string w;
    // Coordinates are printed to 0.001 A, which moves single angles by up to
    // about 0.1 degree; the mean over the chain is held tighter.
    int residues = 0, bio = 0;
    double phi_sum = 0, psi_sum = 0;
    std::map<std::string, double> want{{"N-CA", 1.47}, {"CA-C", 1.53}, {"C-O", 1.24}, {"C-N", 1.32}};
    while (in >> w) {
      if (w == "res") {
        int i;
        std::string a, b, c;
        in >> i >> a >> b >> c;
        ++residues;
        if (i > 1) {
          EXPECT_NEAR(std::stod(a), phi, 0.15) << out;
          phi_sum += std::stod(a);
        }
        if (i < 20) {
          EXPECT_NEAR(std::stod(b), psi, 0.15) << out;
          EXPECT_NEAR(std::fabs(std::stod(c)), 180.0, 0.15) << out;
          psi_sum += std::stod(b);
        }
      } else if (w == "bond") {
        std::string kind;
        double v;
        in >> kind >> v;
        EXPECT_NEAR(v, want.at(kind), 0.002) << kind;
      } else if (w == "peptides") {
        int n;
        in >> n;
        EXPECT_EQ(n, 1);
      } else if (w == "bio") {
        std::string a, b;
        in >> a >> b;
        if (++bio > 1) {
          EXPECT_NEAR(std::stod(a), phi, 0.15);
        }
        if (bio < 20) {
          EXPECT_NEAR(std::stod(b), psi, 0.15);
        }
      }
    }
    EXPECT_EQ(residues, 20) << out;
    EXPECT_NEAR(phi_sum / 19, phi, 0.05);
    EXPECT_NEAR(psi_sum / 19, psi, 0.05);
    EXPECT_EQ(bio, 20) << out;
  }
}

TEST(ProteinModel, HelixSuperposesOnThePeptideBuilderHelix) {
  TempDir dir;
  set_chain("MKTAYIAKQRGSGSPDEVLW");
  set_angles(-57.0, -47.0);
  promod::protein_l(1, 1);
  oracle("MKTAYIAKQRGSGSPDEVLW -57 -47");
  const auto r = run_command("TMalign PBD.pdb ref.pdb 2>&1");
  const auto at = r.out.find("RMSD=");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(std::stod(r.out.substr(at + 5)), 0.6) << r.out;
}

TEST(ProteinModel, RecordsAreLaidOutInFixedColumns) {
  TempDir dir;
  set_chain("AW");
  set_angles(-60.0, 140.0);
  promod::protein_l(3, 1);
  std::ifstream in("PBD.pdb");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "REMARK    PDB");
  EXPECT_EQ(lines[1], "ATOM      1  N   ALA     1       0.500   0.500   0.500  1.00  0.00           N");
  EXPECT_EQ(lines[2], "ATOM      2  CA  ALA     1      -0.970   0.500   0.500  1.00  0.00           C");
  EXPECT_EQ(lines[8].substr(0, 27), "ATOM      8  O   TRP     2 ");
  EXPECT_EQ(lines[9], "END");
  // The same angles build the same file; another psi1 moves only later atoms.
  promod::protein_l(3, 1);
  std::ifstream again("PBD.pdb");
  std::stringstream a;
  a << again.rdbuf();
  std::string all;
  for (auto& l : lines) all += l + "\n";
  EXPECT_EQ(a.str(), all);
  promod::state().gstruc[0].dihedral.bb[0] += 0.3;
  promod::protein_l(3, 1);
  std::ifstream moved("PBD.pdb");
  std::vector<std::string> m;
  for (std::string l; std::getline(moved, l);) m.push_back(l);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(m[k], lines[k]);  // N, CA, C of residue 1
  EXPECT_NE(m[4], lines[4]);                               // O of residue 1 follows psi1
}

TEST(ProteinModel, EmptyChainAndUnknownCodes) {
  TempDir dir;
  set_chain("");
  promod::protein_l(1, 1);
  std::ifstream in("PBD.pdb");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "REMARK    PDB\nEND\n");
  std::string a = "x", b, c, d = "old";
  EXPECT_FALSE(promod::ele_sig(0, a, b, c, d));
  EXPECT_EQ(d, "old");
  EXPECT_TRUE(promod::ele_sig(18, a, b, c, d));
  EXPECT_EQ(d, "TRP");
  EXPECT_EQ(a.substr(0, 4), "NCCO");
  EXPECT_EQ(b.substr(0, 4), " A  ");
}

TEST(ProteinModel, ZmatrixOverridesAreWrittenBack) {
  std::vector<promod::ZmatRow> z(1);
  z[0].constraint[0] = 3.0, z[0].constraint[1] = 1.0, z[0].constraint[2] = 1.0;
  z[0].optflag[0] = z[0].optflag[1] = z[0].optflag[2] = 1;
  std::vector<promod::Atom3> tau;
  promod::zmatrix2cartesian_protein(z, tau);
  EXPECT_DOUBLE_EQ(z[0].constraint[0], 1.5);
  EXPECT_DOUBLE_EQ(z[0].constraint[1], 1.5707963267948966);
  EXPECT_DOUBLE_EQ(z[0].constraint[2], 3.141592653589793);
  EXPECT_DOUBLE_EQ(tau[0].x, 0.5);
}

TEST(ProteinModel, SequenceErrorsNameTheFileAndTheLetter) {
  TempDir dir;
  dir.write("protein.seq", "MKTXAY\n");
  try {
    promod::read_query("protein.seq");
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("'protein.seq'"), std::string::npos) << s.text();
    EXPECT_NE(s.text().find("'X'"), std::string::npos) << s.text();
  }
  dir.write("protein.seq", std::string(201, 'A') + "\n");
  EXPECT_THROW(promod::read_query("protein.seq"), base::ProgramStop);
  dir.write("protein.seq", std::string(200, 'A') + "\n");
  EXPECT_EQ(promod::read_query("protein.seq").size(), 200u);
  // A second sequence would reach the template search, which reads the whole file.
  dir.write("protein.seq", "MKTAYIAK\n\nMKTAYIAK\n");
  try {
    promod::read_query("protein.seq");
    FAIL();
  } catch (const base::ProgramStop& s) {
    EXPECT_NE(s.text().find("'protein.seq' holds more than the one sequence"), std::string::npos) << s.text();
  }
  // A sequence file that cannot be read is named with the cause, never as a
  // file that holds no sequence.
  fs::remove("protein.seq");
  const struct {
    const char* what;
    std::function<void()> make;
    const char* cause;
  } unreadable[] = {
      {"missing", [] {}, "No such file or directory"},
      {"loop",
       [] {
         fs::create_symlink("protein.seq.b", "protein.seq");
         fs::create_symlink("protein.seq", "protein.seq.b");
       },
       "Too many levels of symbolic links"},
      {"read fails", [] { fs::create_symlink("/proc/self/mem", "protein.seq"); }, "Input/output error"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.what);
    u.make();
    try {
      promod::read_query("protein.seq");
      ADD_FAILURE() << "no error";
    } catch (const base::ProgramStop& s) {
      EXPECT_NE(s.text().find(std::string("ERROR: cannot read 'protein.seq': ") + u.cause), std::string::npos)
          << s.text();
      EXPECT_EQ(s.text().find("holds no sequence"), std::string::npos) << s.text();
    }
    fs::remove("protein.seq");
    fs::remove("protein.seq.b");
  }
}
