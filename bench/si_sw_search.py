#!/usr/bin/env python3
"""Benchmark of the crystal-structure search: silicon, 8 atoms per cell, with
the Stillinger-Weber potential in real LAMMPS.

Runs a number of independent searches with the swarm (default swarm settings)
and with random search alone (PsoRatio 0) on the same budget of relaxations,
and prints the success rate and the median number of local relaxations until
the ground state is first found.

The ground state of Stillinger-Weber silicon is the diamond structure,
-4.33663 eV/atom; its stacking variants (lonsdaleite and other polytypes)
have the same nearest-neighbour shells and so the same energy, and count as
found as well. The search stops itself when a member comes within 0.1 of
`stopenergy`; stopenergy is set so that only energies below -4.3358 eV/atom
stop it, and results/res then holds the number of the relaxation that found
the ground state.

Usage: python3 bench/si_sw_search.py [--runs 10] [--pop 20] [--steps 15]
                                      [--jobs 8] [--exe build/veltris.x]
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

GROUND_STATE = -4.33663      # eV/atom, diamond with Stillinger-Weber
FOUND_BELOW = -4.3358        # eV/atom: within 1 meV/atom of the ground state
STOP_MARGIN = 0.1            # the program stops within this of stopenergy

IN_RELAX = """units           metal
atom_style      atomic
boundary        p p p
box             tilt large
read_data       data.lammps
mass            1 28.0855
pair_style      sw
pair_coeff      * * {potential} Si
thermo_style    custom step pe enthalpy press vol
thermo          100
fix             relax all box/relax tri 0.0 vmax 0.001
min_style       cg
minimize        1.0e-12 1.0e-8 2000 20000
variable        h equal enthalpy
variable        p equal press
print           "Enthalpy = ${{h}}"
print           "Pressure = ${{p}}"
write_dump      all custom relax.lammpstrj id type xs ys zs modify sort id
"""

INPUT = """SystemName = Si
NumberOfSpecies = 1
NameOfAtoms = Si
NumberOfAtoms = 8
NumberOfFormula = 1 1
Volume = 160.0
@DistanceOfIon
2.0
PopSize = {pop}
MaxStep = {steps}
ICode = 9
Command = lmp -in in.relax -screen none -log log.lammps
stopenergy = {stop}
{extra}"""


def potential_file():
    for path in ("/usr/share/lammps/potentials/Si.sw",):
        if os.path.exists(path):
            return path
    sys.exit("Si.sw not found: install the Debian package lammps (and lammps-data)")


def one_search(args):
    exe, mode, pop, steps, potential, seed_dir = args
    work = tempfile.mkdtemp(prefix=f"veltris-si-{mode}-", dir=seed_dir)
    extra = "PsoRatio = 0.0\n" if mode == "random" else ""
    with open(os.path.join(work, "input.dat"), "w") as f:
        f.write(INPUT.format(pop=pop, steps=steps, stop=FOUND_BELOW - STOP_MARGIN, extra=extra))
    with open(os.path.join(work, "in.relax"), "w") as f:
        f.write(IN_RELAX.format(potential=potential))
    env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
    t0 = time.time()
    proc = subprocess.run([exe], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.time() - t0
    found = None
    res = os.path.join(work, "results", "res")
    if os.path.exists(res):
        with open(res) as f:
            found = int(f.read().split()[0])
    best = best_energy(os.path.join(work, "results"))
    relaxations = count_relaxations(os.path.join(work, "results"))
    ok = proc.returncode == 0
    tail = proc.stdout.strip().splitlines()[-3:] if not ok else []
    shutil.rmtree(work, ignore_errors=True)
    return dict(mode=mode, found=found, best=best, relaxations=relaxations, seconds=seconds, ok=ok, tail=tail)


def opt_blocks(results):
    """Energies of every relaxed member, file by file (results/pso_opt_<n>)."""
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


def best_energy(results):
    energies = [e for e in opt_blocks(results) if e < 1e8]
    return min(energies) if energies else float("nan")


def count_relaxations(results):
    return sum(1 for _ in opt_blocks(results))


def median_with_misses(values, misses):
    """Median when runs that never found the ground state count as infinitely late."""
    data = sorted(values) + [float("inf")] * misses
    if not data:
        return float("nan")
    return statistics.median_low(data) if len(data) % 2 == 0 else statistics.median(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--pop", type=int, default=20)
    ap.add_argument("--steps", type=int, default=15)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--exe", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "veltris.x"))
    ap.add_argument("--workdir", default=None, help="where the searches run (default: the system temporary directory)")
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} is not built")
    if shutil.which("lmp") is None:
        sys.exit("lmp not found: install the Debian package lammps")
    potential = potential_file()
    budget = a.pop * a.steps
    jobs = [(exe, mode, a.pop, a.steps, potential, a.workdir) for _ in range(a.runs) for mode in ("swarm", "random")]
    print(f"Si8, Stillinger-Weber, LAMMPS: {a.runs} searches per mode, PopSize {a.pop}, MaxStep {a.steps} "
          f"(budget {budget} relaxations), ground state below {FOUND_BELOW} eV/atom")
    results = []
    with cf.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for r in pool.map(one_search, jobs):
            results.append(r)
            status = f"found at relaxation {r['found']}" if r["found"] else "not found"
            print(f"  {r['mode']:6s} {status:30s} best {r['best']:.5f} eV/atom, {r['relaxations']} relaxations, "
                  f"{r['seconds']:.0f} s" + ("" if r["ok"] else "  PROGRAM FAILED: " + " | ".join(r["tail"])),
                  flush=True)
    print()
    print(f"{'mode':8s}{'success':>12s}{'median relaxations to ground state':>38s}{'mean time':>12s}")
    for mode, label in (("swarm", "swarm (default settings)"), ("random", "random search (PsoRatio 0)")):
        rs = [r for r in results if r["mode"] == mode]
        hits = [r["found"] for r in rs if r["found"]]
        med = median_with_misses(hits, len(rs) - len(hits))
        med_text = "not reached" if med == float("inf") else f"{med:g}"
        mean_t = statistics.mean(r["seconds"] for r in rs)
        print(f"{mode:8s}{len(hits):>6d}/{len(rs):<5d}{med_text:>38s}{mean_t:>10.0f} s   {label}")
        if hits:
            print(f"{'':8s}found at relaxations: {sorted(hits)}")


if __name__ == "__main__":
    main()
