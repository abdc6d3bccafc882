"""Shared core of the stand-ins for VASP, GULP and Gaussian.

A truncated and shifted Lennard-Jones pair potential, the same form as ASE's
LennardJones calculator (sigma 2.0, epsilon 0.01 eV, cut-off 6.0), and a few
steepest-descent steps on the atom positions (the cell is kept).
"""
import math

import numpy as np

SIGMA = 2.0
EPSILON = 0.01
RC = 6.0


def _pair(r):
    s6 = (SIGMA / r) ** 6
    e = 4 * EPSILON * (s6 * s6 - s6)
    f = 24 * EPSILON * (2 * s6 * s6 - s6) / r  # -dE/dr
    return e, f


E0 = _pair(RC)[0]


def energy_forces(cart, cell=None):
    """Energy (eV) and forces (eV/A) of Cartesian positions; periodic when a cell is given."""
    n = len(cart)
    shifts = [np.zeros(3)]
    if cell is not None:
        cell = np.asarray(cell, float)
        vol = abs(np.linalg.det(cell))
        reps = []
        for k in range(3):
            a, b = cell[(k + 1) % 3], cell[(k + 2) % 3]
            width = vol / np.linalg.norm(np.cross(a, b))
            if not width > 0.1:
                # a collapsed cell: a real code stops on it too, and its
                # periodic images would take for ever here
                raise SystemExit("fakelib: the cell is %.3g A thin along vector %d; nothing to relax" % (width, k + 1))
            reps.append(int(math.ceil(RC / width)))
        shifts = [i * cell[0] + j * cell[1] + k * cell[2]
                  for i in range(-reps[0], reps[0] + 1)
                  for j in range(-reps[1], reps[1] + 1)
                  for k in range(-reps[2], reps[2] + 1)]
    shifts = np.array(shifts)
    d = cart[None, None, :, :] + shifts[:, None, None, :] - cart[None, :, None, :]
    r = np.linalg.norm(d, axis=-1)
    use = (r < RC) & (r > 1e-9)
    rr = np.where(use, r, 1.0)
    s6 = (SIGMA / rr) ** 6
    pe = np.where(use, 4 * EPSILON * (s6 * s6 - s6) - E0, 0.0)
    pf = np.where(use, 24 * EPSILON * (2 * s6 * s6 - s6) / rr, 0.0)
    e = 0.5 * pe.sum()
    forces = -np.einsum("mij,mijk->ik", pf / rr, d)
    return e, forces


def relax(cart, cell=None, steps=30, step=0.5, movable=None):
    """A few steepest-descent steps; returns positions, energy, forces and the path.

    movable: per atom and coordinate (or per atom) whether it may move; fixed
    coordinates keep their places exactly."""
    cart = np.array(cart, float)
    mask = np.ones_like(cart) if movable is None else np.broadcast_to(
        np.array(movable, float).reshape(len(cart), -1), cart.shape)
    e, f = energy_forces(cart, cell)
    f = f * mask
    path = [cart.copy()]
    for _ in range(steps):
        trial = cart + step * f
        et, ft = energy_forces(trial, cell)
        ft = ft * mask
        if et < e:
            cart, e, f = trial, et, ft
            path.append(cart.copy())
        else:
            step *= 0.5
    return cart, e, f, path


def read_mode(path, key="FAKE"):
    """The value of KEY = value in a text file (stand-in behaviour switch)."""
    try:
        for line in open(path):
            if "=" in line and line.split("=")[0].strip() == key:
                return line.split("=")[1].split()[0]
    except IOError:
        pass
    return "ok"
