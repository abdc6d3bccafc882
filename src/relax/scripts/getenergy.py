#!/usr/bin/env python  
#@parsing


def natoms():
    # The atom count of CONTCAR (counts on its sixth or seventh line); 1 when
    # unknown, so that the total is then judged as it stands.
    return max(poscar_natoms("CONTCAR"), 1)


def energy():
    lines = readoutput("OUTCAR")
    if lines is None:
        return FAILURE
    last = None
    for line in lines:
        if "energy  without entropy" in line:
            fields = line.split()
            last = fields[3] if len(fields) > 3 else ""
    if last is None or re.match(r'^-?[0-9]+\.[0-9]+', last) is None:
        if last is not None and real(last) is not None:
            physical(real(last), natoms())  # says why a nan or inf fails
        return FAILURE
    if not physical(real(last) or 0.0, natoms()):
        return FAILURE
    return last


if __name__ == "__main__":
    print(energy())
