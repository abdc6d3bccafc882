#!/usr/bin/env python
# -*- coding: utf-8 -*-
import math
import os
import re
import subprocess
import sys
import threading

import mpidata
from contcar import icontcar
from getenth import enthalpy
from writekp import appendwhole, readbytes, writekp, writewhole

try:
    import rvasp
except ImportError:
    rvasp = None
    print("Warning: multiprocessing is not found.")
    print("")
    print("Please install mutiporcessing or python 2.6.")

FAILURE = 610612509
OUTPUTS = ("CONTCAR", "OUTCAR", "OSZICAR", "CONTCAR_PSO")
BOM = b"\xef\xbb\xbf"
printlock = threading.Lock()


class Failure(Exception):
    # A failure of this script itself (a file it needs is missing, one it
    # writes cannot be written): the whole run stops, not one member.
    pass


class MemberErrors(object):
    # Standard error shared by the job threads. Every line a thread writes
    # while it handles a member starts with "member <i>: ", so that the
    # program names that member in the notice a failed run gives, as it does
    # for a member run on its own.
    def __init__(self, stream):
        self.stream = stream
        self.local = threading.local()

    def member(self, i):
        self.local.member = i

    def write(self, text):
        tag = getattr(self.local, "member", None)
        lines = (getattr(self.local, "pending", "") + text).split("\n")
        self.local.pending = lines.pop()
        with printlock:
            for line in lines:
                self.stream.write(("" if tag is None else "member %d: " % tag) + line + "\n")
            self.stream.flush()
        return len(text)

    def flush(self):
        pending = getattr(self.local, "pending", "")
        if pending:
            self.local.pending = ""
            self.write(pending + "\n")
        self.stream.flush()


errors = MemberErrors(sys.stderr)


def say(text):
    with printlock:
        print(text)
        sys.stdout.flush()


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def readable(name):
    data, why = readbytes(name)
    if data is None:
        raise Failure("cannot read %s: %s" % (name, why))
    return data


def copy(src, dst):
    # The copy is written whole or not at all; a source that cannot be read
    # ends the script naming it.
    data, why = readbytes(src)
    if data is None:
        raise Failure("cannot copy %s to %s: %s" % (src, dst, why))
    writewhole(dst, data)


def withends(lines):
    return "".join(line if line.endswith("\n") else line + "\n" for line in lines)


def textof(name):
    try:
        with open(name, "r", errors="replace") as f:
            return withends(f.readlines())
    except (IOError, OSError):
        return None


def readsettings():
    try:
        with open("input.dat", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError) as e:
        raise Failure("cannot read input.dat: %s" % (e.strerror or e))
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


def readtemplates():
    # The stage inputs INCAR_1 ... INCAR_<numopt>, read once before any job
    # starts: a missing one would run its stage on the INCAR of the stage
    # before. A leading byte-order mark is dropped (VASP would take it as part
    # of the first tag); every other byte, line ends included, stays.
    templates = {}
    for k in range(1, mpidata.numopt + 1):
        data = readable("INCAR_" + str(k))
        templates[k] = data[len(BOM):] if data.startswith(BOM) else data
    return templates


def splitmachines():
    try:
        with open("machinefile", "r", errors="replace") as f:
            lines = f.readlines()
    except (IOError, OSError) as e:
        raise Failure("cannot read machinefile: %s" % (e.strerror or e))
    n = mpidata.numthread
    if n < 1:
        return
    e = len(lines) // n
    for i in range(1, n + 1):
        writewhole("snodefile" + str(i), "".join(lines[(i - 1) * e:i * e]))
    for i in range(1, n + 1):
        copy("snodefile" + str(i), "caldir" + str(i) + "/snodefile")
        copy("POTCAR", "caldir" + str(i) + "/POTCAR")
    if os.path.exists("submit.sh"):
        for i in range(1, n + 1):
            copy("submit.sh", "caldir" + str(i) + "/submit.sh")


def memberof(name):
    return int(name[7:])


def structures(d):
    # Only the members' POSCAR_<i>, in member order: a user's own POSCAR_ref
    # or POSCAR_old is never run.
    names = [x for x in os.listdir(d)
             if re.match(r'^POSCAR_[0-9]+$', x) and os.path.isfile(os.path.join(d, x))]
    return sorted(names, key=memberof)


def jobdirs():
    # caldir1, caldir2, ... in the order of their numbers, whatever order the
    # file system lists them in.
    names = [x for x in os.listdir(".") if re.match(r'^caldir[0-9]+$', x) and os.path.isdir(x)]
    return sorted(names, key=lambda x: int(x[6:]))


def clearoutputs(d):
    for name in OUTPUTS:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            os.remove(path)


