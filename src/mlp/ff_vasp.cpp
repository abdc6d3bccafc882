/*
 * Turns a structure and its model results into the text of CONTCAR and OUTCAR, and converts
 * positions between Cartesian and fractional form. Both writers cut the species list into runs
 * with make_blocks, build each file as one string and then pass it to base::write_file_checked,
 * CONTCAR first. Real and placeholder output share the OUTCAR head, pressure and number-row
 * helpers, but lay out the symbol and count lines of CONTCAR differently. Positions are row
 * vectors, so fractional times lattice gives Cartesian and the inverse lattice leads back.
 */
#include "mlp/ff_vasp.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/basemath.h"
#include "base/files.h"
#include "base/textio.h"
#include "mlp/ff_relax.h"
#include "mlp/mlpdata.h"

namespace mlp::ff {

namespace {

using textio::fmt_a;
using textio::fmt_f;
using textio::fmt_i;

const std::string kForceHeader = " POSITION" + std::string(39, ' ') + "TOTAL-FORCE(eV/Angst)";
const std::string kRule = " " + std::string(67, '-');

// Symbol and count lines of CONTCAR: six blocks to a line, the k-th field of a
// line preceded by 1, 6, 11, 16, 21, 26 blanks.
void block_lines(std::ostream& o, const element_blocks& b) {
  const int n = static_cast<int>(b.ele.size());
  // Pass 0 writes all symbol lines before pass 1 writes the counts: 8 blocks give symbol lines of
  // 6 and 2 entries, then count lines of 6 and 2.
  for (int pass = 0; pass < 2; ++pass)
    for (int start = 0; start < n; start += 6) {
      for (int k = start; k < n && k < start + 6; ++k) {
        o << std::string(1 + 5 * (k - start), ' ');
        o << (pass == 0 ? fmt_a(b.ele[k], 2) : fmt_i(b.nele[k], 4));
      }
      o << '\n';
    }
}

// Placeholder layout: 5-character fields, three to a line.
void fake_block_lines(std::ostream& o, const element_blocks& b) {
  const int n = static_cast<int>(b.ele.size());
  for (int pass = 0; pass < 2; ++pass)
    for (int start = 0; start < n; start += 3) {
      for (int k = start; k < n && k < start + 3; ++k)
        o << (pass == 0 ? "   " + fmt_a(b.ele[k], 2) : fmt_i(b.nele[k], 5));
      o << '\n';
    }
}

void row(std::ostream& o, const base::Vec3& v, int w, int d) {
  for (double x : v) o << fmt_f(x, w, d);
}

// OUTCAR head: one VRHFIN line per block and the ions-per-type line.
void outcar_species(std::ostream& o, const element_blocks& b) {
  for (const auto& s : b.ele) o << " VRHFIN =" << textio::trim(s) << '\n';
  o << " ions per type =";
  for (int n : b.nele) o << ' ' << n;
  o << '\n';
  o << " direct lattice vectors\n volume of cell :\n";
  o << " Direction    XX          YY          ZZ          XY          YZ          ZX\n";
}

void pressure_line(std::ostream& o, double external, double pulay) {
  o << fmt_a("external pressure =", 20) << fmt_f(external, 15, 6) << fmt_a("kB", 5)
    << fmt_a("Pullay stress =", 20) << fmt_f(pulay, 15, 6) << fmt_a("kB", 5) << '\n';
}

}  // namespace

element_blocks make_blocks(const std::vector<int>& species) {
  element_blocks b;
  const auto& table = gap_constants::atsym();
  for (size_t i = 0; i < species.size(); ++i) {
    // Only neighbours in the list are compared, so a species that comes back later opens a new
    // block: codes 8 8 1 8 give counts 2, 1, 1. This lets the writers keep the atoms in input
    // order.
    if (i == 0 || species[i] != species[i - 1]) {
      const int z = species[i];
      // The table is indexed by atomic number less one; a code outside it is shown as X while
      // ele_number keeps the code itself.
      b.ele.push_back(z >= 1 && z <= static_cast<int>(table.size()) ? table[z - 1] : "X ");
      b.ele_number.push_back(z);
      b.nele.push_back(0);
    }
    ++b.nele.back();
  }
  return b;
}

base::Mat3 inv_33(const base::Mat3& m) {
  // The determinant is not tested, so d = 0 gives non-finite entries that travel on to the caller
  // instead of an error.
  const double d = base::det(m);
  base::Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cofactor of m(j, i) by cyclic indices.
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      // Cyclic indices carry the cofactor sign with them, so no alternating factor appears:
      // r[0][1] is (m[2][1] m[0][2] - m[2][2] m[0][1]) / d.
      r[i][j] = (m[j1][i1] * m[j2][i2] - m[j1][i2] * m[j2][i1]) / d;
    }
  return r;
}

void wrap_once(base::Vec3& f) {
  for (double& x : f) {
    // A single shift per coordinate: -0.25 becomes 0.75 and 1.25 becomes 0.25, but 2.5 ends at
    // 1.5. Exactly 1.0 stays 1.0.
    if (x < 0.0) x += 1.0;
    if (x > 1.0) x -= 1.0;
  }
}

void cart2frac(const base::Mat3& lat, const std::vector<base::Vec3>& pos, std::vector<base::Vec3>& pos_frac) {
  const base::Mat3 inv = inv_33(lat);
  pos_frac.resize(pos.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    pos_frac[i] = base::mul_vm(pos[i], inv);
    wrap_once(pos_frac[i]);
  }
}

