// The bundled surface example (examples/Si001_surface_lammps) as a user runs
// it: the substrate built from Si.cif by the automatic builder, two Si atoms
// searched on it with real LAMMPS. Its known answer, the Si(001) dimer, is
// checked independently: ASE builds the dimer and the bulk-terminated 1x1
// slab on the built substrate and one LAMMPS run relaxes both; the search's
// best member must reach the dimer's energy, its two top atoms must sit at
// the dimer bond length, and a LAMMPS single point of that member's relaxed
// structure must give the fitness the log holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

const char* kOraclePy = R"(
import re, subprocess, numpy as np, ase.io
sub = ase.io.read('AUTO', format='cif')
sub.pbc = True
z = sub.positions[:, 2]
flags = [w[-1] for w in (l.split() for l in open('AUTO')) if len(w) == 5 and w[-1] in 'TF']
fixed = [i + 1 for i in range(len(sub)) if flags[i] == 'F']
lv = np.unique(np.round(z, 3))
new = sub.positions[np.abs(z - lv[-4]) < 0.01].copy()
new[:, 2] += lv[-1] - lv[-5]
bulk = sub.copy()
for p in new:
    bulk.append('Si'); bulk.positions[-1] = p
# the two atoms of the next layer pair along the line that joins them
c = new.mean(axis=0)
u = (new[1] - new[0]) / np.linalg.norm(new[1] - new[0])
dimer = sub.copy()
for s in (-1, 1):
    dimer.append('Si'); dimer.positions[-1] = c + s * 1.2 * u - [0, 0, 0.3]
best, where = None, None
log = open('results/VELTRIS.log').read()
for g, body in re.findall(r'<Generation-(\d+)-opt>(.*?)</Generation-\d+-opt>', log, re.S):
    for i, f in re.findall(r'<Indv-(\d+)>.*?Fitness\s+(\S+)', body, re.S):
        if best is None or float(f) < best:
            best, where = float(f), (g, i)
a = ase.io.read('results/Generation_%s/Indv_%s/relax.lammpstrj' % where, format='lammps-dump-text', index=-1)
a.set_chemical_symbols(['Si'] * len(a))
head = ('clear\nunits metal\nboundary p p p\natom_style atomic\nread_data o%d.data\nmass 1 28.086\n'
        'pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n')
inp = ''
for k, at in enumerate((dimer, bulk, a)):
    ase.io.write('o%d.data' % k, at, format='lammps-data')
    inp += head % k
    if k < 2:
        inp += ('group fixed id %s\nfix f fixed setforce 0.0 0.0 0.0\n'
                'min_style cg\nminimize 1.0e-12 1.0e-8 5000 50000\n') % ' '.join(map(str, fixed))
    else:
        inp += 'run 0\n'
    inp += 'variable e equal pe\nprint "E%d = ${e}"\n' % k
open('oracle.in', 'w').write(inp)
subprocess.run(['lmp', '-in', 'oracle.in', '-log', 'none', '-screen', 'oracle.out'])
e = {}
for line in open('oracle.out'):
    for k in (0, 1, 2):
        if line.startswith('E%d = ' % k):
            e[k] = float(line.split('=')[1]) / len(dimer)
a.pbc = (True, True, False)
top = np.argsort(a.positions[:, 2])[-2:]
d = a.get_distance(int(top[0]), int(top[1]), mic=True)
print('%.6f %.6f %.6f %.6f %.4f' % (e[0], e[1], best, e[2], d))
)";

}  // namespace

TEST(SurfaceExample, Si001FromACifFindsTheDimer) {
  TempDir dir;
  fs::copy(fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Si001_surface_lammps", dir.path(),
           fs::copy_options::recursive);
  // The example's whole budget of four generations: the search draws from the
  // clock, and three generations missed the dimer in one run of many.
  ASSERT_NE(dir.read("input.dat").find("MAX_ITERATION = 4"), std::string::npos);
  const RunResult r =
      run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" " + veltris_word() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // the builder's files, the substrate under the name SUBSTRATE gives, and the search's
  for (const char* f : {"AUTO", "bulk-p1.cif", "uv.dat", "wb-surfgin.dat", "1.cif", "results/VELTRIS.log"})
    EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  EXPECT_NE(r.out.find("Total energy:"), std::string::npos);
  // No AUTO file at the start: each reader names it once, then the builder writes it.
  const std::string twice = "Substrate file AUTO not read.\nSubstrate file AUTO not read.\n";
  EXPECT_NE(r.out.find(twice), std::string::npos);
  EXPECT_EQ(r.out.find(twice + "Substrate file AUTO not read."), std::string::npos);
  dir.write("oracle_script.py", kOraclePy);
  const RunResult o = run_command("cd " + sh_quote(dir.path()) +
                                  " && PATH=/usr/bin:/bin:\"$PATH\" /usr/bin/python3 oracle_script.py 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  std::istringstream w(o.out);
  double dimer = 0, bulk = 0, best = 0, again = 0, pair = 0;
  w >> dimer >> bulk >> best >> again >> pair;
  EXPECT_LT(dimer, bulk - 0.08) << o.out;
  EXPECT_NEAR(best, dimer, 0.002) << o.out;
  EXPECT_NEAR(again, best, 1e-4) << o.out;  // the fitness is the member's own energy per atom
  EXPECT_NEAR(pair, 2.40, 0.05) << o.out;
}

// The example run with a `python` first on PATH that lacks numpy: the helper
// script that needs it fails, and the run stops naming that script and its own
// error, not a relax.lammpstrj that LAMMPS never got to write. A conversion
// that fails for every candidate fails each one with its NOTICE, and the stop
// of the generation that failed whole names no output as missing either.
TEST(SurfaceExample, AHelperScriptThatFailsIsNamedWithItsOwnError) {
  // The interpreter of the helper scripts is one setting (VELTRIS_PYTHON):
  // one without numpy is named at start; one under which a script fails is
  // named through that script's own last error, never as a file the script
  // did not write.
  const struct {
    const char* wrapper;
    const char* message;
  } cases[] = {
      {"#!/bin/sh\nexec /usr/bin/python3 -S \"$@\"\n",
       "(from VELTRIS_PYTHON), does not start or cannot import numpy"},
      {"#!/bin/sh\ncase \"$*\" in *v2lammps.py*) echo 'OSError: no space left' >&2; exit 3;; esac\n"
       "exec /usr/bin/python3 \"$@\"\n",
       "the helper script v2lammps.py failed with exit status 3: OSError: no space left; it counts as a failed "
       "run (610612509)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    fs::copy(fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Si001_surface_lammps", dir.path(),
             fs::copy_options::recursive);
    dir.write("py/python", c.wrapper);
    fs::permissions(dir.path() / "py/python", fs::perms::owner_all, fs::perm_options::add);
    const RunResult r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" VELTRIS_PYTHON=" +
                                    sh_quote(dir.path() / "py/python") + " " + veltris_word() + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+----------------------------------------------------------+"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("relax.lammpstrj"), std::string::npos) << r.out;
  }
}
