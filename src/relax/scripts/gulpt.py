#!/usr/bin/env python
# Version: 20110706
#@parsing


def energy(natom):
    lines, cut = readoutputcut("gulpopt")
    if lines is None:
        # no dump at all: the judge of the run has said so
        return FAILURE
    if natom is None or natom <= 0:
        failing("gulpt.py takes the atom count of the relaxed structure, as the program passes it")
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


def main():
    # Prints GULP's total energy in gulpopt per atom of the relaxed structure.
    # The atoms are counted by the program, which reads the structure (a
    # shell is no atom) and names this count: "gulpt.py <atoms> < gulpopt".
    given = len(sys.argv) == 2 and isint(sys.argv[1])
    print(energy(int(sys.argv[1]) if given else None))


if __name__ == "__main__":
    main()
