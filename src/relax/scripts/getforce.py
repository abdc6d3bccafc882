#!/usr/bin/env python
# import os
# m = os.popen("grep 'TOTAL-FORCE (eV/Angst)' " + ENERGY_FILE + " | wc -l").read()
# f = open(ENERGY_FILE)
# n = 0
# for line in f:
#     if "TOTAL-FORCE (eV/Angst)" in line:
#         n = n + 1
#     if n == int(m) and "---" not in line and "TOTAL-FORCE" not in line:
#         if "total drift" in line:
#             break
#         print(line.split()[3:6])
# f.close()
import math
import os
import sys

#@memberfiles


def forces():
    # The rows of the last complete force block of the energy file (OUTCAR),
    # or an empty list.
    try:
        with open(ENERGY_FILE, "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        return []
    m = 0
    for line in lines:
        if "TOTAL-FORCE (eV/Angst)" in line:
            m = m + 1
    if m == 0:
        return []
    n = 0
    rows = []
    ended = False
    for line in lines:
        if n < m:
            if "TOTAL-FORCE (eV/Angst)" in line:
                n = n + 1
            continue
        if "total drift" in line:
            ended = True
            break
        if "---------" in line:
            continue
        fields = line.split()
        try:
            values = [float(x) for x in fields[3:6]]
        except ValueError:
            return []
        if len(values) < 3 or not all(math.isfinite(x) for x in values):
            return []
        rows.append("%10.6f %10.6f %10.6f" % (values[0], values[1], values[2]))
    if not ended:
        return []
    return rows


def emit(text):
    # Standard output written with checked system writes: the interpreter's
    # own buffered writes can drop the part of a text beyond a file-size
    # limit without an error.
    data = text.encode()
    fd = sys.stdout.fileno()
    while len(data) > 0:
        data = data[os.write(fd, data):]


if __name__ == "__main__":
    try:
        emit("Forces2\n" + "".join(row + "\n" for row in forces()))
    except (IOError, OSError) as e:
        # The file standard output goes to is full or at a size limit: said
        # in one line (the caller names the file), not a traceback.
        sys.stderr.write("getforce.py: cannot write its output: %s\n" % (e.strerror or e))
        sys.exit(1)
# The block read here is the one VASP prints after every ionic step:
#  POSITION                                       TOTAL-FORCE (eV/Angst)
#  -----------------------------------------------------------------------------------
#       0.00000      0.00000      0.00000         0.012345     -0.012345      0.000000
#  -----------------------------------------------------------------------------------
#     total drift:                                0.000000      0.000000      0.000000
