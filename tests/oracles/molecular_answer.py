#!/usr/bin/python3
"""Independent checks of a molecular-crystal search of CH4 with AIREBO.

  molecular_answer.py molecules RESULTS BOND ANGLE
      reads every structure of RESULTS/pso_ini_<n> (as generated) and every
      recorded member of RESULTS/pso_opt_<n> (as relaxed) with ASE, gives each
      H atom to its nearest C (minimum image) and prints, per file kind,
        ini|opt  structures  molecules  max|C-H - BOND|  max|H-C-H - ANGLE|
      A structure in which some C does not hold exactly four H prints the
      kind, -1 and the file name instead.
  molecular_answer.py best RESULTS
      the lowest energy per atom of the recorded members of pso_opt_<n>.
  molecular_answer.py references POTENTIAL
      LAMMPS (AIREBO) on structures built here from ASE's CH4 molecule: an
      ordered fcc-like crystal (four molecules in the cubic cell, orientations
      alternating between (001) layers) with atoms and cell relaxed, and an
      isolated molecule in a 30 A box; prints both energies per atom.
"""
import glob
import io
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from ase import Atoms
from ase.build import molecule
from ase.io import read, write

FAILED = 6e8


def blocks(path, with_energy):
    """(energy, Atoms) of every block; the species line the files omit is C H."""
    lines = open(path).read().split("\n")
    head = 1 if with_energy else 0
    out = []
    i = 0
    while i + head + 6 < len(lines) and lines[i].strip():
        energy = float(lines[i]) if with_energy else 0.0
        counts = lines[i + head + 5]
        n = sum(int(x) for x in counts.split())
        text = "\n".join(lines[i + head:i + head + 5] + ["C H", counts] + lines[i + head + 6:i + head + 7 + n])
        out.append((energy, read(io.StringIO(text + "\n"), format="vasp")))
        i += head + 7 + n
    return out


def generation_files(results, kind):
    return sorted(f for f in glob.glob(os.path.join(results, "pso_%s_*" % kind)) if re.search(r"_\d+$", f))


def molecules(results, bond, angle):
    for kind in ("ini", "opt"):
        count = mols = 0
        dmax = amax = 0.0
        for f in generation_files(results, kind):
            for energy, atoms in blocks(f, kind == "opt"):
                if energy > FAILED:
                    continue
                count += 1
                carbons = [a.index for a in atoms if a.symbol == "C"]
                owner = {c: [] for c in carbons}
                for h in (a.index for a in atoms if a.symbol == "H"):
                    d = atoms.get_distances(h, carbons, mic=True)
                    owner[carbons[int(np.argmin(d))]].append(h)
                if any(len(hs) != 4 for hs in owner.values()):
                    print(kind, -1, os.path.basename(f))
                    return
                for c, hs in owner.items():
                    mols += 1
                    dmax = max(dmax, np.max(np.abs(atoms.get_distances(c, hs, mic=True) - bond)))
                    for p in range(4):
                        for q in range(p + 1, 4):
                            amax = max(amax, abs(atoms.get_angle(hs[p], c, hs[q], mic=True) - angle))
        print(kind, count, mols, "%.3e" % dmax, "%.3e" % amax)


def best(results):
    energies = [e for f in generation_files(results, "opt") for e, _ in blocks(f, True) if e < FAILED]
    print("%.10f" % min(energies))


def lammps_energy(atoms, potential, relax_cell):
    with tempfile.TemporaryDirectory() as d:
        write(os.path.join(d, "data"), atoms, format="lammps-data", specorder=["C", "H"])
        text = ("units metal\natom_style atomic\nboundary p p p\nbox tilt large\natom_modify map array\n"
                "read_data data\nchange_box all triclinic\nmass 1 12.011\nmass 2 1.008\npair_style airebo 3.0 1 1\n"
                "pair_coeff * * %s C H\nmin_style cg\n" % potential)
        if relax_cell:
            text += ("variable i loop 8\nlabel r\nfix f all box/relax tri 0.0 vmax 0.001\n"
                     "minimize 1e-14 1e-10 5000 50000\nunfix f\nnext i\njump SELF r\n")
        else:
            text += "minimize 1e-16 1e-12 10000 100000\n"
        text += "run 0\nprint \"ORACLE $(pe/atoms:%.10f)\"\n"
        open(os.path.join(d, "in"), "w").write(text)
        out = subprocess.run(["lmp", "-in", "in", "-log", "none"], cwd=d, capture_output=True, text=True).stdout
    m = re.search(r"^ORACLE (\S+)", out, re.M)
    if not m:
        sys.exit("LAMMPS failed:\n" + out[-2000:])
    return float(m.group(1))


def references(potential):
    ch4 = molecule("CH4")
    a = 5.9
    crystal = Atoms(cell=[a, a, a], pbc=True)
    for site, sign in (([0, 0, 0], 1), ([0.5, 0.5, 0], 1), ([0.5, 0, 0.5], -1), ([0, 0.5, 0.5], -1)):
        m = ch4.copy()
        m.positions = sign * m.positions + np.array(site) * a
        crystal += m
    crystal.wrap()
    isolated = ch4.copy()
    isolated.cell = [30.0, 30.0, 30.0]
    isolated.pbc = True
    isolated.positions += 15.0
    print("%.10f %.10f" % (lammps_energy(crystal, potential, True), lammps_energy(isolated, potential, False)))


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "molecules":
        molecules(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif cmd == "best":
        best(sys.argv[2])
    elif cmd == "references":
        references(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
