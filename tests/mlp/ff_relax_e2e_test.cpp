// Relaxation mode through veltris.x: a model fitted by veltris.x on the SW
// silicon fixture relaxes diamond Si (8 and 64 atoms, expanded 2 %, atoms
// displaced) to LAMMPS's SW lattice, at zero and at 5 GPa; the files it leaves
// are read by ASE and the helper scripts; refused inputs stop with their
// message and status 1.
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "base/textio.h"
#include "mlp_support.h"
#include "relax/scripts_support.h"
#include "support/quoting.h"
#include "support/run_program.h"

using testing_support::py_quote;
using testing_support::sh_quote;
using testing_support::veltris_word;

using namespace mlp_test;
using testing_support::run_command;

namespace {

// Both the start cell (2 % larger) and the check on LAMMPS's own answer rest on this value in A,
// so a reference run that lands elsewhere fails by itself instead of blaming the fitted model.
const double kA0 = 5.4309;  // SW diamond lattice constant (LAMMPS)

// Diamond Si, rep^3 cells, expanded 2 %, each coordinate moved by up to 0.05 A.
struct Start {
  // Edge of the whole cubic supercell, not of one unit cell: 5.539518 A for rep 1, 11.079036 A for
  // rep 2.
  double a = 0;
  // Cartesian positions in A; some lie slightly outside the box because displacements are not
  // wrapped back.
  std::vector<base::Vec3> pos;
};

Start diamond(int rep) {
  // Fractional sites of the 8-atom cubic cell: four face-centred ones, then the same four shifted
  // by a quarter along each axis.
  const double d[8][3] = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                          {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
  Start s;
  s.a = kA0 * 1.02 * rep;
  // Counts coordinates over all atoms without a reset, so the displacements break the symmetry yet
  // repeat exactly from run to run: the first atom moves by 0, 0.0496 and -0.0128 A.
  int k = 0;
  for (int i = 0; i < rep; ++i)
    for (int j = 0; j < rep; ++j)
      for (int l = 0; l < rep; ++l)
        for (const auto& f : d) {
          base::Vec3 p{};
          const int cell[3] = {i, j, l};
          // The site is scaled from unit cell to supercell: with rep 2, cell 1 and site .5 give
          // 1.5 / 2 * 11.079 = 8.309 A before the displacement.
          for (int c = 0; c < 3; ++c) p[c] = (f[c] + cell[c]) / rep * s.a + 0.05 * std::sin(1.7 * k++);
          s.pos.push_back(p);
        }
  return s;
}

// The keys are appended as they stand, so each must end with a newline. The symbol can be changed
// to build inputs that are to be refused.
std::string gulpinput(const Start& s, const std::string& keys, const std::string& symbol = "Si") {
  std::ostringstream o;
  // The default six digits would round the edge 5.539518 to 5.53952 and start the two programs
  // from different structures.
  o.precision(12);
  o << "opti conj\ntitle\n" << s.a << " 0 0\n0 " << s.a << " 0\n0 0 " << s.a << "\ncartesian\n";
  for (const auto& p : s.pos) o << symbol << " core " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  o << "space\n1\n" << keys;
  return o.str();
}

// Writes the same start as gulpinput, so both programs relax one structure and differ only in
// their potential.
std::string lammps_data(const Start& s) {
  std::ostringstream o;
  o.precision(12);
  o << "si\n\n" << s.pos.size() << " atoms\n1 atom types\n\n";
  for (const char* ax : {"x", "y", "z"}) o << "0 " << s.a << ' ' << ax << "lo " << ax << "hi\n";
  o << "\nMasses\n\n1 28.0855\n\nAtoms # atomic\n\n";
  for (size_t i = 0; i < s.pos.size(); ++i)
    o << i + 1 << " 1 " << s.pos[i][0] << ' ' << s.pos[i][1] << ' ' << s.pos[i][2] << '\n';
  return o.str();
}

// LAMMPS volume and energy per atom after box/relax of each data file at its pressure (bar).
std::map<std::string, std::pair<double, double>> lammps_reference(
    const relax_testing::ScriptDir& t, const std::vector<std::array<std::string, 3>>& runs) {
  std::string in;
  // All runs share one script; "clear" drops the previous system before the next data file is
  // read. The print stands after minimize because its $(...) terms are evaluated when the line is
  // reached.
  for (const auto& [label, data, bar] : runs)
    in += "clear\nunits metal\natom_style atomic\nread_data " + data +
          "\npair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
          "fix 1 all box/relax iso " + bar + " vmax 0.001\nmin_style cg\nminimize 0 1e-10 10000 100000\n"
          "print \"RESULT " + label + " $(vol:%.8f) $(pe/atoms:%.8f)\"\n";
  t.write("in.lmp", in);
  // The status is not looked at here: a run that stops early prints fewer RESULT lines, and the
  // caller checks the number of entries.
  const auto r = t.run("lmp -in in.lmp -log none -echo none");
  std::map<std::string, std::pair<double, double>> out;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("RESULT ", 0) == 0) {
      std::istringstream w(l.substr(7));
      std::string name;
      double v, e;
      w >> name >> v >> e;
      out[name] = {v, e};
    }
  return out;
}

// Both numbers stay 0 when the output files cannot be read, which then fails the comparisons with
// LAMMPS.
struct Relaxed {
  testing_support::RunResult run;
  double volume = 0, energy_per_atom = 0;
};

// Runs in a directory that may still hold CONTCAR and OUTCAR of an earlier run, so callers check
// run.status before they use the volume or the energy.
Relaxed relax_in(const relax_testing::ScriptDir& t, const std::string& gulp) {
  Relaxed r;
  t.write("gulpinput", gulp);
  r.run = t.run(veltris_word() + " 2>&1");
  const auto v = numbers(run_command("/usr/bin/python3 -c " +
                                     sh_quote("import ase.io; a = ase.io.read(" + py_quote(t.path() / "CONTCAR") +
                                              ", format='vasp'); print(a.get_volume())")).out);
  if (!v.empty()) r.volume = v[0];
  std::smatch m;
  // The text needs a variable of its own: the match keeps iterators into it, and m[1] reads
  // through them. The second number on the line is the energy per atom.
  const std::string outcar = t.read("OUTCAR");
  if (std::regex_search(outcar, m, std::regex("energy  without entropy=\\s*\\S+\\s+(\\S+)")))
    r.energy_per_atom = std::stod(m[1]);
  return r;
}

// Running out of cycles does not count; one of the two tolerance messages must appear.
bool stopped_by_tolerance(const std::string& out) {
  return out.find("** Energy convergence**") != std::string::npos ||
         out.find("**Gtol satisfied**") != std::string::npos;
}

}  // namespace

