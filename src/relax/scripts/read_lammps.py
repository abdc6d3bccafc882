#!/usr/bin/env python
# -*- coding: utf-8 -*-
#@parsing
#@memberfiles


def species_count():
    # The number of species of the member: the entries of the counts line of
    # its starting structure in the POSCAR form (one per species, zeros
    # included); 0 when unknown.
    lines = readlines(START_FILE)
    for k in (5, 6):
        if lines is not None and k < len(lines):
            fields = lines[k].split()
            if len(fields) > 0 and all(isint(x) for x in fields):
                return len(fields)
    return 0


def convert(lines, nsp=0, name=STRUCTURE_FILE):
    # The lines of the conversion for the first frame of a dump, the atoms in the
    # order of their ids (that of the data file the run read, species by
    # species), one count per atom type 1 .. nsp (or up to the largest type
    # present), zeros included; None when that frame is not whole or is not
    # of the atoms of the data file beside it (the energy reader names why).
    frame = lammps_frame(lines, os.path.basename(name),
                         lammps_data_types(os.path.join(os.path.dirname(name), STRUCTURE_INPUT)))
    if frame is None:
        return None
    natom, box, atoms = frame
    xlo_bound, xhi_bound, xy = box[0]
    ylo_bound, yhi_bound, xz = box[1]
    zlo_bound, zhi_bound, yz = box[2]
    xlo = xlo_bound - min(0.0, xy, xz, xy + xz)
    xhi = xhi_bound - max(0.0, xy, xz, xy + xz)
    ylo = ylo_bound - min(0.0, yz)
    yhi = yhi_bound - max(0.0, yz)
    zlo = zlo_bound
    zhi = zhi_bound
    lx = xhi - xlo
    ly = yhi - ylo
    lz = zhi - zlo
    types = []
    coords = []
    for t, xyz in atoms:
        for i in range(3):
            if xyz[i] >= 1.0:
                xyz[i] = xyz[i] - math.floor(xyz[i])
        types.append(t)
        coords.append(xyz)
    out = ["lammps\n", "1.0\n"]
    for r in ((lx, 0.0, 0.0), (xy, ly, 0.0), (xz, yz, lz)):
        out.append("%12.5f %12.5f %12.5f\n" % r)
    out.append("  ".join(str(types.count(t)) for t in range(1, max([nsp] + types) + 1)) + "\n")
    out.append("Direct\n")
    for xyz in coords:
        out.append("%10.6f %10.6f %10.6f\n" % (xyz[0], xyz[1], xyz[2]))
    return out


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else STRUCTURE_FILE
    lines = readoutput(name)
    # the data file the run read lies beside its dump
    out = convert(lines, species_count(), name)
    if out is None:
        # a row that says what no atom row can fails the member, named (a
        # dump whose columns do not tell the atoms apart is the energy
        # reader's to name)
        why, row = lammps_frame_read(lines, name)[1:]
        if why is None and row is not None:
            failing(row)
        # the relaxed structure of a failed run is the starting structure
        start = readlines(START_FILE)
        if start is None:
            if os.path.isfile(CONVERTED_FILE):
                os.remove(CONVERTED_FILE)
            return 0
        out = start
    writewhole(CONVERTED_FILE, "".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
