#!/usr/bin/python3 -S
"""Stand-in for SIESTA: reads siesta.fdf and siesta.STRUCT_IN (three lattice
rows, the atom count, rows of species index, atomic number and fractions),
relaxes the atoms with the pair potential of fakelib and writes siesta.out
with one "Total =" line (eV for the whole cell) and siesta.STRUCT_OUT.

A line "fake crash" in siesta.fdf makes it write nothing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

if "fake crash" in open("siesta.fdf").read():
    sys.exit(1)
lines = open("siesta.STRUCT_IN").read().splitlines()
cell = [[float(x) for x in lines[r].split()[:3]] for r in range(3)]
natom = int(lines[3].split()[0])
rows = [lines[4 + a].split() for a in range(natom)]
frac = [[float(x) for x in r[2:5]] for r in rows]
cart, e, _, _ = fakelib.relax(fakelib.to_cart(frac, cell), cell)
with open("fake_energies.log", "a") as log:
    log.write("%.12f\n" % e)
with open("siesta.out", "w") as out:
    out.write("siesta: Final energy (eV):\n")
    out.write("siesta:  Band Struct. =    -12.000000\n")
    out.write("siesta:         Total =  %14.6f\n" % e)
    out.write(">> End of run:  13-DEC-2026   4:00:00\n")
with open("siesta.STRUCT_OUT", "w") as out:
    for r in cell:
        out.write("%20.9f%20.9f%20.9f\n" % tuple(r))
    out.write("%12d\n" % natom)
    for r, x in zip(rows, fakelib.to_frac(cart, cell)):
        out.write("%5s%6s%20.9f%20.9f%20.9f\n" % ((r[0], r[1]) + tuple(x)))
