#!/usr/bin/env python
# Version: 20110706
from fractions import Fraction
#@parsing


def fraction(text):
    # A number or a fraction of two integers, evaluated exactly.
    if "/" in text:
        parts = text.split("/")
        if len(parts) != 2:
            return None
        try:
            v = float(Fraction(int(parts[0]), int(parts[1])))
        except (ValueError, ZeroDivisionError, OverflowError):
            return None
        return v
    return number(text)


def normalise(lines):
    # Rewrites the cell line and the atom rows; returns False when a part is bad.
    good = True
    if len(lines) >= 3:
        fields = lines[2].split()
        if not all(number(x) is not None for x in fields[:5]):
            lines[2] = "  1.0  1.0  1.0  90.0  90.0  90.0\n"
            good = False
    for i in range(4, len(lines)):
        fields = lines[i].split()
        symbol = fields[0] if len(fields) > 0 else "X"
        word = fields[1] if len(fields) > 1 else "core"
        xyz = [fraction(x) for x in fields[2:5]]
        if len(fields) >= 5 and None not in xyz:
            lines[i] = "%s    %s  %s %s %s 0.00000000 1.00000 0.00000\n" % (
                symbol, word, repr(xyz[0]), repr(xyz[1]), repr(xyz[2]))
        else:
            lines[i] = "%s    %s 1.0 1.0 1.0 0.0 1.0 0.0\n" % (symbol, word)
            good = False
    return good


def energy(natom):
    lines, cut = readoutputcut("gulpopt")
    if lines is None or natom <= 0:
        return FAILURE
    values = []
    for line in lines:
        if "totalenergy" in line:
            fields = line.split()
            values.append(fields[1] if len(fields) > 1 else "")
    if len(values) == 0:
        lacking("gulpopt", '"totalenergy" line', cut, "the run wrote no energy")
        return FAILURE
    # A dump written more than once prints its energy each time: one value.
    if len(set(values)) > 1:
        failing('gulpopt holds %d "totalenergy" lines of different values where a dump holds one' % len(values))
        return FAILURE
    e = real(values[0])
    if e is None:
        failing('gulpopt holds a "totalenergy" line that does not read as an energy: "%s"' % values[0])
        return FAILURE
    e = e / natom
    if not physical(e):
        return FAILURE
    return e


def atom_rows(lines):
    # The number of atom rows after the "fractional" line: a symbol, its kind
    # (core, shel, bcor, bshe) and the coordinates. Lines after them (empty
    # ones, remarks, the structure dumped again) are no atoms.
    n = 0
    for line in lines[4:]:
        fields = line.split()
        if len(fields) < 5 or fields[1] not in ("core", "shel", "bcor", "bshe"):
            break
        n += 1
    return n


def main():
    # gulpoutput is the program's cut of GULP's dump gulpopt: its keyword,
    # cell and fractional coordinates; what is wrong with it is gulpopt's.
    lines = readlines("gulpoutput")
    if lines is None:
        # no dump at all: the judge of the run has said so
        print(FAILURE)
        return
    if len(lines) < 5:
        failing("gulpopt holds no relaxed structure (a cell and fractional coordinates): "
                "the run wrote no usable dump")
        print(FAILURE)
        return
    rows = atom_rows(lines)
    if rows == 0:
        # A dump of no atoms (its input copied, say) is no relaxation.
        failing('gulpopt holds no atom rows (a symbol, "core" or "shel" and three coordinates) after its '
                '"fractional" line: the run wrote no relaxed structure')
        print(FAILURE)
        return
    lines = lines[:4 + rows]
    good = normalise(lines)
    writewhole("gulpoutput", "".join(line if line.endswith("\n") else line + "\n" for line in lines))
    if not good:
        failing("gulpopt holds a cell or an atom row that does not read as numbers")
        print(FAILURE)
        return
    print(energy(len(lines) - 4))


if __name__ == "__main__":
    main()
