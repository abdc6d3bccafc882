#!/usr/bin/env python
#@parsing
#@memberfiles


def natoms():
    # The atom count of the relaxed structure (its fourth line); 1 when unknown,
    # so that a total is then judged as it stands.
    lines = readlines(STRUCTURE_FILE)
    if lines is None or len(lines) < 4:
        return 1
    fields = lines[3].split()
    if len(fields) == 0 or not fields[0].isdigit():
        return 1
    return max(int(fields[0]), 1)


def energy():
    lines = finishedoutput(ENERGY_FILE, "SIESTA", "End of run")
    if lines is None:
        return FAILURE
    values = []
    for k in range(len(lines)):
        if "Total =" in lines[k]:
            fields = lines[k].split()
            values.append((k, fields[3] if len(fields) > 3 else ""))
    if len(values) != 1:
        failing('%s holds %d "Total =" lines where a finished run prints one' % (ENERGY_FILE, len(values)))
        return FAILURE
    if values[0][1] == "":
        failing('%s holds a "Total =" line that does not read as an energy' % ENERGY_FILE)
        return FAILURE
    e = printednumbers([values[0][1]], ENERGY_FILE, values[0][0] + 1, 'the "Total =" line')
    if e is None:
        return FAILURE
    e = e[0]
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
