#!/usr/bin/python3
"""Fuzz of input.dat: mutated copies of a small crystal input are run through
veltris.x (external code: the shell's `true`). Every run must end cleanly
(exit 0) or with a framed error (exit 1, the frame on standard output); a
crash, an abort, an unframed exit 1 or a hang before the first generation is
a fault.

Usage: fuzz_input.py VELTRIS_EXE [--cases N] [--seed S] [--timeout T]
Prints one line per fault and a summary; exit status 1 when any fault was seen.
"""
import argparse
import os
import random
import subprocess
import tempfile

BASE = """SystemName = SiO2
NumberOfSpecies = 2
NameOfAtoms = Si O
NumberOfAtoms = 1 2
NumberOfFormula = 1 2
Volume = 40.0
@DistanceOfIon
2.6 1.5
1.5 2.2
PopSize = 3
MaxStep = 1
ICode = 9
NumberOfLocalOptim = 1
SpeSpaceGroup = 2 230
GenType = 1
Command = true
"""

VALUES = ["0", "-1", "1", "2147483647", "-2147483648", "100000000", "99999999999",
          "inf", "-inf", "nan", "1e308", "1e-308", "-0.0", "0.1", "abc", "", "T", "F",
          "1 2", "2 1", "0 0", "231 1", "1 230", "Xx", "Si", "Si O Ti"]
FRAME = "+----------------------------------------------------------+"


def mutate(rng, text):
    lines = text.splitlines()
    for _ in range(rng.randint(1, 3)):
        i = rng.randrange(len(lines))
        kind = rng.random()
        if kind < 0.6 and "=" in lines[i]:
            key = lines[i].split("=")[0].rstrip()
            lines[i] = key + " = " + rng.choice(VALUES)
        elif kind < 0.75 and not lines[i].startswith("@") and "=" not in lines[i]:
            lines[i] = " ".join(rng.choice(VALUES) or "0" for _ in range(rng.randint(1, 3)))
        elif kind < 0.85:
            del lines[i]
        else:
            lines.insert(i, rng.choice(["PickUp = T", "Split = T", "GenType = 2", "GenType = 4",
                                        "GenType = 3", "Ialgo = 3", "SimType = 1", "FixSpg = T"]))
    return "\n".join(lines) + "\n"


def run_case(exe, text, timeout):
    with tempfile.TemporaryDirectory(prefix="veltris-fuzz-") as d:
        with open(os.path.join(d, "input.dat"), "w") as f:
            f.write(text)
        env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
        try:
            p = subprocess.run([exe], cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout)
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode(errors="replace")
            # A long but progressing run is not judged; silence before any generation is a hang.
            return None if "step=" in out else "hang before the first generation"
        out = p.stdout.decode(errors="replace")
        if p.returncode == 0:
            return None
        if p.returncode == 1 and FRAME in out:
            return None
        return "exit %d: %s" % (p.returncode, out.strip().splitlines()[-1:] if out.strip() else "no output")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--cases", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    faults = 0
    for n in range(a.cases):
        text = mutate(rng, BASE)
        fault = run_case(os.path.abspath(a.exe), text, a.timeout)
        if fault:
            faults += 1
            print("case %d: %s\n%s" % (n + 1, fault, text))
    print("%d cases, %d faults" % (a.cases, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    raise SystemExit(main())
