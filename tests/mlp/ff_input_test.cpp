// The relaxation's structure reader (gulpinput), the model loader and species
// runs, the kernel, the evaluator's reciprocal vectors, and the in-place
// inversion of the cell-strain step (against numpy).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/fatal.h"
#include "mlp/ff_input.h"
#include "mlp/ff_linalg.h"
#include "mlp/ff_model.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

// Runs f and returns the text of the ProgramStop it raises, checking for exit status 1. If f
// returns normally the result is empty, so a caller's search for a message fails and the missing
// refusal shows up.
template <class F>
std::string ff_stop_text(F f) {
  try {
    f();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    return s.text();
  }
  return "";
}

const char* kHead = "opti conj conp\ntitle\n 5.5 0.0 0.0\n0.0 5.5 0.0\n0.0 0.0 5.5\ncartesian\n";

}  // namespace

TEST(FfInput, GulpinputRecordsAndKeywords) {
  testing_support::TempDir t;
  // Three atoms before "spacegroup"; atom-like records after it are not atoms;
  // keywords anywhere after it, later ones override.
  t.write("gulpinput", std::string(kHead) +
                           "Si core 0.0 0.0 0.0\nO core 1.0, 2.0, 3.0\nSi core 4 5 6\nspacegroup\n1\n"
                           "Si core 7 7 7\npressure 2.5\nmaxcycle 10\nmaxcycle 200\ngtol 0.001\nftol 1.0e-5\n");
  // The second atom separates its coordinates with commas, which the reader has to accept like
  // blanks.
  mlp::ff::relax_input in;
  mlp::ff::read_gulp(in);
  ASSERT_EQ(in.na, 3);
  EXPECT_EQ(in.species, (std::vector<int>{14, 8, 14}));
  EXPECT_DOUBLE_EQ(in.pos[1][2], 3.0);
  EXPECT_DOUBLE_EQ(in.lat[2][2], 5.5);
  EXPECT_EQ(in.maxcycle, 200);
  EXPECT_DOUBLE_EQ(in.gtol, 0.001);
  EXPECT_DOUBLE_EQ(in.ftol, 1.0e-5);
  // One pressure value fills the three diagonal components and leaves the shear components zero.
  EXPECT_EQ(in.stress, (std::array<double, 6>{2.5, 2.5, 2.5, 0, 0, 0}));

  // No keyword records: the defaults, zero stress.
  t.write("gulpinput", std::string(kHead) + "Si core 0 0 0\nspace\n");
  // The same object is read into again, so this also shows that the count of 3, maxcycle 200 and
  // the pressure of the first file do not survive.
  mlp::ff::read_gulp(in);
  EXPECT_EQ(in.na, 1);
  EXPECT_EQ(in.maxcycle, 50);
  EXPECT_DOUBLE_EQ(in.gtol, 0.005);
  EXPECT_DOUBLE_EQ(in.ftol, 0.0005);
  EXPECT_EQ(in.stress, (std::array<double, 6>{}));
}

// Each message must name the file as well as the offending item. Lattice records are numbered by
// line from the top of the file, so the second lattice row is record 4, while atom records are
// numbered from the first atom.
TEST(FfInput, MalformedGulpinputIsRefusedByName) {
  testing_support::TempDir t;
  mlp::ff::relax_input in;
  struct Case {
    std::string text;  // "" = no file
    std::string expect;
  };
  const Case cases[] = {
      {"", "gulpinput"},
      {std::string(kHead) + "Si core 0 0 0\n", "'space'"},
      {std::string(kHead) + "si core 0 0 0\nspace\n", "'si'"},
      {std::string(kHead) + "Si core 0 zero 0\nspace\n", "atom record 1"},
      {"a\nb\n5.5 0 0\n0 x 0\n", "lattice record 4"},
      {std::string(kHead) + "Si core 0 0 0\nspace\nmaxcycle many\n", "'maxcycle'"},
  };
  for (const Case& c : cases) {
    // Removing the previous file first is what makes the empty case a missing file instead of a
    // second look at the last text.
    std::filesystem::remove("gulpinput");
    if (!c.text.empty()) t.write("gulpinput", c.text);
    const std::string msg = ff_stop_text([&] { mlp::ff::read_gulp(in); });
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.text << "\n" << msg;
    EXPECT_NE(msg.find("gulpinput"), std::string::npos) << msg;
  }
}

