// Placement of atoms from internal coordinates, the dihedral measure, and the
// conversion of a structure's molecules to Cartesian coordinates.
#include <gtest/gtest.h>

#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "generate/zmatrix.h"
#include "input/molinfomodule.h"

namespace {

using base::Vec3;
using base::kPi;

double angle_at(const Vec3& centre, const Vec3& a, const Vec3& b) {
  const Vec3 u{a[0] - centre[0], a[1] - centre[1], a[2] - centre[2]};
  const Vec3 v{b[0] - centre[0], b[1] - centre[1], b[2] - centre[2]};
  return std::acos(base::dot(u, v) / (base::length(u) * base::length(v)));
}
double dist(const Vec3& a, const Vec3& b) {
  return base::length(Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

TEST(Spherical2Cartesian, SpecialCases) {
  zmat_refs ref{Vec3{0.5, 0.5, 0.5}, Vec3{1, 2, 3}, Vec3{4, 5, 6}};
  double x = 7, y = 8, z = 9;
  spherical2cartesian(1.0, 2.0, 3.0, ref, x, y, z, 0);
  spherical2cartesian(1.0, 2.0, 3.0, ref, x, y, z, -2);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  EXPECT_EQ(z, 9);
  spherical2cartesian(1.5, -2.0, 3.25, ref, x, y, z, 1);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, -2.0);
  EXPECT_EQ(z, 3.25);
  spherical2cartesian(1.47, kPi / 2, kPi, ref, x, y, z, 2);
  EXPECT_NEAR(x, -0.97, 1e-12);
  EXPECT_NEAR(y, 0.5, 1e-12);
  EXPECT_NEAR(z, 0.5, 1e-12);
  EXPECT_EQ(ref[2], (Vec3{4, 5, 6}));
  ref = {Vec3{0, 0, 0}, Vec3{1.2, 0, 0}, Vec3{4, 5, 6}};
  spherical2cartesian(1.0, 1.9, 0.3, ref, x, y, z, 3);
  EXPECT_EQ(ref[2], (Vec3{0, 0, 1}));
}

TEST(Spherical2Cartesian, GeneralRuleMatchesDistanceAngleAndMeasuredDihedral) {
  base::seed_random(3);
  const double phis[] = {0.0, 0.4, kPi, 4.0, -1.0, 7.5, 2 * kPi - 1e-3};
  for (double phi : phis) {
    zmat_refs ref{Vec3{0.3, -0.2, 1.1}, Vec3{1.4, 0.1, 0.7}, Vec3{1.9, 1.3, -0.4}};
    const zmat_refs keep = ref;
    double x, y, z;
    spherical2cartesian(1.23, 1.9, phi, ref, x, y, z, 4);
    const Vec3 p{x, y, z};
    EXPECT_EQ(ref, keep);
    EXPECT_NEAR(dist(p, ref[0]), 1.23, 1e-12);
    EXPECT_NEAR(angle_at(ref[0], ref[1], p), 1.9, 1e-12);
    double want = std::fmod(phi, 2 * kPi);
    if (want < 0) want += 2 * kPi;
    const double got = dihedral(ref[2], ref[1], ref[0], p);
    EXPECT_GE(got, 0.0);
    EXPECT_LT(got, 2 * kPi);
    EXPECT_NEAR(std::remainder(got - want, 2 * kPi), 0.0, 1e-9) << phi;
  }
}

TEST(Spherical2Cartesian, ReferenceOnTheBondLineStillGivesBondAndAngle) {
  // Atom 2 on the z axis: the fixed third reference (0, 0, 1) lies on the bond
  // line, so a plane is chosen; the bond and angle must hold, nothing non-finite.
  zmat_refs ref{Vec3{0, 0, 0}, Vec3{0, 0, 0.9572}, Vec3{}};
  double x, y, z;
  spherical2cartesian(0.9572, 104.52 * kPi / 180, 0.0, ref, x, y, z, 3);
  const Vec3 p{x, y, z};
  ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
  EXPECT_NEAR(dist(p, ref[0]), 0.9572, 1e-12);
  EXPECT_NEAR(angle_at(ref[0], ref[1], p), 104.52 * kPi / 180, 1e-12);
}

TEST(Dihedral, CisTransAndRange) {
  const Vec3 b{0, 0, 0}, c{1, 0, 0};
  EXPECT_NEAR(dihedral(Vec3{0, 1, 0}, b, c, Vec3{1, 1, 0}), 0.0, 1e-12);
  EXPECT_NEAR(dihedral(Vec3{0, 1, 0}, b, c, Vec3{1, -1, 0}), kPi, 1e-12);
  const double q = dihedral(Vec3{0, 1, 0}, b, c, Vec3{1, 0, 1});
  const double r = dihedral(Vec3{0, 1, 0}, b, c, Vec3{1, 0, -1});
  EXPECT_NEAR(q + r, 2 * kPi, 1e-12);
  EXPECT_NEAR(std::fabs(q - r), kPi, 1e-12);
  // Nearly planar points: rounding may not carry the cosine out of range.
  const double s = dihedral(Vec3{1e-17, 1, 0}, b, c, Vec3{1, 1, 1e-17});
  EXPECT_TRUE(std::isfinite(s));
}

class Zmatrix2CartesianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace molinfomodule;
    // Type 1: a single atom; type 2: water (O, H, H) with a free bond length
    // on the second H and a free angle on the first.
    nmol = 2;
    ntypmol = {1, 2};
    natom_mol = {1, 3};
    zmat = base::Array3<int>(2, 3, 4, 0);
    constraint = base::Array3<double>(2, 3, 3, 0.0);
    optflag = base::Array3<int>(2, 3, 3, 0);
    zmat(1, 1, 1) = 1;
    constraint(1, 1, 0) = 0.9572;
    zmat(1, 2, 1) = 1;
    zmat(1, 2, 2) = 2;
    constraint(1, 2, 0) = 0.9572;
    constraint(1, 2, 1) = 104.52 * kPi / 180;
    optflag(1, 2, 0) = 1;
    optflag(1, 1, 1) = 1;
    mol_tau = base::Array3<double>(3, 2, 1, 0.0);  // too small for two water molecules
    zmats.clear();
    constraints.clear();
    optflags.clear();
    tau_car.clear();
  }
};