// The steps share one directory and depend on their order: the fit leaves gap_parameters, the
// relaxations and refused inputs use it, and only the last step removes it.
TEST(MlpRelax, FittedModelRelaxesSiliconToTheLammpsLattice) {
  relax_testing::ScriptDir t;
  t.write("input.dat", input_dat("ltest = F\n"));
  t.write("neural.in", kNeuralIn);
  t.write("config", fixture_subset("config", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                              21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
  auto fit = t.run("OMP_NUM_THREADS=2 " + veltris_word() + " 2>&1");
  ASSERT_EQ(fit.status, 0) << fit.out;
  // The same input with the mode switched from 2 (fit) to 1 (relaxation), so the model is used
  // with the settings it was fitted with.
  t.write("input.dat", relax_testing::replaced(input_dat(""), "MLP_IMODE = 2", "MLP_IMODE = 1"));

  const Start s8 = diamond(1), s64 = diamond(2);
  t.write("d8.lmp", lammps_data(s8));
  t.write("d64.lmp", lammps_data(s64));
  // LAMMPS takes bar in metal units: 50000 bar is the 5 GPa asked of veltris.x further down.
  auto ref = lammps_reference(t, {{{"8", "d8.lmp", "0.0"}, {"64", "d64.lmp", "0.0"}, {"p5", "d8.lmp", "50000.0"}}});
  ASSERT_EQ(ref.size(), 3u);
  const std::string keys = "maxcycle 300\nftol 0.00001\ngtol 0.0001\n";

  // Zero pressure, 8 and 64 atoms.
  for (const auto& [start, name] : {std::pair{s8, std::string("8")}, std::pair{s64, std::string("64")}}) {
    // The 64-atom case must come last, because the helper scripts and ASE read the files it
    // leaves.
    const Relaxed r = relax_in(t, gulpinput(start, keys));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_NE(r.run.out.find(" Geometry Optimization Using GAP potentials"), std::string::npos);
    EXPECT_TRUE(stopped_by_tolerance(r.run.out)) << r.run.out;
    const double n = static_cast<double>(start.pos.size());
    // Volume per atom times 8 gives the cubic unit cell for either size: 1281.46 A^3 / 64 * 8 =
    // 160.18 A^3, whose cube root is 5.4309 A.
    const double a = std::cbrt(r.volume / n * 8.0);
    const double a_lammps = std::cbrt(ref[name].first / n * 8.0);
    EXPECT_NEAR(a_lammps, kA0, 1e-3) << name;
    // The start lies 2 % above kA0, so a cell that did not relax fails this 1 % bound.
    EXPECT_NEAR(a, a_lammps, 0.01 * a_lammps) << name;
    EXPECT_NEAR(r.energy_per_atom, ref[name].second, 0.020) << name;
  }
  // The helper scripts read the 64-atom result as a finished VASP run.
  const auto h = numbers(t.run("python getenth.py").out);
  ASSERT_EQ(h.size(), 1u);
  std::smatch m;
  const std::string outcar = t.read("OUTCAR");
  ASSERT_TRUE(std::regex_search(outcar, m, std::regex("TOTEN    =\\s*(\\S+)")));
  EXPECT_NEAR(h[0], std::stod(m[1]) / 64.0, 1e-6);
  EXPECT_EQ(t.run("python getenthclu.py").status, 0);
  EXPECT_EQ(t.run("python contcar.py").status, 0);
  EXPECT_TRUE(t.exists("CONTCAR_PSO"));
  // ASE reads CONTCAR to the cell and positions that OUTCAR lists.
  const auto same = run_command(
      "cd " + sh_quote(t.path()) + " && /usr/bin/python3 -c \"\n"
      "import ase.io, numpy as np\n"
      "a = ase.io.read('CONTCAR', format='vasp')\n"
      "l = open('OUTCAR').read().split('\\n')\n"
      "k = [i for i, x in enumerate(l) if 'TOTAL-FORCE' in x][-1]\n"
      "cell = np.array([[float(x) for x in l[k - 3 + i].split()] for i in range(3)])\n"
      "cart = np.array([[float(x) for x in l[k + 2 + i].split()[:3]] for i in range(len(a))])\n"
      "d = a.get_scaled_positions(wrap=False) - np.linalg.solve(cell.T, cart.T).T\n"
      "print(len(a), np.abs(a.cell[:] - cell).max() < 2e-6, np.abs(d - np.round(d)).max() < 1e-6)\n\" 2>&1");
  // The atom count, then the cell, then the fractional coordinates. Rounding is subtracted from
  // the coordinate differences, so atoms that differ by whole lattice vectors still agree.
  EXPECT_EQ(same.out, "64 True True\n");

  // 5 GPa: the volume LAMMPS reaches with box/relax iso 50000 bar.
  const Relaxed p = relax_in(t, gulpinput(s8, keys + "pressure 5\n"));
  ASSERT_EQ(p.run.status, 0) << p.run.out;
  EXPECT_TRUE(stopped_by_tolerance(p.run.out)) << p.run.out;
  EXPECT_NE(p.run.out.find("Pressure of configuration =   5.000"), std::string::npos);
  // 2.5 % in volume is about 0.8 % in length, close to the bound used at zero pressure.
  EXPECT_NEAR(p.volume, ref["p5"].first, 0.025 * ref["p5"].first);
  // OUTCAR counts in kB, ten to the GPa, so 5 GPa appears as 50.
  EXPECT_NE(t.read("OUTCAR").find("Pullay stress =      50.000000   kB"), std::string::npos);

  // Refused structures, with the model in place.
  const Start bad = diamond(1);
  // The structure copied here is itself usable; each case below spoils one thing: two atoms on one
  // point, the element, the cycle limit or the case of the symbol.
  Start coincident = bad;
  coincident.pos[1] = coincident.pos[0];
  const struct {
    std::string gulp, message;
  } refused[] = {
      {gulpinput(coincident, keys), "no finite energy for the structure in 'gulpinput'"},
      {gulpinput(bad, keys, "C"), "element 'C'"},
      {gulpinput(bad, "maxcycle 0\n"), "'maxcycle' must be at least 1"},
      {gulpinput(bad, keys, "si"), "'si'"},
  };
  // Each refusal needs status 1 exactly, its own message and the frame.
  for (const auto& c : refused) {
    t.write("gulpinput", c.gulp);
    const auto r = t.run(veltris_word() + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+------"), std::string::npos) << r.out;
  }
  std::filesystem::remove(t.path() / "gulpinput");
  auto r = t.run(veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("'gulpinput' does not exist"), std::string::npos) << r.out;
  // The input is restored before the model is removed, so the model is the one thing missing.
  t.write("gulpinput", gulpinput(bad, keys));
  std::filesystem::remove(t.path() / "gap_parameters");
  // No model, or a link to none: framed, as every bad input is.
  const std::string rule = "+----------------------------------------------------------+\n";
  const std::string line = std::string(12, ' ') + "gap_parameters file does not exist!" + std::string(13, ' ') + "\n";
  // The first pass has no file at all, the second a link to a missing target; both must give the
  // same text. The link can be made only because the first pass leaves the name free.
  for (const bool dangling : {false, true}) {
    if (dangling) std::filesystem::create_symlink("nowhere", t.path() / "gap_parameters");
    r = t.run(veltris_word() + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(rule + line + rule + " gap_parameters file does not exist!\n"), std::string::npos) << r.out;
  }
}
