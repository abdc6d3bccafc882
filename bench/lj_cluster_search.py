#!/usr/bin/env python3
"""Benchmark of the cluster search: Lennard-Jones clusters LJ13, LJ26 and LJ38
(epsilon 1 eV, sigma 1 A) relaxed by real LAMMPS.

Runs N independent searches per cluster size with the cluster swarm (Ialgo 2)
and prints the success rate, the median number of local relaxations until the
global minimum was first reached, and the best energy found. The global minima
are -44.326801 (LJ13, icosahedron), -108.315616 (LJ26) and -173.928427 eV
(LJ38, truncated octahedron). A search stops itself as soon as a member comes
within 1e-4 eV/atom of the minimum (stopenergy 0.1 eV/atom below it), and
results/res then holds the number of the relaxation that reached it.

For comparison: relaxed random starts (1.3 sigma^3 per atom, minimum distance
0.8 sigma) reach LJ13 in 67 of 300 relaxations and LJ26 in 3 of 300.

Usage: python3 bench/lj_cluster_search.py [--runs 10] [--sizes 13 26 38]
                                          [--pop 20] [--steps 15] [--jobs 8]
"""
import argparse
import concurrent.futures as cf
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MINIMA = {13: -44.326801, 26: -108.315616, 38: -173.928427}
FOUND_WITHIN = 1e-4   # eV/atom
STOP_MARGIN = 0.1     # the program stops within this of stopenergy

IN_RELAX = """units           metal
atom_style      atomic
boundary        p p p
box             tilt large
read_data       data.lammps
mass            1 1.0
pair_style      lj/cut 8.0
pair_coeff      1 1 1.0 1.0
thermo_style    custom step pe press
thermo          1000
min_style       cg
minimize        1.0e-14 1.0e-10 5000 50000
variable        e equal pe
variable        p equal press
print           "Enthalpy = ${e}"
print           "Pressure = ${p}"
write_dump      all custom relax.lammpstrj id type xs ys zs modify sort id
"""

INPUT = """SystemName = LJ{n}
NumberOfSpecies = 1
NameOfAtoms = Ar
NumberOfAtoms = {n}
NumberOfFormula = 1 1
Volume = {volume}
@DistanceOfIon
0.8
Cluster = T
Vacancy = 10 10 10
Ialgo = 2
PopSize = {pop}
MaxStep = {steps}
ICode = 9
Command = lmp -in lammps.in -screen none -log log.lammps
stopenergy = {stop}
"""


def opt_blocks(results):
    """Energies per atom of every relaxed member, generation by generation."""
    n = 1
    while os.path.exists(os.path.join(results, f"pso_opt_{n}")):
        with open(os.path.join(results, f"pso_opt_{n}")) as f:
            lines = f.read().splitlines()
        i = 0
        while i + 7 < len(lines):
            energy = float(lines[i].split()[0])
            natom = sum(int(x) for x in lines[i + 6].split())
            yield energy
            i += 8 + natom
        n += 1


def one_search(args):
    exe, n, pop, steps, workdir = args
    work = tempfile.mkdtemp(prefix=f"veltris-lj{n}-", dir=workdir)
    target = MINIMA[n] / n
    with open(os.path.join(work, "input.dat"), "w") as f:
        f.write(INPUT.format(n=n, volume=1.3 * n, pop=pop, steps=steps, stop=target + FOUND_WITHIN - STOP_MARGIN))
    with open(os.path.join(work, "lammps.in"), "w") as f:
        f.write(IN_RELAX)
    env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
    t0 = time.time()
    proc = subprocess.run([exe], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.time() - t0
    results = os.path.join(work, "results")
    found = None
    if os.path.exists(os.path.join(results, "res")):
        with open(os.path.join(results, "res")) as f:
            found = int(f.read().split()[0])
    energies = [e for e in opt_blocks(results) if e < 1e8]
    best = min(energies) * n if energies else float("nan")
    ok = proc.returncode == 0
    tail = proc.stdout.strip().splitlines()[-3:] if not ok else []
    shutil.rmtree(work, ignore_errors=True)
    return dict(n=n, found=found, best=best, relaxations=len(energies), seconds=seconds, ok=ok, tail=tail)


def median_with_misses(values, misses):
    data = sorted(values) + [float("inf")] * misses
    if not data:
        return float("nan")
    return statistics.median_low(data) if len(data) % 2 == 0 else statistics.median(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--sizes", type=int, nargs="+", default=[13, 26, 38], choices=sorted(MINIMA))
    ap.add_argument("--pop", type=int, default=20)
    ap.add_argument("--steps", type=int, default=15)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--exe", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "veltris.x"))
    ap.add_argument("--workdir", default=None)
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} is not built")
    if shutil.which("lmp") is None:
        sys.exit("lmp not found: install the Debian package lammps")
    budget = a.pop * a.steps
    print(f"Lennard-Jones clusters, LAMMPS: {a.runs} searches per size, PopSize {a.pop}, MaxStep {a.steps} "
          f"(budget {budget} relaxations)")
    jobs = [(exe, n, a.pop, a.steps, a.workdir) for n in a.sizes for _ in range(a.runs)]
    results = []
    with cf.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for r in pool.map(one_search, jobs):
            results.append(r)
            status = f"found at relaxation {r['found']}" if r["found"] else "not found"
            print(f"  LJ{r['n']:<3d} {status:30s} best {r['best']:.6f}, {r['relaxations']} relaxations, "
                  f"{r['seconds']:.0f} s" + ("" if r["ok"] else "  PROGRAM FAILED: " + " | ".join(r["tail"])),
                  flush=True)
    print()
    print(f"{'cluster':8s}{'minimum':>14s}{'success':>12s}{'median relaxations':>20s}{'best found':>14s}")
    for n in a.sizes:
        rs = [r for r in results if r["n"] == n]
        hits = [r["found"] for r in rs if r["found"]]
        med = median_with_misses(hits, len(rs) - len(hits))
        med_text = "not reached" if med == float("inf") else f"{med:g}"
        best = min((r["best"] for r in rs), default=float("nan"))
        print(f"LJ{n:<6d}{MINIMA[n]:>14.6f}{len(hits):>6d}/{len(rs):<5d}{med_text:>20s}{best:>14.6f}")


if __name__ == "__main__":
    main()
