#!/usr/bin/env python
# update 2010.6.21
# update 2010.10.26
# update 2011.03.24
# update 2013.08.07
# update 2022.11.15
#@parsing
#@memberfiles


def intline(line):
    fields = line.split()
    return len(fields) > 0 and all(isint(x) for x in fields)


def withend(line):
    if line.endswith("\n"):
        return line
    return line + "\n"


def position(line):
    # (the row of one atom with its coordinates inside the cell (a negative
    # one moved up by 1) and without selective-dynamics flags, its three
    # coordinates as printed), or (None, why) when the row is not whole:
    # fewer than three numbers, or flags that are not three T or F.
    fields = line.split()
    if len(fields) < 3:
        return None, "an atom row that does not read as three numbers"
    for x in fields[:3]:
        if printed(x) is None:
            return None, '"%s" is not a finite number' % x
    if len(fields) > 3:
        if len(fields) != 6 or not all(x in ("T", "F") for x in fields[3:]):
            return None, "an atom row whose flags are not three T or F"
        line = line.replace("T", "").replace("F", "")
    values = [printed(x) for x in fields[:3]]
    xyz = list(values)
    moved = False
    for i in range(3):
        if xyz[i] < 0.0:
            xyz[i] = xyz[i] + 1.0
            moved = True
    if moved:
        return "%s %s %s\n" % (repr(xyz[0]), repr(xyz[1]), repr(xyz[2])), values
    return withend(line), values


def notanumber(fields):
    # Whether a field reads as a value that is not a number (nan, inf).
    return any(real(x) is not None and number(x) is None for x in fields)


def shown(i, line):
    return "(line %d: \"%s\")" % (i + 1, " ".join(line.split())[:60])


def clean(lines):
    # (the lines of CONTCAR_PSO made from a structure file, None, False,
    # (lattice, positions) as the file prints them, the lattice scaled) or (None, why, short,
    # None) when the file holds no whole structure: three lattice rows of
    # three numbers, the atom counts, and a whole row for every atom they
    # count. why says what was seen; short is True when the structure stops
    # before it is whole, False when a line of it is there but does not read.
    if lines is None or len(lines) == 0:
        return None, "is empty", True, None
    if len(lines) < 5:
        return None, "stops before its third lattice row", True, None
    for j in range(2, 5):
        fields = lines[j].split()
        bad = [x for x in fields if printed(x) is None]
        if len(fields) == 3 and len(bad) > 0:
            return None, ', line %d (lattice row %d): "%s" is not a finite number' % (j + 1, j - 1, bad[0]), \
                False, None
        if len(fields) != 3 or len(bad) > 0:
            return None, "has no readable lattice " + shown(j, lines[j]), False, None
    # judged as the cell VASP means, its scale applied
    lattice, why = scaledlattice(lines)
    if lattice is None:
        return None, why, False, None
    out = [withend(x) for x in lines[0:5]]
    k = 5
    if k < len(lines) and not intline(lines[k]):
        k = k + 1
    if k >= len(lines) or not intline(lines[k]):
        return None, "holds no atom counts", k >= len(lines), None
    natom = sum(int(x) for x in lines[k].split())
    if natom <= 0:
        return None, "holds no atom counts", False, None
    out.append(withend(lines[k]))
    k = k + 1
    # the rows lose their flags, so a "Selective dynamics" line goes too
    if k < len(lines) and lines[k].strip()[:1] in ("S", "s"):
        k = k + 1
    if k < len(lines):
        out.append(withend(lines[k]))
    positions = []
    for i in range(k + 1, min(k + 1 + natom, len(lines))):
        row, values = position(lines[i])
        if row is None:
            if values.endswith("is not a finite number"):
                return None, ", line %d (atom %d): %s" % (i + 1, len(positions) + 1, values), False, None
            return None, "holds %s %s" % (values, shown(i, lines[i])), False, None
        out.append(row)
        positions.append(values)
    if len(positions) < natom:
        return None, "holds %d whole atom %s of its %d atoms" % (
            len(positions), "row" if len(positions) == 1 else "rows", natom), True, None
    return out, None, False, (lattice, positions)


def icontcar(d, start=None, shown=None):
    # Writes CONTCAR_PSO in the directory d from the structure of its CONTCAR
    # and says whether it did. A CONTCAR that is there but holds no whole
    # structure is no result: standard error says what was seen, for the
    # notice that fails the member (that the run stopped while writing it
    # only when its last line is unfinished and the structure stops short),
    # and no CONTCAR_PSO is left, or with `start` (a structure file) that
    # file's structure, for the block of a failed member. Without any CONTCAR
    # (a run that relaxed nothing, whose energy fails with it) CONTCAR_PSO
    # holds the structure of `start`, by default d's POSCAR. `shown` names
    # the CONTCAR in what is said ("caldir2/CONTCAR after stage 1").
    name = os.path.join(d, CONVERTED_FILE)
    contcar = os.path.normpath(os.path.join(d, STRUCTURE_FILE))
    if os.path.lexists(contcar):
        # a missing file here is one that cannot be read, and said so
        lines = readlines(contcar, True)
        # a run stopped while writing leaves its last line unfinished, without
        # the line end: that line is no part of the structure
        cut = lines is not None and len(lines) > 0 and not lines[-1].endswith("\n")
        out = None
        if lines is not None:
            out, why, short, _ = clean(lines[:-1] if cut else lines)
            # a row is named after the file: "CONTCAR, line 9 (atom 1): ..."
            named = (shown or contcar) + (why if why is not None and why.startswith(",") else " %s" % why)
            if out is None and short and cut:
                failing("%s: the run stopped while writing it, so its relaxed structure is lost" % named)
            elif out is None:
                failing("%s: the run wrote no usable relaxed structure" % named)
        if out is not None:
            writewhole(name, "".join(out))
            return True
        if start is None:
            # leave no earlier structure behind
            if os.path.isfile(name):
                os.remove(name)
            return False
    out = clean(readlines(start or os.path.join(d, START_FILE)))[0]
    if out is None:
        # nothing of this run can be converted: leave no earlier structure behind
        if os.path.isfile(name):
            os.remove(name)
        return False
    writewhole(name, "".join(out))
    return False


if __name__ == "__main__":
    icontcar("./")
