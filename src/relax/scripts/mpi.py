#!/usr/bin/env python
# -*- coding: utf-8 -*-
import errno
import os
import re
import shutil
import signal
import stat
import sys
import threading


def ownmodules(*names):
    # The program's own modules are the files it wrote beside this script,
    # which it compared with its own text before this run: each is loaded
    # from that file by its path, before the imports below name it. The
    # module path holds no folder jobs write (the interpreter runs with -P),
    # and a package a job left of the same name, or a compiled copy under
    # __pycache__, is never looked at.
    here = os.path.dirname(os.path.abspath(__file__))
    for name in names:
        if name in sys.modules:
            continue
        path = os.path.join(here, name + ".py")
        with open(path, "rb") as f:
            code = compile(f.read(), path, "exec", dont_inherit=True)
        module = type(sys)(name)
        module.__file__ = path
        sys.modules[name] = module
        try:
            exec(code, module.__dict__)
        except BaseException:
            del sys.modules[name]
            raise


ownmodules("mpidata", "contcar", "getenth", "writekp")
import mpidata
from contcar import atomsfault, carriedfault, clean, icontcar, notcarried
from getenth import enthalpy
from writekp import (MOST_DIVISIONS, appendwhole, kindof, lattice, openregular, readbytes, shortest,
                     structurefault, toomany, userenviron, writekp, writewhole)

try:
    ownmodules("rvasp")
    import rvasp
except (ImportError, OSError) as e:
    rvasp = None
    unloaded = str(e)

#@memberfiles

# What veltris.x decided for this generation, written before it runs this
# script: the one reading of input.dat is the program's.
SETTINGS = "mpi_settings"
FAILURE = 610612509
BOM = b"\xef\xbb\xbf"
printlock = threading.Lock()


class Failure(Exception):
    # A failure of the run as a whole (a file every member needs is missing,
    # a record of the run cannot be written): it stops every job and the run.
    pass


class MemberFailed(Exception):
    # What concerns one member (its run, a file of its stages): that member
    # fails alone. Without a message the judge that failed it has said why.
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


def readable(name):
    data, why = readbytes(name)
    if data is None:
        raise Failure("cannot read %s: %s" % (name, why))
    return data


def modeof(name):
    # A copy keeps the mode of its source (a job script stays executable),
    # and its owner may always read and write it.
    try:
        return (os.stat(name).st_mode & 0o7777) | 0o600
    except OSError:
        return None


def copy(src, dst):
    # The copy is written whole or not at all; a source that cannot be read
    # ends the script naming it.
    data, why = readbytes(src)
    if data is None:
        raise Failure("cannot copy %s to %s: %s" % (src, dst, why))
    writewhole(dst, data, modeof(src))


def withends(lines):
    return "".join(line if line.endswith("\n") else line + "\n" for line in lines)


def textof(name):
    try:
        with openregular(name) as f:
            return withends(f.readlines())
    except (IOError, OSError):
        return None


