#!/usr/bin/env python3
"""Least-squares reference of the profile-parameter fit, for the tests.

Usage: profile_fit_ref.py WINDOW_FILE STEP U V W X Y ETA
WINDOW_FILE holds the fit window, one "2theta net-intensity" pair per line.
Model: one pseudo-Voigt line at the strongest window point on the grid from
two steps below the window to one above it, widths taken at the grid angle,
the calculated points (grid without its first two and last point) scaled to
the measured range. Minimises the residual with scipy.optimize.least_squares
from the given start and prints the residual norm and the six parameters.
"""
import math
import sys

import numpy as np
from scipy.optimize import least_squares

LN2 = float(np.float32(0.6931471824645996))


def model(p, ang, net, step):
    u, v, w, x, y, eta = p
    peak = int(np.argmax(net))
    p0, i0 = ang[peak], net[peak]
    x0 = (ang[0] - step) - step
    n = math.floor((((step - x0) + step) + ang[-1]) / step)
    grid = np.arange(n) * step + x0
    th = grid * (math.pi / 2) / 180
    t = np.tan(th)
    h2 = (u * t + v) * t + w
    h2 = np.maximum(h2, 1e-12)
    sig = np.sqrt(h2 * 0.125 / LN2)
    gam = np.maximum(t * x + y / np.cos(th), 1e-12)
    d = grid - p0
    g = i0 / (sig * math.sqrt(2 * math.pi)) * np.exp(-0.5 * (d / sig) ** 2)
    lor = i0 * 2 / math.pi * gam / (4 * d * d + gam * gam)
    prof = g / n * eta + lor * (1 - eta) / n
    k = min(n - 3, len(net))
    c = prof[2:2 + k]
    rng = net[:k].max() - net[:k].min()
    return c * rng / c.max() - net[:k]


def main():
    data = np.loadtxt(sys.argv[1])
    ang, net = data[:, 0], data[:, 1]
    step = float(sys.argv[2])
    start = [float(v) for v in sys.argv[3:9]]
    lo = [1e-9, -1.0, 1e-9, 1e-9, 1e-9, 0.0]
    hi = [1.0, -1e-9, 1.0, 1.0, 1.0, 1.0]
    r = least_squares(model, start, args=(ang, net, step), bounds=(lo, hi), xtol=1e-14, ftol=1e-14,
                      gtol=1e-14, max_nfev=20000)
    print(repr(float(np.linalg.norm(model(r.x, ang, net, step)))), *[repr(float(v)) for v in r.x])


if __name__ == '__main__':
    main()
