#!/usr/bin/python3 -S
"""Stand-in for CASTEP on the seed "castep": reads castep.cell (lattice and
fractional positions blocks, the stage options appended behind them) and
castep.param, relaxes the atoms with the pair potential of fakelib and writes
castep.castep with its "with enthalpy" lines and the relaxed castep-out.cell.

A line "fake crash" in castep.param makes it write nothing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

if "fake crash" in open("castep.param").read():
    sys.exit(1)
lines = [l.strip() for l in open("castep.cell").read().splitlines()]
low = [l.lower() for l in lines]
a = low.index("%block lattice_cart")
cell = [[float(x) for x in lines[a + 1 + r].split()[:3]] for r in range(3)]
p0 = low.index("%block positions_frac")
p1 = low.index("%endblock positions_frac")
symbols = [l.split()[0] for l in lines[p0 + 1:p1]]
frac = [[float(x) for x in l.split()[1:4]] for l in lines[p0 + 1:p1]]
cart, e, _, path = fakelib.relax(fakelib.to_cart(frac, cell), cell)
with open("fake_energies.log", "a") as log:
    log.write("%.12f\n" % e)
with open("castep.castep", "w") as out:
    out.write(" Welcome to the castep stand-in\n")
    for it in range(1, 3):
        out.write(" LBFGS: finished iteration %5d with enthalpy= %.8E eV\n" % (it, e + 0.1 / it))
    out.write(" LBFGS: finished iteration %5d with enthalpy= %.8E eV\n" % (3, e))
    out.write("Total time          =              0.01 s\n")
with open("castep-out.cell", "w") as out:
    out.write("%BLOCK LATTICE_CART\n       ang\n")
    for r in cell:
        out.write("   %.15f   %.15f   %.15f\n" % tuple(r))
    out.write("%ENDBLOCK LATTICE_CART\n\n%BLOCK POSITIONS_FRAC\n")
    for s, x in zip(symbols, fakelib.to_frac(cart, cell)):
        out.write("  %-2s   %.15f   %.15f   %.15f\n" % ((s,) + tuple(x)))
    out.write("%ENDBLOCK POSITIONS_FRAC\n")