def readsettings():
    data, why = readbytes(SETTINGS)
    if data is None:
        raise Failure("cannot read %s: %s; veltris.x writes it for every generation of a run with "
                      "Parallel = T before it runs this script" % (SETTINGS, why))
    table = {}
    for line in data.split(b"\n"):
        key, _, value = line.decode("utf-8", "surrogateescape").partition(" ")
        table[key] = value

    def bad(key):
        return Failure("%s holds no valid '%s' line; veltris.x writes it for every generation of a run "
                       "with Parallel = T" % (SETTINGS, key))

    def integer(key, least):
        try:
            value = int(table[key])
        except (KeyError, ValueError):
            raise bad(key)
        if value < least:
            raise bad(key)
        return value

    members = integer("members", 0)
    mpidata.numopt = integer("stages", 1)
    mpidata.maxtime = integer("maxtime", 1)
    mpidata.numthread = integer("directories", 1)
    try:
        kgrid = [float(x) for x in table["kgrid"].split()]
    except (KeyError, ValueError):
        raise bad("kgrid")
    if len(kgrid) != 2 or not all(0.0 < x < float("inf") for x in kgrid):
        raise bad("kgrid")
    mpidata.kgrid = kgrid
    # The names of a member's files in its job directory, as veltris.x
    # declares them: the inputs it writes, the outputs it reads, their
    # conversions and the code's working files.
    for key in ("inputs", "outputs", "converted", "working"):
        if key not in table:
            raise bad(key)
        setattr(mpidata, key, tuple(table[key].split()))
    if len(mpidata.outputs) == 0:
        raise bad("outputs")
    # A member's stages as veltris.x declares them for every road: the
    # templates stage k reads, the outputs a stage before the last must
    # leave, whether a stage runs under MaxTime and goes on after a cut,
    # whether the working files go on, and the line that says a cut.
    mpidata.templates = tuple(table.get("templates", "").split())
    if len(mpidata.templates) != 1 or mpidata.templates[0].count("#") != 1:
        raise bad("templates")
    if "carried" not in table:
        raise bad("carried")
    mpidata.carried = tuple(table["carried"].split())
    if not set(mpidata.carried) <= set(mpidata.outputs):
        raise bad("carried")
    for key in ("timed", "cutgoeson", "workinggoeson"):
        if table.get(key) not in ("0", "1"):
            raise bad(key)
        setattr(mpidata, key, table[key] == "1")
    mpidata.killed = table.get("killed", "").strip()
    if mpidata.timed and mpidata.killed == "":
        raise bad("killed")
    # The species of NameOfAtoms in order (none where no run hands them),
    # and for each member the lines of species symbols that name its species.
    mpidata.species = tuple(table.get("species", "").split())
    mpidata.symbols = {}
    for line in data.split(b"\n"):
        fields = line.split()
        if len(fields) > 1 and fields[0] == b"symbols" and fields[1].isdigit():
            mpidata.symbols.setdefault(int(fields[1]), []).append([x.lower() for x in fields[2:]])
    mpidata.command = table.get("command", "")
    if mpidata.command.strip() == "":
        raise bad("command")
    # The hosts veltris.x read from machinefile, one "host" line each in the
    # file's order, kept as the bytes it wrote.
    mpidata.hosts = [line[len(b"host "):] for line in data.split(b"\n") if line.startswith(b"host ")]
    return members


def template(k):
    # The template stage k reads, by the declared pattern ("INCAR_#").
    return mpidata.templates[0].replace("#", str(k))


def readtemplates():
    # The stage inputs (INCAR_1 ... INCAR_<numopt>), read once before any job
    # starts: a missing one would run its stage on the INCAR of the stage
    # before. A leading byte-order mark is dropped (VASP would take it as part
    # of the first tag); every other byte, line ends included, stays.
    templates = {}
    for k in range(1, mpidata.numopt + 1):
        data = readable(template(k))
        templates[k] = data[len(BOM):] if data.startswith(BOM) else data
    return templates


def jobdirs():
    # caldir1 ... caldir<NumberOfParallel>, which veltris.x makes at its start.
    dirs = ["caldir" + str(n) for n in range(1, mpidata.numthread + 1)]
    for d in dirs:
        if not os.path.isdir(d):
            raise Failure("there is no job directory %s (veltris.x makes caldir1 to caldir%d at its start)"
                          % (d, mpidata.numthread))
    return dirs


def splitmachines():
    # Every job directory gets an equal share of the hosts, in their order, as
    # its snodefile; what is left over after the equal shares goes to none.
    # The share is written straight into the job directory: nothing is written
    # in the working directory, where a file of the user's may stand.
    hosts = mpidata.hosts
    n = mpidata.numthread
    if len(hosts) < n:
        raise Failure("%s hands %d %s, but the %d job directories need at least %d, one each"
                      % (SETTINGS, len(hosts), "host" if len(hosts) == 1 else "hosts", n, n))
    e = len(hosts) // n
    for i in range(1, n + 1):
        writewhole("caldir" + str(i) + "/snodefile", b"".join(h + b"\n" for h in hosts[(i - 1) * e:i * e]))
    for i in range(1, n + 1):
        copy("POTCAR", "caldir" + str(i) + "/POTCAR")
    if os.path.exists("submit.sh"):
        for i in range(1, n + 1):
            copy("submit.sh", "caldir" + str(i) + "/submit.sh")


def memberfile(i):
    # Member i's structure as veltris.x writes it for this generation, its
    # number after the structure input's name: POSCAR_<i>.
    return STRUCTURE_INPUT + "_" + str(i)


def memberof(name):
    return int(name[len(STRUCTURE_INPUT) + 1:])


def dealt(d):
    # The members' structures an earlier generation dealt to d.
    return [x for x in os.listdir(d)
            if re.match("^" + re.escape(STRUCTURE_INPUT) + "_[0-9]+$", x) and os.path.isfile(os.path.join(d, x))]


