#!/usr/bin/env python3
"""Kill-and-resume benchmark of the search: silicon with the Stillinger-Weber
potential in real LAMMPS.

Every trial starts a small search (PopSize 2, MaxStep 3 by default), stops it
once at a random moment and then resumes it as a user would:

- at a random time over the whole run, with SIGTERM, SIGINT, SIGHUP or SIGKILL;
- or right when a result file of results/ is seen to grow (a generation's
  blocks being appended, the archive being written), with SIGKILL, which the
  program cannot catch or defer.

The resume picks up the last generation whose two result files are whole
(PickUp = T, PickStep = that generation), or starts afresh when none is. The
resumed run must end with status 0 and, in the end, results/struct.dat must
hold every record 1 .. PopSize x MaxStep exactly once and every
results/pso_opt_<n> PopSize whole blocks.

Prints: kills tried, resumes completed, resumes failed, records lost, records
duplicated.

Usage: python3 bench/kill_resume.py [--kills 24] [--pop 2] [--steps 3]
                                     [--jobs 4] [--exe build/veltris.x] [--seed 1]
"""
import argparse
import concurrent.futures as cf
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLE = os.path.join(ROOT, "examples", "Si_lammps", "lammps.in")
NATOM = 8


def input_text(pop, steps, pick=None):
    t = ("SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = %d\n"
         "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = %d\nMaxStep = %d\n"
         "NumberOfLbest = 2\nICode = 9\nCommand = lmp -in lammps.in -screen none\n"
         % (NATOM, pop, steps))
    if pick is not None:
        t += "PickUp = T\nPickStep = %d\n" % pick
    return t


def env():
    e = dict(os.environ)
    e["PATH"] = "/usr/bin:/bin:" + e.get("PATH", "")
    e["OMP_NUM_THREADS"] = "1"
    return e


def whole_blocks(path, optimised):
    """Whole POSCAR-form blocks at the start of a result file."""
    try:
        lines = open(path).read().splitlines()
    except OSError:
        return -1
    n, at = 0, 0
    size = (1 if optimised else 0) + 7 + NATOM
    while at + size <= len(lines):
        block = lines[at:at + size]
        try:
            if optimised:
                float(block[0].split()[0])
                block = block[1:]
            for row in block[2:5] + block[7:]:
                [float(x) for x in row.split()[:3]]
            if sum(int(x) for x in block[5].split()) != NATOM:
                break
        except (ValueError, IndexError):
            break
        at += size
        n += 1
    return n


def last_complete(d, pop):
    g, last = 1, 0
    while os.path.exists(os.path.join(d, "results", "pso_ini_%d" % g)):
        if (whole_blocks(os.path.join(d, "results", "pso_ini_%d" % g), False) >= pop and
                whole_blocks(os.path.join(d, "results", "pso_opt_%d" % g), True) >= pop):
            last = g
        g += 1
    return last


def result_sizes(d):
    r = os.path.join(d, "results")
    out = {}
    try:
        for name in os.listdir(r):
            if name.startswith(("pso_", "struct.dat", "Local_")):
                try:
                    out[name] = os.path.getsize(os.path.join(r, name))
                except OSError:
                    pass
    except OSError:
        pass
    return out


def run(exe, d, timeout=300):
    p = subprocess.run([exe], cwd=d, env=env(), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace")


def trial(k, args):
    rnd = random.Random(args.seed * 1000 + k)
    d = tempfile.mkdtemp(prefix="veltris-kill-")
    try:
        shutil.copy(EXAMPLE, os.path.join(d, "lammps.in"))
        with open(os.path.join(d, "input.dat"), "w") as f:
            f.write(input_text(args.pop, args.steps))
        at_write = k % 2 == 1
        sig = signal.SIGKILL if at_write else rnd.choice(
            [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL])
        proc = subprocess.Popen([args.exe], cwd=d, env=env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        t0 = time.monotonic()
        if at_write:
            # Wait for the n-th growth of a result file and kill at once.
            growths = rnd.randint(1, 2 * args.pop * args.steps)
            seen = result_sizes(d)
            while proc.poll() is None and growths > 0:
                now = result_sizes(d)
                if any(now.get(n, 0) > seen.get(n, 0) for n in now):
                    growths -= 1
                seen = now
                if growths > 0:
                    time.sleep(0.001)
        else:
            time.sleep(rnd.uniform(0.0, args.runtime))
        killed = proc.poll() is None
        if killed:
            proc.send_signal(sig)
        proc.wait(timeout=60)
        kill_time = time.monotonic() - t0
        # A SIGKILLed run leaves its external code running: let it end, as a
        # user would find it, before resuming.
        time.sleep(1.5 if sig == signal.SIGKILL else 0.0)
        g = last_complete(d, args.pop)
        with open(os.path.join(d, "input.dat"), "w") as f:
            f.write(input_text(args.pop, args.steps, g if g > 0 else None))
        status, out = run(args.exe, d)
        total = args.pop * args.steps
        counts = [0] * (total + 1)
        extra = 0
        try:
            for line in open(os.path.join(d, "results", "struct.dat")):
                m = re.match(r"^ {12}nstruct=\s*(\d+)$", line.rstrip("\n"))
                if m:
                    n = int(m.group(1))
                    if 1 <= n <= total:
                        counts[n] += 1
                    else:
                        extra += 1
        except OSError:
            pass
        lost = sum(1 for n in range(1, total + 1) if counts[n] == 0)
        dup = sum(c - 1 for c in counts[1:] if c > 1) + extra
        blocks_ok = all(whole_blocks(os.path.join(d, "results", "pso_opt_%d" % s), True) == args.pop
                        for s in range(1, args.steps + 1))
        return dict(k=k, killed=killed, sig=signal.Signals(sig).name, at_write=at_write,
                    kill_time=kill_time, picked=g, status=status, lost=lost, dup=dup,
                    blocks_ok=blocks_ok, out=out[-600:])
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=24)
    ap.add_argument("--pop", type=int, default=2)
    ap.add_argument("--steps", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--runtime", type=float, default=20.0,
                    help="seconds over which random kill times are drawn (about one whole run)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "veltris.x"))
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda k: trial(k, args), range(args.kills)))
    tried = sum(1 for r in results if r["killed"])
    completed = sum(1 for r in results if r["killed"] and r["status"] == 0 and r["blocks_ok"])
    failed = [r for r in results if r["killed"] and not (r["status"] == 0 and r["blocks_ok"])]
    for r in results:
        print("trial %2d: %-7s %s after %5.2f s, picked generation %d, resume status %d, lost %d, duplicated %d"
              % (r["k"], r["sig"], "at a write" if r["at_write"] else "at random ", r["kill_time"],
                 r["picked"], r["status"], r["lost"], r["dup"])
              + ("" if r["killed"] else " (ended before the kill)"))
    for r in failed:
        print("--- trial %d output tail:\n%s" % (r["k"], r["out"]))
    print("kills tried: %d" % tried)
    print("resumes completed: %d" % completed)
    print("resumes failed: %d" % len(failed))
    print("records lost: %d" % sum(r["lost"] for r in results))
    print("records duplicated: %d" % sum(r["dup"] for r in results))


if __name__ == "__main__":
    main()
