// The toolkit's exact rules: cell and angle edge cases, centring and Miller
// conversions, fractions, k-point counts, 2-D lattice types, text fields and
// keys, species lists, printers, passivation and the queue.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/textio.h"
#include "surface/toolkit/type_queue.h"
#include "surface/xtools_support.h"

using surface_testing::cols;
using namespace xtools;
using base::operator*;

namespace {
constexpr double kPi = 3.141592653589793;
}

TEST(SurfaceRules, AnglesWrapsAndDeterminants) {
  double r, th, ph;
  struct Sph {
    Vec3 v;
    double theta, phi;
  };
  for (const Sph& s : {Sph{{0, 0, -5}, kPi, 0}, Sph{{0, 0, 0.0005}, 0, 0}, Sph{{0.0005, 2, 0}, kPi / 2, kPi / 2},
                       Sph{{-1, -1, 0}, kPi / 2, 5 * kPi / 4}, Sph{{1, -1, 0}, kPi / 2, 7 * kPi / 4}}) {
    car2spher(s.v[0], s.v[1], s.v[2], r, th, ph);
    EXPECT_NEAR(th, s.theta, 1e-12);
    EXPECT_NEAR(ph, s.phi, 1e-12);
  }
  EXPECT_NEAR(included_angle_3d({1, 0, 0}, {0, 1, 0}, {0, 0, 2}), kPi / 2, 1e-12);
  EXPECT_NEAR(included_angle_3d({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), 3 * kPi / 2, 1e-12);
  EXPECT_EQ(included_angle_3d({1, 0, 0}, {0, 1, 0}, {1, 0, 0}), 1.7976931348623157e308);
  EXPECT_NEAR(included_angle_3d({1, 0, 0}, {1, 1, 0}, {0, 0, -1}), 5 * kPi / 4, 1e-12);
  // parallel vectors whose cosine rounds past 1: a clamped angle, never NaN
  const Vec3 v{0.1, 0.2, 0.3};
  EXPECT_FALSE(std::isnan(angle({0, 0, 0}, 3.0 * v, 7.0 * v)));
  EXPECT_FALSE(std::isnan(included_angle({{{0.1, 0.3}, {0.7, 2.1}}})));
  std::array<double, 6> par{};
  Mat3 flat = cols({1e-8, 0, 0}, {3e-8, 0, 0}, {0, 0, 1});
  lat2mat(par, flat, 2);
  EXPECT_FALSE(std::isnan(par[5]));

  EXPECT_TRUE(is_in_cell({0.999, -0.001, 7}));
  EXPECT_FALSE(is_in_cell({0.9991, 0.5, 0}));
  std::vector<Vec3> w = {{1.25, -0.25, 2.0}, {-1e-17, 0.5, -3.0}};
  unit_constraints(w);
  EXPECT_EQ(w[0], (Vec3{0.25, 0.75, 0.0}));
  EXPECT_EQ(w[1], (Vec3{0.0, 0.5, 0.0})) << "a value that rounds up to 1 wraps to 0";
  Vec3 big{3e9 + 0.5, -3e9 - 0.25, 0};  // past the 32-bit range
  unit_constraints(big);
  EXPECT_EQ(big, (Vec3{0.5, 0.75, 0}));

  using M = std::vector<std::vector<double>>;
  EXPECT_EQ(det(M{{0, 1, 1}, {0, -1, 1}, {1, 0, 0}}, 3), 2.0);
  EXPECT_EQ(det(M{{1, 2, 3}, {2, 4, 5}, {1, 1, 1}}, 3), -1.0);
  EXPECT_EQ(det(M{{0, 1}, {0, 2}}, 2), 0.0);
  EXPECT_EQ(det(M{}, 0), 1.0);
  Mat3 rec{};
  reciprocal_lat(cols({2, 0, 0}, {0, 2, 0}, {0, 0, 2}), rec);
  EXPECT_NEAR(rec[1][1], kPi, 1e-15);
  const Mat3 c4 = cols({4, 0, 0}, {0, 4, 0}, {0, 0, 4});
  EXPECT_DOUBLE_EQ(dist({0, 0, 0}, {1, 0, 0}, c4), 4.0);
  EXPECT_NEAR(dist({0.1, 0, 0}, {0.9, 0, 0}, c4), 3.2, 1e-12);
  EXPECT_NEAR(distance({0.99, 0, 0}, {0.01, 0, 0}), 0.98, 1e-12);
  EXPECT_FALSE(real_equal(0, 0.001));
  EXPECT_TRUE(real_equal(0, 0.0005));

  // move_along keeps the frame of a rotated cell
  const Mat3 rot = cols({0, 4, 0}, {-5, 0, 0}, {0, 0, 6});
  Vec3 p{0.5, 0.5, 0.5};
  move_along(p, {0.5, 0.5, 0.0}, rot, 2.0);
  EXPECT_NEAR(p[0], 0.5, 1e-9);
  EXPECT_NEAR(p[1], 0.5, 1e-9);
  EXPECT_NEAR(p[2], 2.0 / 6.0, 1e-9);
  Vec3 f{}, c{};
  dire2car({0.1, 0.2, 0.3}, rot, c);
  car2dire(c, rot, f);
  EXPECT_NEAR(f[1], 0.2, 1e-7);
  std::vector<Vec3> pos2;
  latz_transform(c4, {{0.1, 0.2, 0.5}, {0.3, 0.4, 0.75}}, cols({4, 0, 0}, {0, 4, 0}, {0, 0, 8}), pos2, 0.0);
  EXPECT_EQ(pos2[0], (Vec3{0.1, 0.2, 0.0}));
  EXPECT_DOUBLE_EQ(pos2[1][2], 0.125);
  std::vector<Vec3> d = {{1, 2, 3}, {2, 2, 2}, {0, 1, 5}}, rel, again;
  direct2rela(d, rel, 3, 1);
  direct2rela(again, rel, 3, 2);
  EXPECT_EQ(again, d);
}

TEST(SurfaceRules, CentringMillerAndFractions) {
  EXPECT_EQ(con2prim_matrix(66), con2prim_matrix(20));
  EXPECT_EQ(con2prim_matrix(146), base::identity3());
  EXPECT_EQ(con2prim_matrix(0), base::identity3());
  EXPECT_EQ(con2prim_matrix(231), base::identity3());
  Mat3 f = cols({4, 0, 0}, {0, 4, 0}, {0, 0, 4});
  latmat_con2prim(f, 225);
  EXPECT_EQ(f, cols({0, 2, 2}, {2, 0, 2}, {2, 2, 0}));
  Mat3 i = cols({2, 0, 0}, {0, 2, 0}, {0, 0, 2});
  latmat_con2prim(i, 229);
  EXPECT_EQ(i, cols({-1, 1, 1}, {1, -1, 1}, {1, 1, -1}));
  Vec3 p{0.5, 0.5, 0};
  pos_con2prim(p, 225);
  EXPECT_EQ(p, (Vec3{0, 0, 1}));
  struct Miller {
    std::array<int, 3> in;
    int spg;
    std::array<int, 3> out;
  };
  for (const Miller& m : {Miller{{1, 1, 1}, 225, {1, 1, 1}}, Miller{{1, 0, 0}, 225, {0, 1, 1}},
                          Miller{{0, 0, 1}, 229, {1, 1, -1}}, Miller{{-2, 0, 0}, 1, {-1, 0, 0}},
                          Miller{{2, 2, 0}, 1, {1, 1, 0}}}) {
    std::array<int, 3> h = m.in;
    miller_con2prim(h, m.spg);
    EXPECT_EQ(h, m.out) << m.in[0] << m.in[1] << m.in[2] << " in " << m.spg;
  }
  std::array<int, 3> hkl{};
  miller4to3({1, 0, -1, 2}, hkl);
  EXPECT_EQ(hkl, (std::array<int, 3>{1, 0, 2}));

  int n = 0, d = 0;
  dec2frac(kPi, n, d);
  EXPECT_EQ(n * 1000 / d, 22 * 1000 / 7);
  for (double x : {std::sqrt(2.0), 1e-7, 123456.789, 2.1e9, std::nan("")}) {
    dec2frac(x, n, d);  // bounded: returns, with a positive denominator
    EXPECT_GT(d, 0) << x;
  }
  struct Frac {
    std::string text;
    double value;
  };
  for (const Frac& t : {Frac{"1/2", 0.5}, Frac{"-3/4", -0.75}, Frac{"1/2/", 0.5}, Frac{"5", kFailure},
                        Frac{"0.5", kFailure}, Frac{"1.5/2", kFailure}, Frac{"3/0", kFailure}}) {
    std::string s = t.text;
    EXPECT_EQ(frac2dec(s), t.value) << t.text;
    EXPECT_EQ(s.find('/'), std::string::npos);
  }
  std::vector<int> a = {2, -4, 6};
  deduction(a, 3);
  EXPECT_EQ(a, (std::vector<int>{1, -2, 3}));
  a = {0, -2, 0};
  deduction(a, 3);
  EXPECT_EQ(a, (std::vector<int>{0, -1, 0}));
  a = {0, 0, 0};
  deduction(a, 3);
  EXPECT_EQ(a, (std::vector<int>{0, 0, 0})) << "all zeros come back unchanged";
  EXPECT_EQ(gcd2(-6, 4), 2);
  EXPECT_EQ(gcd2(0, 5), 5);
  EXPECT_EQ(gcd2(0, 0), 0);
  EXPECT_EQ(lcm2(4, 6), 12);
  EXPECT_EQ(lcm2(-4, 6), -12);
}

TEST(SurfaceRules, KpointsAndPlaneLattices) {
  std::array<int, 3> kp{};
  generate_kpoints(0.2, cols({10, 0, 0}, {0, 10, 0}, {0, 0, 10}), kp);
  EXPECT_EQ(kp, (std::array<int, 3>{3, 3, 3}));
  generate_kpoints(2.0, cols({10, 0, 0}, {0, 10, 0}, {0, 0, 10}), kp);
  EXPECT_EQ(kp, (std::array<int, 3>{1, 1, 1}));
  int k1, k2, k3;
  get_kpoints_pre(k1, k2, k3, {{{1, 0, 0}, {0, 5, 0}, {0, 0, 20}}}, 0.02);
  EXPECT_EQ(k1, 10);
  EXPECT_EQ(k2, 10);
  EXPECT_EQ(k3, 3);
  // a skewed cell: rows to one rule, columns to the other, the same reciprocal lengths
  const base::Mat3 rows = {{{4, 0, 0}, {1.5, 3.5, 0}, {0.5, 0.7, 6}}};
  get_kpoints_pre(k1, k2, k3, rows, 0.03);
  generate_kpoints(0.03 * 2 * 3.1415927410125732, base::transpose(rows), kp);
  EXPECT_NEAR(k1, kp[0], 1);
  EXPECT_NEAR(k3, kp[2], 1);

  const double h = std::sqrt(3.0) / 2;
  struct Lat {
    Mat3 m;
    const char* type;
  };
  for (const Lat& l : {Lat{cols({3, 0, 0}, {0, 3, 0}, {0, 0, 9}), "SQU"}, Lat{cols({3, 0, 0}, {0, 4, 0}, {0, 0, 9}), "REC"},
                       Lat{cols({3, 0, 0}, {-1.5, 3 * h, 0}, {0, 0, 9}), "HEX"},
                       Lat{cols({3, 0, 0}, {1.5, 3 * h, 0}, {0, 0, 9}), "OBL"},
                       Lat{cols({3, 0, 0}, {-2, 4 * h, 0}, {0, 0, 9}), "OBL"}, Lat{cols({3, 0, 0}, {0, 0, 0}, {0, 0, 9}), "NULL"}})
    EXPECT_EQ(textio::trim(bravais_lattice(l.m)), l.type);
  std::array<int, 17> spg;
  spg.fill(1);
  allowed_spg("SQU", spg);
  for (int g = 0; g < 17; ++g) EXPECT_EQ(spg[g], g < 12 ? 1 : 0) << g + 1;
  spg.fill(0);
  spg[5] = 1;
  allowed_spg("  HEX", spg);
  EXPECT_EQ(spg, (std::array<int, 17>{}));
  spg.fill(1);
  allowed_spg("hex", spg);
  allowed_spg("NULL", spg);
  EXPECT_EQ(spg[16], 1);
  allowed_spg("OBL", spg);
  EXPECT_EQ(spg[1] + spg[2], 1);
}

TEST(SurfaceRules, TextFieldsAndKeys) {
  EXPECT_EQ(textio::trim_right(real_format({0.25, -0.5, 1.0}, 16, 8)),
            " 0.25000000     -0.50000000      1.00000000");
  EXPECT_EQ(real_format({-1e-10}, 12, 8).substr(0, 11), "-0.00000000");
  EXPECT_EQ(textio::trim_right(real_format({1.5}, 4, 2)), " 1.5");
  EXPECT_EQ(textio::trim_right(real_format({-0.0}, 4, 2)), " 0.0");
  EXPECT_EQ(textio::trim_right(int_format({12, 4}, 4)), " 12  4");
  EXPECT_EQ(textio::trim_right(int_format({-3}, 4)), "-3");
  EXPECT_EQ(textio::trim_right(logi_format({true, false, true}, 4)), "T   F   T");
  EXPECT_EQ(char_format({"Si"}, 6).substr(0, 6), " Si   ");
  EXPECT_EQ(real_format({}, 16, 8), std::string(128, ' '));
  EXPECT_EQ(real2str(610612509.0), "610612509.00000000" + std::string(14, ' '));
  EXPECT_EQ(real2str(-0.5), "-0.50000000" + std::string(21, ' '));
  EXPECT_EQ(real2str8(2.5), "2.5000  ");
  EXPECT_EQ(real2str8(-100), "-100.0000");  // too wide: kept whole, never asterisks
  EXPECT_EQ(real2str17(2.5), " 2.50000000      ");
  EXPECT_EQ(real2str17(-2.5), "-2.50000000      ");
  EXPECT_EQ(int2str(0), "0         ");
  EXPECT_EQ(int2str(-42), "-42       ");
  EXPECT_EQ(int2str(1234567890), "1234567890");
  EXPECT_EQ(int2str(-1234567890), "-1234567890");
  EXPECT_EQ(logi2str(true), "T         ");
  EXPECT_EQ(textio::trim_right(intarr2str({1, 22, 333})), "    1   22  333");
  EXPECT_EQ(textio::trim_right(intarr2str({7})), "    7") << "the field width never shrinks";
  const std::string t = get_time_ft();
  ASSERT_EQ(t.size(), 128u);
  EXPECT_TRUE(t[2] == ':' && t[5] == ':' && t[13] == '/' && t[16] == '/' && (t[20] == '+' || t[20] == '-'));
  EXPECT_EQ(textio::trim(t.substr(25)), "");

  std::string s = "   POP_SIZE = 30 # comment ! x";
  trim_star(s);
  EXPECT_EQ(s, "POP_SIZE = 30 ");
  s = "  a = 1 ! note # x";
  trim_star(s);
  EXPECT_EQ(s, "a = 1 ");
  std::string key, value;
  bool ok = false;
  keyvalue("  pop_size = 30", key, value, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(key, "POP_SIZE ");
  EXPECT_EQ(value, " 30");
  keyvalue("pop_size=", key, value, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(key, "pop_size");
  keyvalue("# only a comment", key, value, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(key + value, "");
  keyvalue("A = b = c", key, value, ok);
  EXPECT_EQ(value, " b = c");
  s = "p21/c";
  ucase(s);
  EXPECT_EQ(s, "P21/C");
  s = "Si_sv/O";
  purify_char(s);
  EXPECT_EQ(s, "Si sv O");
  EXPECT_EQ(word_in_string("  1 1 0  "), 3);
  EXPECT_EQ(word_in_string("   "), 0);
  // The CR of a CRLF line and other white space separate words as blanks do.
  EXPECT_EQ(word_in_string("1\t1 0\r"), 3);
  EXPECT_EQ(split_fields("Si\t2,0.5\r"), (std::vector<std::string>{"Si", "2", "0.5"}));
  EXPECT_EQ(num_word_in_str("Si O"), 2);
  EXPECT_EQ(str2int(" 42 x"), 42);
  EXPECT_EQ(str2int("x"), 0);
  EXPECT_EQ(str2int(""), 0);
  std::ostringstream out;
  write_str("short text", 90, out);
  write_str("aaaa bbbb", 4, out);
  write_str("abcdefgh", 4, out);
  write_str("   ", 90, out);
  EXPECT_EQ(out.str(), "short text\naaaa\n bb-\nbb\nabc-\ndef-\ngh\n\n");
}

TEST(SurfaceRules, SpeciesAndElementNumbers) {
  struct Sym {
    const char* s;
    int z;
  };
  for (const Sym& s : {Sym{" Fe  ", 26}, Sym{"fe", 0}, Sym{"FE", 0}, Sym{"", 0}, Sym{"   ", 0}, Sym{"Uuo", 0},
                       Sym{"H", 1}, Sym{"H.5", 111}, Sym{"H_s", 115}, Sym{"Bh", 107}, Sym{"H.", 0}, Sym{"Si1", 0}})
    EXPECT_EQ(atomic_symbol2number(s.s), s.z) << s.s;
  for (int z = 1; z <= 115; ++z) EXPECT_EQ(atomic_symbol2number(atomic_number2symbol(z)), z);
  for (int z : {0, -3, 116}) EXPECT_EQ(atomic_number2symbol(z), "NULL    ");
  EXPECT_EQ(elementconst::find_element("H."), 111) << "the crystal side's two-character look-up is unchanged";

  std::vector<std::string> spe = {"stale"};
  std::vector<int> cnt = {9};
  count_species({"O", "Si", "O", "Si", "O", "H"}, spe, cnt);
  EXPECT_EQ(spe, (std::vector<std::string>{"H", "O", "Si"}));
  EXPECT_EQ(cnt, (std::vector<int>{1, 3, 2}));
  count_species({"Xx", "Si", "Qq", "Xx"}, spe, cnt);
  EXPECT_EQ(spe, (std::vector<std::string>{"Qq", "Xx", "Si"}));
  EXPECT_EQ(cnt, (std::vector<int>{1, 2, 1}));
  count_species({"H_s", "H1.5", "Ds"}, spe, cnt);
  EXPECT_EQ(spe, (std::vector<std::string>{"Ds", "H1.5", "H_s"}));
  count_species({}, spe, cnt);
  EXPECT_TRUE(spe.empty() && cnt.empty());
  std::vector<int> exist(3, 5);
  count_species_exist({"O", "Si", "Si", " Si"}, {"Si", "O"}, exist);
  EXPECT_EQ(exist, (std::vector<int>{3, 1, 0}));
  count_species_exist({"Si", "O"}, {"Si", "Si"}, exist);
  EXPECT_EQ(exist, (std::vector<int>{1, 1, 0}));

  // an unknown symbol never indexes the per-element tables
  try {
    elementconst::init_eleconst("COVALENT");
    decomposed_charge("Xx", "Si");
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    EXPECT_NE(stop.text().find("Xx"), std::string::npos);
  }
}

TEST(SurfaceRules, PassivationPrintersAndQueue) {
  elementconst::init_eleconst("COVALENT");
  EXPECT_DOUBLE_EQ(decomposed_charge("Si", "Si"), 1.0);
  EXPECT_DOUBLE_EQ(decomposed_charge("Si", "O"), 0.8);
  EXPECT_DOUBLE_EQ(decomposed_charge("O", "Si"), 1.2);
  EXPECT_DOUBLE_EQ(decomposed_charge("H", "Si"), 0.4);

  const Mat3 lat = cols({5, 0, 0}, {0, 5, 0}, {0, 0, 10});
  std::vector<std::string> ele = {"Si", "O", "Si", "Si"};
  std::vector<Vec3> pos = {{0, 0, 0.5}, {0.5, 0, 0.5009}, {0.5, 0.5, 0.6}, {0.2, 0.2, 0.501}};
  std::vector<Flags3> sel(4, Flags3{true, true, true});
  EXPECT_EQ(get_lowest_atom_cnt(pos), 2);
  add_h(lat, ele, pos, sel, 1.0);
  ASSERT_EQ(ele.size(), 6u);
  EXPECT_EQ(textio::trim(ele[4]) + textio::trim(ele[5]), "HH");
  EXPECT_EQ(pos[4], (Vec3{0, 0, 0.4}));
  EXPECT_EQ(pos[5][0], 0.5);
  EXPECT_EQ(sel[5], (Flags3{false, false, false}));
  EXPECT_EQ(pos[0][2], 0.5) << "no shift when the new layer stays above 0.001";
  std::vector<Vec3> low = {{0, 0, 0.05}};
  std::vector<std::string> e1 = {"Si"};
  std::vector<Flags3> s1(1);
  add_h(lat, e1, low, s1, 1.0);
  EXPECT_NEAR(low[1][2], 0.001, 1e-12);
  EXPECT_NEAR(low[0][2], 0.101, 1e-12);
  EXPECT_EQ(get_lowest_atom_cnt({}), 0);

  std::ostringstream out;
  std::vector<std::vector<double>> m(2, std::vector<double>(11, 0.5));
  m[1][10] = -12345.0;
  print_array(m, 2, 11, "T", out);
  EXPECT_EQ(out.str(),
            " \n //////////////Print array////////////////////\n T\n ARRAY ROW=           2 ARRAY COLUM=          11\n"
            " Colum   1 To  10\n" + [] { std::string r; for (int k = 0; k < 10; ++k) r += "   0.5000"; return r + "\n" + r + "\n"; }() +
            " Colum  11 To  11\n   0.5000\n -12345.0000\n T\n ///////////////Print array end///////////////\n \n");
  std::ostringstream screen;
  array_to_file(m, "T", nullptr, 12, screen);
  EXPECT_EQ(screen.str(), "File ID=12 in CLOSE status\n");
  std::ostringstream v;
  int1_to_file(std::vector<int>(12, 3), "v", v);
  EXPECT_NE(v.str().find("ARRAY ROW=           1 ARRAY COLUM=          12\n Colum   1 To  10\n"), std::string::npos);
  EXPECT_NE(v.str().find(" Colum  11 To  12\n      3      3\n"), std::string::npos);
  std::ostringstream sc;
  array_to_screen({{0.5}}, "probability", sc);
  EXPECT_EQ(sc.str(), "probability\n ARRAY ROW=           1 ARRAY COLUM=           1\n Colum   1 To   1\n   0.500000000\n");

  type_queue::queue_type q;
  type_queue::initqueue(q);
  EXPECT_TRUE(type_queue::queueempty(q));
  for (int k : {4, 7, 9}) type_queue::enqueue(q, k);
  std::ostringstream qs;
  type_queue::print_queue(q.front.get(), qs);
  EXPECT_EQ(qs.str(), "           4\n           7\n           9\n");
  int x = 0;
  type_queue::dequeue(q, x);
  EXPECT_EQ(x, 4);
  type_queue::dequeue(q, x);
  type_queue::dequeue(q, x);
  EXPECT_EQ(x, 9);
  EXPECT_TRUE(type_queue::queueempty(q));
  std::ostringstream empty;
  type_queue::print_queue(nullptr, empty);
  EXPECT_EQ(empty.str(), "");
  std::vector<bool> visited;
  type_queue::bfs_search({{0, 0}, {0, 0}}, visited, 1);
  EXPECT_EQ(visited, (std::vector<bool>{false, true}));
}

// The routines no caller uses yet, each on one case that shows its rule.
TEST(SurfaceRules, UncalledHelpers) {
  const Mat3 lat = cols({2, 0, 0}, {0, 3, 0}, {0, 0, 4});
  EXPECT_NEAR(angle_fract({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, lat), kPi / 2, 1e-12);
  EXPECT_EQ(point_product({1, 2, 3}, {4, 5, 6}), 32.0);
  EXPECT_EQ(vector_abs({3, 4, 12}), 13.0);
  EXPECT_EQ(vector_distance({{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1}, {1, 1, 1}}), 1.0);
  EXPECT_EQ(direct_distance({{0, 0, 0}}, {{3, 4, 0}}), 5.0);
  double x, y, z, r, th, ph;
  spher2car(x, y, z, 2.0, 1.1, 4.0);
  car2spher(x, y, z, r, th, ph);
  EXPECT_NEAR(r, 2.0, 1e-12);
  EXPECT_NEAR(th, 1.1, 1e-12);
  EXPECT_NEAR(ph, 4.0, 1e-12);
  Vec3 v{};
  miller_con2unit({1, 0, 0}, 225, v);
  EXPECT_EQ(v, (Vec3{0, 0.5, 0.5}));
  Mat3 inv{};
  matrix_inverse_3d(con2prim_matrix(38), inv);
  EXPECT_EQ(base::matmul(con2prim_matrix(38), inv), base::identity3());
  base::seed_random(3);
  EXPECT_GE(rand_real(1.0, 2.0), 1.0);
  std::vector<std::vector<double>> two(3, std::vector<double>(2));
  rand_num(two, -1.0, -0.5);
  for (const auto& c : two)
    for (double e : c) EXPECT_TRUE(e >= -1.0 && e < -0.5);
  std::vector<double> one(5);
  rand_num_1d(one, 4.0, 4.0);
  EXPECT_EQ(one, std::vector<double>(5, 4.0));
  init_random_seed();
  EXPECT_LT(base::random_uniform(), 1.0);
  write_siesta_struct_in();
  globalopt_atom_index();

  std::ostringstream out;
  int_to_screen({{1, -2}}, "ints", out);
  EXPECT_EQ(out.str(), " \n ////////////Print int array//////////////////\n ints\n ARRAY ROW=           1 ARRAY COLUM=           2\n"
                       " Colum   1 To   2\n      1     -2\n ints\n /////////////Print int array end/////////////\n \n");
  std::ostringstream file, screen;
  int_to_file({{1, -2}}, "ints", file);
  EXPECT_EQ(file.str(), out.str());
  std::ostringstream pf;
  print_array_to_file({{}}, 0, 0, "empty", &pf, 7, screen);
  EXPECT_NE(pf.str().find(" Colum   1 To   0\n"), std::string::npos);
  print_array_to_file({{1.0}}, 1, 1, "x", nullptr, 123456789, screen);
  EXPECT_EQ(screen.str(), "File ID=123456789 in CLOSE statu\n") << "the line is cut after 32 characters";
}
