#!/usr/bin/python3 -S
"""Stand-in for GULP: reads the structure of gulpinput (cell parameters and
fractional rows, by atomic number or by symbol and "core"), relaxes it with
the pair potential of fakelib and writes the dump file gulpopt.

A surface candidate's directory holds gulp.gin instead: the same structure is
relaxed and written back as the restart file gulp.grs (the eight header lines,
cell, "fractional", the atoms in input order, then "totalenergy").

A line "fake crash" in the input makes it write nothing. A line "fake shells
O" (any symbols) makes it a core-shell model's dump: each core of those
species is followed by its shell row, a little off the core, of the kind
"shel", or of the kind a line "fake shell-kind BSHE" names. Its input's rows
are read by the program's rule of a GULP row (fakelib.gulp_row), so that a
stage given a dump of an earlier one takes the atoms the program takes."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

SYMBOLS = {1: "H", 6: "C", 8: "O", 12: "Mg", 14: "Si", 22: "Ti"}

surface = not os.path.exists("gulpinput") and os.path.exists("gulp.gin")
lines = open("gulp.gin" if surface else "gulpinput").read().splitlines()
if any(l.strip() == "fake crash" for l in lines):
    sys.exit(1)
shelled = set(w for l in lines if l.split()[:2] == ["fake", "shells"] for w in l.split()[2:])
shell_kind = next((l.split()[2] for l in lines if l.split()[:2] == ["fake", "shell-kind"]), "shel")


k = next(i for i, l in enumerate(lines) if l.strip() == "cell")
a, b, c, al, be, ga = [float(x) for x in lines[k + 1].split()[:6]]
al, be, ga = (math.radians(x) for x in (al, be, ga))
cell = [[a, 0.0, 0.0], [b * math.cos(ga), b * math.sin(ga), 0.0],
        [c * math.cos(be), c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga), 0.0]]
cell[2][2] = math.sqrt(c * c - cell[2][0] ** 2 - cell[2][1] ** 2)
names, frac = [], []
for l in lines[k + 3:]:
    row = fakelib.gulp_row(l.split())
    if row == "shell":
        continue
    if row is None:
        break
    name, x = row
    names.append(SYMBOLS[int(name)] if name.isdigit() else name)
    frac.append([fakelib.gulp_number(v) for v in x])
cart, e, _, _ = fakelib.relax(fakelib.to_cart(frac, cell), cell)
if surface:
    out = open("gulp.grs", "w")
    out.write("#\n# Keywords:\n#\nopti conv\n#\n# Options:\n#\ncell\n")
    out.write("%.6f %.6f %.6f %.6f %.6f %.6f\n" % (a, b, c, math.degrees(al), math.degrees(be), math.degrees(ga)))
    out.write("fractional\n")
    for n, x in zip(names, fakelib.to_frac(cart, cell)):
        out.write("%-4s core %.9f %.9f %.9f 0.00000000 1.00000 0.00000\n" % ((n,) + tuple(x)))
    out.write("totalenergy          %.10f eV\n" % e)
    out.close()
    sys.exit(0)
out = open("gulpopt", "w")
out.write("opti conj conp nosymmetry\n")
out.write("#  gulp stand-in dump\n")
out.write("cell\n")
out.write("   %.6f %.6f %.6f %.6f %.6f %.6f 1 1 1 1 1 1\n" % (a, b, c, math.degrees(al), math.degrees(be), math.degrees(ga)))
out.write("fractional  1   \n")
for n, x in zip(names, fakelib.to_frac(cart, cell)):
    out.write("%-2s    core %.7f %.7f %.7f 0.00000000 1.00000 0.00000 1 1 1\n" % ((n,) + tuple(x)))
    if n in shelled:
        s = [(v + 0.01) % 1.0 for v in x]
        out.write("%-2s    %s %.7f %.7f %.7f -2.00000000 1.00000 0.00000 1 1 1\n" % ((n, shell_kind) + tuple(s)))
out.write("space\n1\n")
out.write("totalenergy          %.10f eV\n" % e)
out.write("species   1\n%-2s    core    0.000000\n" % names[0])
out.write("dump every gulpopt\n")
out.close()
