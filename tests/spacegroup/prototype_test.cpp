// Prototype database: the index of a small hand-written database, members built
// from it (checked with spglib and a brute-force periodic distance search), the
// answer -1 when nothing fits, and the periodic distance check itself.
#include <gtest/gtest.h>
#include <spglib.h>

#include <cmath>
#include <map>
#include <set>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/shell.h"
#include "spacegroup/prototype.h"
#include "support/tempdir.h"

using base::Mat3;
using base::Vec3;
using base::operator*;
using base::operator+;
using base::operator-;
using testing_support::CoutCapture;
using testing_support::TempDir;

namespace {

// POSCAR text: title, scale, cell rows, species, counts, mode line, positions.
std::string poscar(const std::string& species, const std::string& counts, const Mat3& cell,
                   const std::vector<Vec3>& pos, const std::string& mode = "Direct") {
  std::string t = "hand-made prototype\n1.0\n";
  auto line = [](const Vec3& v) {
    return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
  };
  for (const auto& r : cell) t += line(r) + "\n";
  t += species + "\n" + counts + "\n" + mode + "\n";
  for (const auto& p : pos) t += line(p) + " T T T\n";  // selective-dynamics flags are ignored
  return t;
}

Mat3 cubic(double a) { return {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}; }

std::vector<Vec3> shifted(const std::vector<Vec3>& base_pts, const Vec3& s) {
  std::vector<Vec3> out;
  for (const Vec3& p : base_pts) out.push_back(p + s);
  return out;
}

const std::vector<Vec3> kFcc = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0}};

std::vector<Vec3> concat(std::vector<Vec3> a, const std::vector<Vec3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr double kU = 0.305;  // rutile oxygen parameter
const std::vector<Vec3> kRutileTi = {{0, 0, 0}, {.5, .5, .5}};
const std::vector<Vec3> kRutileO = {{kU, kU, 0}, {1 - kU, 1 - kU, 0}, {.5 + kU, .5 - kU, .5}, {.5 - kU, .5 + kU, .5}};

// The database used by most tests: D/2 with three composition directories, a
// plain file and a directory whose name is no composition; D/1 with diamond.
struct Database {
  TempDir tmp;
  std::string d;
  explicit Database(const std::string& name = "db dir/it's protos") {
    d = (tmp.path() / name).string();
    const std::string p = name + "/2/";
    const std::vector<Vec3> rocksalt = concat(kFcc, shifted(kFcc, {.5, 0, 0}));
    tmp.write(p + "1_1/A4_rocksalt", poscar("Na Cl", "4 4", cubic(5.64), rocksalt));
    tmp.write(p + "1_1/A4_zincblende",
              poscar("Zn S", "4 4", cubic(5.41), concat(kFcc, shifted(kFcc, {.25, .25, .25}))));
    // Another leading character, same Z: tetragonally stretched rock salt (I4/mmm).
    tmp.write(p + "1_1/B4_tetragonal", poscar("Cl Na", "4 4", {{{5, 0, 0}, {0, 5, 0}, {0, 0, 6}}}, rocksalt));
    // Left-handed CsCl cell.
    tmp.write(p + "1_1/A1_cscl",
              poscar("Cs Cl", "1 1", {{{4.1, 0, 0}, {0, 4.1, 0}, {0, 0, -4.1}}}, {{0, 0, 0}, {.5, .5, .5}}));
    // Z = 2: one usable file with a Cartesian mode line, three that cannot be read.
    const std::vector<Vec3> cscl2 = {{0, 0, 0}, {0, 0, .5}, {.5, .5, .25}, {.5, .5, .75}};
    const Mat3 cell2{{{4, 0, 0}, {0, 4, 0}, {0, 0, 8}}};
    tmp.write(p + "1_1/A2_cart", poscar("Cs Cl", "2 2", cell2, cscl2, "Cartesian"));
    tmp.write(p + "1_1/A2_oldlayout",
              "old\n1.0\n4 0 0\n0 4 0\n0 0 8\n2 2\nDirect\n0 0 0\n0 0 .5\n.5 .5 .25\n.5 .5 .75\n");
    tmp.write(p + "1_1/A2_seldyn", poscar("Cs Cl", "2 2", cell2, cscl2, "Selective dynamics\nDirect"));
    tmp.write(p + "1_1/A2_short", "short\n1.0\n4 0 0\n0 4 0\n0 0 8\nCs Cl\n2 2\nDirect\n0 0 0\n0 0 .5\n");
    tmp.write(p + "1_1/README", "not a prototype\n");
    tmp.write(p + "1_1/Ax_bad", "not a prototype either\n");
    // Species in file order O, Ti: the counts decide the mapping.
    tmp.write(p + "1_2/A2_rutile", poscar("O Ti", "4 2", {{{4.594, 0, 0}, {0, 4.594, 0}, {0, 0, 2.959}}},
                                          concat(kRutileO, kRutileTi)));
    std::filesystem::create_directories(tmp.path() / (p + "1_3"));
    std::filesystem::create_directories(tmp.path() / (p + "x_y"));
    tmp.write(p + "x_y/A1_ignored", poscar("A B", "1 1", cubic(3), {{0, 0, 0}, {.5, .5, .5}}));
    tmp.write(p + "notes.txt", "a plain file beside the compositions\n");
    tmp.write(name + "/1/1/A8_diamond",
              poscar("Si", "8", cubic(5.43), concat(kFcc, shifted(kFcc, {.25, .25, .25}))));
  }
};

int spglib_group(const Mat3& lat, const std::vector<Vec3>& pos, const std::vector<int>& types) {
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = lat[j][i];  // vectors as columns
  std::vector<double> buf;
  for (const Vec3& p : pos) buf.insert(buf.end(), p.begin(), p.end());
  char symbol[11];
  return spg_get_international(symbol, lattice, reinterpret_cast<double(*)[3]>(buf.data()), types.data(),
                               static_cast<int>(pos.size()), 1e-3);
}

// Smallest distance between each species pair of the periodic crystal (atom
// pairs and an atom with its own images), searched over a generous image box.
std::map<std::pair<int, int>, double> pair_minima(const Mat3& lat, const std::vector<Vec3>& pos,
                                                  const std::vector<int>& types) {
  std::map<std::pair<int, int>, double> m;
  const int r = 3;
  for (size_t a = 0; a < pos.size(); ++a)
    for (size_t b = a; b < pos.size(); ++b)
      for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j)
          for (int k = -r; k <= r; ++k) {
            if (a == b && i == 0 && j == 0 && k == 0) continue;
            const Vec3 f = pos[a] - pos[b] + Vec3{double(i), double(j), double(k)};
            const double d = base::length(base::frac_to_cart_rows(f, lat));
            const auto key = std::minmax(types[a], types[b]);
            auto it = m.find(key);
            if (it == m.end() || d < it->second) m[key] = d;
          }
  return m;
}

