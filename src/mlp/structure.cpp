/*
 * Loads structure sets, finds the periodic neighbours of each atom and measures how far
 * predictions lie from the references. read_structure sizes each record through ini_structure,
 * fills it and passes it to build_neighbor, while adding up the force observations in the shared
 * settings record. ini_at_calc relies on that force count, so it belongs after the reading.
 * get_rmse expects the two-body and many-body predictions to be filled in already; it combines
 * them, prints the errors and writes the report.
 */
#include "mlp/structure.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "mlp/mlpmath.h"

namespace mlp {

namespace structs {

// Resets the per-atom arrays to blanks and zeros, with -1 as the mark for an atom whose species is
// not yet known. A negative natoms counts as zero. Cell, energies and descriptors are left as they
// are.
void ini_structure(structure& s) {
  const int n = s.natoms > 0 ? s.natoms : 0;
  s.symbols.assign(n, "  ");
  s.index.assign(n, -1);
  s.mlp_weights.assign(n, 0.0);
  s.atomic_energy.assign(n, 0.0);
  s.pos_index.assign(s.nspecies > 0 ? s.nspecies : 0, {0, 0});
  s.atom.assign(n, atoms{});
  s.pos.assign(n, base::Vec3{});
  // Copies the freshly zeroed positions, so this must follow the sizing of pos and precede the
  // reading of coordinates.
  s.force_ref = s.force_cal = s.force_cal_mb = s.force_cal_2b = s.pos;
}

// nforce_obs must already hold the total from read_structure, because it is only added to here.
void ini_at_calc(std::vector<structure>& at, mlp_data_type& data) {
  for (structure& s : at) {
    s.energy_cal_mb = s.energy_cal_2b = 0.0;
    for (auto& f : s.force_cal_mb) f = {};
    for (auto& f : s.force_cal_2b) f = {};
    s.stress_cal_mb = {};
    s.stress_cal_2b = {};
  }
  data.nstruct = static_cast<int>(at.size());
  data.nstress_obs = 6 * data.nstruct;
  // Each structure adds one energy and, with lstress, six stress components. Two structures of 4
  // atoms give 24 + 14 = 38 observations with stress and 24 + 2 = 26 without.
  data.nobs = data.nforce_obs + (data.lstress ? 7 : 1) * data.nstruct;
  if (data.ltrain_mb) data.ob.assign(data.nobs, 0.0);
  if (data.ltrain_2b) data.obe.assign(data.nstruct, 0.0);
}

// Needs symbols, positions and cell in place. Species numbers come first because the neighbour
// lists are filed by them. The lists are rebuilt from empty, so a repeated call does not duplicate
// entries.
void build_neighbor(structure& s, const mlp_data_type& data, const std::string& where) {
  const int ns = data.numberofspecies;
  for (int i = 0; i < s.natoms; ++i) {
    s.index[i] = -1;
    // The loop does not stop at a match, so the last of several equal elements gives the species
    // number.
    for (int j = 0; j < ns && j < static_cast<int>(data.elements.size()); ++j)
      if (s.symbols[i] == data.elements[j]) s.index[i] = j;
    // An atom without a species has nowhere to be filed in the lists.
    if (s.index[i] < 0)
      base::fatal("ERROR: " + where + ": atom " + std::to_string(i + 1) + " has symbol '" +
                  textio::trim_right(s.symbols[i]) + "', which is not in NameOfAtoms");
  }
  // Runs of equal symbols; the table takes as many rows as there are runs.
  s.pos_index.clear();
  // Symbols A A B A give the runs {1,2}, {3,3} and {4,4}: a species that reappears later opens a
  // new run. If there are fewer runs than nspecies, {0,0} rows fill the rest.
  if (s.natoms >= 1) {
    s.pos_index.push_back({1, 1});
    for (int i = 2; i <= s.natoms; ++i) {
      if (s.symbols[i - 1] == s.symbols[i - 2]) {
        s.pos_index.back()[1] = i;
      } else {
        s.pos_index.back()[1] = i - 1;
        s.pos_index.push_back({i, i});
      }
    }
    s.pos_index.back()[1] = s.natoms;
  }
  while (static_cast<int>(s.pos_index.size()) < s.nspecies) s.pos_index.push_back({0, 0});

  s.recip_lat = math::recipvector(s.lat);
  // Images needed on each side along each cell vector: rcut divided by the spacing of the lattice
  // planes, rounded up. A cubic cell of edge 10 with rcut 6 gives 0.6, hence 1; edge 4 gives 1.5,
  // hence 2. This covers the cutoff as long as the fractional coordinates of any two atoms differ
  // by less than 1, since positions are not wrapped here.
  int nimg[3];
  const double pi = 3.141592653589793;
  for (int k = 0; k < 3; ++k)
    nimg[k] = static_cast<int>(std::ceil(math::vectorlength(s.recip_lat[k]) * data.rcut / pi * 0.5));
  if (s.natoms < 1) return;

  for (int h = 0; h < s.natoms; ++h) {
    atoms& a = s.atom[h];
    a.neighbor.assign(ns, {});
    a.xyz = s.pos[h];
    a.symbol = s.symbols[h];
    for (int S = 0; S < s.natoms; ++S)
      for (int i1 = -nimg[0]; i1 <= nimg[0]; ++i1)
        for (int i2 = -nimg[1]; i2 <= nimg[1]; ++i2)
          for (int i3 = -nimg[2]; i3 <= nimg[2]; ++i3) {
            // Only the atom itself is skipped; its images in other cells are genuine neighbours,
            // which matters in small cells.
            if (i1 == 0 && i2 == 0 && i3 == 0 && S == h) continue;
            base::Vec3 r;
            for (int c = 0; c < 3; ++c)
              r[c] = s.pos[S][c] + i1 * s.lat[0][c] + i2 * s.lat[1][c] + i3 * s.lat[2][c];
            const double dx = s.pos[h][0] - r[0], dy = s.pos[h][1] - r[1], dz = s.pos[h][2] - r[2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A pair at exactly rcut stays in the list, though fcut_ij is zero there.
            if (d > data.rcut) continue;
            // Coincident atoms make every descriptor derivative divide by zero.
            if (d == 0.0)
              base::fatal("ERROR: " + where + ": atoms " + std::to_string(h + 1) + " and " +
                          std::to_string(S + 1) + " are at the same position");
            // Close pairs are reported but kept. Each pair is met from both of its ends, so the
            // warning appears twice.
            if (d < data.rmin)
              std::cout << " Warning: The distance of two atoms is very small" << textio::free_real(d)
                        << '\n';
            // Filed under the species of the neighbour S, not of the centre h, and with the
            // position of the image rather than of the atom in the home cell.
            a.neighbor[s.index[S]].push_back({r[0], r[1], r[2], d, S});
          }
  }
}

// Works in two passes: the first selects or sums the predictions, the second adds up squared
// errors. The set must not be empty and each structure needs atoms and a volume, because all of
// these are divisors.
std::array<double, 3> get_rmse(std::vector<structure>& at, int mode) {
  double re = 0, rf = 0, rs = 0;
  long nf = 0;
  for (structure& s : at) {
    if (mode == 1) {
      s.energy_cal = s.energy_cal_2b;
      s.force_cal = s.force_cal_2b;
      s.stress_cal = s.stress_cal_2b;
    } else if (mode == 2) {
      s.energy_cal = s.energy_cal_mb;
      s.force_cal = s.force_cal_mb;
      s.stress_cal = s.stress_cal_mb;
    } else {
      s.energy_cal = s.energy_cal_mb + s.energy_cal_2b;
      // The copy gives force_cal its size; the loop then overwrites every entry with the sum.
      s.force_cal = s.force_cal_mb;
      for (size_t i = 0; i < s.force_cal.size(); ++i)
        for (int c = 0; c < 3; ++c) s.force_cal[i][c] = s.force_cal_2b[i][c] + s.force_cal_mb[i][c];
      for (int k = 0; k < 6; ++k) s.stress_cal[k] = s.stress_cal_mb[k] + s.stress_cal_2b[k];
    }
  }
  for (structure& s : at) {
    const double n = s.natoms;
    // Energies are compared per atom, so that large and small structures weigh alike.
    const double de = s.energy_cal / n - s.energy / n;
    re += de * de;
    for (int i = 0; i < s.natoms; ++i)
      for (int c = 0; c < 3; ++c) {
        const double d = s.force_cal[i][c] - s.force_ref[i][c];
        rf += d * d;
        ++nf;
      }
    for (int k = 0; k < 6; ++k) {
      // Turns stress times volume into a plain stress, in place; a tenth of it is the GPa value
      // used for the error. The report below prints these converted numbers, so the change back
      // has to wait until then.
      s.stress_ref[k] = s.stress_ref[k] * 1602.001861526163 / s.volume;
      s.stress_cal[k] = s.stress_cal[k] * 1602.001861526163 / s.volume;
      const double d = s.stress_cal[k] / 10 - s.stress_ref[k] / 10;
      rs += d * d;
    }
  }
  const double n = static_cast<double>(at.size());
  // Forces are averaged over components, three per atom, and stresses over six per structure.
  // Energy errors of 0.01 and 0.03 in two structures give sqrt(0.001 / 2) = 0.0224.
  const double e_err = std::sqrt(re / n), f_err = std::sqrt(rf / static_cast<double>(nf)),
               s_err = std::sqrt(rs / n / 6.0);
  std::cout << " RMSE ENERGY:" << textio::free_real(e_err) << '\n'
            << " RMSE FORCE:" << textio::free_real(f_err) << '\n'
            << " RMSE STRESS Units GPa:" << textio::free_real(s_err) << '\n'
            << " ============================================================\n";

  std::ostringstream out;
  const std::string rule = " ----------------------------------------------------";
  static const char* comp = "XYZ";
  static const char* slabel[6] = {"XX", "XY", "XZ", "YY", "YZ", "ZZ"};
  for (size_t si = 0; si < at.size(); ++si) {
    structure& s = at[si];
    const int num = static_cast<int>(si) + 1;
    out << rule << '\n' << "Structure " << textio::fmt_i(num, 5) << '\n' << rule << '\n';
    for (int i = 0; i < s.natoms; ++i)
      for (int c = 0; c < 3; ++c)
        out << textio::fmt_i(num, 5) << textio::fmt_i(i + 1, 5) << " F" << comp[c] << ' '
            << textio::fmt_f(s.force_cal[i][c], 15, 6) << textio::fmt_f(s.force_ref[i][c], 15, 6)
            << textio::fmt_f(std::fabs(s.force_cal[i][c] - s.force_ref[i][c]), 15, 6) << '\n';
    for (int k = 0; k < 6; ++k)
      out << slabel[k] << ' ' << textio::fmt_f(s.stress_cal[k], 20, 5)
          << textio::fmt_f(s.stress_ref[k], 20, 5)
          << textio::fmt_f(std::fabs(s.stress_cal[k] - s.stress_ref[k]), 20, 5) << '\n';
    out << "ENERGY " << textio::fmt_i(num, 5) << ' ' << textio::fmt_f(s.energy_cal / s.natoms, 15, 6)
        << textio::fmt_f(s.energy / s.natoms, 15, 6)
        << textio::fmt_f(std::fabs(s.energy_cal - s.energy) / s.natoms, 15, 6) << '\n';
    for (int k = 0; k < 6; ++k) {
      // Restores stress times volume, undoing the conversion above up to rounding. Without it a
      // second call would convert the references twice.
      s.stress_ref[k] = s.stress_ref[k] / 10 * (s.volume * 0.00624219);
      s.stress_cal[k] = s.stress_cal[k] / 10 * (s.volume * 0.00624219);
    }
  }
  const std::string stars = " ********************************************";
  out << stars << '\n'
      << textio::fmt_a("RMSE ENERGY (Units eV/atom):", 35) << textio::fmt_f(e_err, 10, 5) << '\n'
      << textio::fmt_a("RMSE FORCE (Units eV/angstrom):", 35) << textio::fmt_f(f_err, 10, 5) << '\n'
      << textio::fmt_a("RMSE STRESS (Units GPa):", 35) << textio::fmt_f(s_err, 10, 3) << '\n'
      << stars << '\n';
  base::write_file_checked("predicted.dat", out.str());
  return {e_err, f_err, s_err};
}

}  // namespace structs

namespace io {

void read_structure(const std::string& path, std::vector<structure>& at, mlp_data_type& data) {
  const std::string name = textio::trim(path);
  // A missing file is taken as empty text here rather than refused at once.
  std::istringstream in(base::input_exists(name) ? base::read_input_text(name) : std::string());
  textio::RecordSource src(in);
  std::string skip;
  src.next_record(skip);
  // Totals start afresh for each set, so after a second file is read they describe that file
  // alone.
  data.nforce_obs = 0;
  data.natoms_total = 0;
  for (int& c : data.elements_count) c = 0;
  for (size_t si = 0; si < at.size(); ++si) {
    structure& s = at[si];
    const std::string where = "'" + name + "' structure " + std::to_string(si + 1);
    try {
      textio::ListRead{src}(s.natoms, s.nspecies);
      if (s.natoms < 1) base::fatal("ERROR: " + where + " has no atoms");
      data.nforce_obs += 3 * s.natoms;
      data.natoms_total += s.natoms;
      // Must come after the two counts are read and before the atom lines, which write into the
      // arrays by index.
      structs::ini_structure(s);
      for (int k = 0; k < 3; ++k) textio::ListRead{src}(s.lat[k][0], s.lat[k][1], s.lat[k][2]);
      s.volume = math::volume(s.lat);
      // The negated test also refuses a NaN volume. The volume is a divisor in recipvector and
      // get_rmse.
      if (!(s.volume > 0.0)) base::fatal("ERROR: " + where + " has a cell of zero volume");
      {
        textio::ListRead r(src);
        for (double& v : s.stress_ref) r.read(v);
      }
      // Converts to stress times volume, so the volume must be known by now. An input of 10 in a
      // cell of volume 100 becomes 1 * 0.624219 = 0.624219.
      for (double& v : s.stress_ref) v = v / 10 * (s.volume * 0.00624219);
      for (int i = 0; i < s.natoms; ++i) {
        std::string sym;
        textio::ListRead{src}(sym, s.pos[i][0], s.pos[i][1], s.pos[i][2], s.force_ref[i][0],
                              s.force_ref[i][1], s.force_ref[i][2]);
        s.symbols[i] = gap_constants::sym2(sym);
        // Either lookup leaves the weight at the 0.0 set by ini_structure when it does not find
        // the symbol.
        if (data.weights_given)
          gap_constants::get_read_weights(data, s.symbols[i], s.mlp_weights[i]);
        else
          gap_constants::get_default_weights(s.symbols[i], s.mlp_weights[i]);
        gap_constants::get_elements_count(data, s.symbols[i]);
      }
      textio::ListRead{src}(s.energy);
    } catch (const textio::ReadError&) {
      base::fatal("ERROR: cannot read " + where + " (line " + std::to_string(src.records_read()) + ")");
    }
    structs::build_neighbor(s, data, where);
  }
  std::cout << " *********\n";
  for (int k = 0; k < data.numberofspecies && k < static_cast<int>(data.elements.size()); ++k)
    std::cout << ' ' << data.elements[k] << textio::free_int(data.elements_count[k])
              << textio::free_real(data.elements_weight[k]) << '\n';
  std::cout << " *********\n";
}

}  // namespace io
}  // namespace mlp
