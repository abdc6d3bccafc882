// Real LAMMPS, CP2K and PWscf relaxations of small silicon slabs, run through
// the candidate's own surface_run.py and submit.sh exactly as the search runs
// them: the read-back equals ASE's reading of each code's output, the energy
// equals the code's own, and fixed atoms stay where they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/shell.h"
#include "relax_b_support.h"
#include "surface/relax/cp2k_surface.h"
#include "surface/relax/lammps_surface.h"
#include "surface/relax/pwscf_surface.h"
#include "surface/relax/surface_fitness.h"
#include "surface/toolkit/xtools.h"
#include "support/pseudo.h"

namespace fs = std::filesystem;
using namespace relax_b_testing;
using testing_support::CoutCapture;
using testing_support::TempDir;
using type_surface::surface;

namespace {

// Silicon (001) layers in a square cell: the lower half is the substrate
// (its lowest layer fixed), the upper half the slab; movable atoms are
// displaced a little so that the codes have something to relax.
surface si_slab(double a, double c, const std::vector<Vec3>& frac, size_t fixed) {
  // The atoms must be listed from the bottom up and fixed must not exceed half, since the fixed
  // ones are the first of the list and are marked as substrate below.
  surface s;
  s.lat_matrix = {{{a, 0, 0}, {0, a, 0}, {0, 0, c}}};
  const size_t half = frac.size() / 2;
  for (size_t k = 0; k < frac.size(); ++k) {
    Vec3 p = frac[k];
    if (k >= fixed) {
      // The displacement is at most 0.04 Angstrom per component, divided by the cell edge to make
      // it a fraction. It depends only on the atom's index, so every run starts from the same
      // structure.
      const double t = static_cast<double>(k);
      p = {p[0] + 0.04 * std::sin(1.3 * t) / a, p[1] + 0.04 * std::cos(2.1 * t) / a, p[2] + 0.04 * std::sin(0.7 * t) / c};
    }
    if (k < half) {
      s.sub_ele.push_back("Si");
      s.sub_pos.push_back(p);
    } else {
      s.ele.push_back("Si");
      s.pos.push_back(p);
    }
  }
  // The flags are in merged order, slab first, while the list has the substrate first. With 16
  // atoms and 4 fixed, atoms 0 to 3 of the list are merged 8 to 11, and those flags turn false.
  s.relaxed.assign(frac.size(), true);
  for (size_t k = 0; k < fixed; ++k) s.relaxed[s.ele.size() + k] = false;
  return s;
}

// Runs the candidate's job the way the search does and reads it back.
void run_candidate(const std::string& code) {
  // The system directories come first, so the system's Python is used, and the rest of PATH stays
  // for the relaxation codes. The code name is not quoted, so it must be a single plain word. A
  // failed assertion here ends only this helper; the calling test goes on.
  const auto r = testing_support::run_command("PATH=/usr/bin:/bin:\"$PATH\" python " +
                                              base::shell_quote(kCand + "/surface_run.py") + " " + code + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(kCand + "/.done."));
}

// Fractional coordinates of the record in merged order, as a Python list.
std::string python_record(const surface& s, const char* name) {
  std::ostringstream o;
  // Seventeen digits carry a double through text unchanged, so the comparison in Python adds no
  // rounding of its own. The commas after the last elements are valid Python. Twin copies are not
  // written.
  o.precision(17);
  o << name << " = np.array([";
  for (const auto& p : s.pos) o << "[" << p[0] << "," << p[1] << "," << p[2] << "],";
  for (const auto& p : s.sub_pos) o << "[" << p[0] << "," << p[1] << "," << p[2] << "],";
  o << "])\n";
  return o.str();
}

// The periodic difference of two fractional arrays, largest component.
const char* kWrapDiff = "def wrapdiff(u, v):\n    d = (u - v) - np.round(u - v)\n    return np.abs(d).max()\n";

double last_number_after(const std::string& file, const std::string& tag, size_t item) {
  // The last line with the tag wins, which in a relaxation is the final step. item counts
  // blank-separated words from 1: in "ENERGY| Total FORCE_EVAL ( FIST ) energy [a.u.]: -0.5" the
  // value is word 9. If no line has the tag, the word stays empty and std::stod throws.
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find(tag) != std::string::npos) found = line;
  std::istringstream w(found);
  std::string x;
  for (size_t k = 0; k < item; ++k) w >> x;
  return std::stod(x);
}

}  // namespace

