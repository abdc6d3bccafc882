// The point-group table: closure, identity first, lookup by name, and the
// icosahedral group against one generated independently in numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "cluster/pointgroup.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

using base::Mat3;

namespace {

// Largest absolute gap over the nine entries, so 0.0 demands that every entry agree, not just an
// average.
double diff(const Mat3& a, const Mat3& b) {
  double d = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
  return d;
}

// A linear scan with a strict bound: a gap equal to tol does not match, and an empty span gives
// false.
bool contains(std::span<const Mat3> ops, const Mat3& m, double tol) {
  for (const Mat3& o : ops)
    if (diff(o, m) < tol) return true;
  return false;
}

}  // namespace

// Closure is checked by forming every ordered product, a*b as well as b*a, and looking it up in
// the same table; for slot 31 that is 120 * 120 = 14400 lookups.
TEST(PointGroupTable, EveryGroupStartsWithIdentityAndIsClosedUnderProducts) {
  // Indexed by slot - 1 because slots count from 1: D3 in slot 20 reads orders[19] = 6. A new
  // group needs its order added here at the same position.
  const int orders[] = {1, 2, 3, 4, 5, 6, 2, 2, 4, 6, 8, 10, 12, 4, 6, 8, 10, 12, 4, 6, 8, 10, 12, 8, 12, 16, 20, 24, 24, 48, 120};
  for (int slot = 1; slot <= pointgroup::kGroups; ++slot) {
    const auto& g = pointgroup::group(slot);
    SCOPED_TRACE(std::string(g.pgname));
    ASSERT_EQ(g.nop, orders[slot - 1]);
    EXPECT_EQ(diff(g.oper[0], base::identity3()), 0.0);
    for (const Mat3& a : g.oper)
      for (const Mat3& b : g.oper) EXPECT_TRUE(contains(g.oper, base::matmul(a, b), 1e-3));
  }
}

TEST(PointGroupTable, NamesAreFoundExactlyAndTheAxisConventionsHold) {
  EXPECT_EQ(pointgroup::find_slot("D3"), 20);
  EXPECT_EQ(pointgroup::find_slot("D3h"), 25);
  // Trailing blanks are ignored, but case and extra letters count, and 0 means not found.
  EXPECT_EQ(pointgroup::find_slot("Ih  "), 31);
  EXPECT_EQ(pointgroup::find_slot("C1"), 1);
  for (const char* absent : {"c2v", "S4", "D2d", "Th", "O", "", "C2v2"}) EXPECT_EQ(pointgroup::find_slot(absent), 0) << absent;
  // C2 turns about y; C4h lists its half turn second; Ih has i at 61 and the horizontal mirror at 66.
  EXPECT_EQ(diff(pointgroup::group(2).oper[1], Mat3{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}), 0.0);
  EXPECT_EQ(diff(pointgroup::group(4).oper[1], Mat3{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}), 0.0);
  // oper counts from 0, so operation 61 is oper[60].
  EXPECT_EQ(diff(pointgroup::group(31).oper[60], Mat3{{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}), 0.0);
  EXPECT_EQ(diff(pointgroup::group(31).oper[65], Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}), 0.0);
  // Entries are the rounded decimals in single precision.
  EXPECT_EQ(pointgroup::group(3).oper[1][1][0], static_cast<double>(0.866f));
}

TEST(PointGroupTable, IcosahedralGroupEqualsTheGroupGeneratedInNumpy) {
  testing_support::TempDir dir;
  // Starts from the identity and multiplies by a 72 degree turn about (0, 1, t) and a half turn
  // about z until nothing new appears. The axes must be those of the table, since matrices are
  // compared without any realignment.
  dir.write("ih.py", R"(import numpy as np
t = (1 + 5 ** 0.5) / 2
a = np.array([0.0, 1.0, t]); a /= np.linalg.norm(a)
k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
th = np.radians(72.0)
r = np.eye(3) + np.sin(th) * k + (1 - np.cos(th)) * (k @ k)
z = np.diag([-1.0, -1.0, 1.0])
ops = [np.eye(3)]
changed = True
while changed:
    changed = False
    for x in list(ops):
        for g in (r, z):
            y = g @ x
            if not any(np.allclose(y, o, atol=1e-9) for o in ops):
                ops.append(y); changed = True
for o in ops:
    print(" ".join("%.12f" % v for v in o.flatten()))
)");
  const auto res = testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin /usr/bin/python3 ih.py");
  ASSERT_EQ(res.status, 0) << res.out;
  std::istringstream in(res.out);
  std::vector<Mat3> rot;
  Mat3 m{};
  // Nine numbers per matrix, row by row as flatten prints them; the first failed read ends the
  // loop.
  while (in >> m[0][0] >> m[0][1] >> m[0][2] >> m[1][0] >> m[1][1] >> m[1][2] >> m[2][0] >> m[2][1] >> m[2][2])
    rot.push_back(m);
  ASSERT_EQ(rot.size(), 60u);
  const auto& ih = pointgroup::group(31);
  std::vector<Mat3> all = rot;
  // The script yields rotations only; their negatives bring the 60 up to 120.
  for (const Mat3& r : rot) {
    Mat3 n{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i][j] = -r[i][j];
    all.push_back(n);
  }
  // Equal as sets: every table entry is a generated one and the other way round.
  for (const Mat3& o : ih.oper) EXPECT_TRUE(contains(all, o, 1e-5));
  // This direction catches a repeated table entry, which would leave some generated operation
  // unmatched.
  for (const Mat3& o : all) EXPECT_TRUE(contains(ih.oper, o, 1e-5));
  // Operations 61..120 are minus 1..60 in the same order.
  for (int k = 0; k < 60; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(ih.oper[60 + k][i][j], -ih.oper[k][i][j] + 0.0);
}
