#!/usr/bin/python3
"""Runs one bundled example several times, seeded, and says what each run ended in.

  /usr/bin/python3 bench/examples_outcomes.py EXAMPLE [options]

  EXAMPLE          a directory name under examples/ (or a path to one)
  -n N             seeds 1..N (default 3)
  --seeds 4,7,9    these seeds instead
  -j K             K runs at a time (default 1)
  --pin CPUS       run each under `taskset -c CPUS` (e.g. 0,1); default unpinned
  --set 'Key = v'  replace (or add) a line of the copy's input.dat; may be repeated
  --veltris PATH   the program (default build/veltris.x of this checkout)
  --keep           keep the run directories (they are under /tmp; the path is printed)

Each run is a fresh copy of the example in a new directory under /tmp, started with
VELTRIS_SEED=<seed>, OMP_NUM_THREADS=1 and /usr/bin first on PATH; a directory holding
jobs.sh (split mode) is run as `sh jobs.sh <veltris>`, every other as the program itself
(with the example's bin/ at the end of PATH, as ./run.sh does). The seed fixes the
program's draws; what the external code makes of them is up to that code, and the time
of a run depends on the machine's load.

Per run it prints: seed, wall time, the lowest recorded energy per atom over every
results/pso_opt_<n>, that member's volume per atom, its space group by spglib at
0.01, 0.1 and 0.3 A, its coordination number and an outcome class. A variable-
composition run has no single best: it prints the lowest energy of each composition
and which compositions lie on the lower convex hull of formation energies.

How the classes of a one-species crystal are told apart (bulk silicon here):
  coordination number CN = the neighbours of an atom within 1.2 times the shortest
  interatomic distance (the largest over the atoms). Diamond and beta-tin can carry the
  same label I4_1/amd (a tetragonally strained diamond is I4_1/amd too), so the label is
  not used alone:
    CN 4, Fd-3m (227) at 0.1 A          diamond
    CN 4, any other group at 0.1 A      strained diamond (4-coordinated, ~19-20 A^3/atom)
    CN 6, Pm-3m (221) at 0.1 A          simple cubic
    CN 6, other group                   beta-tin-like (4 + 2 neighbours, ~14-15 A^3/atom)
    CN 8, or P6/mmm (191) at 0.3 A      simple hexagonal (2 + 6 neighbours, ~14 A^3/atom)
    anything else                       other
For a film (2D = T in input.dat) the volume includes the vacuum and means little; the
class is the film's: CN 4 with P6/mmm at 0.1 A is "AA honeycomb bilayer", else "other".
"""
import argparse
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

import numpy as np
import spglib

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAILED = 6e8  # failed members are recorded with 610612509


# The blocks of a result file, read as the examples' oracle reads them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "oracles"))
from example_answer import blocks  # noqa: E402


def members(results):
    found = []
    for f in glob.glob(os.path.join(results, "pso_opt_*")):
        if re.search(r"pso_opt_\d+$", f):
            found += [m for m in blocks(f) if m[0] < FAILED]
    return found


def group(lat, pos, types, tol):
    data = spglib.get_symmetry_dataset((lat, pos, types), symprec=tol)
    if data is None:
        return "-"
    sym = data.international if hasattr(data, "international") else data["international"]
    num = data.number if hasattr(data, "number") else data["number"]
    return "%s(%d)" % (sym, num)


def coordination(lat, pos):
    """Largest number of neighbours within 1.2 x the shortest distance."""
    cart = (pos % 1.0) @ lat
    shifts = np.array([[i, j, k] for i in (-2, -1, 0, 1, 2) for j in (-2, -1, 0, 1, 2)
                       for k in (-2, -1, 0, 1, 2)]) @ lat
    d = []
    for a in cart:
        r = np.linalg.norm(cart[None, :, :] + shifts[:, None, :] - a, axis=2).ravel()
        d.append(np.sort(r[r > 1e-6]))
    dmin = min(x[0] for x in d)
    return max(int(np.sum(x < 1.2 * dmin)) for x in d)


def classify(cn, g01, g03, film):
    if film:
        return "AA honeycomb bilayer" if cn == 4 and g01.endswith("(191)") else "other"
    if cn == 4:
        return "diamond" if g01.endswith("(227)") else "strained diamond"
    if cn == 6:
        return "simple cubic" if g01.endswith("(221)") else "beta-tin-like"
    if cn == 8 or g03.endswith("(191)"):
        return "simple hexagonal"
    return "other"


