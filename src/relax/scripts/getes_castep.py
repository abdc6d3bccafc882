#!/usr/bin/env python
import math
import os
import re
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
    lines = readlines("CONTCAR")
    if lines is None or len(lines) < 6:
        return 0
    fields = lines[5].split()
    if len(fields) == 0 or not all(re.match(r'^[+-]?[0-9]+$', x) for x in fields):
        return 0
    return sum(int(x) for x in fields)


def energy():
    natom = natoms()
    lines = readlines("castep.castep")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for line in lines:
        if "with enthalpy" in line:
            last = line
    if last is None:
        return FAILURE
    fields = last.split()
    if len(fields) < 7:
        return FAILURE
    e = real(fields[6])
    if e is None:
        return FAILURE
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
