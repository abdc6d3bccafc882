# The parsing every result-reading helper script shares: the failure value,
# the number checks, file reading, atom counts and the LAMMPS dump frame; and
# the one writer of whole files every script that writes a file uses.
# The build inserts this text, without these opening comment lines, in place
# of the line "#@parsing" of each script that holds it, so that every script
# written into the working directory stays runnable on its own (split-mode
# jobs and the surface mode copy single scripts into other directories).
import math
import os
import re
import sys
import tempfile

FAILURE = 610612509

LIMIT = 1.0e6  # magnitude of an energy per atom that no code reports


def physical(e, natom=1):
    # An energy that is not finite, or whose magnitude per atom reaches LIMIT,
    # is no result (a diverged run): the run counts as failed, and standard
    # error says why.
    per_atom = e / max(natom, 1)
    if abs(per_atom) < LIMIT:
        return True
    sys.stderr.write("%s: energy %r per atom is not physical; printing %d\n"
                     % (os.path.basename(__file__), per_atom, FAILURE))
    return False


def real(text):
    # A number, finite or not; None when the text is none.
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def number(text):
    # A finite number; None otherwise.
    v = real(text)
    if v is None or math.isnan(v) or math.isinf(v):
        return None
    return v


def isint(text):
    return re.match(r'^[+-]?[0-9]+$', text) is not None


def readlines(name):
    # The lines of a file, or None when it cannot be read.
    try:
        with open(name, "r", errors="replace") as f:
            return f.readlines()
    except (IOError, OSError):
        return None


def readoutput(name):
    # The lines of a code's output, or None when it cannot be read. A code
    # stopped while writing (at a time limit, on a full disk) leaves its last
    # line unfinished, without the newline: that line is dropped, and what the
    # code wrote before it is judged as it stands (a VASP relaxation cut after
    # a complete ionic step keeps that step).
    lines = readlines(name)
    if lines is not None and len(lines) > 0 and not lines[-1].endswith("\n"):
        lines = lines[:-1]
    return lines


def ended(lines, name, mark, code):
    # The lines of the output `name` of a code that writes `mark` when its run
    # ends, or None when they are none or never reached that mark: a run
    # killed at a time limit, out of memory or on a full disk may stop at the
    # end of a line, and what it left is no result. Standard error says which
    # file ended early, for the notice naming the member.
    if lines is None:
        return None
    if not any(mark in line for line in lines):
        sys.stderr.write('%s: %s never reached %s\'s closing "%s": the run did not '
                         'finish; printing %d\n'
                         % (os.path.basename(__file__), name, code, mark, FAILURE))
        return None
    return lines


def endedoutput(name, mark, code):
    return ended(readoutput(name), name, mark, code)


def lastvalue(lines, word, convert=None):
    # The text after the first "=" of the last line holding word, as a number.
    last = None
    for line in lines:
        if word in line:
            last = line
    if last is None or "=" not in last:
        return None
    return (convert or number)(last.split("=")[1])


def countsum(line):
    # The sum of a line of atom counts, or 0 when the line holds anything else.
    fields = line.split()
    if len(fields) == 0 or not all(isint(x) for x in fields):
        return 0
    return sum(int(x) for x in fields)


def poscar_natoms(name, rows=(5, 6)):
    # The atom count of a structure file: the counts on its sixth line, or on
    # its seventh after a line of species symbols; 0 when neither holds them.
    lines = readlines(name)
    if lines is None:
        return 0
    for k in rows:
        if k < len(lines):
            n = countsum(lines[k])
            if n > 0:
                return n
    return 0


def lammps_frame(lines):
    # The first frame of a LAMMPS dump, (natom, box, atoms), or None when that
    # frame is not whole: a cut atom line, too few atom lines, a box line
    # without the tilt factor its header announces ("xy xz yz"), or a value
    # that is not a number. box holds three (lo, hi, tilt) rows, tilt 0 for a
    # box without tilt factors; atoms holds (type, [x, y, z]) per atom line.
    if lines is None or len(lines) < 9:
        return None
    fields = lines[3].split()
    if len(fields) == 0 or not isint(fields[0]):
        return None
    natom = int(fields[0])
    if natom <= 0 or len(lines) < 9 + natom:
        return None
    width = 3 if "xy" in lines[4].split() else 2
    box = []
    for line in lines[5:8]:
        values = [number(x) for x in line.split()[:width]]
        if len(values) < width or None in values:
            return None
        box.append(values + [0.0] * (3 - width))
    atoms = []
    for line in lines[9:9 + natom]:
        f = line.split()
        if len(f) < 5 or not isint(f[0]) or not isint(f[1]):
            return None
        xyz = [number(x) for x in f[2:5]]
        if None in xyz:
            return None
        atoms.append((int(f[1]), xyz))
    return natom, box, atoms


def lammps_natoms(name="relax.lammpstrj"):
    # The atom count of a dump's first frame, or 0 when that frame is not whole.
    frame = lammps_frame(readoutput(name))
    return 0 if frame is None else frame[0]


def writewhole(name, text):
    # Writes the file `name` whole or not at all: the text goes to a temporary
    # of its own beside it (checked system writes), which then replaces it. A
    # write that fails (a full disk, a file-size limit) leaves whatever stood
    # at `name` before and no temporary; the script then says why in one line
    # on standard error and ends with exit status 1, so that its caller fails
    # what needed the file instead of reading a cut one.
    folder = os.path.dirname(name) or "."
    tmp = None
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(name) + ".", dir=folder)
        try:
            data = text.encode() if isinstance(text, str) else text
            while len(data) > 0:
                data = data[os.write(fd, data):]
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(fd, 0o666 & ~mask)
        finally:
            os.close(fd)
        os.replace(tmp, name)
    except (IOError, OSError) as e:
        if tmp is not None and os.path.exists(tmp):
            os.remove(tmp)
        sys.stderr.write("%s: cannot write %s: %s\n"
                         % (os.path.basename(sys.argv[0] or __file__), name, e.strerror or e))
        sys.exit(1)


def appendwhole(name, text):
    # Appends text to the file `name` (made when missing) as writewhole
    # writes: afterwards the file holds either what it held before or that
    # and the whole text, never half a block.
    old = b""
    if os.path.exists(name):
        try:
            with open(name, "rb") as f:
                old = f.read()
        except (IOError, OSError) as e:
            sys.stderr.write("%s: cannot read %s: %s\n"
                             % (os.path.basename(sys.argv[0] or __file__), name, e.strerror or e))
            sys.exit(1)
    writewhole(name, old + text.encode())
