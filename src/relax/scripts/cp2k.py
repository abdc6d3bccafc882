#!/usr/bin/env python
#@parsing
#@memberfiles


def natoms():
    # The atom count of the trajectory's first frame; 1 when unknown, so that
    # a total is then judged as it stands.
    lines = readlines(STRUCTURE_FILE)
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


# CP2K appends its listing to a file that is there, so a job that runs it
# more than once with one -o (README's two-stage submit.sh for surface
# candidates) leaves every run's listing in out.cp2k, each begun with CP2K's
# banner. Only the last run's part is judged, as each stage is on every other
# road: an earlier stage may stop at its step limit, and the last run must end
# and converge on its own.
RUN_START = "PROGRAM STARTED AT"


def lastrun(lines):
    # The last run's part of a listing, and the index of its first line.
    start = 0
    for k in range(len(lines)):
        if RUN_START in " ".join(lines[k].split()):
            start = k
    return lines[start:], start


def energy():
    lines = readoutput(ENERGY_FILE)
    if lines is None:
        return FAILURE
    lines, start = lastrun(lines)
    lines = finished(lines, ENERGY_FILE, "CP2K", "PROGRAM ENDED AT", STOPS)
    if lines is None:
        return FAILURE
    last = None
    for k in range(len(lines)):
        if "ENERGY|" in lines[k]:
            last = k
    if last is None:
        lacking(ENERGY_FILE, '"ENERGY|" line', False, "CP2K printed no energy")
        return FAILURE
    fields = lines[last].split()
    if len(fields) < 9:
        failing('%s holds a last "ENERGY|" line that does not read as an energy: "%s"'
                % (ENERGY_FILE, " ".join(fields)))
        return FAILURE
    e = printednumbers(fields[8:9], ENERGY_FILE, start + last + 1, 'the last "ENERGY|" line')
    if e is None:
        return FAILURE
    e = e[0] * 27.2113845
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
