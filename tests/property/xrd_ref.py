#!/usr/bin/env python3
"""Independent references of the powder stick pattern, for the tests.

Reads structures from the file given as argv[1]; each block is
  symbols (one per species)
  counts (one per species)
  three lattice rows
  one row of fractional coordinates per atom
and argv[2:5] = wavelength, 2-theta low, 2-theta high.

For each structure prints "PMG n" and n lines "2theta intensity" from
pymatgen's XRDCalculator, then "REF n" and n lines from a kinematic sum with
gemmi's International Tables form factors (same Lorentz-polarisation factor,
no temperature factor), peaks merged when their theta differs by < 1e-4 rad
and scaled to a strongest peak of 100.
"""
import math
import sys

import gemmi
import numpy as np


def blocks(path):
    lines = [l for l in open(path).read().splitlines() if l.strip()]
    i = 0
    while i < len(lines):
        syms = lines[i].split()
        counts = [int(v) for v in lines[i + 1].split()]
        lat = np.array([[float(v) for v in lines[i + 2 + r].split()] for r in range(3)])
        n = sum(counts)
        frac = np.array([[float(v) for v in lines[i + 5 + a].split()] for a in range(n)])
        i += 5 + n
        yield syms, counts, lat, frac


def pymatgen_pattern(syms, counts, lat, frac, lam, lo, hi):
    from pymatgen.core import Lattice, Structure
    from pymatgen.analysis.diffraction.xrd import XRDCalculator
    species = [s for s, c in zip(syms, counts) for _ in range(c)]
    st = Structure(Lattice(lat), species, frac)
    pat = XRDCalculator(wavelength=lam).get_pattern(st, scaled=True, two_theta_range=(lo, hi))
    return list(zip(pat.x, pat.y))


def gemmi_pattern(syms, counts, lat, frac, lam, lo, hi):
    species = [s for s, c in zip(syms, counts) for _ in range(c)]
    rec = np.linalg.inv(lat).T  # rows: reciprocal vectors (no 2 pi)
    dmin = lam / 2 / math.sin(math.radians(hi / 2))
    dmax = lam / 2 / math.sin(math.radians(lo / 2))
    lens = np.linalg.norm(lat, axis=1)
    hm = [int(L / dmin) for L in lens]
    refl = []
    for h in range(-hm[0], hm[0] + 1):
        for k in range(-hm[1], hm[1] + 1):
            for l in range(-hm[2], hm[2] + 1):
                if h == k == l == 0:
                    continue
                g = np.linalg.norm(h * rec[0] + k * rec[1] + l * rec[2])
                d = 1 / g
                if not (dmin <= d <= dmax):
                    continue
                s = 0.5 / d
                F = 0j
                for sym, x in zip(species, frac):
                    f = gemmi.Element(sym).it92.calculate_sf(s * s)
                    F += f * np.exp(2j * math.pi * (h * x[0] + k * x[1] + l * x[2]))
                th = math.asin(lam / (2 * d))
                I = abs(F) ** 2 * (1 + math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
                refl.append((th, I))
    peaks = []
    for th, I in refl:
        for p in peaks:
            if abs(p[0] - th) < 1e-4:
                p[1] += I
                break
        else:
            peaks.append([th, I])
    peaks.sort()
    m = max(p[1] for p in peaks)
    return [(2 * math.degrees(t), 100 * I / m) for t, I in peaks]


def main():
    lam, lo, hi = (float(v) for v in sys.argv[2:5])
    for b in blocks(sys.argv[1]):
        for tag, fn in (('PMG', pymatgen_pattern), ('REF', gemmi_pattern)):
            pk = fn(*b, lam, lo, hi)
            print(tag, len(pk))
            for x, y in pk:
                print(repr(float(x)), repr(float(y)))


if __name__ == '__main__':
    main()
