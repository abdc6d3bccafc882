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
    for line in lines:
        if "Total =" in line:
            fields = line.split()
            values.append(fields[3] if len(fields) > 3 else "")
    if len(values) != 1:
        failing('siesta.out holds %d "Total =" lines where a finished run prints one' % len(values))
        return FAILURE
    e = real(values[0])
    if e is None:
        failing('siesta.out holds a "Total =" line that does not read as an energy: "%s"' % values[0])
        return FAILURE
    if not physical(e, natoms()):
        return FAILURE
    return e


if __name__ == "__main__":
    print(energy())
