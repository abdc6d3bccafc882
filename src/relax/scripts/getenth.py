#!/usr/bin/env python  
# _*- coding: utf-8 -*-
#@parsing
#@memberfiles


# The lines of OUTCAR the verdict takes, as the reader names them.
EXTERNAL = '"external pressure" line'
INKB = '"in kB" stress line'
FORCES = "TOTAL-FORCE block"
ENTHALPY = 'final energy line ("enthalpy is  TOTEN")'


def outcar(d):
    # The name of d's OUTCAR as a notice gives it, its lines (None when it is
    # missing or cannot be read, which the reader then says) and whether the
    # run stopped while writing it.
    name = os.path.normpath(os.path.join(d, ENERGY_FILE))
    lines, cut = readoutputcut(name)
    return name, lines, cut


def refuse(why):
    # Says why the run is no result; its verdict is then the failure.
    failing(why)
    return False


def pressure(d):
    # Whether the run converged: every force below 0.3 eV/A, the external
    # pressure and the stresses (less the Pulay stress) within limits that
    # widen with the Pulay stress. Standard error says why when it did not.
    name, lines, cut = outcar(d)
    if lines is None:
        return False
    external = None
    inkb = None
    force = None
    for i in range(len(lines)):
        line = lines[i]
        if "external" in line:
            external = line
        if "in kB" in line:
            inkb = line
        if "TOTAL-FORCE" in line:
            force = i
    if external is None or inkb is None:
        what = " and no ".join(w for w, v in ((EXTERNAL, external), (INKB, inkb)) if v is None)
        if not cut and any("TOTEN" in line for line in lines):
            # an ionic step that printed energies but no stress
            return refuse("%s holds no %s: VASP printed no stress (it prints none with ISIF = 0), and a "
                          "relaxation counts only when its stress is converged" % (name, what))
        lacking(name, what, cut)
        return False
    fe = external.split()
    fk = inkb.split()
    pext = number(fe[3]) if len(fe) >= 9 else None
    pulay = number(fe[8]) if len(fe) >= 9 else None
    if pext is None or pulay is None:
        return refuse('%s holds an "external pressure" line that does not read as a pressure and a Pulay '
                      'stress: "%s"' % (name, " ".join(fe)))
    stress = [number(x) for x in fk[2:5]] if len(fk) >= 5 else [None]
    if None in stress:
        return refuse('%s holds an "in kB" line that does not read as three stresses: "%s"' % (name, " ".join(fk)))
    dev = [s - pulay for s in stress]
    contcar = os.path.normpath(os.path.join(d, STRUCTURE_FILE))
    natom = poscar_natoms(contcar)
    if natom <= 0:
        return refuse("%s holds no atom count, which the forces of %s are read by" % (contcar, name))
    if force is None:
        lacking(name, FORCES, cut)
        return False
    rows = 0
    for line in lines[force + 2:force + 2 + natom]:
        text = line.strip()
        if "total drift" in text or (len(text) > 0 and text.strip("-") == ""):
            # the block closes before natom rows: short of atoms
            break
        fields = text.strip("*").strip().split()
        values = [number(x) for x in fields]
        if len(fields) < 6 and None in values:
            # a row VASP filled with stars: a force too large to print
            values = [9999.0, 9999.0, 9999.0, 0.0, 0.0, 0.0]
        if len(values) < 6 or None in values[:6]:
            return refuse('%s holds a force row that does not read as six numbers (line %d: "%s")'
                          % (name, force + 3 + rows, text))
        rows += 1
        for f in values[3:6]:
            if not abs(f) < 0.3:
                return refuse("its force of %s eV/A on atom %d in %s is not below 0.3 eV/A: the relaxation "
                              "did not converge" % (shortest(f), rows, name))
    if rows < natom:
        lacking(name, "whole %s (%d atom %s where %s counts %d)"
                % (FORCES, rows, "row" if rows == 1 else "rows", contcar, natom),
                cut and force + 2 + rows >= len(lines))
        return False
    if abs(pulay) < 1.0:
        slimit, plimit = 60.0, 20.0
    elif pulay < 1000.0:
        slimit, plimit = 150.0, 50.0
    elif pulay < 10000.0:
        slimit, plimit = 300.0, 100.0
    else:
        slimit, plimit = 1500.0, 500.0
    if not abs(pext) < plimit:
        return refuse("its external pressure of %s kB in %s is not below the %s kB limit (for a Pulay stress of "
                      "%s kB): the relaxation did not converge" % (shortest(pext), name, shortest(plimit),
                                                                  shortest(pulay)))
    for axis, s in zip(("XX", "YY", "ZZ"), dev):
        if not abs(s) < slimit:
            return refuse("its stress %s of %s kB in %s, less the Pulay stress, is not below the %s kB limit: "
                          "the relaxation did not converge" % (axis, shortest(s), name, shortest(slimit)))
    return True


