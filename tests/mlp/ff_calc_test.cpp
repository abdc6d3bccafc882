// The force-field evaluation of a fitted GAP model: descriptors against the
// numpy oracle, energy/forces/stress against the fitting side's prediction of
// the same model, forces and stress against finite differences of the energy,
// invariances, a neighbour table far beyond a few thousand entries, and the
// refusals of a structure or model file it cannot evaluate.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "mlp/ff_calc.h"
#include "mlp_support.h"
#include "support/tempdir.h"

using namespace mlp_test;

namespace {

template <class F>
std::string stop_text(F f) {
  try {
    f();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    return s.text();
  }
  return "";
}

// A model file with the given species lines, function table and sparse set.
std::string model_file(const std::vector<std::pair<int, double>>& species, const std::vector<mlp::sf_type>& sf,
                       const std::vector<double>& theta, const std::vector<std::vector<double>>& mm,
                       const std::vector<double>& coeff) {
  std::ostringstream o;
  o.precision(17);
  o << species.size() << '\n';
  for (auto& [z, w] : species) o << z << ' ' << w << '\n';
  o << sf.size() << '\n';
  for (auto& f : sf) o << f.ftype << ' ' << f.param1 << ' ' << f.param2 << '\n';
  o << mm.size() << ' ' << theta.size() << "\nskip\nskip\nskip\n";
  for (double t : theta) o << t << ' ';
  o << '\n';
  for (auto& row : mm) {
    for (double x : row) o << x << ' ';
    o << '\n';
  }
  for (double c : coeff) o << c << ' ';
  o << '\n';
  return o.str();
}

struct Structure {
  base::Mat3 lat{};
  std::vector<int> z;
  std::vector<base::Vec3> pos;
};

// Fixture structure `k` (0-based) of the held-out set, as atomic numbers.
Structure held_out(int k) {
  const auto all = fixture_structures("test");
  std::istringstream in(all[k]);
  Structure s;
  int n = 0, ns = 0;
  in >> n >> ns;
  for (auto& r : s.lat) in >> r[0] >> r[1] >> r[2];
  double skip;
  for (int i = 0; i < 6; ++i) in >> skip;
  for (int i = 0; i < n; ++i) {
    std::string sym;
    base::Vec3 p, f;
    in >> sym >> p[0] >> p[1] >> p[2] >> f[0] >> f[1] >> f[2];
    s.z.push_back(mlp::gap_constants::get_atom_number(mlp::gap_constants::sym2(sym)));
    s.pos.push_back(p);
  }
  return s;
}

// A model fitted by veltris.x (fit/test mode, no weightofatoms, rcut 6 A) on
// four training cells of the committed Stillinger-Weber silicon set.
struct FittedModel {
  testing_support::TempDir dir;
  mlp::ff::ff_model ff;
  FittedModel() {
    std::string keys = input_dat("isparse = 3\nsparsecut = 0.2\nltest = F\n");
    keys.replace(keys.find("rcut = 5.0"), 10, "rcut = 6.0");
    dir.write("input.dat", keys);
    dir.write("neural.in", kNeuralIn);
    dir.write("config", fixture_subset("config", {1, 3, 5, 7}));
    const auto r = testing_support::run_veltris(dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    mlp::ff::fgap_init(ff);
  }
  mlp::ff::ff_result calc(const Structure& s) const {
    mlp::ff::ff_result out;
    mlp::ff::fgap_calc(ff, s.z, s.lat, s.pos, out);
    return out;
  }
};

}  // namespace

TEST(FfCalc, DescriptorsOfAllFourTypesMatchNumpy) {
  testing_support::TempDir tmp;
  const Cell c = triclinic_cell();
  tmp.write("cell", set_text({c}));
  tmp.write("neural.in", "6.0\n4\n1 0.3 3.6\n2 0.05 3.8\n3 1.9 3.5\n4 0.02 4.0\n");
  tmp.write("gap_parameters",
            model_file({{14, -2.0}, {8, 0.7}}, {{1, 0.3, 3.6}, {2, 0.05, 3.8}, {3, 1.9, 3.5}, {4, 0.02, 4.0}}, {}, {},
                       {}));
  oracle("descriptor cell neural.in -2.0 0.7 out");
  std::vector<int> z;
  for (auto& s : c.sym) z.push_back(s == "Si" ? 14 : 8);
  mlp::ff::ff_descriptors d;
  mlp::ff::fcar2wacsf(z, c.lat, c.pos, 8, 6.0, true, d);
  std::istringstream ref(tmp.read("out"));
  const std::vector<double>* got[3] = {&d.xx, &d.dxdy, &d.strs};
  for (int which = 0; which < 3; ++which) {
    std::string line;
    std::getline(ref, line);
    const auto want = numbers(line);
    ASSERT_EQ(got[which]->size(), want.size());
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    // The force field's pi (3.141592654) moves the values by ~1e-10.
    for (size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR((*got[which])[k], want[k], 1e-8 * std::max(1.0, scale)) << which << ' ' << k;
  }
  // Without gradients the values are the same and the derivatives zero.
  mlp::ff::ff_descriptors v;
  mlp::ff::fcar2wacsf(z, c.lat, c.pos, 8, 6.0, false, v);
  EXPECT_EQ(v.xx, d.xx);
  for (double x : v.dxdy) ASSERT_EQ(x, 0.0);
  for (double x : v.strs) ASSERT_EQ(x, 0.0);
}

TEST(FfCalc, FittedModelAgreesWithPredictionDerivativesAndInvariances) {
  FittedModel m;
  // The fitting side's prediction of the same model file.
  mlp::mlp_data_type data;
  mlp::gap_model_type model;
  mlp::acsf_type table;
  {
    testing_support::CoutCapture quiet;
    mlp::io::read_input(data);
    mlp::gpr_mb::gap_read_paras_mb(model, table, data);
  }
  const auto cells = fixture_structures("test");
  for (int k : {0, 1, 2, static_cast<int>(cells.size()) - 1}) {
    m.dir.write("one", "1\n" + cells[k]);
    std::vector<mlp::structure> at(1);
    {
      testing_support::CoutCapture quiet;
      mlp::io::read_structure("one", at, data);
    }
    mlp::gpr_mb::gap_predict_mb(model, at[0], table, data, true);
    const Structure s = held_out(k);
    const int n = static_cast<int>(s.pos.size());
    const auto r = m.calc(s);
    EXPECT_NEAR(r.energy / n, at[0].energy_cal_mb / n, 1e-7) << k;
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.force[i][c], at[0].force_cal_mb[i][c], 1e-6) << k;
    const double v = base::cal_volume(s.lat);
    // The force field's pi (3.141592654) moves the cut-offs by ~1e-10, which
    // shows in the stress at ~1e-7 relative.
    for (int p = 0; p < 6; ++p) {
      const double want = at[0].stress_cal_mb[p] * 160.2001861526163 / v;
      EXPECT_NEAR(r.stress[p], want, 1e-5 + 1e-6 * std::fabs(want)) << p;
    }
    EXPECT_EQ(r.variance, 1.0);
  }

  // Forces and stress are derivatives of the energy (a strained, displaced cell).
  const Structure s = held_out(0);
  const int n = static_cast<int>(s.pos.size());
  const auto r0 = m.calc(s);
  const double h = 1e-5;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      Structure p = s, q = s;
      p.pos[i][c] += h;
      q.pos[i][c] -= h;
      const double fd = -(m.calc(p).energy - m.calc(q).energy) / (2 * h);
      EXPECT_NEAR(r0.force[i][c], fd, 1e-6 + 1e-5 * std::fabs(fd)) << i << ' ' << c;
    }
  const double vol = base::cal_volume(s.lat);
  int idx = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b, ++idx) {
      // Every vector deformed x_b += t x_a.
      auto strained = [&](double t) {
        Structure x = s;
        for (auto& row : x.lat) row[b] += t * row[a];
        for (auto& p : x.pos) p[b] += t * p[a];
        return m.calc(x).energy;
      };
      const double de = (strained(h) - strained(-h)) / (2 * h);
      EXPECT_NEAR(r0.stress[idx], -de * 160.2001861526163 / vol, 1e-4 + 1e-5 * std::fabs(r0.stress[idx])) << idx;
    }

  // Translation and a permutation of the atoms change nothing but the order.
  Structure t = s, perm = s;
  for (auto& p : t.pos) p = base::operator+(p, base::Vec3{0.37, -1.21, 2.93});
  std::reverse(perm.pos.begin(), perm.pos.end());
  const auto rt = m.calc(t), rp = m.calc(perm);
  EXPECT_NEAR(rt.energy, r0.energy, 1e-9);
  EXPECT_NEAR(rp.energy, r0.energy, 1e-9);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(rt.force[i][c], r0.force[i][c], 1e-9);
      EXPECT_NEAR(rp.force[n - 1 - i][c], r0.force[i][c], 1e-9);
    }
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(rp.stress[p], r0.stress[p], 1e-8);
  // Calling again gives the same result.
  EXPECT_EQ(m.calc(s).energy, r0.energy);
}

