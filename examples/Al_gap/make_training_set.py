#!/usr/bin/env python3
"""Training and test sets of this example, computed by real LAMMPS with the
aluminium EAM of Debian's lammps package (Al_jnp.eam, Jacobsen-Norskov-Puska).

    python3 make_training_set.py      writes config (40 structures) and test (10),
                                      and relax/gulpinput, the start of the relaxation

Structures: fcc Al cells of 4 and 32 atoms around the EAM lattice constant,
volume x0.94..1.06, a random lower-triangular strain (stretch up to 3 %, shear
up to 7 %, so angles from about 86 to 94 degrees; the cell stays in LAMMPS's
frame: a along x, b in the xy plane), atoms displaced by up to 0.08 A. Values
are LAMMPS's: pe (eV), forces (eV/A), pxx..pzz / 1000 (bar -> kB, compression
positive) in the order XX XY XZ YY YZ ZZ. Seeded: the files come out the same
on every run with the same LAMMPS.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

A0 = 3.9876
EAM = "/usr/share/lammps/potentials/Al_jnp.eam"
FCC = np.array([[0, 0, 0], [0, .5, .5], [.5, 0, .5], [.5, .5, 0]])


def make_cells(rng, count):
    cells = []
    for n in range(count):
        rep = 1 if n % 2 == 0 else 2
        frac = np.array([(FCC + [i, j, k]) / rep
                         for i in range(rep) for j in range(rep) for k in range(rep)]).reshape(-1, 3)
        scale = rng.uniform(0.94, 1.06) ** (1.0 / 3.0)
        strain = np.diag(rng.uniform(-0.03, 0.03, 3))
        strain[np.tril_indices(3, -1)] = rng.uniform(-0.07, 0.07, 3)
        lat = A0 * rep * scale * (np.eye(3) + strain)
        pos = frac @ lat + rng.uniform(-0.08, 0.08, frac.shape)
        cells.append((lat, pos))
    return cells


def write_data(path, lat, pos):
    with open(path, "w") as f:
        f.write("fcc Al\n\n%d atoms\n1 atom types\n\n" % len(pos))
        f.write("0.0 %.12f xlo xhi\n0.0 %.12f ylo yhi\n0.0 %.12f zlo zhi\n"
                % (lat[0, 0], lat[1, 1], lat[2, 2]))
        f.write("%.12f %.12f %.12f xy xz yz\n\nMasses\n\n1 26.982\n\nAtoms # atomic\n\n"
                % (lat[1, 0], lat[2, 0], lat[2, 1]))
        for i, p in enumerate(pos):
            f.write("%d 1 %.12f %.12f %.12f\n" % (i + 1, p[0], p[1], p[2]))


def run_lammps(cells, work):
    """Energy, positions, forces (in atom order) and stress (kB) of every cell, in one lmp run."""
    for i, (lat, pos) in enumerate(cells):
        write_data(os.path.join(work, "data_%d.lmp" % (i + 1)), lat, pos)
    script = """
variable i loop %d
label loop
clear
units metal
atom_style atomic
boundary p p p
atom_modify map array
box tilt large
read_data data_${i}.lmp
pair_style eam
pair_coeff 1 1 %s
thermo_style custom step pe pxx pxy pxz pyy pyz pzz
run 0
print "$(pe:%%.12f) $(pxx:%%.12f) $(pxy:%%.12f) $(pxz:%%.12f) $(pyy:%%.12f) $(pyz:%%.12f) $(pzz:%%.12f)" append values.txt screen no
write_dump all custom forces_${i}.txt id x y z fx fy fz modify sort id format float %%.12f
next i
jump SELF loop
""" % (len(cells), EAM)
    with open(os.path.join(work, "in.eam"), "w") as f:
        f.write(script)
    subprocess.run(["lmp", "-in", "in.eam", "-log", "none", "-screen", "none"], cwd=work, check=True)
    vals = np.loadtxt(os.path.join(work, "values.txt"), ndmin=2)
    out = []
    for i in range(len(cells)):
        d = np.loadtxt(os.path.join(work, "forces_%d.txt" % (i + 1)), skiprows=9, ndmin=2)
        out.append((vals[i, 0], d[:, 1:4], d[:, 4:7], vals[i, 1:7] / 1000.0))
    return out


def write_set(path, cells, results):
    with open(path, "w") as f:
        f.write("%d\n" % len(cells))
        for (lat, _), (e, pos, force, stress) in zip(cells, results):
            f.write("%d 1\n" % len(pos))
            for row in lat:
                f.write("%20.12f %20.12f %20.12f\n" % tuple(row))
            f.write(" ".join("%.10f" % s for s in stress) + "\n")
            for p, fo in zip(pos, force):
                f.write("Al %18.12f %18.12f %18.12f %18.12f %18.12f %18.12f\n" % (tuple(p) + tuple(fo)))
            f.write("%.12f\n" % e)


def write_start(path, rng):
    """32 fcc Al atoms in a cell sheared to gamma = 86.56 degrees, atoms displaced by up to 0.1 A."""
    g = np.radians(86.56)
    a = 2 * A0
    lat = np.array([[a, 0, 0], [a * np.cos(g), a * np.sin(g), 0], [0, 0, a]])
    frac = np.array([(FCC + [i, j, k]) / 2 for i in range(2) for j in range(2) for k in range(2)]).reshape(-1, 3)
    pos = frac @ lat + rng.uniform(-0.1, 0.1, frac.shape)
    with open(path, "w") as f:
        f.write("opti conj\ntitle\n")
        for row in lat:
            f.write("%.10f %.10f %.10f\n" % tuple(row))
        f.write("cartesian\n")
        for p in pos:
            f.write("Al core %.10f %.10f %.10f\n" % tuple(p))
        f.write("space\n1\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else here
    rng = np.random.default_rng(34)
    cells = make_cells(rng, 50)
    with tempfile.TemporaryDirectory() as work:
        res = run_lammps(cells, work)
    # LAMMPS may wrap atoms into the box; keep its positions.
    cells = [(lat, r[1]) for (lat, _), r in zip(cells, res)]
    write_set(os.path.join(out, "config"), cells[:40], res[:40])
    write_set(os.path.join(out, "test"), cells[40:], res[40:])
    os.makedirs(os.path.join(out, "relax"), exist_ok=True)
    write_start(os.path.join(out, "relax", "gulpinput"), rng)


if __name__ == "__main__":
    main()