def unprefixed(e):
    # The reason a file could not be written (the shared writer's exit), without the script's name.
    text = e.code if isinstance(e.code, str) else "a file could not be written"
    return text[len("mpi.py: "):] if text.startswith("mpi.py: ") else text


def memberwrite(name, text):
    try:
        writewhole(name, text)
    except SystemExit as e:
        raise MemberFailed(unprefixed(e))


def memberread(name):
    # The lines of a file a member's run left, as they stand (a last line
    # without its newline keeps it so); a name that holds no regular file is
    # refused, never opened to wait on.
    try:
        with openregular(name) as f:
            return f.readlines()
    except (IOError, OSError) as e:
        raise MemberFailed("cannot read %s: %s" % (name, e.strerror or e))


def whole(lines):
    # The lines of a structure file without a last line a run left
    # unfinished (no part of the structure).
    return lines[:-1] if len(lines) > 0 and not lines[-1].endswith("\n") else lines


def symbolsof(lines):
    # The words of a POSCAR-form structure's line of species symbols (the
    # line after the three lattice rows, before the counts), or None where
    # it has none.
    if len(lines) > 6:
        words, counts = lines[5].split(), lines[6].split()
        if words and not all(x.isdigit() for x in words) and counts and all(x.isdigit() for x in counts):
            return words
    return None


def otherspecies(symbols, member):
    # Whether a line of species symbols names other species than the
    # member's in their order: it is none of the lines veltris.x handed for
    # the member (case aside). Without them, no verdict.
    if symbols is None or member not in mpidata.symbols:
        return False
    return [x.encode("utf-8", "surrogateescape").lower() for x in symbols] not in mpidata.symbols[member]


def howended(status, writing=" writing"):
    # How a job ended before it wrote its outputs, in the serial road's words:
    # "ended with exit status 1 without writing", "was ended by signal 9
    # (SIGKILL) before writing"; without `writing`, how it ended alone.
    if not 128 < status < 128 + signal.NSIG:
        return "ended with exit status %d%s" % (status, " without" + writing if writing else "")
    try:
        name = " (%s)" % signal.Signals(status - 128).name
    except ValueError:
        name = ""
    return "was ended by signal %d%s%s" % (status - 128, name, " before" + writing if writing else "")


def emptyfile(name):
    # Whether name is a regular file that holds nothing.
    try:
        st = os.stat(name)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and st.st_size == 0


def moveaside(path):
    # The first free "<path>.left<k>" for what may not be removed: a rename
    # needs only the directory's write right; a name that holds anything is
    # passed over, so nothing is replaced.
    for k in range(1, 1000):
        aside = "%s.left%d" % (path, k)
        if os.path.lexists(aside):
            continue
        os.rename(path, aside)
        return aside
    raise OSError(errno.EEXIST, "every name up to %s.left999 is taken" % path)


def ownnamesleft(d):
    # A name the program writes itself (an input of a stage, the conversion
    # of CONTCAR) where the run left something that is no file: the
    # program's write would replace it or fail on it, so the member fails
    # here, in the serial road's words; the next clearing takes it away.
    for name in mpidata.inputs + mpidata.converted:
        path = os.path.join(d, name)
        try:
            mode = os.lstat(path).st_mode
        except OSError:
            continue
        if not stat.S_ISREG(mode) and not stat.S_ISLNK(mode):
            raise MemberFailed("cannot write %s, which its run left behind: %s"
                               % (path, "it is a directory" if stat.S_ISDIR(mode) else kindof(mode)))


def clearoutputs(d, working=True):
    # Whatever an earlier run left at the names of a run's outputs, their
    # conversions and the code's working files goes whole (a file, a link, a
    # FIFO, a directory a job made there, with what it holds): the job
    # directory is the program's own, and nothing left there may pass for
    # this run's output or hold the run up. At the names of the inputs only
    # what is no file goes: the program writes them anew. What may not be
    # removed (a folder in it the user may not write) is moved aside, and
    # said so.
    for name in mpidata.inputs + mpidata.outputs + mpidata.converted + (mpidata.working if working else ()):
        path = os.path.join(d, name)
        try:
            if name in mpidata.inputs and (os.path.islink(path) or os.path.isfile(path)
                                           or not os.path.lexists(path)):
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                try:
                    shutil.rmtree(path)
                except OSError as e:
                    why = e.strerror or str(e)
                    aside = moveaside(path)
                    sys.stderr.write("      %s, left by an earlier run, is a directory: it could not be removed (%s), "
                                     "so it was moved aside to %s\n" % (path, why, aside))
            elif os.path.lexists(path):
                os.remove(path)
        except OSError as e:
            raise MemberFailed("cannot clear %s, which an earlier run left: %s" % (path, e.strerror or e))


