#!/usr/bin/env python  
# _*- coding: utf-8 -*-
#@parsing


def value(d):
    natom = poscar_natoms(d + "/CONTCAR")
    lines = readoutput(d + "/OUTCAR")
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
