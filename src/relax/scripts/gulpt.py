#!/usr/bin/env python
# Version: 20110706
#@parsing
#@memberfiles


def energy(natom):
    lines, cut = readoutputcut(ENERGY_FILE)
    if lines is None:
        # no dump at all: the judge of the run has said so
        return FAILURE
    if natom is None or natom <= 0:
        failing("gulpt.py takes the atom count of the relaxed structure, as the program passes it")
        return FAILURE
    values = []
    for k in range(len(lines)):
        if "totalenergy" in lines[k]:
            fields = lines[k].split()
            values.append((k + 1, fields[1] if len(fields) > 1 else ""))
    if len(values) == 0:
        lacking(ENERGY_FILE, '"totalenergy" line', cut, "the run wrote no energy")
        return FAILURE
    # A dump written more than once prints its energy each time: one value.
    if len(set(v for _, v in values)) > 1:
        failing('%s holds %d "totalenergy" lines of different values where a dump holds one'
                % (ENERGY_FILE, len(values)))
        return FAILURE
    # Judged as every code's energy is: the file, the line and why.
    lineno, word = values[0]
    what = 'the "totalenergy" line'
    if word == "":
        failing('%s, line %d (%s) holds no value' % (ENERGY_FILE, lineno, what))
        return FAILURE
    e = printednumbers([word], ENERGY_FILE, lineno, what)
    if e is None:
        return FAILURE
    e = e[0] / natom
    if not physical(e, 1, "%s, line %d" % (ENERGY_FILE, lineno)):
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