def hull(found, refs):
    """Lowest energy per composition and the compositions on the lower hull of formation
    energies (pure elements at 0), for two species."""
    best = {}
    for e, _, counts, _ in found:
        g = math.gcd(*counts) or 1
        key = tuple(c // g for c in counts)
        best[key] = min(e, best.get(key, e))
    pts = [(0.0, 0.0, None), (1.0, 0.0, None)]
    for key, e in best.items():
        x = key[1] / sum(key)
        pts.append((x, e - (1 - x) * refs[0] - x * refs[1], key))
    pts.sort()
    lower = []
    for p in pts:
        while len(lower) >= 2 and ((lower[-1][0] - lower[-2][0]) * (p[1] - lower[-2][1])
                                   - (lower[-1][1] - lower[-2][1]) * (p[0] - lower[-2][0])) <= 1e-9:
            lower.pop()
        lower.append(p)
    on = [p for p in lower if p[2] is not None and p[1] < -1e-6]
    return best, on


def formula(key, names):
    return "".join(n + (str(c) if c != 1 else "") for n, c in zip(names, key) if c)


def key_value(text, key):
    m = re.search(r"^\s*%s\s*=\s*(.*?)\s*(#.*)?$" % key, text, re.M | re.I)
    return m.group(1) if m else None


def one_run(example, seed, args, root):
    d = os.path.join(root, "seed%d" % seed)
    shutil.copytree(example, d)
    if args.set:
        text = open(os.path.join(d, "input.dat")).read()
        for s in args.set:
            key = s.split("=")[0].strip()
            new, n = re.subn(r"^\s*%s\s*=.*$" % re.escape(key), s, text, flags=re.M)
            text = new if n else text.rstrip("\n") + "\n" + s + "\n"
        open(os.path.join(d, "input.dat"), "w").write(text)
    env = dict(os.environ, VELTRIS_SEED=str(seed), OMP_NUM_THREADS="1")
    env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin:" + env.get("PATH", "")
    if os.path.isdir(os.path.join(d, "bin")):
        env["PATH"] += ":" + os.path.join(d, "bin")
    cmd = ["sh", "jobs.sh", args.veltris] if os.path.exists(os.path.join(d, "jobs.sh")) else [args.veltris]
    if args.pin:
        cmd = ["taskset", "-c", args.pin] + cmd
    start = time.monotonic()
    with open(os.path.join(d, "bench.out"), "w") as out:
        rc = subprocess.run(cmd, cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT).returncode
    return d, rc, time.monotonic() - start


def report(d, seed, rc, wall):
    text = open(os.path.join(d, "input.dat")).read()
    names = (key_value(text, "NameOfAtoms") or "").split()
    found = members(os.path.join(d, "results"))
    head = "seed %-4d %7.0f s" % (seed, wall)
    if rc != 0 or not found:
        return head + "  exit %d, %d relaxed members: failed run (see %s/bench.out)" % (rc, len(found), d), "failed run"
    if (key_value(text, "VSC") or "F").upper().startswith("T"):
        refs = [float(x) for x in key_value(text, "VSCEnergy").split()]
        best, on = hull(found, refs)
        lows = "  ".join("%s %.5f" % (formula(k, names), e) for k, e in sorted(best.items()))
        cls = "hull: " + " ".join(formula(p[2], names) for p in on)
        return head + "  lowest per composition (eV/atom): " + lows + "\n" + " " * 17 + cls, cls
    e, lat, counts, pos = min(found, key=lambda m: m[0])
    types = [k for k, c in enumerate(counts) for _ in range(c)]
    vol = abs(np.linalg.det(lat)) / len(pos)
    g = [group(lat, pos, types, t) for t in (0.01, 0.1, 0.3)]
    cn = coordination(lat, pos)
    film = any((key_value(text, k) or "F").upper().startswith("T") for k in ("2D", "LFilm"))
    cls = classify(cn, g[1], g[2], film)
    return head + "  E %.5f  V %6.2f A^3/atom  %s  CN %d  %s" % (
        e, vol, " / ".join(g), cn, cls), cls


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("example")
    p.add_argument("-n", type=int, default=3)
    p.add_argument("--seeds")
    p.add_argument("-j", type=int, default=1)
    p.add_argument("--pin")
    p.add_argument("--set", action="append")
    p.add_argument("--veltris", default=os.path.join(HERE, "build", "veltris.x"))
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    example = args.example if os.path.isdir(args.example) else os.path.join(HERE, "examples", args.example)
    if not os.path.isfile(os.path.join(example, "input.dat")):
        sys.exit("no example '%s' (no input.dat there)" % args.example)
    args.veltris = os.path.abspath(args.veltris)
    if not os.access(args.veltris, os.X_OK):
        sys.exit("no program at %s: build it, or give --veltris" % args.veltris)
    seeds = [int(s) for s in args.seeds.split(",")] if args.seeds else list(range(1, args.n + 1))
    root = tempfile.mkdtemp(prefix="outcomes-%s." % os.path.basename(os.path.normpath(example)))
    print("%s, seeds %s, %s, %s; runs in %s" % (
        os.path.basename(os.path.normpath(example)), ",".join(map(str, seeds)),
        "pinned to CPUs " + args.pin if args.pin else "unpinned", "; ".join(args.set or []) or "as shipped",
        root), flush=True)
    print("load average at start: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
    classes, walls = {}, []
    with ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        futures = {pool.submit(one_run, example, s, args, root): s for s in seeds}
        for fut in as_completed(futures):
            seed = futures[fut]
            d, rc, wall = fut.result()
            line, cls = report(d, seed, rc, wall)
            print(line, flush=True)
            classes.setdefault(cls, []).append(seed)
            walls.append(wall)
    print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    print("summary over %d runs:" % len(seeds))
    for cls, s in sorted(classes.items(), key=lambda kv: -len(kv[1])):
        print("  %d x %s (seeds %s)" % (len(s), cls, ",".join(map(str, s))))
    print("  wall time %.0f s to %.0f s" % (min(walls), max(walls)))
    if not args.keep:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
