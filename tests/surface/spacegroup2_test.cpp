// The surface mode's operation tables against spglib's database (independent
// oracle) taken through the centring matrix, plus the symbol lookup.
#include <gtest/gtest.h>

extern "C" {
#include <spglib.h>
}

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "surface/bulk/spacegroup2.h"
#include "surface/toolkit/xtools.h"

namespace {

using Key = std::tuple<std::array<int, 9>, std::array<int, 3>>;

int twelfths(double t) {
  double f = t - std::floor(t);
  int k = static_cast<int>(std::lround(f * 12.0)) % 12;
  EXPECT_NEAR(f * 12.0, std::round(f * 12.0), 0.01);
  return k;
}

// Finds the first of spglib's 530 Hall settings of group g that uses the axes and origin the
// tables are compared in: unique axis b, origin choice 1, rhombohedral axes. 0 means no setting
// matched, which the caller asserts against.
int hall_of(int g) {
  static const std::set<int> origin2{48, 50, 59, 68, 70, 85, 86, 88, 125, 126, 129, 130, 133, 134, 137,
                                     138, 141, 142, 201, 203, 222, 224, 227, 228};
  static const std::set<int> rhombo{146, 148, 155, 160, 161, 166, 167};
  for (int h = 1; h <= 530; ++h) {
    SpglibSpacegroupType t = spg_get_spacegroup_type(h);
    if (t.number != g) continue;
    std::string choice(t.choice);
    // Monoclinic groups with several cell choices carry "b1" instead of plain "b", so both
    // spellings are accepted.
    if (g >= 3 && g <= 15 && choice != "b" && choice != "b1") continue;
    if (origin2.count(g) && choice != "1") continue;
    if (rhombo.count(g) && choice != "R") continue;
    return h;
  }
  return 0;
}

// Number of operations per primitive cell. The pairs are upper group number and order in rising
// order, and the first bound not below g wins: 166 passes 161 and stops at 167, giving 12.
int expected_order(int g) {
  const int bounds[][2] = {{1, 1},   {9, 2},   {46, 4},   {74, 8},   {82, 4},  {122, 8},
                           {142, 16}, {146, 3}, {161, 6},  {167, 12}, {174, 6}, {190, 12},
                           {194, 24}, {199, 12}, {220, 24}, {230, 48}};
  for (auto& b : bounds)
    if (g <= b[0]) return b[1];
  return 0;
}

// Rebuilds each group's operations from spglib in the primitive basis and compares them as sets,
// so order plays no part here. Rotations are keyed as integers and translations as twelfths, which
// makes the comparison free of rounding.
TEST(Spacegroup2, EveryGroupEqualsSpglibThroughTheCentringMatrix) {
  static int rot[192][3][3];
  static double tr[192][3];
  for (int g = 1; g <= 230; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const int hall = hall_of(g);
    ASSERT_GT(hall, 0);
    const int n = spg_get_symmetry_from_database(rot, tr, hall);
    base::Mat3 C = xtools::con2prim_matrix(g), Ci{};
    xtools::matrix_inverse_3d(C, Ci);
    std::set<Key> ref;
    for (int k = 0; k < n; ++k) {
      base::Mat3 R{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = rot[k][i][j];
      // Change of basis: coordinates go over as x' = C x, so a rotation becomes C R C^-1 and a
      // translation C t.
      const base::Mat3 Rp = base::matmul(base::matmul(C, R), Ci);
      Key key;
      for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
          std::get<0>(key)[3 * i + j] = static_cast<int>(std::lround(Rp[i][j]));
          t += C[i][j] * tr[k][j];
        }
        std::get<1>(key)[i] = twelfths(t);
      }
      // Operations that differ by a centring vector get the same key, because that vector is a
      // whole lattice step in the primitive basis. The 192 operations of group 225 fall to 48 this
      // way.
      ref.insert(key);
    }
    auto ops = spacegroup2::link_index_name(g);
    // Stops here on a wrong count, which also keeps ops[0] below from being read on an empty
    // table.
    ASSERT_EQ(static_cast<int>(ops.size()), expected_order(g));
    std::set<Key> mine;
    for (const auto& op : ops) {
      Key key;
      for (int i = 0; i < 9; ++i) std::get<0>(key)[i] = static_cast<int>(op.rot[i]);
      for (int i = 0; i < 3; ++i) std::get<1>(key)[i] = twelfths(op.tr[i]);
      mine.insert(key);
    }
    EXPECT_EQ(mine.size(), ops.size());  // no operation twice
    EXPECT_EQ(mine, ref);
    // The set comparison cannot see positions, so the identity standing first, with an exactly
    // zero translation, is checked on its own.
    EXPECT_EQ(ops[0].rot, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(ops[0].tr, (base::Vec3{0, 0, 0}));
  }
}

// Rows in table order, written as (R rows, t in twelfths).
struct Row {
  std::array<double, 9> r;
  std::array<int, 3> t12;
};

// Pins the order of the operations, which the set comparison cannot. A list may hold just the
// beginning of a table: group 166 gives six of its twelve operations.
TEST(Spacegroup2, TableOrderOfTellingGroups) {
  const std::vector<std::pair<int, std::vector<Row>>> cases = {
      {14, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
            {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 6, 6}},
            {{-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}},
            {{1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 6, 6}}}},
      {5, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 0}}}},
      {38, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 0}},
            {{0, 1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}}, {{1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 0}}}},
      {23, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{0, 1, -1, 1, 0, -1, 0, 0, -1}, {0, 0, 0}},
            {{0, -1, 1, 0, -1, 0, 1, -1, 0}, {0, 0, 0}}, {{-1, 0, 0, -1, 0, 1, -1, 1, 0}, {0, 0, 0}}}},
      {22, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{0, 1, 0, 1, 0, 0, -1, -1, -1}, {0, 0, 0}},
            {{0, 0, 1, -1, -1, -1, 1, 0, 0}, {0, 0, 0}}, {{-1, -1, -1, 0, 0, 1, 0, 1, 0}, {0, 0, 0}}}},
      {63, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 6}},
            {{0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, 0, 6}}, {{0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 0}},
            {{-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}}, {{1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 6}},
            {{0, 1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 6}}, {{0, -1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 0}}}},
      {166, {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, {{0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0}},
             {{0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0}}, {{0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, 0, 0}},
             {{-1, 0, 0, 0, 0, -1, 0, -1, 0}, {0, 0, 0}}, {{0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, 0, 0}}}},
  };
  for (const auto& [g, rows] : cases) {
    SCOPED_TRACE("group " + std::to_string(g));
    auto ops = spacegroup2::link_index_name(g);
    ASSERT_GE(ops.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(ops[k].rot, rows[k].r) << "operation " << k;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(twelfths(ops[k].tr[i]), rows[k].t12[i]) << "operation " << k;
    }
  }
  // P3 operation 2 is -y,x-y,z; P61 operation 2 carries an exact third.
  EXPECT_EQ(spacegroup2::link_index_name(143)[1].rot, (std::array<double, 9>{0, -1, 0, 1, -1, 0, 0, 0, 1}));
  // twelfths() would let a shortened third such as 0.333 pass, since 3.996 lies within its 0.01
  // tolerance; the exact comparison does not.
  EXPECT_EQ(spacegroup2::link_index_name(169)[1].tr[2], 4 / 12.0);  // exact third
  // A number outside 1 to 230 yields a table with one operation that has no translation, not an
  // empty one.
  for (int bad : {0, -1, 231}) {
    auto ops = spacegroup2::link_index_name(bad);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].tr, (base::Vec3{0, 0, 0}));
  }
}

