#!/usr/bin/env python  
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


def natoms():
    # The atom count of CONTCAR (counts on its sixth or seventh line); 1 when
    # unknown, so that the total is then judged as it stands.
    try:
        with open("CONTCAR", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        return 1
    for k in (5, 6):
        if k < len(lines):
            fields = lines[k].split()
            if len(fields) > 0 and all(re.match(r'^[+-]?[0-9]+$', x) for x in fields):
                return max(sum(int(x) for x in fields), 1)
    return 1


def energy():
    try:
        with open("OUTCAR", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy" in line:
            fields = line.split()
            last = fields[3] if len(fields) > 3 else ""
    if last is None or re.match(r'^-?[0-9]+\.[0-9]+', last) is None:
        if last is not None and real(last) is not None:
            physical(real(last), natoms())  # says why a nan or inf fails
        return FAILURE
    if not physical(real(last) or 0.0, natoms()):
        return FAILURE
    return last


if __name__ == "__main__":
    print(energy())