class MemberFailed(Exception):
    # The member's own run cannot go on; it fails alone.
    pass


def runstage(d, k, spacing, timed, templates):
    # True when the stage was killed at the time limit
    clearoutputs(d)
    writewhole(os.path.join(d, "INCAR"), templates[k])
    try:
        writekp(spacing, d)
    except (IOError, OSError, IndexError, ValueError) as e:
        raise MemberFailed("no KPOINTS for stage %d in %s: %s" % (k, d, e))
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


def relax(d, name, templates):
    # The blocks of one member: its starting structure, then its energy line
    # and relaxed structure (the starting one when its run left none).
    poscar = os.path.join(d, "POSCAR")
    contcar = os.path.join(d, "CONTCAR")
    copy(os.path.join(d, name), poscar)
    with open(poscar, "r", errors="replace") as f:
        start = withends(line for line in f.readlines() if "Selective" not in line)
    energy = FAILURE
    try:
        killed = False
        for k in range(1, mpidata.numopt):
            killed = runstage(d, k, mpidata.kgrid[0], False, templates)
            if killed:
                break
            if os.path.isfile(contcar):
                copy(contcar, poscar)
        if not killed:
            runstage(d, mpidata.numopt, mpidata.kgrid[1], True, templates)
        if os.path.isfile(contcar):
            with open(contcar, "r", errors="replace") as f:
                kept = [x for x in f.readlines() if "Selective" not in x]
            writewhole(contcar, "".join(kept))
        # A CONTCAR that holds no whole structure fails the member, whose
        # block then holds its starting structure.
        if icontcar(d):
            energy = enthalpy(d)
    except MemberFailed as e:
        sys.stderr.write("mpi.py: %s; printing %d\n" % (e, FAILURE))
        energy = FAILURE
    relaxed = textof(os.path.join(d, "CONTCAR_PSO"))
    if energy == FAILURE or not relaxed:
        relaxed = relaxed or start
        energy = FAILURE
    return start, str(energy) + "\n" + relaxed


def rundir(d, names, templates, blocks, failures):
    try:
        writewhole(os.path.join(d, "ini"), "")
        writewhole(os.path.join(d, "opt"), "")
        for name in names:
            if failures:
                return
            errors.member(memberof(name))
            ini, opt = relax(d, name, templates)
            errors.member(None)
            # The directory keeps its own record of what ran there.
            appendwhole(os.path.join(d, "ini"), ini)
            appendwhole(os.path.join(d, "opt"), opt)
            blocks[name] = (ini, opt)
    except Failure as e:
        failures.append("mpi.py: " + str(e))
    except SystemExit as e:
        # a file that could not be written whole (the shared writer)
        failures.append(e.code if isinstance(e.code, str) else "mpi.py: a file in %s could not be written" % d)
    except Exception as e:
        failures.append("mpi.py: the jobs in %s stopped: %r" % (d, e))
    finally:
        errors.member(None)


def run(step):
    readsettings()
    templates = readtemplates()
    dirs = jobdirs()
    if len(dirs) == 0:
        raise Failure("no job directory caldir* to run in")
    splitmachines()
    # every directory runs only what is dealt to it now
    for d in dirs:
        for name in structures(d):
            os.remove(os.path.join(d, name))
    files = structures(".")
    dealt = dict((d, []) for d in dirs)
    for k in range(len(files)):
        d = dirs[k % len(dirs)]
        copy(files[k], os.path.join(d, files[k]))
        dealt[d].append(files[k])
    blocks = {}
    failures = []
    threads = [threading.Thread(target=rundir, args=(d, dealt[d], templates, blocks, failures))
               for d in dirs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        # said last, so that it is the line the program names
        sys.stderr.write(failures[0] + "\n")
        sys.exit(1)
    missing = [x for x in files if x not in blocks]
    if missing:
        raise Failure("no result of " + ", ".join(missing))
    if not os.path.isdir("results"):
        os.makedirs("results")
    # Member order, whatever directory ran a member and whenever it ended:
    # the k-th blocks of both files belong to the k-th member.
    appendwhole("results/pso_ini_" + step, "".join(blocks[x][0] for x in files))
    appendwhole("results/pso_opt_" + step, "".join(blocks[x][1] for x in files))


def main():
    if len(sys.argv) < 2 or re.match(r'^[0-9]+$', sys.argv[1]) is None:
        print("Usage: python mpi.py <generation>")
        sys.exit(1)
    sys.stderr = errors
    try:
        run(sys.argv[1])
    except Failure as e:
        sys.stderr.write("mpi.py: %s\n" % e)
        sys.exit(1)


if __name__ == "__main__":
    main()
