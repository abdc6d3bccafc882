#!/usr/bin/env python  
# _*- coding: utf-8 -*-
import subprocess
#@parsing


def pressure(d):
    lines = readoutput(d + "/OUTCAR")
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
    if external is None or inkb is None or force is None:
        return False
    fe = external.split()
    fk = inkb.split()
    if len(fe) < 9 or len(fk) < 5:
        return False
    pext = number(fe[3])
    pulay = number(fe[8])
    stress = [number(x) for x in fk[2:5]]
    if pext is None or pulay is None or None in stress:
        return False
    dev = [s - pulay for s in stress]
    natom = poscar_natoms(d + "/CONTCAR")
    if natom <= 0:
        return False
    if force + 1 + natom >= len(lines):
        return False
    for line in lines[force + 2:force + 2 + natom]:
        text = line.strip()
        if "total drift" in text or (len(text) > 0 and text.strip("-") == ""):
            # the block closes before natom rows: short of atoms
            return False
        fields = text.strip("*").strip().split()
        values = [number(x) for x in fields]
        if len(fields) < 6 and None in values:
            values = [9999.0, 9999.0, 9999.0, 0.0, 0.0, 0.0]
        if len(values) < 6 or None in values[:6]:
            return False
        for f in values[3:6]:
            if not abs(f) < 0.3:
                return False
    if abs(pulay) < 1.0:
        slimit, plimit = 60.0, 20.0
    elif pulay < 1000.0:
        slimit, plimit = 150.0, 50.0
    elif pulay < 10000.0:
        slimit, plimit = 300.0, 100.0
    else:
        slimit, plimit = 1500.0, 500.0
    for s in dev:
        if not abs(s) < slimit:
            return False
    return abs(pext) < plimit


def outEnergy(d):
    natom = poscar_natoms(d + "/CONTCAR")
    lines = readoutput(d + "/OUTCAR")
    if lines is None or natom <= 0:
        return FAILURE
    last = None
    for line in lines:
        if "enthalpy is  TOTEN    =" in line:
            last = line
    if last is None:
        return FAILURE
    fields = last.split()
    if len(fields) < 5:
        return FAILURE
    return per_atom(real(fields[4]), natom)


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


if __name__ == "__main__":
    print(enthalpy("./"))
    sys.stdout.flush()
    if recordout():
        for prefix in ("OUTCAR", "OSZICAR", "CONTCAR"):
            n = len([x for x in os.listdir(".") if x.startswith(prefix)])
            copy = prefix + "_" + str(n)
            subprocess.call("cp " + prefix + " " + copy, shell=True,
                            stdout=subprocess.DEVNULL)
            subprocess.call("bzip2 " + copy, shell=True, stdout=subprocess.DEVNULL)
