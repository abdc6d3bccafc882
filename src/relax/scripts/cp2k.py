#!/usr/bin/env python
#@parsing


def natoms():
    # The atom count of the trajectory's first frame; 1 when unknown, so that
    # a total is then judged as it stands.
    lines = readlines("cp2k-pos-1.xyz")
    if lines is None or len(lines) == 0:
        return 1
    fields = lines[0].split()
    if len(fields) == 0 or not fields[0].isdigit():
        return 1
    return max(int(fields[0]), 1)


# CP2K ends a geometry (or cell) optimisation that used up its steps as one
# that converged, and prints the last step's energy.
STOPS = (("MAXIMUM NUMBER OF OPTIMIZATION STEPS REACHED",
          "raise MAX_ITER of &GEO_OPT (&CELL_OPT) in the CP2K input (cp2k.inp_<k>)"),)


def energy():
    lines = finishedoutput("out.cp2k", "CP2K", "PROGRAM ENDED AT", STOPS)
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
    e = real(fields[8])
    if e is None:
        return FAILURE
    e = e * 27.2113845
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
