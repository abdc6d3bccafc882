#!/usr/bin/env python  
import re

FAILURE = 610612509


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
        return FAILURE
    return last


if __name__ == "__main__":
    print(energy())