TEST_F(Zmatrix2CartesianTest, MoleculesSitAtTheirPositionsWithTheirOwnFreeValues) {
  using namespace molinfomodule;
  base::seed_random(11);
  const base::Mat3 lat{{{4, 0, 0}, {1, 5, 0}, {0, 0, 6}}};
  mol_tau(0, 0, 0) = 0.5;
  mol_tau(1, 0, 0) = 0.25;
  mol_tau(2, 0, 0) = 0.5;
  zmatrix2cartesian(lat);
  ASSERT_GE(mol_tau.n3, 2);
  EXPECT_NEAR(tau_car[0](0, 0, 0), 0.5 * 4 + 0.25 * 1, 1e-12);
  EXPECT_NEAR(tau_car[0](0, 0, 1), 0.25 * 5, 1e-12);
  EXPECT_NEAR(tau_car[0](0, 0, 2), 3.0, 1e-12);
  for (int m = 0; m < 2; ++m) {
    const Vec3 o{tau_car[1](m, 0, 0), tau_car[1](m, 0, 1), tau_car[1](m, 0, 2)};
    const Vec3 h1{tau_car[1](m, 1, 0), tau_car[1](m, 1, 1), tau_car[1](m, 1, 2)};
    const Vec3 h2{tau_car[1](m, 2, 0), tau_car[1](m, 2, 1), tau_car[1](m, 2, 2)};
    EXPECT_NEAR(dist(o, h1), 0.9572, 1e-12);
    // The free bond length is a fraction of the table's, recorded per molecule.
    const double b = constraints[1](m, 2, 0);
    EXPECT_GT(b, 0.0);
    EXPECT_LT(b, 0.9572);
    EXPECT_NEAR(dist(o, h2), b, 1e-12);
    EXPECT_NEAR(angle_at(o, h1, h2), 104.52 * kPi / 180, 1e-12);
    EXPECT_GE(constraints[1](m, 1, 1), 0.0);
    EXPECT_LT(constraints[1](m, 1, 1), kPi);
    EXPECT_EQ(optflags[1](m, 2, 0), 1);
    EXPECT_EQ(zmats[1](m, 2, 2), 2);
  }
  // The table keeps its bond length, so later molecules are not shorter and shorter.
  EXPECT_DOUBLE_EQ(constraint(1, 2, 0), 0.9572);
  EXPECT_DOUBLE_EQ(constraint(1, 1, 1), constraints[1](1, 1, 1));
}

}  // namespace
