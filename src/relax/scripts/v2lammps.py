#!/usr/bin/env python
import os
import sys

import numpy as np

#@parsing
#@memberfiles


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else CONVERTED_FILE
    try:
        with open(name, "r", errors="replace") as f:
            fields = [line.split() for line in f.readlines()]
    except (IOError, OSError):
        print("Open " + name + "error")
        if os.path.isfile(STRUCTURE_INPUT):
            os.remove(STRUCTURE_INPUT)
        return 1
    try:
        lat = np.array([[float(x) for x in fields[i][:3]] for i in (2, 3, 4)])
        k = 5
        try:
            counts = [int(x) for x in fields[k]]
        except ValueError:
            k = k + 1
            counts = [int(x) for x in fields[k]]
        print(counts)
        n = sum(counts)
        t = len(counts)
        k = k + 1
        # a selective-dynamics line stands before the coordinate kind
        if len(fields[k]) > 0 and fields[k][0][0] in "Ss":
            k = k + 1
        cartesian = len(fields[k]) > 0 and fields[k][0][0] in "CcKk"
        rows = fields[k + 1:k + 1 + n]
        if lat.shape != (3, 3) or n <= 0 or len(rows) < n:
            raise ValueError("incomplete structure")
        frac = np.array([[float(x) for x in r[:3]] for r in rows])
        if frac.shape != (n, 3) or not np.all(np.isfinite(frac)) \
                or not np.all(np.isfinite(lat)):
            raise ValueError("bad coordinates")
    except (IndexError, ValueError):
        print("Read " + name + " error")
        if os.path.isfile(STRUCTURE_INPUT):
            os.remove(STRUCTURE_INPUT)
        return 1
    cart = frac if cartesian else np.dot(frac, lat)
    types = []
    for s in range(t):
        types.extend([s + 1] * counts[s])
    writedata(n, t, lat, types, cart)
    return 0


def writedata(n, t, lat, types, cart):
    text = ["lammps\n",
            "%d  atoms\n" % n,
            "%d atom types\n" % t,
            "%12.6f %12.6f  xlo xhi\n" % (0.0, lat[0][0]),
            "%12.6f %12.6f  ylo yhi\n" % (0.0, lat[1][1]),
            "%12.6f %12.6f  zlo zhi\n" % (0.0, lat[2][2]),
            "%12.6f %12.6f %12.6f xy xz yz\n" % (lat[1][0], lat[2][0], lat[2][1]),
            "Atoms\n",
            "\n"]
    for k in range(n):
        text.append("%6d %6d %15.8f %15.8f %15.8f \n"
                    % (k + 1, types[k], cart[k][0], cart[k][1], cart[k][2]))
    writewhole(STRUCTURE_INPUT, "".join(text))


if __name__ == "__main__":
    sys.exit(main())
