#!/usr/bin/env python
# -*- coding: utf-8 -*-
#@parsing


def energy():
    log = endedoutput("log.lammps", "Total wall time", "LAMMPS")
    if log is None:
        return FAILURE
    p = lastvalue(log, "Pressure")
    if p is None or not abs(p) < 5e5:
        return FAILURE
    natom = lammps_natoms()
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
