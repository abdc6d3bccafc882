#!/usr/bin/env python
import math
import os
import sys

FAILURE = 610612509

LIMIT = 1.0e6  # magnitude of an energy per atom that no code reports


def physical(e, natom=1):
    # An energy that is not finite, or whose magnitude per atom reaches LIMIT,
    # is no result (a diverged run): the run counts as failed, and standard
    # error says why.
    per_atom = e / max(natom, 1)
    if abs(per_atom) < LIMIT:
        return True
    sys.stderr.write("%s: energy %r per atom is not physical; printing %d\n"
                     % (os.path.basename(__file__), per_atom, FAILURE))
    return False


def real(text):
    # A number, finite or not; None when the text is none.
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def number(text):
    try:
        v = float(text)
    except (TypeError, ValueError):
        return None
    if math.isnan(v) or math.isinf(v):
        return None
    return v


def readlines(name):
    try:
        with open(name, "r", errors="replace") as f:
            return f.readlines()
    except (IOError, OSError):
        return None


def natoms():
    # The atom count of the trajectory's first frame; 1 when unknown, so that
    # a total is then judged as it stands.
    lines = readlines("cp2k-pos-1.xyz")
    if lines is None or len(lines) == 0:
        return 1
    fields = lines[0].split()
    if len(fields) == 0 or not fields[0].isdigit():
        return 1
    return max(int(fields[0]), 1)


def energy():
    lines = readlines("out.cp2k")
    if lines is None:
        return FAILURE
    last = None
    for line in lines:
        if "ENERGY|" in line:
            last = line
    if last is None:
        return FAILURE
    fields = last.split()
    if len(fields) < 9:
        return FAILURE
    e = real(fields[8])
    if e is None:
        return FAILURE
    e = e * 27.2113845
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