TEST(FfInput, PoscarAndFirstConfigStructure) {
  testing_support::TempDir t;
  // The count announces two structures but only one follows: the reader must stop after the first
  // and not look for the other.
  t.write("config", "2\n2 2\n3 0 0\n0 3 0\n0 0 3\n0 0 0 0 0 0\nH 0 0 0 1 1 1\nO 1 1 1 0 0 0\n-1.0\n");
  mlp::ff::relax_input in;
  mlp::ff::read_gap(in);
  EXPECT_EQ(in.na, 2);
  EXPECT_EQ(in.species, (std::vector<int>{1, 8}));
  EXPECT_DOUBLE_EQ(in.pos[1][0], 1.0);
  // These 100s do not come from the config file, whose six stress numbers are zero; read_gap sets
  // them itself.
  EXPECT_EQ(in.stress, (std::array<double, 6>{100, 100, 100, 0, 0, 0}));
  // This layout has no title line: the scale factor comes first. The coordinates are stored as
  // written, so 0.25 is not multiplied by the 4 A edge.
  t.write("POSCAR", "2.0\n4 0 0\n0 4 0\n0 0 4\nH O\n1 1\n0.5 0.5 0.5\n0.25 0 0\n");
  mlp::ff::read_poscar(in);
  EXPECT_DOUBLE_EQ(in.lat[0][0], 4.0);  // scale factor not applied
  EXPECT_DOUBLE_EQ(in.pos[1][0], 0.25);
  EXPECT_EQ(in.species, (std::vector<int>{1, 8}));
}

TEST(FfModel, LoadsModelFileAndRefusesBrokenOnes) {
  testing_support::TempDir t;
  // Species and function records skipped; three records after the sizes skipped
  // whatever they hold; length scales one per line load the same.
  t.write("gap_parameters", "1\n   14       -2.00000\n2\n  1   0.1  6.0\n  2   0.2 6.0\n 2 2\n1\n2\n3\n"
                            "1.5\n2.5\n0.1 0.2\n0.3 0.4\n7.0 8.0\n");
  mlp::ff::ff_model m;
  mlp::ff::fgap_init(m);
  EXPECT_EQ(m.nsparsex, 2);
  EXPECT_EQ(m.des_len, 2);
  EXPECT_EQ(m.theta, (std::vector<double>{1.5, 2.5}));
  // Each record of the sparse set is one row of mm, so (1, 0) is the first number of the second
  // record.
  EXPECT_DOUBLE_EQ(m.mm(1, 0), 0.3);
  EXPECT_EQ(m.coeff, (std::vector<double>{7.0, 8.0}));
  // A second load with other sizes resizes.
  t.write("gap_parameters", "0\n0\n 1 3\n\n\n\n1 1 1\n0.5 0.5 0.5\n2.0\n");
  // Sizes 1 and 3 differ, which shows that the first is the number of sparse points and the second
  // the descriptor length. The three skipped records count even when blank.
  mlp::ff::fgap_init(m);
  EXPECT_EQ(m.mm.rows, 1);
  EXPECT_EQ(m.mm.cols, 3);
  EXPECT_EQ(m.coeff, (std::vector<double>{2.0}));

  // The sizes promise two sparse rows and two coefficients, but the file ends after the first row.
  t.write("gap_parameters", "0\n0\n 2 2\n\n\n\n1 1\n0.5 0.5\n");
  EXPECT_NE(ff_stop_text([&] { mlp::ff::fgap_init(m); }).find("gap_parameters"), std::string::npos);
  std::filesystem::remove("gap_parameters");
  EXPECT_NE(ff_stop_text([&] { mlp::ff::fgap_init(m); }).find("gap_parameters file does not exist!"),
            std::string::npos);
}

