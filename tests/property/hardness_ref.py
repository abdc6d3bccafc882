#!/usr/bin/env python3
"""Independent reference of the bond-topology hardness model, for the tests.

Connectivity by scipy's connected components of the bond graph of the 2x2x2
supercell; bonds by brute force over the 27 neighbouring cells.

Usage: hardness_ref.py RCUT "R1 R2 .." "Z1 Z2 .." < structures
where each structure on standard input is: a line with the atom counts per
species, three lattice rows, then one line of fractional coordinates per atom.
Prints one H per structure (repr).
"""
import sys

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import connected_components

F32 = lambda v: float(np.float32(v))


def min_image_dist(frac, lat):
    n = len(frac)
    shifts = np.array([[a, b, c] for a in (-1, 0, 1) for b in (-1, 0, 1) for c in (-1, 0, 1)])
    d = frac[None, :, None, :] + shifts[None, None, :, :] - frac[:, None, None, :]
    cart = d @ lat
    return np.sqrt((cart ** 2).sum(-1))  # (i, j, shift)


def components(nearest, cut):
    adj = nearest - cut < F32(1e-8)
    np.fill_diagonal(adj, False)
    return connected_components(csr_matrix(adj), directed=False)[0]


def hardness(counts, lat, frac, rcut, rad, val):
    val = [abs(v) for v in val]
    species = np.repeat(np.arange(len(counts)), counts)
    n = len(frac)
    # supercell: lengths doubled, same shape; use the cell matrix times 2
    lat2 = 2.0 * lat
    sup = np.array([(f + np.array(t)) * 0.5 for f in frac
                    for t in [(a, b, c) for a in (0, 1) for b in (0, 1) for c in (0, 1)]])
    cut = rcut
    ok = True
    nearest = min_image_dist(sup, lat2).min(-1)
    while True:
        nc = components(nearest, cut)
        if cut > 10.0:
            ok = False
            break
        if nc >= 2:
            cut += F32(0.05)
            continue
        break
    dist = min_image_dist(frac, lat)
    coor = np.zeros(n, int)
    kinds = [[] for _ in range(n)]  # [len, rad_j, val_j, count, j]
    for i in range(n):
        for s in range(27):
            for j in range(n):
                d = dist[i, j, s]
                if not (d > F32(0.001) and d < cut):
                    continue
                coor[i] += 1
                zj, rj = val[species[j]], rad[species[j]]
                hit = False
                for k in kinds[i]:
                    if abs(d - k[0]) < F32(0.001) and abs(rj - k[1]) < F32(0.001) and zj == k[2]:
                        k[3] += 1
                        hit = True
                if not hit:
                    kinds[i].append([d, rj, zj, 1, j])
    x = 1.0
    coord_ok = True
    M = 0
    for i in range(n):
        for d, rj, zj, cnt, j in kinds[i]:
            M += cnt
            if coor[i] <= 3 or coor[j] <= 3:
                coord_ok = False
                continue
            s = np.sqrt(val[species[i]] * zj / rad[species[i]] / rj)
            x *= (s / (coor[i] * coor[j] * d)) ** cnt
    V = abs(np.linalg.det(lat))
    m = len(counts)
    ratios = [val[s] / rad[s] for s in range(m)]
    g = np.prod(ratios) ** (1.0 / m) / np.mean(ratios)
    if not ok or M == 0:
        h = F32(0.001)
    else:
        h = M * 0.5 * np.sqrt(x) ** (2.0 / M) * 1450.0 / V * np.exp((1 - g * g) * -2.8)
    if not coord_ok:
        h = F32(1e-4)
    return h


def main():
    rcut = float(sys.argv[1])
    rad = [float(v) for v in sys.argv[2].split()]
    val = [int(float(v)) for v in sys.argv[3].split()]
    lines = [l for l in sys.stdin.read().splitlines() if l.strip()]
    i = 0
    while i < len(lines):
        counts = [int(v) for v in lines[i].split()]
        lat = np.array([[float(v) for v in lines[i + 1 + r].split()[:3]] for r in range(3)])
        n = sum(counts)
        frac = np.array([[float(v) for v in lines[i + 4 + a].split()[:3]] for a in range(n)])
        i += 4 + n
        print(repr(float(hardness(counts, lat, frac, rcut, rad, val))))


if __name__ == '__main__':
    main()
