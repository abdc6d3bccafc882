#!/usr/bin/env python
# -*- coding: utf-8 -*-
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


def lastvalue(lines, word, convert=None):
    # The text after the first "=" of the last line holding word, as a number.
    last = None
    for line in lines:
        if word in line:
            last = line
    if last is None or "=" not in last:
        return None
    return (convert or number)(last.split("=")[1])


def natoms():
    lines = readlines("relax.lammpstrj")
    if lines is None or len(lines) < 4:
        return 0
    fields = lines[3].split()
    if len(fields) == 0 or not re.match(r'^[+-]?[0-9]+$', fields[0]):
        return 0
    return int(fields[0])


def energy():
    log = readlines("log.lammps")
    if log is None:
        return FAILURE
    p = lastvalue(log, "Pressure")
    if p is None or not abs(p) < 5e5:
        return FAILURE
    natom = natoms()
    if natom <= 0:
        return FAILURE
    h = lastvalue(log, "Enthalpy", real)
    if h is None:
        return FAILURE
    e = h / natom
    if not physical(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
