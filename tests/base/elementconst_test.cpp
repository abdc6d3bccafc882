#include "base/elementconst.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/fatal.h"

using namespace elementconst;

namespace {

// The framed stop of a failed lookup: its text and exit status.
base::ProgramStop stop_of(std::string_view symbol, int ilog) {
  try {
    atominf(symbol, ilog);
  } catch (const base::ProgramStop& s) {
    return s;
  }
  ADD_FAILURE() << "no stop for '" << symbol << "' ilog " << ilog;
  return base::ProgramStop(0, "");
}

}  // namespace

TEST(ElementTable, LookupBySymbol) {
  const std::pair<const char*, int> found[] = {
      {"Fe", 26},  {" Fe", 26}, {"Fe  ", 26}, {"  Fe ", 26}, {"H", 1},   {"C", 6},
      {"Br", 35},  {"Bh", 107}, {"B", 5},     {"Ds", 110},   {"H.", 111}, {"H1", 113},
      {"H_", 115}, {"Cf", 98},  {"Au", 79},   {"U", 92},
  };
  for (auto& [sym, z] : found) {
    EXPECT_EQ(atominf(sym, 1), z) << sym;
    EXPECT_EQ(find_element(sym), z) << sym;
  }
  for (const char* sym : {"fe", "FE", "H.5", "H1.5", "", "  ", "X", "Fe\t", "BR"})
    EXPECT_EQ(find_element(sym), 0) << sym;
  // Every element is found again under its own symbol; the second pseudo-hydrogen
  // of each shared symbol is reachable only by atomic number.
  for (int z = 1; z <= kNumElements; ++z) {
    EXPECT_EQ(elecon[z - 1].atomic_number, z);
    const int expect = (z == 112 || z == 114) ? z - 1 : z;
    EXPECT_EQ(find_element(elecon[z - 1].symbol), expect) << z;
  }
}

TEST(ElementTable, UnknownSymbolOrSelectorIsFramedFatal) {
  for (const char* sym : {"fe", "FE", "H.5", "Xx"}) {
    const base::ProgramStop s = stop_of(sym, 1);
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find(std::string("ERROR: unknown element symbol '") + sym + "'"), std::string::npos)
        << s.text();
    EXPECT_NE(s.text().find("\n Please check your element symbol.\n"), std::string::npos);
    EXPECT_EQ(s.text().rfind(std::string(base::kFrameRule), 0), 0u);
  }
  for (int ilog : {0, 10, -1}) {
    const base::ProgramStop s = stop_of("Fe", ilog);
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find(" Please check ilog in function atominf\n"), std::string::npos) << s.text();
  }
  // An unknown symbol is reported even with a bad selector.
  EXPECT_NE(stop_of("fe", 42).text().find("Please check your element symbol."), std::string::npos);
}

TEST(ElementTable, Properties) {
  struct Case {
    const char* sym;
    int ilog;
    double value;
  };
  const Case cases[] = {
      {"Fe", 2, 1.56},  {"Fe", 3, 1.4},   {"Fe", 4, 1.25}, {"Fe", 5, 2.75}, {"Fe", 6, 0.69},
      {"Fe", 7, 3.0},   {"Fe", 9, 1.27},  {"N", 7, -3.0},  {"Lu", 9, 0.0},  {"Re", 9, 1.375},
      {"H.", 7, 0.5},   {"H1", 7, 1.25},  {"H_", 7, 1.0},  {"H.", 6, 0.1},  {"Xe", 7, 0.0},
      {"H", 6, 0.1},    {"C", 6, 0.29},   {"O", 6, 1.21},  {"Na", 6, 1.16}, {"Si", 6, 0.4},
      {"Au", 6, 1.51},  {"Ds", 7, 2.0},   {"Bh", 7, 4.0},  {"Br", 7, -1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(atominf(c.sym, c.ilog), c.value) << c.sym << " " << c.ilog;
  EXPECT_DOUBLE_EQ(atominf("C", 8), 4.1887902047863905 * 0.77 * 0.77 * 0.77);
  EXPECT_DOUBLE_EQ(atominf(" C", 8), 4.1887902047863905 * 0.77 * 0.77 * 0.77);
  const std::pair<int, double> masses[] = {{1, 1.007},  {6, 12.011},  {8, 15.999},   {11, 22.989},
                                           {14, 28.085}, {26, 55.845}, {79, 196.966}};
  for (auto& [z, m] : masses) EXPECT_EQ(elecon[z - 1].mass, m) << z;
  for (int z = 111; z <= 115; ++z) {
    EXPECT_EQ(elecon[z - 1].ionic, 0.1);
    EXPECT_EQ(elecon[z - 1].radius1, 0.53);
    EXPECT_EQ(elecon[z - 1].radius7, 2.08);
  }
}

// ASE's table of standard atomic weights is an independent check of the masses
// typed here (a slipped digit shows up at once).
TEST(ElementTable, MassesAgreeWithAse) {
  FILE* p = popen("/usr/bin/python3 -c 'from ase.data import atomic_masses as m\n"
                  "print(\" \".join(repr(float(m[z])) for z in range(1, 111)))' 2>/dev/null",
                  "r");
  ASSERT_NE(p, nullptr) << "cannot start /usr/bin/python3";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // ./setup.sh installs python3-ase; a missing oracle is a failure, not a skip.
  ASSERT_TRUE(pclose(p) == 0 && !out.empty()) << "python3-ase is not available";
  std::istringstream in(out);
  for (int z = 1; z <= 110; ++z) {
    double m = 0;
    ASSERT_TRUE(in >> m);
    const double mine = elecon[z - 1].mass;
    // Cut to three decimals here; mass numbers for elements without a stable isotope.
    const double tol = mine == static_cast<int>(mine) ? 1.0 : 0.011;
    EXPECT_NEAR(mine, m, tol) << elecon[z - 1].symbol;
  }
}

TEST(ElementTable, InitSelectsRadiusKind) {
  struct Case {
    const char* kind;
    double element_record::*column;
  };
  const Case cases[] = {
      {"COVALENT", &element_record::covalent}, {"  COVALENT  ", &element_record::covalent},
      {"IONIC", &element_record::radius2},     {"VDW", &element_record::vdw},
      {"covalent", &element_record::radius1},  {"", &element_record::radius1},
      {"ATOMIC", &element_record::radius1},
  };
  for (const Case& c : cases) {
    init_eleconst(c.kind);
    for (int k = 0; k < kNumElements; ++k) {
      ASSERT_EQ(ele_radii[k], elecon[k].*c.column) << c.kind << " " << k;
      ASSERT_EQ(ele_val[k], elecon[k].valence);
    }
  }
  EXPECT_EQ(ele_val[111], 0.75);  // entry 112, reachable only by number
  EXPECT_EQ(ele_val[113], 1.5);   // entry 114
}

// The arrays start at zero. Other tests in this binary fill them, so the
// check runs in a freshly started copy of the program (threadsafe death-test
// style re-executes the binary for this test alone).
TEST(ElementTable, ArraysZeroBeforeFirstInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool zero = true;
        for (int k = 0; k < kNumElements; ++k) zero = zero && ele_radii[k] == 0.0 && ele_val[k] == 0.0;
        std::exit(zero ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}
