#!/usr/bin/env python  
#@parsing
#@memberfiles


def natoms():
    # The atom count of CONTCAR (counts on its sixth or seventh line); 1 when
    # unknown, so that the total is then judged as it stands.
    return max(poscar_natoms(STRUCTURE_FILE), 1)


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
    if re.match(r'^-?[0-9]+\.[0-9]+', last) is None:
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
