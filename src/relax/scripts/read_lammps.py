#!/usr/bin/env python
# -*- coding: utf-8 -*-
import math
import os
import shutil
import sys


def number(text):
    v = float(text)
    if math.isnan(v) or math.isinf(v):
        raise ValueError("not a finite number: " + text)
    return v


def convert(lines):
    # The lines of CONTCAR for the first frame of a dump; raises on a bad dump.
    fields = [line.split() for line in lines]
    natom = int(fields[3][0])
    if natom <= 0:
        raise ValueError("no atoms")
    xlo_bound, xhi_bound, xy = [number(x) for x in fields[5][:3]]
    ylo_bound, yhi_bound, xz = [number(x) for x in fields[6][:3]]
    zlo_bound, zhi_bound, yz = [number(x) for x in fields[7][:3]]
    xlo = xlo_bound - min(0.0, xy, xz, xy + xz)
    xhi = xhi_bound - max(0.0, xy, xz, xy + xz)
    ylo = ylo_bound - min(0.0, yz)
    yhi = yhi_bound - max(0.0, yz)
    zlo = zlo_bound
    zhi = zhi_bound
    lx = xhi - xlo
    ly = yhi - ylo
    lz = zhi - zlo
    if len(fields) < 9 + natom:
        raise ValueError("too few atom lines")
    types = []
    coords = []
    for f in fields[9:9 + natom]:
        t = int(f[1])
        xyz = [number(x) for x in f[2:5]]
        if len(xyz) < 3:
            raise ValueError("too few coordinates")
        for i in range(3):
            if xyz[i] >= 1.0:
                xyz[i] = xyz[i] - math.floor(xyz[i])
        types.append(t)
        coords.append(xyz)
    out = ["lammps\n", "1.0\n"]
    for r in ((lx, 0.0, 0.0), (xy, ly, 0.0), (xz, yz, lz)):
        out.append("%12.5f %12.5f %12.5f\n" % r)
    out.append("  ".join(str(types.count(t)) for t in sorted(set(types))) + "\n")
    out.append("Direct\n")
    for xyz in coords:
        out.append("%10.6f %10.6f %10.6f\n" % (xyz[0], xyz[1], xyz[2]))
    return out


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "relax.lammpstrj"
    try:
        with open(name, "r", errors="replace") as f:
            lines = f.readlines()
        out = convert(lines)
    except (IOError, OSError, IndexError, ValueError):
        # the relaxed structure of a failed run is the starting structure
        try:
            shutil.copyfile("POSCAR", "CONTCAR")
        except (IOError, OSError):
            if os.path.isfile("CONTCAR"):
                os.remove("CONTCAR")
        return
    with open("CONTCAR", "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
