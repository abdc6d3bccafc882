#!/usr/bin/python3
"""Runs one bundled example several times and says what each run ended in, in that example's own words.

  /usr/bin/python3 bench/examples_outcomes.py EXAMPLE [options]
  /usr/bin/python3 bench/examples_outcomes.py --classify DIRECTORY

  EXAMPLE          a directory name under examples/ (or a path to one)
  -n N             seeds 1..N (default 3)
  --seeds 4,7,9    these seeds instead
  --plain N        N runs more with no VELTRIS_SEED: the program seeds itself from the clock
                   (as a user's run does), so these cannot be repeated one by one
  -j K             K runs at a time (default 1)
  --pin CPUS       run each under `taskset -c CPUS` (e.g. 0,1); default unpinned
  --set 'Key = v'  replace (or add) a line of the copy's input.dat; may be repeated
  --veltris PATH   the program (default build/veltris.x of this checkout)
  --keep           keep the run directories (they are under /tmp; the path is printed)
  --classify DIR   run nothing: name the class of every member recorded in DIR/results
                   (DIR holds the input.dat of the run), one line per member

Each run is a fresh copy of the example in a new directory under /tmp, started with /usr/bin
first on PATH (and the example's bin/ at the end, as ./run.sh does) and, for a seeded run,
VELTRIS_SEED=<seed>; nothing else is set (OMP_NUM_THREADS and the rest are the caller's).
A directory holding jobs.sh (split mode) is run as `sh jobs.sh <veltris>`, every other as
the program itself. The seed is the run's only source of chance: the program draws every
structure from one generator, seeded by VELTRIS_SEED or else by the clock, and the external
codes of the examples take no chance of their own, so one seed ends the same way every time.
The time of a run depends on the machine's load.

Per run it prints: seed, wall time, the lowest recorded energy per atom over every
results/pso_opt_<n>, that member's volume per atom, its space group by spglib at
0.01, 0.1 and 0.3 A, its coordination number (CN) and the class of its structure. A
variable-composition run has no single best: it prints the lowest energy of each composition
and which compositions lie on the lower convex hull of formation energies.

CN = the neighbours of an atom within 1.2 times the shortest interatomic distance (the
largest over the atoms); groups are spglib's at 0.1 A unless said otherwise. The classes,
by the system the input.dat describes:
  one species, bulk silicon (Si_lammps, Si2_pwscf, Si2_split_pwscf). Diamond and beta-tin
  can carry the same label I4_1/amd, so the label is not used alone:
    CN 4, Fd-3m (227)                   diamond
    CN 4, any other group               strained diamond (4-coordinated, ~19-20 A^3/atom)
    CN 6, Pm-3m (221)                   simple cubic
    CN 6, other group                   beta-tin-like (4 + 2 neighbours, ~14-15 A^3/atom)
    CN 8, or P6/mmm (191) at 0.3 A      simple hexagonal (2 + 6 neighbours, ~14 A^3/atom)
  two species 1:1, as MgO (MgO_lammps); the group at 0.1 A names the class:
    Fm-3m (225)                         rock salt (CN 6)
    P6_3/mmc (194), CN 5                hexagonal 5-5 (h-MgO: flat layers, layers atop each other)
    P6_3mc (186)                        wurtzite (CN 4)
    F-43m (216)                         zinc blende (CN 4)
    Pm-3m (221), CN 8                   caesium chloride
  a silicon film (2D = T and LFilm = T, Si_film_lammps):
    CN 4, P6/mmm (191)                  AA honeycomb bilayer
  a carbon layer (2D = T, C_layer_lammps):
    CN 3, P6/mmm (191)                  graphene
    CN 2                                chains
  a 13-atom cluster (Cluster = T, LJ13_lammps): the atom of most neighbours and the others'
  distances from it:
    one atom with 12 neighbours, all at one distance (within 2%), each other atom with 6
                                        icosahedron
  adsorption (Adsorption = T, Al_Cu100_lammps): the substrate atoms within 1.2 times the
  shortest adatom-substrate distance of each adatom:
    4, 3, 2, 1                          fourfold hollow, threefold hollow, bridge, top
  solid methane (Mol = T with C and H, CH4_mol_lammps): the whole cell by spglib at 0.05 A,
  as the README's entry does:
    C2/c (15)                           C2/c packing
    Fdd2 (43)                           Fdd2 packing
Anything a system's own classes do not name is "<group at 0.1 A>, CN <n>" (an end to list by
its energy and group), and a system none of the above describes gets only that. A film's
volume includes the vacuum and means little.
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


def neighbours(lat, pos, centre, others):
    """Distances from atom `centre` to the atoms `others` (every periodic image within two
    cells), sorted."""
    cart = (pos % 1.0) @ lat
    shifts = np.array([[i, j, k] for i in (-2, -1, 0, 1, 2) for j in (-2, -1, 0, 1, 2)
                       for k in (-2, -1, 0, 1, 2)]) @ lat
    r = np.linalg.norm(cart[None, others, :] + shifts[:, None, :] - cart[centre], axis=2).ravel()
    return np.sort(r[r > 1e-6])


def key_true(text, key):
    return (key_value(text, key) or "F").upper().startswith("T")


def system_of(text):
    """Which classes name this input's outcomes (see the top of the script)."""
    names = (key_value(text, "NameOfAtoms") or "").split()
    counts = [int(x) for x in (key_value(text, "NumberOfAtoms") or "").split() if x.isdigit()]
    if key_true(text, "VSC"):
        return "hull"
    if key_true(text, "Adsorption"):
        return "adsorption"
    if key_true(text, "Cluster"):
        return "cluster"
    if key_true(text, "Mol"):
        return "methane" if sorted(names) == ["C", "H"] else None
    if key_true(text, "2D") or key_true(text, "LFilm"):
        return {"Si": "si film", "C": "carbon layer"}.get(" ".join(names))
    if names == ["Si"]:
        return "si bulk"
    if len(names) == 2 and len(counts) == 2 and counts[0] == counts[1]:
        return "ab"
    return None