TEST(FfCalc, NeighbourTableGrowsBeyondSevenThousandImages) {
  testing_support::TempDir t;
  // One atom in a 0.49 A cube: about 7700 of its own images within 6 A.
  const double a = 0.49, eta = 0.1, rs = 2.0, rc = 6.0;
  t.write("gap_parameters", model_file({{14, 1.5}}, {{1, eta, rc}, {3, rs, rc}}, {}, {}, {}));
  const base::Mat3 lat{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  mlp::ff::ff_descriptors d;
  testing_support::CoutCapture out;
  mlp::ff::fcar2wacsf({14}, lat, {{0.1, 0.2, 0.3}}, 4, 6.0, true, d);
  // The same sums over the lattice points, enumerated here.
  const double pi = 3.141592654;
  double g1 = 0, g3 = 0;
  int count = 0;
  for (int i = -13; i <= 13; ++i)
    for (int j = -13; j <= 13; ++j)
      for (int k = -13; k <= 13; ++k) {
        const double r = a * std::sqrt(double(i * i + j * j + k * k));
        if (r == 0 || r > rc) continue;
        ++count;
        const double fc = 0.5 * (std::cos(pi * r / rc) + 1.0);
        g1 += std::exp(-eta * r * r) * fc;
        g3 += std::exp(-4.0 * (r - rs) * (r - rs)) * fc;
      }
  ASSERT_GT(count, 7000);
  EXPECT_NEAR(d.xx[0], g1, 1e-9 * g1);
  EXPECT_NEAR(d.xx[1], g3, 1e-9 * g3);
  EXPECT_NEAR(d.xx[2], 1.5 * g1, 1e-9 * g1);
  EXPECT_NEAR(d.xx[3], 1.5 * g3, 1e-9 * g3);
  // Every image is of the atom itself: the position derivatives cancel.
  for (double x : d.dxdy) EXPECT_NEAR(x, 0.0, 1e-9);
  EXPECT_EQ(out.text(), "CAUTIONS: the shortest bond length:      0.490\n");

  // The table's own cut-off bounds a function of longer range: in a 3 A cube
  // the 32 images up to 6 A (those at exactly 6 A included) count, no more.
  t.write("gap_parameters", model_file({{14, 1.0}}, {{1, 0.0, 7.0}}, {}, {}, {}));
  mlp::ff::fcar2wacsf({14}, {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}}, {{0, 0, 0}}, 2, 6.0, false, d);
  double want = 0;
  for (double r : {3.0, 3.0 * std::sqrt(2.0), 3.0 * std::sqrt(3.0), 6.0})
    want += (r == 3.0 ? 6 : r == 6.0 ? 6 : r < 5 ? 12 : 8) * 0.5 * (std::cos(pi * r / 7.0) + 1.0);
  EXPECT_NEAR(d.xx[0], want, 1e-12);
}