// Sixteen atoms in four layers: the lower two are the substrate, and the lowest of these is held
// fixed. The record is checked against ASE's reading of the dump, and the energy against the log.
TEST(SurfaceRealCodes, LammpsRelaxesTheSlabWithItsFixedAtoms) {
  TempDir dir;
  writepytools();
  fs::create_directories(kCand);
  const std::vector<Vec3> layers = {
      {0.25, 0.25, 0.355303}, {0.75, 0.25, 0.355303}, {0.25, 0.75, 0.355303}, {0.75, 0.75, 0.355303},
      {0.0, 0.25, 0.451768},  {0.5, 0.25, 0.451768},  {0.0, 0.75, 0.451768},  {0.5, 0.75, 0.451768},
      {0.0, 0.0, 0.548232},   {0.5, 0.0, 0.548232},   {0.0, 0.5, 0.548232},   {0.5, 0.5, 0.548232},
      {0.25, 0.0, 0.644697},  {0.75, 0.0, 0.644697},  {0.25, 0.5, 0.644697},  {0.75, 0.5, 0.644697}};
  surface s = si_slab(7.67917964, 14.0725, layers, 4);
  // The copy is taken after the displacements and before the job is prepared, so it holds the
  // positions the relaxation starts from.
  const surface start = s;
  // The input reads data.lammps and includes fixed.lammps, which are not among the templates, so
  // both must be in the candidate's directory before the job runs. The dump is sorted by id
  // because LAMMPS does not promise an atom order otherwise, and the mapping back goes by line.
  dir.write(kTemplates + "/in.lammps",
            "units metal\nboundary p p p\natom_style atomic\nread_data data.lammps\nmass 1 28.086\n"
            "pair_style tersoff\npair_coeff * * /usr/share/lammps/potentials/Si.tersoff Si\ninclude fixed.lammps\n"
            "thermo_style custom step pe press\nmin_style cg\nminimize 1.0e-12 1.0e-8 2000 20000\n"
            "variable e equal pe\nvariable p equal press\nprint \"Pressure = ${p}\"\nprint \"Enthalpy = ${e}\"\n"
            "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n");
  dir.write(kTemplates + "/potential", "Si.tersoff\n");
  dir.write(kTemplates + "/submit.sh", "lmp -in in.lammps -log log.lammps > lmp.out 2>&1\n");
  fs::copy_file("surface_run.py", kTemplates + "/surface_run.py");
  fs::copy_file("getes_lammps.py", kTemplates + "/getes_lammps.py");
  type_input::input inp;
  inp.relax_code = "LAMMPS";
  inp.locopt_input_dir = kTemplates;
  type_surface::prepare_locopt(s, inp, kCand);
  run_candidate("LAMMPS");
  bool ok = false;
  {
    CoutCapture out;
    type_surface::readbk_lammps(s, kCand, ok, 0);
  }
  ASSERT_TRUE(ok) << dir.read(kCand + "/lmp.out");
  double e = 0.0;
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, kCand);
  }
  // ASE's reading of the dump (POSCAR order) mapped through posindex; LAMMPS's
  // own final potential energy per atom, which the energy script reports.
  std::string order = "order = [";
  // si_slab leaves posindex empty, so the order used here is the one set up since then for this
  // candidate.
  for (int k : s.posindex) order += std::to_string(k) + ",";
  // dump[order] = ... puts dump line k at merged place order[k], the mapping the reader has to
  // make. The tolerance of 2e-6 allows for the few digits of a text dump. Merged 8 to 11 are the
  // fixed atoms; for the slab, 0 to 7, the largest change must exceed 1e-3, so at least one atom
  // has really moved.
  const auto r = oracle(dir, python_record(s, "rec") + python_record(start, "ini") + order + "]\n" + kWrapDiff +
                                 "a = ase.io.read(D + '/relax.lammpstrj', format='lammps-dump-text', index=-1)\n"
                                 "dump = np.zeros((len(order), 3))\n"
                                 "dump[order] = a.get_scaled_positions(wrap=False)\n"
                                 "print(wrapdiff(rec, dump) < 2e-6, wrapdiff(rec[8:12], ini[8:12]) < 2e-6,\n"
                                 "      wrapdiff(rec[:8], ini[:8]) > 1e-3)\n");
  EXPECT_EQ(r, "True True True\n") << "read-back equals the dump, fixed atoms stay, others relax";
  std::ifstream log(kCand + "/log.lammps");
  std::string line, last_thermo;
  // Rows count only between the column header and "Loop time". The header line sets the flag but
  // is not stored, so last_thermo ends as the final step's row.
  bool in_thermo = false;
  while (std::getline(log, line)) {
    if (line.find("Step") != std::string::npos && line.find("PotEng") != std::string::npos) in_thermo = true;
    else if (line.rfind("Loop time", 0) == 0) in_thermo = false;
    else if (in_thermo) last_thermo = line;
  }
  std::istringstream w(last_thermo);
  double step = 0, pe = 0;
  w >> step >> pe;
  // The log gives the energy of the whole cell, and the fitness for LAMMPS is per atom, hence the
  // division by 16.
  EXPECT_NEAR(e, pe / 16.0, 1e-6);
  EXPECT_LT(e, -3.0);  // an unreconstructed slab lies well above the bulk -4.63 eV/atom
}