def classify(system, m, text):
    """The class of the member m = (energy, lattice, counts, fractional positions) and the
    figures the line prints of it: volume per atom, groups at 0.01, 0.1 and 0.3 A, CN."""
    e, lat, counts, pos = m
    types = [k for k, c in enumerate(counts) for _ in range(c)]
    g = [group(lat, pos, types, t) for t in (0.01, 0.1, 0.3)]
    cn = coordination(lat, pos)
    n01 = g[1].rsplit("(", 1)[-1].rstrip(")")
    plain = "%s, CN %d" % (g[1].rsplit("(", 1)[0], cn)
    cls = None
    if system == "si bulk":
        if cn == 4:
            cls = "diamond" if n01 == "227" else "strained diamond"
        elif cn == 6:
            cls = "simple cubic" if n01 == "221" else "beta-tin-like"
        elif cn == 8 or g[2].endswith("(191)"):
            cls = "simple hexagonal"
    elif system == "ab":
        cls = {"225": "rock salt", "186": "wurtzite", "216": "zinc blende"}.get(n01)
        if n01 == "194" and cn == 5:
            cls = "hexagonal 5-5"
        elif n01 == "221" and cn == 8:
            cls = "caesium chloride"
    elif system == "si film":
        cls = "AA honeycomb bilayer" if cn == 4 and n01 == "191" else None
    elif system == "carbon layer":
        cls = "graphene" if cn == 3 and n01 == "191" else "chains" if cn == 2 else None
    elif system == "cluster":
        n = len(pos)
        # nearest images: the cluster may lie across a face of its (mostly empty) cell
        f = pos[:, None, :] - pos[None, :, :]
        d = np.linalg.norm((f - np.round(f)) @ lat, axis=2)
        dmin = d[d > 1e-6].min()
        cns = sorted(int(np.sum((row > 1e-6) & (row < 1.2 * dmin))) for row in d)
        centre = int(np.argmax([np.sum((row > 1e-6) & (row < 1.2 * dmin)) for row in d]))
        shell = np.delete(d[centre], centre)
        if n == 13 and cns == [6] * 12 + [12] and shell.max() < 1.02 * shell.min():
            cls = "icosahedron"
        # a cluster's cell is mostly vacuum: the group is the cell's, the CN the cluster's
        plain = "CN %d, most neighbours %d" % (cns[0], cns[-1])
    elif system == "adsorption":
        # the adatoms are the last species of the counts line (the substrate's come first)
        ads = list(range(len(pos) - counts[-1], len(pos)))
        sub = list(range(len(pos) - counts[-1]))
        sites = []
        for a in ads:
            r = neighbours(lat, pos, a, sub)
            k = int(np.sum(r < 1.2 * r[0]))
            sites.append({4: "fourfold hollow", 3: "threefold hollow", 2: "bridge", 1: "top"}.get(
                k, "%d substrate neighbours" % k))
        cls = " + ".join(sites)
    elif system == "methane":
        cls = {"15": "C2/c packing", "43": "Fdd2 packing"}.get(
            group(lat, pos, types, 0.05).rsplit("(", 1)[-1].rstrip(")"))
    return cls or plain, abs(np.linalg.det(lat)) / len(pos), g, cn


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


