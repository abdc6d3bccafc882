#!/usr/bin/env python
# -*- coding: utf-8 -*-
import os

#@parsing
#@memberfiles


def startingstructure():
    try:
        with open(START_FILE, "r") as f:
            text = f.read()
    except (IOError, OSError):
        if os.path.isfile(CONVERTED_FILE):
            os.remove(CONVERTED_FILE)
        return
    writewhole(CONVERTED_FILE, text)


def convert(raw, species):
    # The lines of the conversion for a CASTEP output cell, or None after saying why
    # not. species: the member's atoms in order, by their symbols (lower case),
    # as the program handed them to CASTEP; every atom row must name its own.
    # raw: the file's lines; they are read without regard to case, and a
    # word is named as the file holds it.
    lines = [line.strip().lower() for line in raw]
    # Blanks and tabs alike separate a keyword line's words.
    keys = [" ".join(line.split()) for line in lines]
    missing = [b for b in ("%block lattice_cart", "%endblock lattice_cart", "%block positions_frac",
                           "%endblock positions_frac") if b not in keys]
    if missing:
        return None, "holds no %s line" % " and no ".join('"%s"' % b for b in missing)
    lat = keys.index("%endblock lattice_cart")
    latstart = keys.index("%block lattice_cart")
    pos0 = keys.index("%block positions_frac")
    pos1 = keys.index("%endblock positions_frac")
    if lat - 3 <= latstart:
        return None, "holds no three lattice rows in its lattice_cart block"
    if pos1 <= pos0 + 1:
        return None, "holds no atom in its positions_frac block"
    for k in range(lat - 3, lat):
        if printednumbers(raw[k].split()[:3], STRUCTURE_FILE, k + 1, "lattice row %d" % (k - lat + 4)) is None:
            return None, None
    order = []
    counts = {}
    coords = []
    for k in range(pos0 + 1, pos1):
        line = lines[k]
        fields = line.split()
        atom = k - pos0
        what = "atom %d" % atom
        # an atom row: a species symbol and three coordinates
        if len(fields) < 4 or not fields[0][:1].isalpha():
            notatomrow(STRUCTURE_FILE, k + 1, what, raw[k])
            return None, None
        symbol = fields[0]
        if atom <= len(species) and symbol != species[atom - 1]:
            otherspecies(STRUCTURE_FILE, k + 1, what, raw[k].split()[0], species[atom - 1].capitalize())
            return None, None
        if printednumbers(raw[k].split()[1:4], STRUCTURE_FILE, k + 1, what) is None:
            return None, None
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
        with open(STRUCTURE_FILE, "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        print("dafdaf")
        startingstructure()
        return
    out, why = convert(lines, [x.lower() for x in sys.argv[1:]])
    if out is None:
        # An output cell that cannot be read gives no structure at all, so the
        # stage is not taken for one that relaxed nothing.
        if why is not None:
            failing("%s %s: the run wrote no usable relaxed cell" % (STRUCTURE_FILE, why))
        if os.path.isfile(CONVERTED_FILE):
            os.remove(CONVERTED_FILE)
        return
    writewhole(CONVERTED_FILE, "".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
