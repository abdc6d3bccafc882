#!/usr/bin/env python3
"""The image maker of this example: nebmake.pl IS FS <n>.

veltris.x runs "nebmake.pl IS FS <n>" in nebcal/ before every path's job; this
one makes the directories 00 .. <n+1> (two digits at least) there, each with a
POSCAR on the straight line from IS to FS: lattice rows and fractional
coordinates interpolated linearly, 00 being IS and the last FS (no atom is
moved by a lattice vector to shorten its way). IS and FS are POSCARs without
an element-symbol line, with Direct coordinates and the same counts, as
veltris.x writes them. ./run.sh puts this bin/ at the end of PATH, so a
nebmake.pl found earlier on PATH (VTST's) is the one that runs.
"""
import os
import sys


def read_poscar(name):
    with open(name) as f:
        lines = [l.rstrip("\n") for l in f]
    lat = [[float(x) for x in lines[i].split()[:3]] for i in (2, 3, 4)]
    counts = [int(float(x)) for x in lines[5].split()]
    natom = sum(counts)
    pos = [[float(x) for x in lines[7 + a].split()[:3]] for a in range(natom)]
    return lines[0], lines[1], lat, lines[5], lines[6], pos


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: nebmake.pl IS FS <number of images>")
    a = read_poscar(sys.argv[1])
    b = read_poscar(sys.argv[2])
    n = int(sys.argv[3])
    if a[3].split() != b[3].split():
        sys.exit("nebmake.pl: IS and FS hold different atom counts")
    for m in range(n + 2):
        t = m / (n + 1)
        d = "%02d" % m
        os.makedirs(d, exist_ok=True)
        mix = lambda u, v: [(1 - t) * x + t * y for x, y in zip(u, v)]
        out = [a[0], a[1]]
        out += ["%.16f %.16f %.16f" % tuple(mix(u, v)) for u, v in zip(a[2], b[2])]
        out += [a[3], a[4]]
        out += ["%.16f %.16f %.16f" % tuple(mix(u, v)) for u, v in zip(a[5], b[5])]
        with open(os.path.join(d, "POSCAR"), "w") as f:
            f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