def one_run(example, label, seed, args, root):
    """seed None: a plain run, seeded by the program from the clock."""
    d = os.path.join(root, label.replace(" ", ""))
    shutil.copytree(example, d)
    if args.set:
        text = open(os.path.join(d, "input.dat")).read()
        for s in args.set:
            key = s.split("=")[0].strip()
            new, n = re.subn(r"^\s*%s\s*=.*$" % re.escape(key), s, text, flags=re.M)
            text = new if n else text.rstrip("\n") + "\n" + s + "\n"
        open(os.path.join(d, "input.dat"), "w").write(text)
    env = dict(os.environ)
    env.pop("VELTRIS_SEED", None)
    if seed is not None:
        env["VELTRIS_SEED"] = str(seed)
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


def report(d, label, rc, wall):
    text = open(os.path.join(d, "input.dat")).read()
    names = (key_value(text, "NameOfAtoms") or "").split()
    found = members(os.path.join(d, "results"))
    head = "%-9s %7.0f s" % (label, wall)
    if rc != 0 or not found:
        return head + "  exit %d, %d relaxed members: failed run (see %s/bench.out)" % (rc, len(found), d), "failed run"
    system = system_of(text)
    if system == "hull":
        refs = [float(x) for x in key_value(text, "VSCEnergy").split()]
        best, on = hull(found, refs)
        lows = "  ".join("%s %.5f" % (formula(k, names), e) for k, e in sorted(best.items()))
        cls = "hull: " + " ".join(formula(p[2], names) for p in on)
        return head + "  lowest per composition (eV/atom): " + lows + "\n" + " " * 17 + cls, cls
    m = min(found, key=lambda m: m[0])
    cls, vol, g, cn = classify(system, m, text)
    return head + "  E %.5f  V %6.2f A^3/atom  %s  CN %d  %s" % (
        m[0], vol, " / ".join(g), cn, cls), cls


