#!/usr/bin/env python
import math

FAILURE = 610612509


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
    e = number(fields[8])
    if e is None:
        return FAILURE
    e = e * 27.2113845
    if math.isnan(e) or math.isinf(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
