#!/usr/bin/env python
# -*- coding: utf-8 -*-
import math
import sys

#@parsing


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1],
            a[2] * b[0] - a[0] * b[2],
            a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def writekp(kgrid, caldir="./"):
    s = float(kgrid)
    if not (s > 0.0) or math.isinf(s):
        raise ValueError("the k-point spacing must be a positive number")
    with open(caldir + "/POSCAR", "r") as f:
        lines = f.readlines()
    a = [[float(x) for x in lines[i].split()[:3]] for i in (2, 3, 4)]
    for v in a:
        if len(v) != 3 or not all(math.isfinite(x) for x in v):
            raise ValueError("the lattice of POSCAR cannot be read")
    volume = dot(a[0], cross(a[1], a[2]))
    if volume == 0.0:
        raise ValueError("the lattice of POSCAR has no volume")
    g = [cross(a[1], a[2]), cross(a[2], a[0]), cross(a[0], a[1])]
    counts = []
    for i in range(3):
        length = math.sqrt(dot(g[i], g[i])) * 2.0 * math.pi / abs(volume)
        n = int(length / s / 2.0 / math.pi)
        if n == 0:
            n = 1
        d = length / n / 2.0 / math.pi
        if d >= s:
            for r in range(10):
                n = n + r
                d = length / n / 2.0 / math.pi
                if d <= s:
                    break
        counts.append(n)
    writewhole(caldir + "/KPOINTS", "A\n0\nG\n" + "%2d %2d %2d\n" % (counts[0], counts[1], counts[2]) +
               "%2d %2d %2d\n" % (0, 0, 0))


if __name__ == "__main__":
    spacing = 0.1
    if len(sys.argv) > 1:
        try:
            spacing = float(sys.argv[1])
        except ValueError:
            spacing = 0.1
        if not (spacing > 0.0) or math.isinf(spacing):
            spacing = 0.1
    writekp(spacing)