def classify_only(d):
    """--classify: every recorded member of d/results, in the order of the files."""
    text = open(os.path.join(d, "input.dat")).read()
    system = system_of(text)
    if system == "hull":
        sys.exit("--classify names the structures of one composition; %s is a variable-composition run" % d)
    files = sorted((f for f in glob.glob(os.path.join(d, "results", "pso_opt_*")) if re.search(r"pso_opt_\d+$", f)),
                   key=lambda f: int(f.rsplit("_", 1)[1]))
    if not files:
        sys.exit("no results/pso_opt_<n> in %s" % d)
    for f in files:
        for k, m in enumerate(blocks(f)):
            if m[0] >= FAILED:
                print("%s member %d: failed" % (os.path.basename(f), k + 1))
                continue
            cls, vol, g, cn = classify(system, m, text)
            print("%s member %d: E %.5f  V %6.2f A^3/atom  %s  CN %d  %s" % (
                os.path.basename(f), k + 1, m[0], vol, " / ".join(g), cn, cls))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("example", nargs="?")
    p.add_argument("-n", type=int, default=3)
    p.add_argument("--seeds")
    p.add_argument("--plain", type=int, default=0)
    p.add_argument("-j", type=int, default=1)
    p.add_argument("--pin")
    p.add_argument("--set", action="append")
    p.add_argument("--veltris", default=os.path.join(HERE, "build", "veltris.x"))
    p.add_argument("--keep", action="store_true")
    p.add_argument("--classify", metavar="DIR")
    args = p.parse_args()
    if args.classify:
        classify_only(args.classify)
        return
    if not args.example:
        p.error("give an EXAMPLE to run, or --classify DIR")
    example = args.example if os.path.isdir(args.example) else os.path.join(HERE, "examples", args.example)
    if not os.path.isfile(os.path.join(example, "input.dat")):
        sys.exit("no example '%s' (no input.dat there)" % args.example)
    text = open(os.path.join(example, "input.dat")).read()
    for mode in ("LSURFACE", "LTranState", "MLP_IMODE", "LProtein"):
        if key_value(text, mode) not in (None, "F", "0"):
            sys.exit("%s sets %s: its results are no pso_opt_<n> members to classify; its README entry "
                     "says how to check it" % (args.example, mode))
    args.veltris = os.path.abspath(args.veltris)
    if not os.access(args.veltris, os.X_OK):
        sys.exit("no program at %s: build it, or give --veltris" % args.veltris)
    seeds = [int(s) for s in args.seeds.split(",")] if args.seeds else \
        list(range(1, args.n + 1)) if args.n > 0 else []
    runs = [("seed %d" % s, s) for s in seeds] + [("plain %d" % (k + 1), None) for k in range(args.plain)]
    if not runs:
        p.error("no runs asked for")
    root = tempfile.mkdtemp(prefix="outcomes-%s." % os.path.basename(os.path.normpath(example)))
    print("%s, %s%s, %s, %s; runs in %s" % (
        os.path.basename(os.path.normpath(example)), "seeds " + ",".join(map(str, seeds)) if seeds else "",
        "%s%d plain" % (" and " if seeds else "", args.plain) if args.plain else "",
        "pinned to CPUs " + args.pin if args.pin else "unpinned", "; ".join(args.set or []) or "as shipped",
        root), flush=True)
    print("load average at start: %.1f %.1f %.1f; OMP_NUM_THREADS %s" % (
        os.getloadavg() + (os.environ.get("OMP_NUM_THREADS", "unset"),)), flush=True)
    classes, walls = {}, []
    with ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        futures = {pool.submit(one_run, example, label, seed, args, root): label for label, seed in runs}
        for fut in as_completed(futures):
            label = futures[fut]
            d, rc, wall = fut.result()
            line, cls = report(d, label, rc, wall)
            print(line, flush=True)
            classes.setdefault(cls, []).append(label)
            walls.append(wall)
    print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    print("summary over %d runs:" % len(runs))
    for cls, labels in sorted(classes.items(), key=lambda kv: -len(kv[1])):
        seeded = sorted(int(x.split()[1]) for x in labels if x.startswith("seed"))
        plain = sum(1 for x in labels if x.startswith("plain"))
        print("  %d x %s (%s)" % (len(labels), cls, "; ".join(
            (["seeds " + ",".join(map(str, seeded))] if seeded else []) + (["%d plain" % plain] if plain else []))))
    print("  wall time %.0f s to %.0f s" % (min(walls), max(walls)))
    if not args.keep:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
