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


RUN_END = "PROGRAM ENDED AT"


def says(line, text):
    return text in " ".join(line.split())


def lastrun(lines):
    # The last run's part of a listing, and the index of its first line.
    start = 0
    for k in range(len(lines)):
        if says(lines[k], RUN_START):
            start = k
    return lines[start:], start


# The drawing at the left of CP2K's abort box, line by line.
DRAWN = ("[ABORT]", "\\___/", "/| |", "O/|", "/ \\", "|")


def aborted(lines):
    # The message of the abort box that ended the last run of a listing (or a
    # later run that CP2K stopped while reading its input, which prints no
    # banner and whose box then follows the earlier run's end), its lines
    # joined into one; None where the last run did not abort.
    run, start = lastrun(lines)
    at = None
    for k in range(len(run)):
        if "[ABORT]" in run[k]:
            at = k
    if at is None:
        return None
    parts = []
    for k in range(at, len(run)):
        t = run[k].strip()
        if k > at and t != "" and t.strip("*") == "":
            break
        first, last = run[k].find("*"), run[k].rfind("*")
        if first >= 0 and last > first:
            t = run[k][first + 1:last].strip()
        for drawn in DRAWN:
            if t.startswith(drawn):
                t = t[len(drawn):].strip()
                break
        if t != "":
            parts.append(t)
    said = "[ABORT]"
    for k in range(len(parts)):
        where = k + 1 == len(parts) and k > 0 and ".F:" in parts[k] and " " not in parts[k]
        said += " (%s)" % parts[k] if where else " " + parts[k]
    if not says(run[0], RUN_START):
        return said + ", before CP2K's banner: it stopped while reading its input"
    if any(says(line, RUN_END) for line in run[:at]):
        return (said + ', after the earlier run\'s "%s": a later run of CP2K stopped while reading its '
                "input, before its banner, and the earlier run's result is none of its own" % RUN_END)
    return said


def energy():
    lines = readoutput(ENERGY_FILE)
    if lines is None:
        return FAILURE
    said = aborted(lines)
    if said is not None:
        failing("%s says: %s" % (ENERGY_FILE, said))
        return FAILURE
    lines, start = lastrun(lines)
    lines = finished(lines, ENERGY_FILE, "CP2K", RUN_END, STOPS)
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