std::vector<int> types_of(const std::vector<int>& elenum) {
  std::vector<int> t;
  for (size_t s = 0; s < elenum.size(); ++s) t.insert(t.end(), elenum[s], static_cast<int>(s) + 1);
  return t;
}

void load(const Database& db, int nsp) {
  CoutCapture quiet;
  rivo::load_rivo(db.d, nsp);
}

}  // namespace

TEST(PrototypeIndex, IndexesCompositionsAndRunsOfTheDatabase) {
  Database db;
  db.tmp.write("dir_list.dat", "mine\n");
  db.tmp.write("structure_name.dat", "mine\n");
  CoutCapture out;
  rivo::load_rivo(db.d + "   ", 2);  // trailing blanks of the key are not part of the path
  const std::string dn = db.d + "/2";
  EXPECT_EQ(out.text(), " ls " + base::shell_quote(db.d) + "/2 > results/dir_list.dat\n ls " +
                            base::shell_quote(db.d) + "/2/* > results/structure_name.dat\n");
  EXPECT_EQ(rivo::nt, 2);
  EXPECT_FALSE(rivo::lnull);
  ASSERT_EQ(rivo::ndir, 3);  // x_y is no composition
  ASSERT_EQ(rivo::fnid.size(), 3u);
  EXPECT_EQ(rivo::fnid[0].name, dn + "/1_1:");
  EXPECT_EQ(rivo::fnid[0].ne, (std::vector<int>{1, 1}));
  // Runs by Z: A1_cscl | four A2 files | A4 and B4 together (README and Ax_bad skipped).
  EXPECT_EQ(rivo::fnid[0].z, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(rivo::fnid[0].zid, (std::vector<int>{0, 1, 5, 8}));
  EXPECT_EQ(std::vector<std::string>(rivo::afn.begin(), rivo::afn.begin() + 8),
            (std::vector<std::string>{"A1_cscl", "A2_cart", "A2_oldlayout", "A2_seldyn", "A2_short", "A4_rocksalt",
                                      "A4_zincblende", "B4_tetragonal"}));
  EXPECT_EQ(rivo::fnid[1].name, dn + "/1_2:");
  EXPECT_EQ(rivo::fnid[1].ne, (std::vector<int>{1, 2}));
  EXPECT_EQ(rivo::fnid[1].z, (std::vector<int>{2}));
  EXPECT_EQ(rivo::fnid[1].zid, (std::vector<int>{8, 9}));
  EXPECT_EQ(rivo::afn[8], "A2_rutile");
  EXPECT_EQ(rivo::fnid[2].ne, (std::vector<int>{1, 3}));
  EXPECT_EQ(rivo::fnid[2].z, (std::vector<int>{0}));
  EXPECT_TRUE(rivo::fnid[2].zid.empty());
  EXPECT_EQ(rivo::afn.size(), 9u);

  // The listings, under results/: every entry of D/2, and the grouped
  // listing of D/2/*. The user's files of those names in the run folder are
  // left as they were.
  EXPECT_EQ(db.tmp.read("dir_list.dat"), "mine\n");
  EXPECT_EQ(db.tmp.read("structure_name.dat"), "mine\n");
  EXPECT_EQ(db.tmp.read("results/dir_list.dat"), "1_1\n1_2\n1_3\nnotes.txt\nx_y\n");
  const std::string names = db.tmp.read("results/structure_name.dat");
  EXPECT_EQ(names.rfind(dn + "/notes.txt\n\n" + dn + "/1_1:\nA1_cscl\n", 0), 0u) << names;
  EXPECT_NE(names.find("\n\n" + dn + "/1_3:\n\n" + dn + "/x_y:\nA1_ignored\n"), std::string::npos) << names;

  // One species: the single directory D/1/1.
  load(db, 1);
  ASSERT_EQ(rivo::ndir, 1);
  EXPECT_EQ(rivo::fnid[0].name, db.d + "/1/1:");
  EXPECT_EQ(rivo::fnid[0].z, (std::vector<int>{8}));
  EXPECT_EQ(db.tmp.read("results/structure_name.dat"), "A8_diamond\n");
}

TEST(PrototypeIndex, BadDatabasePathsStopWithTheirNameOrLeaveTheIndexEmpty) {
  Database db;
  db.tmp.write("plainfile", "x\n");
  const std::string missing = (db.tmp.path() / "no such 'db'").string();
  const std::string plain = (db.tmp.path() / "plainfile").string();
  for (const auto& [dbp, named] : std::vector<std::pair<std::string, std::string>>{
           {missing, missing}, {plain, plain}, {"   ", "'DBP'"}}) {
    CoutCapture quiet;
    try {
      rivo::load_rivo(dbp, 2);
      ADD_FAILURE() << "no stop for " << dbp;
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_EQ(stop.text().rfind(std::string(base::kFrameRule), 0), 0u);
      EXPECT_NE(stop.text().find(named), std::string::npos) << stop.text();
    }
  }
  // A database without a directory for this species count: empty index, and
  // every member falls back (-1).
  load(db, 3);
  EXPECT_TRUE(rivo::lnull);
  EXPECT_EQ(rivo::ndir, 0);
  EXPECT_EQ(db.tmp.read("results/structure_name.dat"), "");
  Mat3 lat;
  std::vector<Vec3> pos;
  int flag = 1;
  rivo::get_rivo_structure(std::vector<int>{1, 1, 1}, 30.0, lat, pos, base::Array2<double>(3, 3, 1.0), flag);
  EXPECT_EQ(flag, -1);
}

TEST(PrototypeGeneration, BuildsTheCompositionAtTheVolumeWithoutCloseAtomsAndUsesEachFileOnce) {
  Database db;
  load(db, 2);
  base::seed_random(5);
  const base::Array2<double> dist(2, 2, 2.0);
  const std::vector<int> elenum{4, 4};
  std::set<int> groups;
  for (int draw = 0; draw < 3; ++draw) {
    Mat3 lat;
    std::vector<Vec3> pos;
    int flag = 1;
    rivo::get_rivo_structure(elenum, 160.0, lat, pos, dist, flag);
    ASSERT_EQ(flag, 2 - draw);
    ASSERT_EQ(pos.size(), 8u);
    EXPECT_NEAR(std::fabs(base::det(lat)), 160.0, 1e-9);
    for (const auto& [pair, d] : pair_minima(lat, pos, types_of(elenum))) EXPECT_GE(d, 2.0);
    groups.insert(spglib_group(lat, pos, types_of(elenum)));
  }
  // Rock salt, zinc blende and the stretched rock salt, each exactly once.
  EXPECT_EQ(groups, (std::set<int>{225, 216, 139}));
  int flag = 1;
  Mat3 lat;
  std::vector<Vec3> pos;
  rivo::get_rivo_structure(elenum, 160.0, lat, pos, dist, flag);
  EXPECT_EQ(flag, -1);
}

TEST(PrototypeGeneration, GivesMemberSpeciesThePrototypeSpeciesInOrderOfTheirCounts) {
  struct Case {
    int nsp;
    std::vector<int> elenum;
    int group;
    int ti_species;  // member species that must hold the rutile Ti sites (-1: not rutile)
  };
  const std::vector<Case> cases = {
      {2, {2, 4}, 136, 0},  // rutile, file order O Ti: the two Ti go to species 0
      {2, {4, 2}, 136, 1},
      {2, {1, 1}, 221, -1},  // CsCl, Z = 1, left-handed cell
      {1, {8}, 227, -1},     // diamond, one species, Z = 8
  };
  for (const Case& c : cases) {
    Database db;
    load(db, c.nsp);
    base::seed_random(7);
    Mat3 lat;
    std::vector<Vec3> pos;
    int flag = 1;
    const double volume = 12.5 * (c.elenum[0] + (c.nsp > 1 ? c.elenum[1] : 0));
    rivo::get_rivo_structure(c.elenum, volume, lat, pos, base::Array2<double>(c.nsp, c.nsp, 1.2), flag);
    ASSERT_EQ(flag, 0) << c.elenum[0];
    EXPECT_NEAR(std::fabs(base::det(lat)), volume, 1e-9);
    EXPECT_EQ(spglib_group(lat, pos, types_of(c.elenum)), c.group);
    if (c.ti_species >= 0) {
      const int first = c.ti_species == 0 ? 0 : c.elenum[0];
      EXPECT_EQ(pos[first], kRutileTi[0]);
      EXPECT_EQ(pos[first + 1], kRutileTi[1]);
    }
    if (c.group == 221) {
      EXPECT_LT(base::det(lat), 0.0);  // handedness kept
    }
  }
}

TEST(PrototypeGeneration, UnreadableOrCrowdedFilesAreUsedUpAndThenTheRunAnswersMinusOne) {
  Database db;
  load(db, 2);
  base::seed_random(11);
  Mat3 lat;
  std::vector<Vec3> pos;
  // Z = 2: only the file with the Cartesian mode line can be read (its numbers
  // are fractional all the same); the others are used up on the way.
  int accepted = 0;
  for (int call = 0; call < 5; ++call) {
    int flag = 1;
    rivo::get_rivo_structure(std::vector<int>{2, 2}, 128.0, lat, pos, base::Array2<double>(2, 2, 1.5), flag);
    if (flag >= 0) {
      ++accepted;
      EXPECT_EQ(pos[1], (Vec3{0, 0, .5}));
      EXPECT_EQ(pos[3], (Vec3{.5, .5, .75}));
      EXPECT_NEAR(std::fabs(base::det(lat)), 128.0, 1e-9);
    }
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(rivo::fnid[0].zid[2] - rivo::fnid[0].zid[1], 0);

  // Z = 4 with minimum distances no prototype can meet: all three are tried.
  int flag = 1;
  rivo::get_rivo_structure(std::vector<int>{4, 4}, 160.0, lat, pos, base::Array2<double>(2, 2, 3.0), flag);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(rivo::fnid[0].zid[3] - rivo::fnid[0].zid[2], 0);
  // Removing the database shows that the exhausted run is not read again.
  std::filesystem::remove_all(db.d);
  rivo::get_rivo_structure(std::vector<int>{4, 4}, 160.0, lat, pos, base::Array2<double>(2, 2, 0.5), flag);
  EXPECT_EQ(flag, -1);
}

TEST(PrototypeGeneration, AnswersMinusOneWhenNoPrototypeFits) {
  Database db;
  load(db, 2);
  struct Case {
    std::vector<int> elenum;
    double volume;
    const char* why;
  };
  for (const Case& c : std::vector<Case>{{{1, 1, 1}, 30, "other species count"},
                                         {{1, 4}, 30, "no directory 1_4"},
                                         {{2, 6}, 30, "directory 1_3 is empty"},
                                         {{3, 3}, 30, "no run with Z = 3"},
                                         {{0, 4}, 30, "a zero count"},
                                         {{1, 1}, 0, "zero volume"},
                                         {{1, 1}, std::nan(""), "NaN volume"}}) {
    Mat3 lat;
    std::vector<Vec3> pos;
    int flag = 1;
    const int n = static_cast<int>(c.elenum.size());
    rivo::get_rivo_structure(c.elenum, c.volume, lat, pos, base::Array2<double>(n, n, 1.0), flag);
    EXPECT_EQ(flag, -1) << c.why;
  }
  EXPECT_EQ(rivo::fnid[0].zid, (std::vector<int>{0, 1, 5, 8}));  // nothing was used up
  // Before any index exists.
  rivo::nt = 0;
  rivo::lnull = false;
  int flag = 1;
  Mat3 lat;
  std::vector<Vec3> pos;
  rivo::get_rivo_structure(std::vector<int>{1, 1}, 30, lat, pos, base::Array2<double>(2, 2, 1.0), flag);
  EXPECT_EQ(flag, -1);
}

TEST(PrototypeGeneration, ClassifyStrReducesByTheGreatestCommonDivisor) {
  struct Case {
    std::vector<int> in, out;
    int nf;
  };
  for (const Case& c : std::vector<Case>{{{4, 4}, {1, 1}, 4},
                                         {{2, 6}, {1, 3}, 2},
                                         {{6, 2}, {1, 3}, 2},
                                         {{8}, {1}, 8},
                                         {{3, 5}, {3, 5}, 1},
                                         {{12, 6, 9}, {2, 3, 4}, 3},
                                         {{4, 0}, {0, 4}, 1}}) {
    std::vector<int> v = c.in;
    int nf = 1;
    rivo::classify_str(v, nf);
    EXPECT_EQ(v, c.out);
    EXPECT_EQ(nf, c.nf);
  }
}

TEST(PrototypeDistanceCheck, FindsCloseAtomsAcrossPeriodicImages) {
  struct Case {
    const char* what;
    Mat3 cell;
    std::vector<int> atomid;
    std::vector<Vec3> pos;
    base::Array2<double> dist;
    bool ok;
  };
  base::Array2<double> two(2, 2, 0.5);
  two(0, 1) = two(1, 0) = 3.0;
  const std::vector<Case> cases = {
      {"edge 4, minimum 2.5", cubic(4), {0, 1}, {{0, 0, 0}}, base::Array2<double>(1, 1, 2.5), true},
      {"own image at 2", cubic(2), {0, 1}, {{0, 0, 0}}, base::Array2<double>(1, 1, 2.5), false},
      {"image across the face", cubic(10), {0, 2}, {{0, 0, 0}, {.9, 0, 0}}, base::Array2<double>(1, 1, 1.5), false},
      {"exactly the minimum", cubic(10), {0, 2}, {{0, 0, 0}, {.25, 0, 0}}, base::Array2<double>(1, 1, 2.5), true},
      {"pair of species at 2.9", cubic(10), {0, 1, 2}, {{0, 0, 0}, {.29, 0, 0}}, two, false},
      {"coordinates outside the cell", cubic(10), {0, 2}, {{0, 0, 0}, {1.9, 0, 0}}, base::Array2<double>(1, 1, 1.5),
       false},
      {"flat cell", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, {0, 1}, {{0, 0, 0}}, base::Array2<double>(1, 1, 0.1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(rivo::check_distance(c.cell, c.atomid, c.pos, c.dist), c.ok) << c.what;
  // A sheared cell needs more than one image along a direction: a1 = (4,0,0),
  // a2 = (7.9,0.3,0): the atom meets its image at a2 - 2 a1, length ~0.32.
  const Mat3 sheared{{{4, 7.9, 0}, {0, 0.3, 0}, {0, 0, 4}}};  // columns a1, a2, a3
  EXPECT_FALSE(rivo::check_distance(sheared, std::vector<int>{0, 1}, std::vector<Vec3>{{0, 0, 0}},
                                    base::Array2<double>(1, 1, 0.5)));
}
