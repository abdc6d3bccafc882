#!/usr/bin/env python
#@parsing


def natoms():
    # The atom count of siesta.STRUCT_OUT (its fourth line); 1 when unknown,
    # so that a total is then judged as it stands.
    lines = readlines("siesta.STRUCT_OUT")
    if lines is None or len(lines) < 4:
        return 1
    fields = lines[3].split()
    if len(fields) == 0 or not fields[0].isdigit():
        return 1
    return max(int(fields[0]), 1)


def energy():
    lines = finishedoutput("siesta.out", "SIESTA", "End of run")
    if lines is None:
        return FAILURE
    values = []
    for k in range(len(lines)):
        if "Total =" in lines[k]:
            fields = lines[k].split()
            values.append((k, fields[3] if len(fields) > 3 else ""))
    if len(values) != 1:
        failing('siesta.out holds %d "Total =" lines where a finished run prints one' % len(values))
        return FAILURE
    if values[0][1] == "":
        failing('siesta.out holds a "Total =" line that does not read as an energy')
        return FAILURE
    e = printednumbers([values[0][1]], "siesta.out", values[0][0] + 1, 'the "Total =" line')
    if e is None:
        return FAILURE
    e = e[0]
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
