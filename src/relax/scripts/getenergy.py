#!/usr/bin/env python  
#@parsing
#@memberfiles


def natoms():
    # The atom count of CONTCAR (counts on its sixth or seventh line); 1 when
    # unknown, so that the total is then judged as it stands.
    return max(poscar_natoms(STRUCTURE_FILE), 1)


def decimal(word):
    # Whether the word begins with an optional minus, ASCII digits, a point
    # and an ASCII digit, as VASP prints an energy ("-10.90000000"); what
    # follows is not judged here.
    whole, point, fraction = (word[1:] if word[:1] == "-" else word).partition(".")
    return point == "." and whole.isascii() and whole.isdigit() and fraction[:1].isascii() and fraction[:1].isdigit()


def energy():
    lines, cut = readoutputcut(ENERGY_FILE)
    if lines is None:
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy" in line:
            fields = line.split()
            last = fields[3] if len(fields) > 3 else ""
    if last is None:
        lacking(ENERGY_FILE, 'energy line ("energy  without entropy")', cut)
        return FAILURE
    if not decimal(last):
        # a nan or inf is said to be no physical energy
        if real(last) is None or physical(real(last), natoms()):
            failing('%s holds an energy line ("energy  without entropy") that does not read as an energy: "%s"'
                    % (ENERGY_FILE, last))
        return FAILURE
    if not physical(real(last) or 0.0, natoms()):
        return FAILURE
    return last


if __name__ == "__main__":
    print(energy())
