#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os

#@parsing


def startingstructure():
    try:
        with open("POSCAR", "r") as f:
            text = f.read()
    except (IOError, OSError):
        if os.path.isfile("CONTCAR"):
            os.remove("CONTCAR")
        return
    writewhole("CONTCAR", text)


def convert(lines):
    # The lines of CONTCAR for a CASTEP output cell, or None.
    try:
        lat = lines.index("%endblock lattice_cart")
        latstart = lines.index("%block lattice_cart")
        pos0 = lines.index("%block positions_frac")
        pos1 = lines.index("%endblock positions_frac")
    except ValueError:
        return None
    if lat - 3 <= latstart or pos1 <= pos0 + 1:
        return None
    order = []
    counts = {}
    coords = []
    for line in lines[pos0 + 1:pos1]:
        fields = line.split()
        if len(fields) < 4:
            return None
        symbol = fields[0]
        if symbol not in counts:
            order.append(symbol)
            counts[symbol] = 0
        counts[symbol] += 1
        # the symbol and the blanks up to the sixth character are dropped
        rest = line[len(symbol):]
        blanks = len(rest) - len(rest.lstrip())
        coords.append(rest[min(blanks, max(0, 5 - len(symbol))):])
    out = ["POS", "1.0"]
    out.extend(lines[lat - 3:lat])
    out.append("  ".join(str(counts[s]) for s in order))
    out.append("Direct")
    out.extend(coords)
    return out


def main():
    try:
        with open("castep-out.cell", "r", errors="replace") as f:
            lines = [line.strip().lower() for line in f.readlines()]
    except (IOError, OSError):
        print("dafdaf")
        startingstructure()
        return
    out = convert(lines)
    if out is None:
        # An output cell that cannot be read gives no structure at all, so the
        # stage is not taken for one that relaxed nothing.
        if os.path.isfile("CONTCAR"):
            os.remove("CONTCAR")
        return
    writewhole("CONTCAR", "".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