// Neighbouring equal atomic numbers are joined into a run, but an element that returns later
// starts a new one: H H O O O H gives 2, 3, 1. Symbols are padded to two characters.
TEST(FfModel, SpeciesRunsKernelAndReciprocalCell) {
  struct Case {
    std::vector<int> nat;
    std::vector<std::string> sp;
    std::vector<int> n;
  };
  for (const Case& c : {Case{{8, 1, 1}, {"O ", "H "}, {1, 2}}, Case{{1, 1, 8, 8, 8, 1}, {"H ", "O ", "H "}, {2, 3, 1}},
                        Case{{14}, {"Si"}, {1}},
                        Case{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {"H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne", "Na", "Mg"},
                             {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}) {
    const auto s = mlp::ff::set_elements(c.nat);
    EXPECT_EQ(s.gap_species, c.sp);
    EXPECT_EQ(s.gap_natoms, c.n);
  }
  EXPECT_NE(ff_stop_text([] { mlp::ff::set_elements({14, 0}); }).find("atomic number 0"), std::string::npos);

  mlp::Mat x(2, 2), y(2, 2), cov(2, 2);
  x(0, 0) = 1; x(0, 1) = 2; x(1, 0) = 0; x(1, 1) = 0;
  y(0, 0) = 1; y(0, 1) = 2; y(1, 0) = 3; y(1, 1) = -1;
  mlp::ff::get_cov(2, 2, x, y, {2.0, 0.5}, cov);
  EXPECT_DOUBLE_EQ(cov(0, 0), 1.0);
  // Rows of cov belong to x and columns to y. Here the differences 3 and 1 over the length scales
  // 2.0 and 0.5 give 1.5 and 2.0.
  EXPECT_DOUBLE_EQ(cov(1, 1), std::exp(-0.5 * (1.5 * 1.5 + 2.0 * 2.0)));
  EXPECT_DOUBLE_EQ(cov(0, 1), std::exp(-0.5 * (1.0 + 36.0)));

  const auto r = mlp::ff::recipvector({{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}});
  // The constant is twice 3.141592654, the evaluator's shortened pi; the full 2 pi would differ by
  // more than this comparison allows.
  EXPECT_DOUBLE_EQ(r[0][0], 6.283185308 / 4.0);
  EXPECT_DOUBLE_EQ(r[0][1], 0.0);
  // Rows are reciprocal vectors: lat_i . b_j = 2pi' delta_ij for a skewed cell.
  const base::Mat3 lat{{{3.1, 0.2, -0.4}, {0.5, 4.2, 0.1}, {-0.3, 0.6, 5.0}}};
  const auto b = mlp::ff::recipvector(lat);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(lat[i][0] * b[j][0] + lat[i][1] * b[j][1] + lat[i][2] * b[j][2], i == j ? 6.283185308 : 0.0, 1e-12);
}

TEST(FfLinalg, InversionMatchesNumpyAndItsPivotRules) {
  // Random-ish 6x6 with pivoting needed, checked against numpy.linalg.inv.
  const int n = 6, ld = 7;
  // Storage is by columns with one spare row per column, filled with 99 so that a write beyond row
  // n can be seen.
  std::vector<double> a(ld * n, 99.0), orig;
  std::ostringstream py;
  py.precision(17);
  py << "import numpy as np\nA=np.array([";
  for (int i = 0; i < n; ++i) {
    py << "[";
    for (int j = 0; j < n; ++j) {
      // The added 2.0 sits two rows below the diagonal, wrapping round, so that the large entries
      // lie off it and rows must be exchanged.
      const double v = std::sin(1.7 * i + 0.3 * j * j + 0.1) + (i == (j + 2) % n ? 2.0 : 0.0);
      a[i + j * ld] = v;
      py << v << ",";
    }
    py << "],";
  }
  // The transpose makes numpy print the inverse column by column, the order in which the loops
  // below read it.
  py << "])\nprint(' '.join(repr(v) for v in np.linalg.inv(A).T.ravel()))\n";
  testing_support::TempDir t;
  t.write("inv.py", py.str());
  const auto res = testing_support::run_command("PATH=/usr/bin:/bin /usr/bin/python3 inv.py");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream ref(res.out);
  std::vector<double> wrk(2 * n);
  ASSERT_TRUE(mlp::ff::matrix_inversion(a.data(), ld, n, wrk.data()));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double v = 0;
      ref >> v;
      EXPECT_NEAR(a[i + j * ld], v, 1e-10 * (1 + std::fabs(v)));
    }
  EXPECT_DOUBLE_EQ(a[6], 99.0);  // row beyond n in the leading dimension untouched

  double one[1] = {4.0}, w1[2];
  ASSERT_TRUE(mlp::ff::matrix_inversion(one, 1, 1, w1));
  EXPECT_DOUBLE_EQ(one[0], 0.25);
  EXPECT_DOUBLE_EQ(w1[1], 1.0);
  // The pivot must be strictly larger than 1e-8: a value equal to it is refused.
  double edge[1] = {1.0e-8}, above[1] = {1.0000001e-8};
  EXPECT_FALSE(mlp::ff::matrix_inversion(edge, 1, 1, w1));
  EXPECT_TRUE(mlp::ff::matrix_inversion(above, 1, 1, w1));
  double tiny[4] = {2e-9, 0, 0, 3e-9}, w2[4];
  EXPECT_FALSE(mlp::ff::matrix_inversion(tiny, 2, 2, w2));  // absolute threshold
  double sing[4] = {1, 2, 2, 4};                             // rows (1,2), (2,4), by columns
  EXPECT_FALSE(mlp::ff::matrix_inversion(sing, 2, 2, w2));
  // The second half of the work array holds the pivot rows, counted from 1, and is filled even
  // when the inversion then fails. Here 2 beats 1 in the first column, and elimination leaves 2 -
  // 0.5 * 4 = 0.
  EXPECT_DOUBLE_EQ(w2[2], 2.0);  // first pivot from row 2
  double tie[4] = {2, -2, 1, 5};  // equal magnitudes keep the upper row
  ASSERT_TRUE(mlp::ff::matrix_inversion(tie, 2, 2, w2));
  EXPECT_DOUBLE_EQ(w2[2], 1.0);
  // No pivot starts on its diagonal place, so the row exchanges must be undone as column exchanges
  // in the right order. All numbers are 0 or 1, which permits an exact comparison.
  double perm[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};  // inverse = transpose
  double w3[6];
  ASSERT_TRUE(mlp::ff::matrix_inversion(perm, 3, 3, w3));
  EXPECT_EQ(std::vector<double>(perm, perm + 9), (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));

  double s1 = 1, d1 = 0, s2 = 2, d2 = 0;
  // With length 0 the null arrays are not touched, yet both scalars are still copied.
  mlp::ff::linmin_exchng(s1, d1, nullptr, nullptr, s2, d2, 0);
  EXPECT_EQ(d1, 1);
  EXPECT_EQ(d2, 2);
}