void frac2cart(const base::Mat3& lat, std::vector<base::Vec3>& pos_frac, std::vector<base::Vec3>& pos) {
  pos.resize(pos_frac.size());
  for (size_t i = 0; i < pos_frac.size(); ++i) {
    // The wrapped value is stored back before it is used, so the fractional and Cartesian lists
    // describe the same periodic image.
    wrap_once(pos_frac[i]);
    pos[i] = base::mul_vm(pos_frac[i], lat);
  }
}

void write_vasp(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                double energy, const std::vector<base::Vec3>& force, const std::array<double, 6>& stress,
                const std::array<double, 6>& target_stress, const std::string& dir) {
  const element_blocks b = make_blocks(species);
  const int na = static_cast<int>(species.size());
  std::vector<base::Vec3> frac;
  // CONTCAR gets these wrapped fractions, while OUTCAR prints pos as it was passed in, so an atom
  // outside the cell differs by a lattice vector between the two files.
  cart2frac(lat, pos, frac);
  {
    std::ostringstream o;
    o << " written by GAP\n 1.0\n";
    for (const auto& v : lat) row(o, v, 20, 10), o << '\n';
    block_lines(o, b);
    o << "Direct\n";
    for (const auto& f : frac) row(o, f, 20, 10), o << '\n';
    base::write_file_checked(dir + "/CONTCAR", o.str());
  }
  const double p = (target_stress[0] + target_stress[1] + target_stress[2]) / 3.0;
  const double v = base::cal_volume(lat);
  const double h = v * kGpaA3ToEv * p + energy;
  std::ostringstream o;
  outcar_species(o, b);
  o << fmt_a("in kB", 6);
  // The index list picks xx, yy, zz, xy, yz, xz out of the stored order to match the Direction
  // heading, and the factor 10 turns GPa into kB.
  for (int k : {0, 3, 5, 1, 4, 2}) o << fmt_f(10.0 * stress[k], 15, 6);
  o << '\n';
  pressure_line(o, 10.0 * (stress[0] + stress[3] + stress[5]) / 3.0 - 10.0 * p, 10.0 * p);
  o << " volume of cell :" << textio::free_real(v) << '\n';
  o << " direct lattice vectors\n";
  for (const auto& r : lat) row(o, r, 15, 6), o << '\n';
  o << kForceHeader << '\n' << kRule << '\n';
  for (int i = 0; i < na; ++i) row(o, pos[i], 15, 6), row(o, force[i], 15, 6), o << '\n';
  o << kRule << '\n';
  o << fmt_a("energy  without entropy=", 31) << fmt_f(energy, 15, 6) << fmt_f(energy / na, 15, 6) << '\n';
  o << fmt_a("enthalpy is  TOTEN    =", 30) << fmt_f(h, 15, 6) << fmt_f(h / na, 15, 6) << '\n';
  base::write_file_checked(dir + "/OUTCAR", o.str());
}

void write_fake_vasp(const std::vector<int>& species, const std::string& dir) {
  const element_blocks b = make_blocks(species);
  const base::Vec3 ones{1.0, 1.0, 1.0};
  {
    std::ostringstream o;
    o << " written by GAP\n 1.0\n";
    for (int r = 0; r < 3; ++r) row(o, ones, 20, 10), o << '\n';
    fake_block_lines(o, b);
    o << "Cartesian\n";
    for (size_t i = 0; i < species.size(); ++i) row(o, base::Vec3{}, 20, 10), o << '\n';
    base::write_file_checked(dir + "/CONTCAR", o.str());
  }
  std::ostringstream o;
  outcar_species(o, b);
  o << fmt_a("in kB", 6);
  for (int k = 0; k < 6; ++k) o << fmt_f(0.0, 15, 6);
  o << '\n';
  pressure_line(o, 0.0, 0.0);
  o << " volume of cell :" << textio::free_real(0.0) << '\n';
  o << " direct lattice vectors\n";
  for (int r = 0; r < 3; ++r) row(o, ones, 15, 6), o << '\n';
  o << kForceHeader << '\n' << kRule << '\n';
  for (size_t i = 0; i < species.size(); ++i) row(o, ones, 15, 6), row(o, base::Vec3{10.0, 10.0, 10.0}, 15, 6), o << '\n';
  o << kRule << '\n';
  o << fmt_a("energy  without entropy=", 31) << fmt_f(9999.0, 15, 6) << '\n';
  o << fmt_a("enthalpy is  TOTEN    =", 30) << fmt_f(9999.0, 15, 6) << '\n';
  base::write_file_checked(dir + "/OUTCAR", o.str());
}

double rmse_force(const std::vector<base::Vec3>& force) {
  // Without atoms m would be 0 and the division below undefined.
  if (force.empty()) return 0.0;
  const double m = static_cast<double>(3 * force.size());
  double s = 0.0;
  // The mean runs over components, not atoms: one atom with force (1, 2, 2) has m = 3 and gives
  // sqrt(9 / 3) = 1.73.
  for (const auto& f : force) s += f[0] * f[0] / m + f[1] * f[1] / m + f[2] * f[2] / m;
  return std::sqrt(s);
}

}  // namespace mlp::ff
