#!/usr/bin/env python
# -*- coding: utf-8 -*-
import math
import sys

#@parsing
#@memberfiles

# No code runs a grid of more divisions than this along a vector of the cell.
MOST_DIVISIONS = 1000
# The stepping rule divides by pi rounded to single precision, as the
# program's own k-point rule does: one rule on every road.
PI_SINGLE = 3.1415927410125732
# A count at or past this is far beyond any grid that can run.
CEILING = 1000000000


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1],
            a[2] * b[0] - a[0] * b[2],
            a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def stepped(spacing, length):
    # The division count of one reciprocal vector of this length (with its
    # 2 pi) for a spacing: the whole part of length / spacing / 2 pi, at
    # least 1, raised by 1, 2, ... 10 until the spacing reached is at most
    # the one asked for. A length that is not finite (a flat cell) has no
    # meaningful count: 1.
    if not (spacing > 0.0) or not math.isfinite(length) or length < 0.0:
        return 1
    q = length / spacing * 0.5 / PI_SINGLE
    n = CEILING if q >= CEILING else int(q)
    if n == 0:
        n = 1
    achieved = length / n * 0.5 / PI_SINGLE
    if achieved >= spacing:
        for i in range(1, 11):
            n = n + i
            achieved = length / n * 0.5 / PI_SINGLE
            if spacing >= achieved:
                break
    return n


def divisions(a, spacing):
    # The division counts along the three reciprocal vectors of the lattice
    # a (rows) for a spacing, the same counts as the program's.
    g = [cross(a[1], a[2]), cross(a[2], a[0]), cross(a[0], a[1])]
    v = dot(a[0], g[0])
    return [stepped(spacing, 2.0 * math.pi * math.sqrt(dot(x, x)) / abs(v) if v != 0.0 else math.inf)
            for x in g]


def toomany(a, spacing, counts=None):
    # (vector, count, count as said) of the first reciprocal vector along which
    # the spacing gives more divisions than any code can run; None when none.
    # `counts`, when given, are divisions(a, spacing) already made.
    if counts is None:
        counts = divisions(a, spacing)
    for i in range(3):
        if counts[i] > MOST_DIVISIONS:
            return i + 1, counts[i], "more than 10^9" if counts[i] >= CEILING else str(counts[i])
    return None


def lattice(lines):
    # The cell of a structure file, its scale applied (scaledlattice), as
    # numbers: the grid is that of the cell the code runs.
    a, why = scaledlattice(lines)
    if a is None:
        raise ValueError("the lattice of %s cannot be read: it %s" % (STRUCTURE_INPUT, why))
    return a


def writekp(kgrid, caldir="./"):
    s = float(kgrid)
    if not (s > 0.0) or math.isinf(s):
        raise ValueError("the k-point spacing must be a positive number")
    data, why = readbytes(os.path.join(caldir, STRUCTURE_INPUT))
    if data is None:
        raise ValueError("cannot read %s: %s" % (os.path.normpath(os.path.join(caldir, STRUCTURE_INPUT)), why))
    a = lattice(data.decode("utf-8", "replace").splitlines())
    if dot(a[0], cross(a[1], a[2])) == 0.0:
        raise ValueError("the lattice of %s has no volume" % STRUCTURE_INPUT)
    counts = divisions(a, s)
    many = toomany(a, s, counts)
    if many is not None:
        raise ValueError("the cell of %s gives %s k-point divisions along reciprocal vector %d for the spacing "
                         "%s; no code can run more than %d"
                         % (STRUCTURE_INPUT, many[2], many[0], shortest(s), MOST_DIVISIONS))
    writewhole(os.path.join(caldir, KPOINTS_INPUT), "A\n0\nG\n" + "%2d %2d %2d\n" % (counts[0], counts[1], counts[2]) +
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
    try:
        writekp(spacing)
    except ValueError as e:
        sys.exit("writekp.py: no %s: %s" % (KPOINTS_INPUT, e))
