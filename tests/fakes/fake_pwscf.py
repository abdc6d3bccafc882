#!/usr/bin/python3 -S
"""Stand-in for pw.x, run as "pw.x < pw_input > out.pw" would be: reads the
cell (CELL_PARAMETERS, Bohr unless the card says angstrom) and the fractional
ATOMIC_POSITIONS of pw_input, relaxes the atoms with the pair potential of
fakelib and writes out.pw with the lines the result script reads: a total
energy (Ry), the block of final coordinates (cell in Angstrom, positions in
crystal coordinates) and "JOB DONE."

As pw.x does, it takes the first `nat` rows of ATOMIC_POSITIONS when
&SYSTEM names nat (every row when it does not), and stops on an error when
fewer rows follow.

A line "fake crash" in pw_input makes it write nothing."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

BOHR = 0.529177
RY = 13.605693

text = open("pw_input").read()
if "fake crash" in text:
    sys.exit(1)
lines = text.splitlines()
c = next(i for i, l in enumerate(lines) if l.strip().startswith("CELL_PARAMETERS"))
unit = 1.0 if "angstrom" in lines[c].lower() else BOHR
cell = [[float(x) * unit for x in lines[c + 1 + r].split()[:3]] for r in range(3)]
p = next(i for i, l in enumerate(lines) if l.strip().startswith("ATOMIC_POSITIONS"))
# nat of &SYSTEM, the last one given (a namelist's later value wins).
system = re.search(r"&system(.*?)^\s*/", text[:text.find(lines[c])], re.I | re.S | re.M)
given = re.findall(r"(?<![\w%])nat\s*=\s*([0-9]+)", system.group(1), re.I) if system else []
nat = int(given[-1]) if given else None
symbols, frac = [], []
for l in lines[p + 1:]:
    f = l.split()
    if len(f) < 4 or l.strip().startswith("K_POINTS") or (nat is not None and len(frac) == nat):
        break
    symbols.append(f[0])
    frac.append([float(x) for x in f[1:4]])
if nat is not None and len(frac) < nat:
    with open("out.pw", "w") as out:
        out.write("     Program PWSCF (stand-in) starts\n\n %%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%\n"
                  "     Error in routine read_cards (1):\n     %d atom rows where nat = %d\n"
                  " %%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%\n" % (len(frac), nat))
    sys.exit(1)
cart, e, _, _ = fakelib.relax(fakelib.to_cart(frac, cell), cell)
with open("fake_energies.log", "a") as log:
    log.write("%.12f\n" % e)
with open("out.pw", "w") as out:
    out.write("     Program PWSCF (stand-in) starts\n\n")
    out.write("!    total energy              =     %.8f Ry\n\n" % (e / RY))
    out.write("Begin final coordinates\n\nCELL_PARAMETERS (angstrom)\n")
    for r in cell:
        out.write("   %.9f   %.9f   %.9f\n" % tuple(r))
    out.write("\nATOMIC_POSITIONS (crystal)\n")
    for s, x in zip(symbols, fakelib.to_frac(cart, cell)):
        out.write("%-3s %.10f %.10f %.10f\n" % ((s,) + tuple(x)))
    out.write("End final coordinates\n\n     JOB DONE.\n")
