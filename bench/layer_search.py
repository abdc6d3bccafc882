#!/usr/bin/env python3
"""Benchmark of the layer search: carbon layers of 2 and 8 atoms per cell with
the Tersoff BNC potential in real LAMMPS (atoms and in-plane cell relaxed).

Runs a number of independent searches per cell size and prints the success
rate and the median number of local relaxations until graphene is first found.
Graphene with this potential: -7.977702 eV/atom at 2.689 square angstrom per
atom; a relaxation counts as graphene when its energy lies within 1 meV/atom of
that value. (The potential also has denser, unphysical layers below graphene,
so the search is not stopped by energy: the relaxations are scanned in order.)

Usage: python3 bench/layer_search.py [--runs 6] [--pop 10] [--steps 6]
                                     [--jobs 4] [--exe build/veltris.x]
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from si_sw_search import median_with_misses, opt_blocks  # noqa: E402

GRAPHENE = -7.977702   # eV/atom
TOLERANCE = 0.001      # eV/atom
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "C_layer_lammps")


def one_search(args):
    exe, natom, pop, steps, workdir = args
    work = tempfile.mkdtemp(prefix=f"veltris-c{natom}-", dir=workdir)
    shutil.copy(os.path.join(EXAMPLE, "lammps.in"), work)
    with open(os.path.join(EXAMPLE, "input.dat")) as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        key = line.split("=")[0].strip()
        if key == "PopSize":
            line = f"PopSize = {pop}"
        elif key == "MaxStep":
            line = f"MaxStep = {steps}"
        elif key == "Area":
            line = f"Area = {2.7 * natom:.2f}"
        elif key == "NumberOfAtoms":
            line = f"NumberOfAtoms = {natom}"
        out.append(line)
    text = "\n".join(out) + "\n"
    text = text.replace("@LayerType\n2\n", f"@LayerType\n{natom}\n")
    with open(os.path.join(work, "input.dat"), "w") as f:
        f.write(text)
    env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
    t0 = time.time()
    proc = subprocess.run([exe], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.time() - t0
    found = None
    energies = list(opt_blocks(os.path.join(work, "results")))
    for k, e in enumerate(energies, start=1):
        if abs(e - GRAPHENE) < TOLERANCE:
            found = k
            break
    tail = proc.stdout.strip().splitlines()[-3:] if proc.returncode else []
    shutil.rmtree(work, ignore_errors=True)
    return dict(natom=natom, found=found, relaxations=len(energies), seconds=seconds, ok=proc.returncode == 0,
                tail=tail)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--pop", type=int, default=10)
    ap.add_argument("--steps", type=int, default=6)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--exe", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "veltris.x"))
    ap.add_argument("--workdir", default=None)
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} is not built")
    if shutil.which("lmp") is None:
        sys.exit("lmp not found: install the Debian package lammps")
    print(f"Carbon layers, Tersoff BNC, LAMMPS: {a.runs} searches per size, PopSize {a.pop}, MaxStep {a.steps} "
          f"(budget {a.pop * a.steps} relaxations), graphene {GRAPHENE} eV/atom")
    jobs = [(exe, n, a.pop, a.steps, a.workdir) for n in (2, 8) for _ in range(a.runs)]
    results = []
    with cf.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for r in pool.map(one_search, jobs):
            results.append(r)
            status = f"graphene at relaxation {r['found']}" if r["found"] else "graphene not found"
            print(f"  C{r['natom']}: {status:32s} {r['relaxations']} relaxations, {r['seconds']:.0f} s"
                  + ("" if r["ok"] else "  PROGRAM FAILED: " + " | ".join(r["tail"])), flush=True)
    print()
    print(f"{'cell':6s}{'success':>12s}{'median relaxations to graphene':>34s}{'mean time':>12s}")
    for n in (2, 8):
        rs = [r for r in results if r["natom"] == n]
        hits = [r["found"] for r in rs if r["found"]]
        med = median_with_misses(hits, len(rs) - len(hits))
        med_text = "not reached" if med == float("inf") else f"{med:g}"
        print(f"C{n:<5d}{len(hits):>6d}/{len(rs):<5d}{med_text:>34s}{statistics.mean(r['seconds'] for r in rs):>10.0f} s")


if __name__ == "__main__":
    main()