TEST(Spacegroup2, SymbolLookupAgainstSpglibAndRejectedForms) {
  // spglib's short international symbol of the first setting, blanks and
  // subscript marks removed, is the accepted form of every group.
  for (int g = 1; g <= 230; ++g) {
    // The first Hall entry of the group, whatever its setting: hall_of() is not needed, as the
    // short symbol is all that is read.
    int h = 1;
    while (spg_get_spacegroup_type(h).number != g) ++h;
    std::string s(spg_get_spacegroup_type(h).international_short);
    std::string form;
    for (char c : s)
      if (c != ' ' && c != '_') form.push_back(c);
    EXPECT_EQ(spacegroup2::sym_name2index(form), g) << form;
  }
  // Letter case and blanks do not matter, but underscores, tabs, full symbols and symbols of other
  // settings give -1. The older short form is accepted for Fd3m and refused for Fm3m, so each such
  // form needs its own row.
  const std::vector<std::pair<std::string, int>> cases = {
      {"P 21/c", 14},   {"p21/c", 14},  {"  P 2 1 / c  ", 14}, {"P2_1/c", -1}, {"P 1 21/c 1", -1},
      {"P21/n", -1},    {"P21/c:b1", -1}, {"Fd3m", 227},       {"F d 3 m", 227}, {"Fd-3m", 227},
      {"Fm3m", -1},     {"Abm2", -1},   {"Aba2", -1},          {"Cmca", -1},     {"Cmma", -1},
      {"Ccca", -1},     {"aem2", 39},   {"cmce", 64},          {"", -1},         {"   ", -1},
      {"P2\t1/c", -1},  {"R -3 c", 167}, {"P 63/m m c", 194},
  };
  for (const auto& [s, g] : cases) EXPECT_EQ(spacegroup2::sym_name2index(s), g) << "'" << s << "'";
}

}  // namespace