TEST(FfCalc, EdgeStructuresAndModels) {
  testing_support::TempDir t;
  const std::vector<double> theta{1.5, 2.0, 0.7, 1.1};
  const std::vector<std::vector<double>> mm{{0.3, 0.1, 0.2, 0.05}, {1.0, 0.4, 0.9, 0.2}};
  const std::vector<double> coeff{-1.25, 0.6};
  // Entry 2 has an unknown type: reported, its rows stay zero.
  t.write("gap_parameters", model_file({{14, -2.0}, {14, 0.5}}, {{1, 0.3, 4.0}, {5, 1.0, 4.0}}, theta, mm, coeff));
  mlp::ff::ff_model model;
  mlp::ff::fgap_init(model);
  const base::Mat3 big{{{20, 0, 0}, {0, 20, 0}, {0, 0, 20}}};
  mlp::ff::ff_result r;
  {
    testing_support::CoutCapture out;
    mlp::ff::fgap_calc(model, {14}, big, {{1, 2, 3}}, r);
    EXPECT_EQ(out.text(), " Unknown function type           2           5\n");
  }
  // A lone atom: zero descriptor, energy sum_m c_m exp(-0.5 sum_j (mm/theta)^2).
  double e = 0;
  for (int m = 0; m < 2; ++m) {
    double s = 0;
    for (int j = 0; j < 4; ++j) s += (mm[m][j] / theta[j]) * (mm[m][j] / theta[j]);
    e += coeff[m] * std::exp(-0.5 * s);
  }
  EXPECT_NEAR(r.energy, e, 1e-14);
  for (double f : r.force[0]) EXPECT_EQ(f, 0.0);
  for (double s : r.stress) EXPECT_EQ(s, 0.0);
  EXPECT_EQ(r.variance, 1.0);
  // A later species line of the same element wins (weight 0.5, not -2.0).
  mlp::ff::ff_descriptors d;
  testing_support::CoutCapture quiet;
  mlp::ff::fcar2wacsf({14, 14}, big, {{0, 0, 0}, {2, 0, 0}}, 4, 6.0, false, d);
  EXPECT_NEAR(d.xx[2], 0.5 * d.xx[0], 1e-15);
  EXPECT_GT(d.xx[0], 0.0);
  EXPECT_EQ(d.xx[1], 0.0);
  // No atoms: zero energy, stress and variance.
  mlp::ff::fgap_calc(model, {}, big, {}, r);
  EXPECT_EQ(r.energy, 0.0);
  EXPECT_TRUE(r.force.empty());
  EXPECT_EQ(r.variance, 0.0);
  // Coincident atoms and a flat cell have no energy.
  mlp::ff::fgap_calc(model, {14, 14}, big, {{1, 1, 1}, {1, 1, 1}}, r);
  EXPECT_TRUE(std::isnan(r.energy));
  EXPECT_TRUE(std::isnan(r.force[0][0]));
  const base::Mat3 flat{{{5, 0, 0}, {0, 5, 0}, {5, 5, 0}}};
  mlp::ff::fgap_calc(model, {14}, flat, {{1, 1, 1}}, r);
  EXPECT_TRUE(std::isnan(r.energy));
  EXPECT_TRUE(std::isnan(r.stress[0]));
}

