#!/usr/bin/env python  
# _*- coding: utf-8 -*-
#@parsing
#@memberfiles


def value(d):
    natom = poscar_natoms(os.path.join(d, STRUCTURE_FILE))
    name = os.path.normpath(os.path.join(d, ENERGY_FILE))
    lines, cut = readoutputcut(name)
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy=" in line:
            last = line
    if last is None:
        lacking(name, 'energy line ("energy  without entropy=")', cut)
        return FAILURE
    e = real(last.split()[3]) if len(last.split()) >= 4 else None
    if e is None:
        failing('%s holds an energy line ("energy  without entropy=") that does not read as an energy' % name)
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
