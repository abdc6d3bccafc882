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
    lines = readlines("siesta.out")
    if lines is None:
        return FAILURE
    values = []
    for line in lines:
        if "Total =" in line:
            fields = line.split()
            values.append(fields[3] if len(fields) > 3 else "")
    if len(values) != 1:
        return FAILURE
    e = number(values[0])
    if e is None:
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
