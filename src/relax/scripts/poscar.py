#!/usr/bin/env python
# 2010.10.28
#
import math

#@parsing
#@memberfiles


def normPOSCAR(d):
    try:
        with open(os.path.join(d, STRUCTURE_INPUT), "r") as f:
            lines = f.readlines()
    except (IOError, OSError):
        return False
    if len(lines) < 5:
        return False
    rows = []
    for line in lines[2:5]:
        try:
            row = [float(x) for x in line.split()]
        except ValueError:
            return False
        if len(row) != 3 or not all(math.isfinite(x) for x in row):
            return False
        rows.append([0.0 if abs(x) < 0.002 else x for x in row])
    out = lines[0:2]
    for row in rows:
        out.append("%15.8f %15.8f %15.8f\n" % (row[0], row[1], row[2]))
    out.extend(lines[5:])
    writewhole(os.path.join(d, STRUCTURE_INPUT), "".join(out))
    return True


if __name__ == "__main__":
    if normPOSCAR("."):
        state = "T"
    else:
        start = readlines(STRUCTURE_COPY)
        if start is None:
            print("cp: cannot read " + STRUCTURE_COPY)
        else:
            writewhole(STRUCTURE_INPUT, "".join(start))
        state = "F"
    writewhole("optstate", state + "\n")
