"""Shared core of the stand-ins for VASP, GULP and Gaussian, and the
program's rule of a GULP row, by which the GULP stand-in and spoil_output.py
both read a GULP structure.

A truncated and shifted Lennard-Jones pair potential, the same form as ASE's
LennardJones calculator (sigma 2.0, epsilon 0.01 eV, cut-off 6.0), and a few
steepest-descent steps on the atom positions (the cell is kept).

Plain Python for a few atoms: a stand-in runs once per member and stage,
thousands of times in the test suite, and importing numpy takes four times
as long as relaxing a small cell without it. Numpy (imported then) takes
the larger ones, whose pair loops would be slow in Python.
"""
import math
import sys

SIGMA = 2.0
EPSILON = 0.01
RC = 6.0


def _pair(r):
    s6 = (SIGMA / r) ** 6
    e = 4 * EPSILON * (s6 * s6 - s6)
    f = 24 * EPSILON * (2 * s6 * s6 - s6) / r  # -dE/dr
    return e, f


E0 = _pair(RC)[0]


def matrix(rows):
    """A list of float rows (3-vectors) from any rows of numbers."""
    return [[float(x) for x in r] for r in rows]


def to_cart(frac, cell):
    """Rows of fractional coordinates times the cell (rows are its vectors)."""
    return [[f[0] * cell[0][k] + f[1] * cell[1][k] + f[2] * cell[2][k] for k in range(3)] for f in frac]


def _det(m):
    return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def _inverse(m):
    d = _det(m)
    # The columns of the inverse are the cross products of the rows, over the determinant.
    c = [_cross(m[1], m[2]), _cross(m[2], m[0]), _cross(m[0], m[1])]
    return [[c[j][i] / d for j in range(3)] for i in range(3)]


def to_frac(cart, cell):
    """Cartesian rows as fractions of the cell."""
    return to_cart(cart, _inverse(cell))


# Pairs times images above which numpy takes the sums.
VECTOR_FROM = 20000


def _shifts(cell):
    """The lattice translations whose images may lie within the cut-off."""
    shifts = [(0.0, 0.0, 0.0)]
    if cell is not None:
        vol = abs(_det(cell))
        reps = []
        for k in range(3):
            a, b = cell[(k + 1) % 3], cell[(k + 2) % 3]
            width = vol / math.sqrt(sum(x * x for x in _cross(a, b)))
            if not width > 0.1:
                # a collapsed cell: a real code stops on it too, and its
                # periodic images would take for ever here
                raise SystemExit("fakelib: the cell is %.3g A thin along vector %d; nothing to relax" % (width, k + 1))
            reps.append(int(math.ceil(RC / width)))
        shifts = [tuple(i * cell[0][c] + j * cell[1][c] + k * cell[2][c] for c in range(3))
                  for i in range(-reps[0], reps[0] + 1)
                  for j in range(-reps[1], reps[1] + 1)
                  for k in range(-reps[2], reps[2] + 1)]
    return shifts


def _energy_forces_numpy(cart, shifts):
    if sys.flags.no_site:
        # The stand-ins run without the site module (-S), which puts the
        # folders of the installed packages, numpy's among them, on the path.
        import site
        site.main()
    import numpy as np
    cart = np.array(cart, float)
    shifts = np.array(shifts, float)
    d = cart[None, None, :, :] + shifts[:, None, None, :] - cart[None, :, None, :]
    r = np.linalg.norm(d, axis=-1)
    use = (r < RC) & (r > 1e-9)
    rr = np.where(use, r, 1.0)
    s6 = (SIGMA / rr) ** 6
    pe = np.where(use, 4 * EPSILON * (s6 * s6 - s6) - E0, 0.0)
    pf = np.where(use, 24 * EPSILON * (2 * s6 * s6 - s6) / rr, 0.0)
    e = 0.5 * pe.sum()
    forces = -np.einsum("mij,mijk->ik", pf / rr, d)
    return float(e), forces.tolist()


def energy_forces(cart, cell=None, shifts=None):
    """Energy (eV) and forces (eV/A) of Cartesian positions; periodic when a cell is given."""
    n = len(cart)
    if shifts is None:
        shifts = _shifts(cell)
    if n * n * len(shifts) > VECTOR_FROM:
        return _energy_forces_numpy(cart, shifts)
    rc2 = RC * RC
    e = 0.0
    forces = [[0.0, 0.0, 0.0] for _ in range(n)]
    for i in range(n):
        xi, yi, zi = cart[i]
        fi = forces[i]
        for j in range(n):
            dx0, dy0, dz0 = cart[j][0] - xi, cart[j][1] - yi, cart[j][2] - zi
            for sx, sy, sz in shifts:
                dx, dy, dz = dx0 + sx, dy0 + sy, dz0 + sz
                r2 = dx * dx + dy * dy + dz * dz
                if r2 >= rc2 or r2 <= 1e-18:
                    continue
                r = math.sqrt(r2)
                pe, pf = _pair(r)
                e += 0.5 * (pe - E0)
                g = pf / r
                fi[0] -= g * dx
                fi[1] -= g * dy
                fi[2] -= g * dz
    return e, forces


def relax(cart, cell=None, steps=30, step=0.5, movable=None):
    """A few steepest-descent steps; returns positions, energy, forces and the path.

    movable: per atom and coordinate (or per atom) whether it may move; fixed
    coordinates keep their places exactly."""
    cart = matrix(cart)
    if cell is not None:
        cell = matrix(cell)
    if movable is None:
        mask = [[1.0] * 3 for _ in cart]
    else:
        mask = []
        for m in movable:
            row = [float(x) for x in m] if isinstance(m, (list, tuple)) else [float(m)]
            mask.append(row * 3 if len(row) == 1 else row)

    def masked(f):
        return [[f[a][c] * mask[a][c] for c in range(3)] for a in range(len(f))]

    shifts = _shifts(cell)
    e, f = energy_forces(cart, cell, shifts)
    f = masked(f)
    path = [[list(r) for r in cart]]
    for _ in range(steps):
        trial = [[cart[a][c] + step * f[a][c] for c in range(3)] for a in range(len(cart))]
        et, ft = energy_forces(trial, cell, shifts)
        ft = masked(ft)
        if et < e:
            cart, e, f = trial, et, ft
            path.append([list(r) for r in cart])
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


def gulp_number(word):
    """A number as GULP takes one: a decimal or a fraction of two integers (1/4)."""
    if "/" in word:
        a, b = word.split("/", 1)
        return int(a) / int(b)
    return float(word)


def _number_like(word):
    try:
        gulp_number(word)
        return True
    except (ValueError, ZeroDivisionError):
        return word != "" and set(word) == {"*"}


def gulp_row(words):
    """The program's GULP row (relax/gulp.cpp, read_gulp): a symbol, its kind
    (core, shel, bcor, bshe, in any case) and three fractions; an atomic
    number and three fractions; or a symbol and three fractions. Returns the
    row's name and fractions, "shell" for a shell's row (no atom: its core
    is), or None for a line that is no row, which ends the rows."""
    if len(words) >= 5 and words[1].lower() in ("core", "shel", "bcor", "bshe"):
        return "shell" if words[1].lower() in ("shel", "bshe") else (words[0], words[2:5])
    symbol_row = len(words) >= 4 and words[0][:1].isalpha() and all(_number_like(w) for w in words[1:4])
    if len(words) >= 4 and (words[0].isdigit() or symbol_row):
        return words[0], words[1:4]
    return None
