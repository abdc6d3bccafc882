#!/usr/bin/python3 -S
"""Stand-in for BoltzTraP, run as ./Boltz_vasp BoltzTrap_vasp.def.

Checks the nine lines of SCF.intrans and writes SCF.trace: a header and one
line per chemical potential "Ef T N DOS S sigma/tau ..." on a grid of Ef
(Ry) from -0.060 to 0.060 in steps of 0.001. N and sigma/tau are chosen so that
every line gives the effective mass MASS (a line "MASS = x" of the definition
file, default 0.3) by m = |2.56 N / (sigma/tau) / 9.1 / 0.529177^3| / 10.
"LINES = n" in the definition file cuts the trace to n lines, header included.
"""
import sys

C = 2.56000018119812 / 9.100000381469727 / 0.14818453788757324 / 10.0


def key(lines, name, default):
    for line in lines:
        if "=" in line and line.split("=")[0].strip() == name:
            return float(line.split("=")[1].split()[0])
    return default


defs = open(sys.argv[1]).read().splitlines() if len(sys.argv) > 1 else []
intrans = open("SCF.intrans").read().splitlines()
expect = ["VASP", "0 1 0 0.0", None, "CALC", "5", "BOLTZ", ".60", "300. 300.", "0."]
if len(intrans) != 9:
    sys.exit("SCF.intrans: %d lines" % len(intrans))
for k, want in enumerate(expect):
    if want is not None and intrans[k] != want:
        sys.exit("SCF.intrans line %d: %r" % (k + 1, intrans[k]))
f3 = intrans[2].split()
if len(f3) != 4 or f3[1:3] != ["0.0001", "0.3"]:
    sys.exit("SCF.intrans line 3: %r" % intrans[2])
float(f3[0]), float(f3[3])

mass = key(defs, "MASS", 0.3)
nlines = int(key(defs, "LINES", 122))
out = ["# Ef[Ry] T [K] N DOS(Ef) S s/t R_H kappa0 c chi\n"]
for k in range(-60, 61):
    ef = 0.001 * k
    sigma = 1.0e18 * (1.0 + 0.01 * (k + 60))
    n = mass * sigma / C
    out.append("%10.5f %8.2f %15.8E %15.8E %15.8E %15.8E %15.8E %15.8E %15.8E\n"
               % (ef, 300.0, n, 1.0, 1.0e-4, sigma, 0.0, 0.0, 0.0))
open("SCF.trace", "w").writelines(out[:nlines])
