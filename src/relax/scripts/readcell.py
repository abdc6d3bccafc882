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
    # The lines of CONTCAR for a CASTEP output cell, or None with why not.
    missing = [b for b in ("%block lattice_cart", "%endblock lattice_cart", "%block positions_frac",
                           "%endblock positions_frac") if b not in lines]
    if missing:
        return None, "holds no %s line" % " and no ".join('"%s"' % b for b in missing)
    lat = lines.index("%endblock lattice_cart")
    latstart = lines.index("%block lattice_cart")
    pos0 = lines.index("%block positions_frac")
    pos1 = lines.index("%endblock positions_frac")
    if lat - 3 <= latstart:
        return None, "holds no three lattice rows in its lattice_cart block"
    if pos1 <= pos0 + 1:
        return None, "holds no atom in its positions_frac block"
    order = []
    counts = {}
    coords = []
    for line in lines[pos0 + 1:pos1]:
        fields = line.split()
        if len(fields) < 4:
            return None, 'holds an atom row of fewer than four fields ("%s")' % " ".join(fields)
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
    return out, None


def main():
    try:
        with open("castep-out.cell", "r", errors="replace") as f:
            lines = [line.strip().lower() for line in f.readlines()]
    except (IOError, OSError):
        print("dafdaf")
        startingstructure()
        return
    out, why = convert(lines)
    if out is None:
        # An output cell that cannot be read gives no structure at all, so the
        # stage is not taken for one that relaxed nothing.
        failing("castep-out.cell %s: the run wrote no usable relaxed cell" % why)
        if os.path.isfile("CONTCAR"):
            os.remove("CONTCAR")
        return
    writewhole("CONTCAR", "".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
