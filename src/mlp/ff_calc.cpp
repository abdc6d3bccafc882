#include "mlp/ff_calc.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "mlp/acsf_terms.h"
#include "mlp/mlpdata.h"
#include "base/files.h"

namespace mlp::ff {

namespace {

using base::operator-;

// The force field's own value of pi, used in every cut-off and in the image
// ranges of the neighbour search (the fitted model was made with it).
constexpr double kPiFF = 3.141592654;
// The neighbour cut-off of an evaluation, whatever radii the functions carry.
constexpr double kRcut = 6.0;
// More periodic images than this along the three vectors together means a cell
// too thin to search: the evaluation reports a non-finite result instead.
constexpr double kMaxImageBoxes = 1.0e7;

struct Entry {
  base::Vec3 p{};  // Cartesian position of the image
  double r = 0;    // distance from the centre atom
  double w = 0;    // element weight of the image's atom
  int atom = 0;    // atom of which it is an image
};

// The parts of the model file an evaluation reads each time: the species
// lines (atomic number, weight) and the symmetry-function table.
struct frame_tables {
  std::vector<std::pair<int, double>> species;
  acsf_type table;
};

void read_frame_tables(const std::string& path, frame_tables& t) {
  if (!base::input_exists(path)) base::fatal("gap_parameters file does not exist!");
  std::istringstream in = base::open_input(path);
  textio::RecordSource src(in);
  auto bad = [&](const std::string& why) {
    base::fatal("ERROR: model file '" + path + "' " + why + " (line " + std::to_string(src.records_read()) + ")");
  };
  try {
    int nspec = 0;
    textio::ListRead{src}(nspec);
    if (nspec < 0) bad("has a negative species count");
    t.species.assign(nspec, {0, 0.0});
    for (auto& [z, w] : t.species) textio::ListRead{src}(z, w);
    textio::ListRead{src}(t.table.nsf);
    if (t.table.nsf < 0) bad("has a negative symmetry-function count");
    t.table.sf.assign(t.table.nsf, sf_type{});
    for (sf_type& f : t.table.sf) textio::ListRead{src}(f.ftype, f.param1, f.param2);
  } catch (const textio::ReadError&) {
    bad("is short or holds text where a number belongs");
  }
}

// Element weight of each atom: the last species line of its atomic number.
void atom_weights(const frame_tables& t, const std::vector<int>& species, const std::string& path,
                  std::vector<double>& weights) {
  weights.assign(species.size(), 0.0);
  for (size_t a = 0; a < species.size(); ++a) {
    bool found = false;
    for (const auto& [z, w] : t.species)
      if (z == species[a]) {
        weights[a] = w;
        found = true;
      }
    if (!found) {
      const int z = species[a];
      const auto& sym = gap_constants::atsym();
      std::string msg = "ERROR: element ";
      if (z >= 1 && z <= static_cast<int>(sym.size())) {
        msg += '\'';
        msg += textio::trim_right(sym[z - 1]);
        msg += "' (atomic number ";
        msg += std::to_string(z);
        msg += ')';
      } else {
        msg += "with atomic number ";
        msg += std::to_string(z);
      }
      msg += " of the structure has no species line in model file '";
      msg += path;
      msg += "', so it has no weight";
      base::fatal(msg);
    }
  }
}

// Every image of every atom within rcut of each atom, in the order of the atom,
// then the shifts along the three lattice vectors (the last innermost). An
// atom's own position in the home cell is left out; its other images are not.
// Returns false for a cell that cannot be searched (zero, non-finite or too
// thin); `shortest` gets the shortest distance found (10.0 when none is shorter).
bool neighbour_table(const base::Mat3& lat, const std::vector<base::Vec3>& pos, const std::vector<double>& weights,
                     double rcut, std::vector<std::vector<Entry>>& table, double& shortest) {
  const int n = static_cast<int>(pos.size());
  table.resize(n);
  for (auto& t : table) t.clear();
  shortest = 10.0;
  if (n == 0) return true;
  const double vol = base::cal_volume(lat);
  if (!(vol > 0.0) || !std::isfinite(vol)) return false;
  const base::Mat3 b = recipvector(lat);
  int nk[3];
  double boxes = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double span = std::ceil(((base::length(b[k]) * rcut) / kPiFF) * 0.5);
    if (!std::isfinite(span)) return false;
    boxes *= 2.0 * span + 1.0;
    if (boxes > kMaxImageBoxes) return false;
    nk[k] = static_cast<int>(span);
  }
  for (int i = 0; i < n; ++i) {
    auto& list = table[i];
    for (int j = 0; j < n; ++j)
      for (int k1 = -nk[0]; k1 <= nk[0]; ++k1)
        for (int k2 = -nk[1]; k2 <= nk[1]; ++k2)
          for (int k3 = -nk[2]; k3 <= nk[2]; ++k3) {
            if (k1 == 0 && k2 == 0 && k3 == 0 && j == i) continue;
            base::Vec3 p;
            for (int c = 0; c < 3; ++c) p[c] = pos[j][c] + k1 * lat[0][c] + k2 * lat[1][c] + k3 * lat[2][c];
            const double d1 = pos[i][0] - p[0], d2 = pos[i][1] - p[1], d3 = pos[i][2] - p[2];
            const double r = std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
            if (r > rcut) continue;
            shortest = std::min(shortest, r);
            list.push_back({p, r, weights[j], j});
          }
  }
  return true;
}

// Radial types 1 and 3 of table entry q: one term per neighbour within rc.
void radial_case(ff_descriptors& o, int q, int nsf, const sf_type& f, const std::vector<base::Vec3>& pos,
                 const std::vector<std::vector<Entry>>& table, bool lgrad) {
  const double rc = f.param2;
  for (int i = 0; i < o.nat; ++i)
    for (const Entry& e : table[i]) {
      if (e.r > rc) continue;
      const acsf::Radial t = acsf::radial_term(f.ftype, f.param1, rc, e.r, kPiFF);
      o.xx[o.x_at(q, i)] += t.t;
      o.xx[o.x_at(q + nsf, i)] += e.w * t.t;
      if (!lgrad) continue;
      const base::Vec3 dl = e.p - pos[i];
      for (int c = 0; c < 3; ++c) {
        const double g = t.dt * (dl[c] / e.r);  // derivative by the neighbour's coordinate c
        o.dxdy[o.dxdy_at(q, i, i, c)] += -g;
        o.dxdy[o.dxdy_at(q + nsf, i, i, c)] += e.w * -g;
        o.dxdy[o.dxdy_at(q, i, e.atom, c)] += g;
        o.dxdy[o.dxdy_at(q + nsf, i, e.atom, c)] += e.w * g;
        for (int a = 0; a < 3; ++a) o.strs[o.strs_at(a, c, q, i)] += dl[a] * g;
        for (int a = 0; a < 3; ++a) o.strs[o.strs_at(a, c, q + nsf, i)] += dl[a] * (e.w * g);
      }
    }
}

// Angular types 2 (1 + cos) and 4 (1 - cos): one term per unordered pair of
// entries of the centre atom whose three distances are within rc.
void angular_case(ff_descriptors& o, int q, int nsf, const sf_type& f, const std::vector<base::Vec3>& pos,
                  const std::vector<std::vector<Entry>>& table, bool lgrad) {
  const double rc = f.param2, lambda = f.ftype == 2 ? 1.0 : -1.0;
  for (int i = 0; i < o.nat; ++i) {
    const auto& list = table[i];
    for (size_t j = 0; j < list.size(); ++j) {
      const Entry& ej = list[j];
      if (ej.r > rc) continue;
      const base::Vec3 dj = ej.p - pos[i];
      for (size_t k = j + 1; k < list.size(); ++k) {
        const Entry& ek = list[k];
        if (ek.r > rc) continue;
        const base::Vec3 pjk = ej.p - ek.p;
        const double rjk = std::sqrt(pjk[0] * pjk[0] + pjk[1] * pjk[1] + pjk[2] * pjk[2]);
        if (rjk > rc) continue;
        const base::Vec3 dk = ek.p - pos[i];
        const acsf::Angular t = acsf::angular_term(lambda, f.param1, rc, dj, dk, ej.r, ek.r, rjk, kPiFF);
        const double w = ej.w * ek.w;
        o.xx[o.x_at(q, i)] += t.t;
        o.xx[o.x_at(q + nsf, i)] += w * t.t;
        if (!lgrad) continue;
        for (int c = 0; c < 3; ++c) {
          o.dxdy[o.dxdy_at(q, i, i, c)] += t.di[c];
          o.dxdy[o.dxdy_at(q, i, ej.atom, c)] += t.dj[c];
          o.dxdy[o.dxdy_at(q, i, ek.atom, c)] += t.dk[c];
          o.dxdy[o.dxdy_at(q + nsf, i, i, c)] += w * t.di[c];
          o.dxdy[o.dxdy_at(q + nsf, i, ej.atom, c)] += w * t.dj[c];
          o.dxdy[o.dxdy_at(q + nsf, i, ek.atom, c)] += w * t.dk[c];
          for (int a = 0; a < 3; ++a) o.strs[o.strs_at(a, c, q, i)] += dj[a] * t.dj[c] + dk[a] * t.dk[c];
          for (int a = 0; a < 3; ++a)
            o.strs[o.strs_at(a, c, q + nsf, i)] += dj[a] * (w * t.dj[c]) + dk[a] * (w * t.dk[c]);
        }
      }
    }
  }
}

// The descriptor, or false when the structure cannot be evaluated (a cell that
// cannot be searched, or two atoms at one position).
bool descriptors(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                 int des_len, double rcut, bool lgrad, ff_descriptors& out, const std::string& path) {
  thread_local frame_tables tables;
  thread_local std::vector<double> weights;
  thread_local std::vector<std::vector<Entry>> table;
  const int n = static_cast<int>(pos.size());
  if (species.size() != pos.size())
    base::fatal("ERROR: a structure of " + std::to_string(pos.size()) + " positions came with " +
                std::to_string(species.size()) + " atomic numbers");
  read_frame_tables(path, tables);
  atom_weights(tables, species, path, weights);
  double shortest = 10.0;
  const bool ok = neighbour_table(lat, pos, weights, rcut, table, shortest);

  out.nat = n;
  out.des_len = des_len > 0 ? des_len : 0;
  out.xx.assign(static_cast<size_t>(out.des_len) * n, 0.0);
  out.dxdy.assign(static_cast<size_t>(out.des_len) * n * n * 3, 0.0);
  out.strs.assign(static_cast<size_t>(9) * out.des_len * n, 0.0);
  if (!ok) return false;
  const int nsf = tables.table.nsf;
  if (2 * nsf > out.des_len)
    base::fatal("ERROR: model file '" + path + "' has " + std::to_string(nsf) +
                " symmetry functions, more than its descriptor length " + std::to_string(out.des_len) + " allows");
  for (int q = 0; q < nsf; ++q) {
    const sf_type& f = tables.table.sf[q];
    if (f.ftype == 1 || f.ftype == 3)
      radial_case(out, q, nsf, f, pos, table, lgrad);
    else if (f.ftype == 2 || f.ftype == 4)
      angular_case(out, q, nsf, f, pos, table, lgrad);
    else
      std::cout << " Unknown function type" << textio::free_int(q + 1) << textio::free_int(f.ftype) << '\n';
  }
  if (shortest < 0.5)
    std::cout << textio::fmt_a("CAUTIONS: the shortest bond length:", 35) << ' ' << textio::fmt_f(shortest, 10, 3)
              << '\n';
  return shortest > 0.0;
}

}  // namespace

