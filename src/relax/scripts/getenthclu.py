#!/usr/bin/env python  
# _*- coding: utf-8 -*-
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


def readlines(name):
    try:
        with open(name, "r", errors="replace") as f:
            return f.readlines()
    except (IOError, OSError):
        return None


def natoms(name):
    lines = readlines(name)
    if lines is None:
        return 0
    for k in (5, 6):
        if k < len(lines):
            fields = lines[k].split()
            if len(fields) > 0 and all(re.match(r'^[+-]?[0-9]+$', x) for x in fields):
                return sum(int(x) for x in fields)
    return 0


def value(d):
    natom = natoms(d + "/CONTCAR")
    lines = readlines(d + "/OUTCAR")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy=" in line:
            last = line
    if last is None or len(last.split()) < 4:
        return FAILURE
    e = real(last.split()[3])
    if e is None:
        return FAILURE
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


def enthalpy(d):
    e = value(d)
    print(e)
    return e


if __name__ == "__main__":
    enthalpy("./")