def spoken(names):
    # "a", "a and b", "a, b and c"
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def unreadable(path):
    # Why an output that is there cannot be read as a file (a directory, a
    # FIFO, a link to nothing, no read right), or None: there and readable,
    # or not there at all. Nothing is opened that could wait.
    try:
        with openregular(path):
            return None
    except FileNotFoundError:
        if os.path.islink(path):
            return "it is a symbolic link to '%s', which does not exist" % os.readlink(path)
        return None
    except (IOError, OSError) as e:
        return e.strerror or str(e)


def stagefault(d, k, last, killed, status):
    # Why stage k left d no result, in the words the serial road's judge
    # gives (relax::run_fault), its names as under d; None when it left one.
    # A name the program writes that the run left holding no file comes
    # first, then an output that cannot be read, then the outputs missing
    # where one of them was needed (every output after the last stage, the
    # carried ones before it), then needed ones that are empty.
    ownnamesleft(d)
    paths = [os.path.join(d, x) for x in mpidata.outputs]
    for path in paths:
        why = unreadable(path)
        if why is not None:
            return "cannot read %s: %s" % (path, why)
    needed = [os.path.join(d, x) for x in mpidata.outputs if last or x in mpidata.carried]
    missing = [x for x in paths if not os.path.lexists(x)]
    if any(x in needed for x in missing):
        many = len(missing) > 1
        if killed:
            how = "was ended at the time limit, MaxTime = %d s, before" % mpidata.maxtime
        else:
            how = howended(status, "")
            how += " before" if how.startswith("was ") else " without"
        return "%s %s missing after stage %d: the run %s writing %s" % (
            spoken(missing), "are" if many else "is", k, how, "them" if many else "it")
    empty = [x for x in needed if emptyfile(x)]
    if empty:
        return "%s %s empty after stage %d: the run %s" % (
            spoken(empty), "are" if len(empty) > 1 else "is", k,
            "was ended at the time limit, MaxTime = %d s" % mpidata.maxtime if killed else howended(status, ""))
    return None


