#!/usr/bin/env python
#@parsing


def energy():
    # The atom count is on the sixth line of the CONTCAR that readcell.py writes.
    natom = poscar_natoms("CONTCAR", (5,))
    lines = finishedoutput("castep.castep", "CASTEP", "Total time")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for line in lines:
        if "with enthalpy" in line:
            last = line
    if last is None:
        return FAILURE
    fields = last.split()
    if len(fields) < 7:
        return FAILURE
    e = real(fields[6])
    if e is None:
        return FAILURE
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
