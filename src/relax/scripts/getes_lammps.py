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


def isint(text):
    return re.match(r'^[+-]?[0-9]+$', text) is not None


def natoms():
    # The atom count of the dump's first frame, or 0 when that frame is not
    # whole: a cut atom line or a value that is not a number fails the run.
    lines = readlines("relax.lammpstrj")
    if lines is None or len(lines) < 4:
        return 0
    fields = lines[3].split()
    if len(fields) == 0 or not isint(fields[0]):
        return 0
    natom = int(fields[0])
    if natom <= 0 or len(lines) < 9 + natom:
        return 0
    for line in lines[5:8]:
        f = line.split()
        if len(f) < 2 or any(number(x) is None for x in f[:2]):
            return 0
    for line in lines[9:9 + natom]:
        f = line.split()
        if len(f) < 5 or not isint(f[0]) or not isint(f[1]):
            return 0
        if any(number(x) is None for x in f[2:5]):
            return 0
    return natom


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