class Run(object):
    def __init__(self, templates):
        self.templates = templates
        self.blocks = {}
        self.failures = []
        self.failed = threading.Lock()

    def stopping(self):
        return len(self.failures) > 0 or len(rvasp.stopping) > 0

    def fail(self, message):
        # A failure of the run: the first one is said; every job of every
        # directory is ended now rather than after its member's stages.
        with self.failed:
            self.failures.append(message)
        rvasp.stopall()

    def kgridjudged(self, lines, name, k):
        # The cell stage k printed, on which the next stage runs, must take
        # that stage's spacing (the first for the early stages, the second
        # for the last) in a grid a code can run: a collapsed cell would
        # give millions of divisions. One that does not fails the member
        # before the stage runs; one whose lattice does not read is left to
        # writekp, which says so.
        which = 1 if k + 1 < mpidata.numopt else 2
        spacing = mpidata.kgrid[which - 1]
        try:
            many = toomany(lattice(lines), spacing)
        except ValueError:
            return
        if many is not None:
            raise MemberFailed("%s after stage %d holds a cell that gives %s k-point divisions along reciprocal "
                               "vector %d for 'Kgrid' value %d = %s; no code can run more than %d"
                               % (name, k, many[2], many[0], which, shortest(spacing), MOST_DIVISIONS))

    def stages(self, d, member):
        # Runs the stages of the structure in d/POSCAR as the one stage loop
        # runs a member's on every road: stage k's input is built from its
        # template and the structure it starts from, what the stage writes
        # is cleared, the command runs, what it left is judged and carried
        # to the next (`member`: the lines of the member's structure as
        # veltris.x wrote it). The number of the member's last stage run, or
        # 0 when the run stopped meanwhile.
        poscar = os.path.join(d, STRUCTURE_INPUT)
        contcar = os.path.join(d, STRUCTURE_FILE)
        ran = 0
        for k in range(1, mpidata.numopt + 1):
            if self.stopping():
                return 0
            last = k == mpidata.numopt
            memberwrite(os.path.join(d, SETTINGS_INPUT), self.templates[k])
            try:
                writekp(mpidata.kgrid[1 if last else 0], d)
            except SystemExit as e:
                raise MemberFailed("no KPOINTS for stage %d in %s: %s" % (k, d, unprefixed(e)))
            except (IOError, OSError, IndexError, ValueError) as e:
                raise MemberFailed("no KPOINTS for stage %d in %s: %s" % (k, d, e))
            clearoutputs(d, not mpidata.workinggoeson)
            ending = []
            try:
                killed = rvasp.rvasp(d, ending, mpidata.maxtime if mpidata.timed else float("inf"))
            except rvasp.Stopped:
                return 0
            if self.stopping():
                return 0
            ran = k
            if killed:
                # The declared line of a stage cut at MaxTime: the program
                # logs it and counts the member as cut.
                sys.stderr.write("mpi.py: %s: stage %d in %s was ended at the time limit, MaxTime = %d s\n"
                                 % (mpidata.killed, k, d, mpidata.maxtime))
            why = stagefault(d, k, last, killed, ending[0])
            if why:
                raise MemberFailed(why)
            if killed and not mpidata.cutgoeson:
                # What the cut stage left is judged like any run's output: a
                # relaxation cut after a complete ionic step keeps its
                # energy and structure. The later stages are skipped.
                break
            if not last:
                # The next stage starts from this one's structure, judged as
                # on every road: a CONTCAR that holds no whole structure (a run
                # stopped while writing it) fails the member, the judge says why.
                try:
                    converted = icontcar(d, shown="%s after stage %d" % (contcar, k))
                except SystemExit as e:
                    raise MemberFailed(unprefixed(e))
                if not converted:
                    raise MemberFailed()
                lines = memberread(contcar)
                # of the member's atoms, by the one judge of a structure a
                # stage hands on
                why = carriedfault(contcar, "poscar", member)
                if why:
                    raise MemberFailed(notcarried(contcar, k, why))
                self.kgridjudged(lines, contcar, k)
                memberwrite(poscar, "".join(lines))
        if mpidata.workinggoeson:
            for name in mpidata.working:
                path = os.path.join(d, name)
                if os.path.isfile(path) or os.path.islink(path):
                    os.remove(path)
        return ran

    def relax(self, d, name):
        # The blocks of one member: its starting structure, then its energy
        # line and relaxed structure (the starting one when it failed); None
        # when the run stopped meanwhile.
        data = readable(os.path.join(d, name))
        start = withends(x for x in data.decode("utf-8", "replace").splitlines(True) if "Selective" not in x)
        contcar = os.path.join(d, STRUCTURE_FILE)
        energy = FAILURE
        relaxed = None
        try:
            # What an earlier member's run left at the names this one's run
            # writes is cleared before anything is written there.
            clearoutputs(d)
            memberwrite(os.path.join(d, STRUCTURE_INPUT), data)
            ran = self.stages(d, start.splitlines(True))
            if not ran:
                return None
            # Selective-dynamics flags go with their line; the rows keep the
            # form VASP gave them.
            lines = memberread(contcar)
            if any("Selective" in x for x in lines):
                memberwrite(contcar, "".join(x for x in lines if "Selective" not in x))
            # A CONTCAR that holds no whole structure fails the member (the
            # conversion says why), whose block then holds its starting one.
            try:
                converted = icontcar(d, shown="%s after stage %d" % (contcar, ran))
            except SystemExit as e:
                raise MemberFailed(unprefixed(e))
            if converted:
                # Of other atoms than the member's it is no relaxation of the
                # member, in the serial road's words.
                why = atomsfault(whole(lines), start.splitlines(True), "poscar")
                if why:
                    raise MemberFailed("the relaxed structure in %s %s" % (contcar, why))
                # The species VASP names (from its POTCAR) must be the
                # member's, in order: another order would give one species
                # the positions of another.
                symbols = symbolsof(whole(lines))
                if otherspecies(symbols, memberof(name)):
                    raise MemberFailed("%s, line 6 (its species symbols) holds '%s' where the member has '%s' "
                                       "(NameOfAtoms)" % (contcar, " ".join(symbols), " ".join(mpidata.species)))
                # The structure is judged as VASP printed it, before the
                # conversion moved a coordinate into the cell, whatever the
                # energy: a failed member's block never holds a structure
                # that no code can make.
                printed = clean(whole(lines))[3]
                fault = printed and structurefault(printed[0], printed[1], len(printed[1]))
                if fault:
                    raise MemberFailed("the relaxed %s in %s (%s) is not physical" % (fault[0], contcar, fault[1]))
                # The energy last, of a structure judged sound: the member
                # gets one notice, the first verdict's.
                energy = enthalpy(d)
            relaxed = textof(os.path.join(d, CONVERTED_FILE))
        except MemberFailed as e:
            if e.args:
                sys.stderr.write("mpi.py: %s; printing %d\n" % (e, FAILURE))
            energy = FAILURE
        except (Failure, rvasp.Stopped):
            raise
        except Exception as e:
            sys.stderr.write("mpi.py: the run in %s stopped: %r; printing %d\n" % (d, e, FAILURE))
            energy = FAILURE
        # A failed member's block holds its starting structure, whatever its
        # run left, as on every road.
        if energy == FAILURE or not relaxed:
            relaxed = start
            energy = FAILURE
        return start, str(energy) + "\n" + relaxed

    def rundir(self, d, names):
        try:
            writewhole(os.path.join(d, "ini"), "")
            writewhole(os.path.join(d, "opt"), "")
            for name in names:
                if self.stopping():
                    return
                errors.member(memberof(name))
                blocks = self.relax(d, name)
                errors.member(None)
                if blocks is None:
                    return
                # The directory keeps its own record of what ran there.
                appendwhole(os.path.join(d, "ini"), blocks[0])
                appendwhole(os.path.join(d, "opt"), blocks[1])
                self.blocks[name] = blocks
        except rvasp.Stopped:
            pass
        except Failure as e:
            self.fail("mpi.py: " + str(e))
        except SystemExit as e:
            # a file that could not be written whole (the shared writer)
            self.fail(e.code if isinstance(e.code, str) else "mpi.py: a file in %s could not be written" % d)
        except Exception as e:
            self.fail("mpi.py: the jobs in %s stopped: %r" % (d, e))
        finally:
            errors.member(None)


