#!/usr/bin/env python  
# _*- coding: utf-8 -*-
import math
import re

FAILURE = 610612509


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
    try:
        e = float(last.split()[3]) / natom
    except ValueError:
        return FAILURE
    if math.isnan(e) or math.isinf(e):
        return FAILURE
    return e


def enthalpy(d):
    e = value(d)
    print(e)
    return e


if __name__ == "__main__":
    enthalpy("./")