TEST(FfCalc, ModelFileRefusals) {
  testing_support::TempDir t;
  const std::string good = model_file({{14, -2.0}}, {{1, 0.3, 4.0}}, {1, 1}, {{0, 0}}, {1});
  t.write("gap_parameters", good);
  mlp::ff::ff_model model;
  mlp::ff::fgap_init(model);
  const base::Mat3 lat{{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}};
  mlp::ff::ff_result r;
  // An element without a species line has no weight.
  std::string got = stop_text([&] { mlp::ff::fgap_calc(model, {14, 8}, lat, {{0, 0, 0}, {1, 1, 1}}, r); });
  EXPECT_NE(got.find("element 'O' (atomic number 8)"), std::string::npos) << got;
  EXPECT_NE(got.find("'gap_parameters'"), std::string::npos) << got;
  // A file that ends inside its function table.
  t.write("gap_parameters", "1\n14 -2.0\n3\n1 0.3 4.0\n");
  got = stop_text([&] { mlp::ff::fgap_calc(model, {14}, lat, {{0, 0, 0}}, r); });
  EXPECT_NE(got.find("'gap_parameters' is short"), std::string::npos) << got;
  // Text where a weight belongs.
  t.write("gap_parameters", "1\n14 heavy\n");
  got = stop_text([&] { mlp::ff::fgap_calc(model, {14}, lat, {{0, 0, 0}}, r); });
  EXPECT_NE(got.find("holds text where a number belongs"), std::string::npos) << got;
  // A removed file stops with its own message.
  std::filesystem::remove("gap_parameters");
  got = stop_text([&] { mlp::ff::fgap_calc(model, {14}, lat, {{0, 0, 0}}, r); });
  EXPECT_NE(got.find("gap_parameters file does not exist!"), std::string::npos) << got;
}