void fcar2wacsf(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                int des_len, double rcut, bool lgrad, ff_descriptors& out, const std::string& path) {
  descriptors(species, lat, pos, des_len, rcut, lgrad, out, path);
}

void fgap_calc(const ff_model& model, const std::vector<int>& species, const base::Mat3& lat,
               const std::vector<base::Vec3>& pos, ff_result& out, const std::string& path) {
  thread_local ff_descriptors g;
  thread_local Mat kk, ckm, dedg;
  const int n = static_cast<int>(pos.size()), nd = model.des_len, ns = model.nsparsex;
  out.force.assign(n, base::Vec3{});
  out.stress.fill(0.0);
  out.energy = 0.0;
  out.variance = 0.0;
  if (!descriptors(species, lat, pos, nd, kRcut, true, g, path)) {
    // Coincident atoms or a degenerate cell: no finite energy exists here.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.energy = nan;
    for (auto& f : out.force) f = {nan, nan, nan};
    out.stress.fill(nan);
    out.variance = nan;
    return;
  }
  kk.resize(n, nd);
  ckm.resize(n, ns);
  dedg.resize(n, nd);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < nd; ++j) kk(i, j) = g.xx[g.x_at(j, i)];
  get_cov(n, ns, kk, model.mm, model.theta, ckm);

  double energy = 0.0;
  for (int i = 0; i < n; ++i) {
    double ei = 0.0;
    for (int m = 0; m < ns; ++m) ei += ckm(i, m) * model.coeff[m];
    energy += ei;
  }
  out.energy = energy;

  for (int i = 0; i < n; ++i)
    for (int j = 0; j < nd; ++j) {
      const double t = model.theta[j] * model.theta[j];
      double s = 0.0;
      for (int m = 0; m < ns; ++m) s -= (ckm(i, m) * model.coeff[m]) * ((kk(i, j) - model.mm(m, j)) / t);
      dedg(i, j) = s;
    }

  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < 3; ++k) {
        const double* d = &g.dxdy[g.dxdy_at(0, l, i, k)];
        double& f = out.force[i][k];
        for (int j = 0; j < nd; ++j) f -= dedg(l, j) * d[j];
      }

  int p = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b) {
      double s = 0.0;
      for (int l = 0; l < n; ++l)
        for (int j = 0; j < nd; ++j) s -= dedg(l, j) * g.strs[g.strs_at(a, b, j, l)];
      out.stress[p++] = s;
    }
  const double volume = base::cal_volume(lat);
  for (double& s : out.stress) s = (s * 160.2001861526163) / volume;

  // No variance matrix is fitted (it would be zero): each atom's variance is
  // the kernel's value at zero distance.
  for (int i = 0; i < n; ++i) out.variance += 1.0 / static_cast<double>(n);
}

}  // namespace mlp::ff