// Eight atoms in two layers, with the whole substrate fixed. The classical FIST method makes the
// run short, while the input, trajectory and output files are those of any CP2K relaxation.
TEST(SurfaceRealCodes, Cp2kFistRelaxesTheSlabWithItsFixedAtoms) {
  TempDir dir;
  writepytools();
  fs::create_directories(kCand);
  const std::vector<Vec3> layers = {{0.0, 0.0, 0.427465},  {0.5, 0.0, 0.427465},  {0.0, 0.5, 0.427465},
                                    {0.5, 0.5, 0.427465},  {0.25, 0.0, 0.572535}, {0.75, 0.0, 0.572535},
                                    {0.25, 0.5, 0.572535}, {0.75, 0.5, 0.572535}};
  surface s = si_slab(7.67917964, 16.0, layers, 4);
  const surface start = s;
  // The sections FIXED_ATOMS, CELL and COORD are left empty for the candidate's own data. The
  // project name has to stay cp2k, since CP2K builds the trajectory name cp2k-pos-1.xyz from it
  // and the reader looks for that name.
  const std::string input =
      "&GLOBAL\n  PROJECT cp2k\n  RUN_TYPE GEO_OPT\n  PRINT_LEVEL LOW\n&END GLOBAL\n&MOTION\n  &GEO_OPT\n"
      "    MAX_ITER 200\n    OPTIMIZER BFGS\n  &END GEO_OPT\n  &CONSTRAINT\n    &FIXED_ATOMS\n    &END FIXED_ATOMS\n"
      "  &END CONSTRAINT\n&END MOTION\n&FORCE_EVAL\n  METHOD FIST\n  &MM\n    &FORCEFIELD\n      &CHARGE\n"
      "        ATOM Si\n        CHARGE 0.0\n      &END CHARGE\n      &NONBONDED\n        &TERSOFF\n          ATOMS Si Si\n"
      "          A 1.8308E3\n          B 471.18\n          lambda1 2.4799\n          lambda2 1.7322\n          alpha 0.0\n"
      "          beta 1.1E-6\n          n 7.8734E-1\n          c 1.0039E5\n          d 16.217\n          h -0.59825\n"
      "          lambda3 0.0\n          bigR 2.85\n          bigD 0.15\n        &END TERSOFF\n      &END NONBONDED\n"
      "    &END FORCEFIELD\n    &POISSON\n      &EWALD\n        EWALD_TYPE none\n      &END EWALD\n    &END POISSON\n"
      "  &END MM\n  &SUBSYS\n    &CELL\n    &END CELL\n    &COORD\n    &END COORD\n  &END SUBSYS\n&END FORCE_EVAL\n";
  dir.write(kTemplates + "/cp2k.inp_1", input);
  dir.write(kTemplates + "/cp2k.inp_2", input);
  // The template cp2k.inp_1 appears in the candidate's directory as cp2k.inp-1, and the job copies
  // that to the name it runs.
  dir.write(kTemplates + "/submit.sh",
            "cp cp2k.inp-1 cp2k.inp\nOMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k > /dev/null 2>&1\n");
  // Both files can be empty because a classical force field uses neither pseudopotentials nor
  // basis sets.
  dir.write(kTemplates + "/POTENTIAL", "");
  dir.write(kTemplates + "/EMSL_BASIS_SETS", "");
  fs::copy_file("surface_run.py", kTemplates + "/surface_run.py");
  type_input::input inp;
  inp.relax_code = "CP2K";
  inp.locopt_input_dir = kTemplates;
  type_surface::prepare_locopt(s, inp, kCand);
  // CP2K counts atoms from 1 and the slab comes first, so the four fixed substrate atoms, merged 4
  // to 7, become 5..8.
  EXPECT_NE(dir.read(kCand + "/cp2k.inp-1").find("   &FIXED_ATOMS\n   LIST 5..8\n"), std::string::npos);
  run_candidate("CP2K");
  bool ok = false;
  type_surface::readbk_cp2k(s, kCand, ok, 0);
  ASSERT_TRUE(ok) << dir.read(kCand + "/out.cp2k").substr(0, 3000);
  double e = 0.0;
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, kCand);
  }
  // The ninth word of the last energy line is the value in Hartree; the factor turns it into the
  // eV that the fitness returns.
  EXPECT_NEAR(e, last_number_after(kCand + "/out.cp2k", "ENERGY|", 9) * 27.2113845, 1e-9);
  // The trajectory is Cartesian, so ASE's positions are divided by the cell before comparing. No
  // index mapping is needed, as the frame is already in merged order. Whole-cell differences from
  // wrapping drop out in wrapdiff.
  const auto r = oracle(dir, python_record(s, "rec") + python_record(start, "ini") + kWrapDiff +
                                 "lat = np.diag([7.67917964, 7.67917964, 16.0])\n"
                                 "a = ase.io.read(D + '/cp2k-pos-1.xyz', format='xyz', index=-1)\n"
                                 "frac = a.get_positions() @ np.linalg.inv(lat).T\n"
                                 "print(wrapdiff(rec, frac) < 1e-9, wrapdiff(rec[4:], ini[4:]) < 1e-8,\n"
                                 "      wrapdiff(rec[:4], ini[:4]) > 1e-3)\n");
  EXPECT_EQ(r, "True True True\n") << "read-back equals the last frame, fixed atoms stay, others relax";
}