def outEnergy(d):
    natom = poscar_natoms(os.path.join(d, STRUCTURE_FILE))
    name, lines, cut = outcar(d)
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for k in range(len(lines)):
        if "enthalpy is  TOTEN    =" in lines[k]:
            last = k
    if last is None:
        lacking(name, ENTHALPY, cut)
        return FAILURE
    fields = lines[last].split()
    if len(fields) < 5:
        failing('%s holds a final energy line that does not read as an energy: "%s"' % (name, " ".join(fields)))
        return FAILURE
    e = printednumbers(fields[4:5], name, last + 1, "the final energy line")
    if e is None:
        return FAILURE
    return per_atom(e[0], natom)


def enthalpy(d):
    if pressure(d):
        return outEnergy(d)
    return FAILURE


def recordout():
    lines = readlines("input.dat")
    if lines is None:
        return False
    value = None
    for line in lines:
        if "=" not in line or line.strip().startswith("#"):
            continue
        parts = line.split("=")
        if parts[0].strip() == "RecordOUTCAR":
            value = parts[1].strip()
    return value is not None and value[:1] in ("T", "t")


def put_in_place(tmp, name):
    # Gives the whole file tmp the name `name` when nothing stands there; False
    # when something does. A folder whose file system makes no hard links gets
    # a copy, created at that name alone.
    try:
        os.link(tmp, name)
        return True
    except FileExistsError:
        return False
    except OSError as e:
        if e.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EXDEV, errno.EMLINK):
            raise
    try:
        out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except FileExistsError:
        return False
    import shutil
    try:
        with os.fdopen(out, "wb") as dst, open(tmp, "rb") as src:
            shutil.copyfileobj(src, dst)
    except (IOError, OSError):
        os.remove(name)
        raise
    return True


def keep_copy(prefix):
    # Keeps a compressed copy of prefix as <prefix>_<n>.bz2, n counting the
    # names that begin with prefix (the file itself, earlier copies, any other
    # name so begun) and going up to the first number at which nothing stands,
    # neither <prefix>_<n> nor <prefix>_<n>.bz2 (no file, link or folder): a
    # file of the user's is never written over, nor one outside the run folder
    # through a link. The copy is made whole in a temporary of its own and then
    # linked in at its name, which fails rather than replace anything that
    # stands there by then. Only a regular file is copied (reading a FIFO
    # would block). The modules that compress and copy are imported here, as
    # few runs keep copies: at the top they would slow every start.
    import bz2
    import shutil
    try:
        fd = os.open(prefix, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return
    tmp = None
    try:
        with os.fdopen(fd, "rb") as src:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return
            out, tmp = temporary(".", "." + prefix + "_copy.")
            with os.fdopen(out, "wb") as raw:
                with bz2.BZ2File(raw, "wb") as packed:
                    shutil.copyfileobj(src, packed)
                os.fchmod(raw.fileno(), 0o666 & ~UMASK)
        n = len([x for x in os.listdir(".") if x.startswith(prefix)])
        while True:
            copy = "%s_%d" % (prefix, n)
            if not os.path.lexists(copy) and put_in_place(tmp, copy + ".bz2"):
                break
            n += 1
    except (IOError, OSError) as e:
        sys.stderr.write("getenth.py: cannot keep a copy of %s: %s\n" % (prefix, e.strerror or e))
    finally:
        if tmp is not None:
            os.remove(tmp)


if __name__ == "__main__":
    print(enthalpy("./"))
    sys.stdout.flush()
    if recordout():
        for prefix in (ENERGY_FILE,) + WORKING + (STRUCTURE_FILE,):
            keep_copy(prefix)
