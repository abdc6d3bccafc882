#!/usr/bin/env python
# -*- coding: utf-8 -*-
import math
import os
import re
import shutil
import subprocess
import sys
import threading

import mpidata
from contcar import icontcar
from getenth import enthalpy
from writekp import appendwhole, writekp, writewhole

try:
    import rvasp
except ImportError:
    rvasp = None
    print("Warning: multiprocessing is not found.")
    print("")
    print("Please install mutiporcessing or python 2.6.")

FAILURE = 610612509
OUTPUTS = ("CONTCAR", "OUTCAR", "OSZICAR", "CONTCAR_PSO")
printlock = threading.Lock()


def say(text):
    with printlock:
        print(text)
        sys.stdout.flush()


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def copy(src, dst):
    try:
        shutil.copy(src, dst)
        return True
    except (IOError, OSError) as e:
        say("cp: " + src + " -> " + dst + ": " + str(e))
        return False


def append(src, dst):
    try:
        with open(src, "r", errors="replace") as f:
            text = f.read()
    except (IOError, OSError):
        return
    if text and not text.endswith("\n"):
        text = text + "\n"
    appendwhole(dst, text)


def readsettings():
    try:
        with open("input.dat", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        print("Error: input.dat")
        sys.exit(0)
    table = {}
    for line in lines:
        if "=" not in line or line.strip().startswith("#"):
            continue
        parts = line.split("=")
        table[parts[0].strip()] = parts[1].strip()
    mpidata.kgrid = [0.1, 0.06]
    try:
        kgrid = [float(x) for x in table["Kgrid"].split()]
        if len(kgrid) >= 2 and all(x > 0.0 and not math.isinf(x) for x in kgrid):
            mpidata.kgrid = kgrid
    except (KeyError, ValueError):
        pass
    mpidata.command = table.get("Command", "") or "sh submit.sh"
    for name, key, default, least in (("numopt", "NumberOfLocalOptim", 4, 1),
                                      ("maxtime", "MaxTime", 7200, None),
                                      ("numthread", "NumberOfParallel", 4, None)):
        try:
            value = int(table[key])
            if least is not None and value < least:
                value = default
        except (KeyError, ValueError):
            value = default
        setattr(mpidata, name, value)
    # A MaxTime given in input.dat bounds every stage, not only the last.
    try:
        mpidata.bounded = int(table["MaxTime"]) >= 1
    except (KeyError, ValueError):
        mpidata.bounded = False


def splitmachines():
    try:
        with open("machinefile", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        print("Error: cannot open machinefile")
        sys.exit(0)
    n = mpidata.numthread
    if n < 1:
        return
    e = len(lines) // n
    for i in range(1, n + 1):
        writewhole("snodefile" + str(i), "".join(lines[(i - 1) * e:i * e]))
    for i in range(1, n + 1):
        copy("snodefile" + str(i), "caldir" + str(i) + "/snodefile")
        copy("POTCAR", "caldir" + str(i))
    if os.path.exists("submit.sh"):
        for i in range(1, n + 1):
            copy("submit.sh", "caldir" + str(i))


def structures(d):
    # Only the members' POSCAR_<i>: a user's own POSCAR_ref or POSCAR_old is
    # never run, and members are dealt out in their order.
    names = [x for x in os.listdir(d)
             if re.match(r'^POSCAR_[0-9]+$', x) and os.path.isfile(os.path.join(d, x))]
    return sorted(names, key=lambda x: int(x[7:]))


def clearoutputs(d):
    for name in OUTPUTS:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            os.remove(path)


def runstage(d, k, spacing, timed):
    # True when the stage was killed at the time limit
    clearoutputs(d)
    copy("INCAR_" + str(k), os.path.join(d, "INCAR"))
    try:
        writekp(spacing, d)
    except (IOError, OSError, IndexError, ValueError) as e:
        say("writekp " + d + ": " + str(e))
    if (timed or getattr(mpidata, "bounded", False)) and rvasp is not None:
        if rvasp.rvasp(d):
            # What the killed stage left is judged like any run's output: a
            # relaxation cut after a complete ionic step keeps its energy and
            # structure. Without a relaxed structure nothing is usable.
            if not os.path.isfile(os.path.join(d, "CONTCAR")):
                clearoutputs(d)
            return True
    else:
        subprocess.call("cd " + quote(d) + "; " + mpidata.command, shell=True)
    return False


def relax(d, name):
    poscar = os.path.join(d, "POSCAR")
    contcar = os.path.join(d, "CONTCAR")
    copy(os.path.join(d, name), poscar)
    try:
        with open(poscar, "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError):
        lines = []
    appendwhole(os.path.join(d, "ini"),
                "".join(line if line.endswith("\n") else line + "\n" for line in lines if "Selective" not in line))
    energy = FAILURE
    try:
        killed = False
        for k in range(1, mpidata.numopt):
            killed = runstage(d, k, mpidata.kgrid[0], False)
            if killed:
                break
            if os.path.isfile(contcar):
                copy(contcar, poscar)
        if not killed:
            runstage(d, mpidata.numopt, mpidata.kgrid[1], True)
        if os.path.isfile(contcar):
            with open(contcar, "r", errors="replace") as f:
                kept = [x for x in f.readlines() if "Selective" not in x]
            writewhole(contcar, "".join(kept))
        # A CONTCAR that holds no whole structure fails the member, whose
        # block then holds its starting structure.
        if icontcar(d, os.path.join(d, name)):
            energy = enthalpy(d)
    except (Exception, SystemExit) as e:
        # SystemExit: a file that could not be written whole (writewhole)
        say("run of " + name + " in " + d + ": " + str(e))
        energy = FAILURE
    opt = os.path.join(d, "opt")
    appendwhole(opt, str(energy) + "\n")
    append(os.path.join(d, "CONTCAR_PSO"), opt)


def rundir(d):
    open(os.path.join(d, "ini"), "w").close()
    open(os.path.join(d, "opt"), "w").close()
    for name in structures(d):
        relax(d, name)


def main():
    if len(sys.argv) < 2 or re.match(r'^[0-9]+$', sys.argv[1]) is None:
        print("Usage: python mpi.py <generation>")
        sys.exit(1)
    step = sys.argv[1]
    readsettings()
    splitmachines()
    dirs = [x for x in os.listdir(".") if x.startswith("caldir") and os.path.isdir(x)]
    if len(dirs) == 0:
        print("Error: no job directory caldir*")
        sys.exit(1)
    # every directory runs only what is dealt to it now
    for d in dirs:
        for name in structures(d):
            os.remove(os.path.join(d, name))
    files = structures(".")
    for k in range(len(files)):
        copy(files[k], dirs[k % len(dirs)])
    threads = [threading.Thread(target=rundir, args=(d,)) for d in dirs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if not os.path.isdir("results"):
        os.makedirs("results")
    for d in dirs:
        append(os.path.join(d, "ini"), "results/pso_ini_" + step)
        append(os.path.join(d, "opt"), "results/pso_opt_" + step)
    for name in ("results/pso_ini_" + step, "results/pso_opt_" + step):
        open(name, "a").close()


if __name__ == "__main__":
    main()
