#!/usr/bin/python3 -S
"""Stand-in for DFTB+: reads dftb_in.hsd (which must hold the k-point block)
and the gen geometry dftb.gen, relaxes it with the pair potential of fakelib
and writes geom.out.gen (fractional gen format) and detailed.out with its
"Total energy:" line (hartree, then eV as the fifth field).

A "MovedAtoms = { ... }" line (gen atom numbers) lets only those atoms move.
A line "fake crash" in dftb_in.hsd makes it write nothing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

control = open("dftb_in.hsd").read()
if "fake crash" in control or "SupercellFolding" not in control:
    sys.exit(1)
lines = open("dftb.gen").read().splitlines()
natom = int(lines[0].split()[0])
names = lines[1].split()
species = []
frac = []
for l in lines[2:2 + natom]:
    f = l.split()
    species.append(int(f[1]))
    frac.append([float(x) for x in f[2:5]])
cell = [[float(x) for x in lines[3 + natom + r].split()[:3]] for r in range(3)]
movable = None
moved = None
if "MovedAtoms" in control:
    # re only where the line can be: it costs every start more than the run
    import re
    moved = re.search(r"MovedAtoms\s*=\s*\{([^}]*)\}", control)
if moved:
    chosen = {int(x) for x in moved.group(1).split()}
    movable = [k + 1 in chosen for k in range(natom)]
cart, e, _, _ = fakelib.relax(fakelib.to_cart(frac, cell), cell, movable=movable)
with open("fake_energies.log", "a") as log:
    log.write("%.12f\n" % e)
out = open("geom.out.gen", "w")
out.write("%5d  F\n" % natom)
out.write("  " + " ".join(names) + "\n")
for n, (s, x) in enumerate(zip(species, fakelib.to_frac(cart, cell))):
    out.write("%5d %2d    %.12E  %.12E  %.12E\n" % ((n + 1, s) + tuple(x)))
out.write("    0.000000000000E+00    0.000000000000E+00    0.000000000000E+00\n")
for r in cell:
    out.write("    %.12E    %.12E    %.12E\n" % tuple(r))
out.close()
with open("detailed.out", "w") as d:
    d.write("Fermi level:                        -0.1 H           -2.7 eV\n")
    d.write("Total energy:                     %.10f H       %.10f eV\n" % (e / 27.211386, e))
    d.write("Extrapolated to 0:                %.10f H       %.10f eV\n" % (e / 27.211386, e))
