#!/usr/bin/env python  
#@parsing


def natoms():
    # The atom count of CONTCAR (counts on its sixth or seventh line); 1 when
    # unknown, so that the total is then judged as it stands.
    return max(poscar_natoms("CONTCAR"), 1)


def energy():
    lines, cut = readoutputcut("OUTCAR")
    if lines is None:
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy" in line:
            fields = line.split()
            last = fields[3] if len(fields) > 3 else ""
    if last is None:
        lacking("OUTCAR", 'energy line ("energy  without entropy")', cut)
        return FAILURE
    if re.match(r'^-?[0-9]+\.[0-9]+', last) is None:
        # a nan or inf is said to be no physical energy
        if real(last) is None or physical(real(last), natoms()):
            failing('OUTCAR holds an energy line ("energy  without entropy") that does not read as an energy: "%s"'
                    % last)
        return FAILURE
    if not physical(real(last) or 0.0, natoms()):
        return FAILURE
    return last


if __name__ == "__main__":
    print(energy())
