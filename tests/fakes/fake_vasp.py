#!/usr/bin/python3 -S
"""Stand-in for VASP: relaxes POSCAR with the pair potential of fakelib and
writes CONTCAR, OSZICAR and the OUTCAR lines that the result scripts read.

A POSCAR with "Selective dynamics" keeps its F coordinates fixed and CONTCAR
carries the flags on. INCAR may hold FAKE = hang (runs far past any time limit), crash (writes
nothing) or bigforce (reports forces the acceptance test rejects)."""
import os as _os  # noqa: E402
import sys as _sys  # noqa: E402

# An INCAR with STAGE = <name> asks for a static stage (fake_vasp_stages).
_sys.path.insert(0, _os.path.dirname(_os.path.abspath(__file__)))
import fake_vasp_stages  # noqa: E402

fake_vasp_stages.run_if_static()

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402

mode = fakelib.read_mode("INCAR")
if mode == "hang":
    import time
    time.sleep(120)
if mode == "crash":
    sys.exit(1)

lines = open("POSCAR").read().splitlines()
scale = float(lines[1].split()[0])
cell = [[float(x) * scale for x in lines[k].split()[:3]] for k in (2, 3, 4)]
k = 5
symbols = None
if not lines[k].split()[0].isdigit():
    symbols = lines[k]
    k += 1
counts = [int(x) for x in lines[k].split()]
natom = sum(counts)
# "Selective dynamics": T/F after each position row; F coordinates stay put.
selective = lines[k + 1].strip()[:1] in ("S", "s")
first = k + (3 if selective else 2)
rows = [lines[first + a].split() for a in range(natom)]
frac = [[float(x) for x in r[:3]] for r in rows]
movable = None
if selective:
    movable = [[x == "T" for x in r[3:6]] if len(r) >= 6 else [True] * 3 for r in rows]
cart, e, f, _ = fakelib.relax(fakelib.to_cart(frac, cell), cell, movable=movable)
if mode == "bigforce":
    f = [[x + 1.0 for x in r] for r in f]

out = open("CONTCAR", "w")
out.write(lines[0] + "\n%19.14f\n" % 1.0)
for r in cell:
    out.write(" %22.16f%22.16f%22.16f\n" % tuple(r))
if symbols is not None:
    out.write(symbols + "\n")
out.write("".join("%6d" % c for c in counts) + "\n")
if selective:
    out.write("Selective dynamics\n")
out.write("Direct\n")
for a, r in enumerate(fakelib.to_frac(cart, cell)):
    out.write("%20.16f%20.16f%20.16f" % tuple(r))
    if selective:
        out.write("   " + "   ".join("T" if x else "F" for x in movable[a]))
    out.write("\n")
out.write("\n" + "".join("  0.00000000E+00  0.00000000E+00  0.00000000E+00\n" for _ in range(natom)))
out.close()

open("OSZICAR", "w").write("   1 F= %.8E E0= %.8E  d E =0.0\n" % (e, e))
o = open("OUTCAR", "w")
o.write(" vasp.stand-in\n")
o.write("  in kB       0.00000     0.00000     0.00000     0.00000     0.00000     0.00000\n")
o.write("  external pressure =        0.00 kB  Pullay stress =        0.00 kB\n\n")
o.write(" POSITION                                       TOTAL-FORCE (eV/Angst)\n")
o.write(" " + "-" * 83 + "\n")
for p, g in zip(cart, f):
    o.write("    %12.5f %12.5f %12.5f    %13.6f %13.6f %13.6f\n" % (tuple(p) + tuple(g)))
o.write(" " + "-" * 83 + "\n")
o.write("  free  energy   TOTEN  =       %.8f eV\n" % e)
o.write("  enthalpy is  TOTEN    =       %.8f eV   P V=        0.00000000\n" % e)
o.close()
