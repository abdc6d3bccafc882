#!/usr/bin/python3
"""Exact shortest periodic image, in rational arithmetic.

Each line of the input file (argument 1) holds, as hexadecimal floats:
mode (3: images along every vector, 2: along the first two only), the nine
lattice components row by row, the fractional difference f (three numbers),
skip (1: the image f + 0 does not count) and reach. For each line the output
holds the length of the shortest image f + n shorter than reach, or "none".
Every value is taken as the exact rational the float stands for; the lattice
is reduced and searched exactly (Fincke-Pohst with rational bounds), so no
rounding decides which image is the shortest.
"""
import math
import sys
from fractions import Fraction as F


def dot(x, y):
    return sum(a * b for a, b in zip(x, y))


def sub(x, y, r=1):
    return [a - r * b for a, b in zip(x, y)]


def gram_schmidt(b):
    star, mu, q = [], [[F(0)] * len(b) for _ in b], []
    for i, v in enumerate(b):
        s = list(v)
        for j in range(i):
            mu[i][j] = dot(v, star[j]) / q[j]
            s = sub(s, star[j], mu[i][j])
        star.append(s)
        q.append(dot(s, s))
    return star, mu, q


def lll(b):
    b = [list(v) for v in b]
    k = 1
    while k < len(b):
        for j in range(k - 1, -1, -1):
            _, mu, _ = gram_schmidt(b)
            r = round(mu[k][j])
            if r:
                b[k] = sub(b[k], b[j], r)
        _, mu, q = gram_schmidt(b)
        if q[k] >= (F(3, 4) - mu[k][k - 1] ** 2) * q[k - 1]:
            k += 1
        else:
            b[k], b[k - 1] = b[k - 1], b[k]
            k = max(k - 1, 1)
    return b


reduced = {}


def shortest2(lat, f, mode, skip, bound2):
    """Least |f.lat + n.lat|^2 below bound2 (n over the first `mode` axes)."""
    t = [sum(f[k] * lat[k][c] for k in range(3)) for c in range(3)]
    key = (mode, tuple(map(tuple, lat)))
    if key not in reduced:  # the queries of one cell share its reduction
        b = lll(lat[:mode])
        reduced[key] = gram_schmidt(b)
    star, mu, q = reduced[key]
    # t in the Gram-Schmidt frame: coefficients along star, and the rest.
    coef = [dot(t, s) / qq for s, qq in zip(star, q)]
    rest = list(t)
    for c, s in zip(coef, star):
        rest = sub(rest, s, c)
    perp = dot(rest, rest)
    best = [bound2]
    found = [False]
    n = [0] * mode

    def level(j, partial):
        # The coefficient of star[j] is n[j] - centre. The candidates below
        # and above the centre each grow away from it: take the nearer of the
        # two each time, and stop when even that one is past the best.
        centre = -(coef[j] + sum(mu[k][j] * n[k] for k in range(j + 1, mode)))
        down, up = math.floor(centre), math.floor(centre) + 1
        while True:
            if centre - down <= up - centre:
                nj, down = down, down - 1
            else:
                nj, up = up, up + 1
            z = nj - centre
            here = partial + q[j] * z * z
            if here >= best[0]:
                break
            n[j] = nj
            if j > 0:
                level(j - 1, here)
            elif not (skip and all(x == 0 for x in n)):
                best[0] = here
                found[0] = True
        n[j] = 0

    level(mode - 1, perp)
    return best[0] if found[0] else None


def main():
    out = []
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        v = [F(float.fromhex(x)) for x in w]
        mode = int(v[0])
        lat = [v[1:4], v[4:7], v[7:10]]
        f = v[10:13]
        skip = v[13] == 1
        reach = v[14]
        d2 = shortest2(lat, f, mode, skip, reach * reach)
        out.append("none" if d2 is None else repr(math.sqrt(float(d2))))
    print("\n".join(out))


main()
