#!/usr/bin/env python
#@parsing


def energy():
    # The atom count is on the sixth line of the CONTCAR that readcell.py writes.
    natom = poscar_natoms("CONTCAR", (5,))
    lines = finishedoutput("castep.castep", "CASTEP", "Total time")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for k in range(len(lines)):
        if "with enthalpy" in " ".join(lines[k].split()):
            last = k
    if last is None:
        lacking("castep.castep", 'final enthalpy line ("with enthalpy")', False,
                "a geometry optimisation that ends prints one")
        return FAILURE
    fields = lines[last].split()
    if len(fields) < 7:
        failing('castep.castep holds a final enthalpy line that does not read as an enthalpy: "%s"'
                % " ".join(fields))
        return FAILURE
    e = printednumbers(fields[6:7], "castep.castep", last + 1, "the final enthalpy line")
    if e is None:
        return FAILURE
    e = e[0]
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
