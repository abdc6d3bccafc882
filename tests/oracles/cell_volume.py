#!/usr/bin/python3
"""Exact volume and face areas of a cell, in rational arithmetic.

Each line of the input file (argument 1) holds the nine lattice components,
row by row, as hexadecimal floats. For each line the output holds the volume
|a . (b x c)| and the areas |b x c|, |c x a|, |a x b|, each the exact value
rounded once to a double (the squares of the areas are exact rationals; their
square roots are taken to 40 digits first).
"""
import sys
from decimal import Decimal, getcontext
from fractions import Fraction as F

getcontext().prec = 60


def cross(x, y):
    return [x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]]


def dot(x, y):
    return sum(p * q for p, q in zip(x, y))


def root(q):
    d = Decimal(q.numerator) / Decimal(q.denominator)
    return float(d.sqrt())


for line in open(sys.argv[1]):
    w = [F(float.fromhex(t)) for t in line.split()]
    if len(w) != 9:
        continue
    rows = [w[0:3], w[3:6], w[6:9]]
    vol = abs(dot(rows[0], cross(rows[1], rows[2])))
    areas = []
    for k in range(3):
        yz = cross(rows[(k + 1) % 3], rows[(k + 2) % 3])
        areas.append(root(dot(yz, yz)))
    print(" ".join(repr(x) for x in [float(vol)] + areas))
