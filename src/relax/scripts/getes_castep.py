#!/usr/bin/env python
#@parsing
#@memberfiles


def energy():
    # The atom count is on the sixth line of the conversion readcell.py writes.
    natom = poscar_natoms(CONVERTED_FILE, (5,))
    lines = finishedoutput(ENERGY_FILE, "CASTEP", "Total time")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for k in range(len(lines)):
        if "with enthalpy" in " ".join(lines[k].split()):
            last = k
    if last is None:
        lacking(ENERGY_FILE, 'final enthalpy line ("with enthalpy")', False,
                "a geometry optimisation that ends prints one")
        return FAILURE
    fields = lines[last].split()
    if len(fields) < 7:
        failing('%s holds a final enthalpy line that does not read as an enthalpy: "%s"'
                % (ENERGY_FILE, " ".join(fields)))
        return FAILURE
    e = printednumbers(fields[6:7], ENERGY_FILE, last + 1, "the final enthalpy line")
    if e is None:
        return FAILURE
    e = e[0]
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