// Four atoms, one to a layer, with the two lowest fixed; so small a cell keeps an electronic
// structure run affordable in a test.
TEST(SurfaceRealCodes, PwscfRelaxesTheSlabWithItsFixedAtoms) {
  TempDir dir;
  writepytools();
  fs::create_directories(kCand);
  // The template directory has to exist before the pseudopotential is put there, and without that
  // file pw.x cannot start, so the test stops at once if it is not available.
  fs::create_directories(kTemplates);
  ASSERT_TRUE(testing_support::put_si_pseudo(kTemplates));
  surface s = si_slab(3.83958982, 12.0725,
                      {{0.5, 0.5, 0.331332}, {0.0, 0.5, 0.443777}, {0.0, 0.0, 0.556223}, {0.5, 0.0, 0.668668}}, 2);
  const surface start = s;
  // High verbosity, smearing and gentle mixing, as ASE's reader and a small
  // slab need; no symmetry, since the displaced atoms have none.
  dir.write(kTemplates + "/pw_input_1",
            "&CONTROL\n  calculation = 'relax'\n  verbosity = 'high'\n  prefix = 'si'\n  outdir = './tmp'\n"
            "  pseudo_dir = './'\n  nstep = 40\n  etot_conv_thr = 1e-3\n  forc_conv_thr = 2e-2\n/\n&SYSTEM\n"
            "  ibrav = 0\n  nat = 4\n  ntyp = 1\n  ecutwfc = 10\n  nosym = .true.\n  occupations = 'smearing'\n"
            "  smearing = 'mv'\n  degauss = 0.02\n/\n&ELECTRONS\n  conv_thr = 1e-6\n  mixing_beta = 0.3\n/\n&IONS\n/\n"
            "ATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n");
  // pw.in is joined from three pieces. The template has the namelists and species only, so the
  // cell, the positions and the k points have to come from the other two. nat = 4 in the template
  // must match the number of atoms in the record.
  dir.write(kTemplates + "/submit.sh",
            "cat pw_input_1 pwscf KPOINTS-1 > pw.in\nOMP_NUM_THREADS=1 pw.x -in pw.in > out.pw 2>&1\n");
  fs::copy_file("surface_run.py", kTemplates + "/surface_run.py");
  type_input::input inp;
  inp.relax_code = "pwscf";
  inp.locopt_input_dir = kTemplates;
  type_surface::prepare_locopt(s, inp, kCand);
  run_candidate("PWSCF");
  bool ok = false;
  type_surface::readbk_pwscf(s, kCand, ok, 0);
  ASSERT_TRUE(ok) << dir.read(kCand + "/out.pw").substr(0, 4000);
  double e = 0.0;
  {
    CoutCapture out;
    type_surface::get_surface_energy(e, s, inp, kCand);
  }
  // A fixed-cell relaxation keeps the candidate's cell.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.lat_matrix[i][j], start.lat_matrix[i][j], 1e-6);
  // Merged 2 and 3 are the fixed substrate atoms. ASE gives the energy in eV, so it is divided by
  // its Rydberg unit to compare with e, which stays in Ry for PWscf.
  const auto r = oracle(dir, python_record(s, "rec") + python_record(start, "ini") + kWrapDiff +
                                 "import ase.units\n"
                                 "a = ase.io.read(D + '/out.pw', format='espresso-out', index=-1)\n"
                                 "print(wrapdiff(rec, a.get_scaled_positions()) < 1e-8, wrapdiff(rec[2:], ini[2:]) < 1e-6,\n"
                                 "      wrapdiff(rec[:2], ini[:2]) > 1e-3, abs(a.get_potential_energy() / ase.units.Ry - " +
                                 xtools::real2str(e) + ") < 1e-5)\n");
  EXPECT_EQ(r, "True True True True\n") << "read-back and energy equal ASE's reading, fixed atoms stay";
}
