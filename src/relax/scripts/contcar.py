#!/usr/bin/env python
# update 2010.6.21
# update 2010.10.26
# update 2011.03.24
# update 2013.08.07
# update 2022.11.15
#@parsing

FIXED_LATTICE = "1.0   1.0   1.0 \n"
FIXED_POSITION = "0.1   0.1   0.1 \n"


def intline(line):
    fields = line.split()
    return len(fields) > 0 and all(isint(x) for x in fields)


def withend(line):
    if line.endswith("\n"):
        return line
    return line + "\n"


def position(line):
    fields = line.split()
    if len(fields) > 0 and fields[-1] in ("T", "F"):
        if len(fields) == 6:
            line = line.replace("T", "").replace("F", "")
        else:
            return FIXED_POSITION
    elif len(fields) != 3:
        return FIXED_POSITION
    fields = line.split()
    if len(fields) < 3 or not all(number(x) is not None for x in fields[:3]):
        return FIXED_POSITION
    xyz = [float(x) for x in fields[:3]]
    moved = False
    for i in range(3):
        if xyz[i] < 0.0:
            xyz[i] = xyz[i] + 1.0
            moved = True
    if moved:
        return "%s %s %s\n" % (repr(xyz[0]), repr(xyz[1]), repr(xyz[2]))
    return withend(line)


def clean(lines):
    # The lines of CONTCAR_PSO made from a structure file, or None when the
    # file gives no counts line.
    if lines is None or len(lines) < 7:
        return None
    out = [withend(lines[0]), withend(lines[1])]
    lattice = [withend(x) for x in lines[2:5]]
    badlattice = False
    for line in lattice:
        fields = line.split()
        if len(fields) != 3 or not all(number(x) is not None for x in fields):
            badlattice = True
    if badlattice:
        lattice = [FIXED_LATTICE, FIXED_LATTICE, FIXED_LATTICE]
    out.extend(lattice)
    k = 5
    if not intline(lines[k]):
        k = k + 1
        if k >= len(lines) or not intline(lines[k]):
            return None
    natom = sum(int(x) for x in lines[k].split())
    if k + 1 >= len(lines):
        return None
    out.append(withend(lines[k]))
    out.append(withend(lines[k + 1]))
    for j in range(natom):
        i = k + 2 + j
        if i < len(lines):
            out.append(position(lines[i]))
        else:
            out.append(FIXED_POSITION)
    return out


def icontcar(d):
    contcar = readlines(d + "/CONTCAR")
    out = None
    if contcar is not None and len(contcar) > 8:
        out = clean(contcar)
    if out is None:
        out = clean(readlines(d + "/POSCAR"))
    name = os.path.join(d, "CONTCAR_PSO")
    if out is None:
        # nothing of this run can be converted: leave no earlier structure behind
        if os.path.isfile(name):
            os.remove(name)
        return
    writewhole(name, "".join(out))


if __name__ == "__main__":
    icontcar("./")