def stopped(signum, frame):
    # A stop (the program ended, Ctrl-C, a closed terminal) ends every job of
    # every directory, with all it started, before the script goes.
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)
    rvasp.stopall()
    sys.stdout.flush()
    os._exit(128 + signum)


def run(step):
    if rvasp is None:
        raise Failure("cannot load rvasp.py, which runs the jobs: %s" % unloaded)
    userenviron()
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stopped)
    members = readsettings()
    templates = readtemplates()
    dirs = jobdirs()
    splitmachines()
    # Exactly the members 1 ... PopSize run; any other POSCAR_<n> of the
    # working directory (a user's POSCAR_0, one a larger run left) is left
    # as it is. Every directory runs only what is dealt to it now.
    files = [memberfile(i) for i in range(1, members + 1)]
    for d in dirs:
        for name in dealt(d):
            os.remove(os.path.join(d, name))
    share = dict((d, []) for d in dirs)
    for k in range(len(files)):
        d = dirs[k % len(dirs)]
        copy(files[k], os.path.join(d, files[k]))
        share[d].append(files[k])
    job = Run(templates)
    threads = [threading.Thread(target=job.rundir, args=(d, share[d])) for d in dirs]
    for t in threads:
        t.start()
    for t in threads:
        while t.is_alive():
            t.join(0.5)
    if job.failures:
        # said last, so that it is the line the program names
        sys.stderr.write(job.failures[0] + "\n")
        sys.exit(1)
    missing = [x for x in files if x not in job.blocks]
    if missing:
        raise Failure("no result of " + ", ".join(missing))
    if not os.path.isdir("results"):
        os.makedirs("results")
    # Member order, whatever directory ran a member and whenever it ended:
    # the k-th blocks of both files belong to the k-th member.
    appendwhole("results/pso_ini_" + step, "".join(job.blocks[x][0] for x in files))
    appendwhole("results/pso_opt_" + step, "".join(job.blocks[x][1] for x in files))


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
    except SystemExit:
        raise
    except BaseException as e:
        # one line, never a traceback
        sys.stderr.write("mpi.py: %r\n" % e)
        sys.exit(1)


if __name__ == "__main__":
    main()
