# The parsing every result-reading helper script shares: the failure value,
# the number checks, file reading, the rule for when a code's run finished,
# atom counts and LAMMPS's log and dump; and the one writer of whole files
# every script that writes a file uses.
# The build inserts this text, without these opening comment lines, in place
# of the line "#@parsing" of each script that holds it, so that every script
# written into the working directory stays runnable on its own (split-mode
# jobs and the surface mode copy single scripts into other directories).
import errno
import math
import os
import stat
import sys

FAILURE = 610612509

LIMIT = 1.0e6  # magnitude of an energy per atom that no code reports


def physical(e, natom=1, where=None):
    # An energy that is not finite, or whose magnitude per atom reaches LIMIT,
    # is no result (a diverged run): the run counts as failed, and standard
    # error says why (where: the file and line the energy was read from).
    per_atom = e / max(natom, 1)
    if abs(per_atom) < LIMIT:
        return True
    sys.stderr.write("%s: energy %r per atom%s is not physical; printing %d\n"
                     % (os.path.basename(__file__), per_atom, "" if where is None else " in " + where, FAILURE))
    return False


def per_atom(total, natom):
    # A total energy of natom atoms per atom; FAILURE when there is none or
    # the value is not physical.
    if total is None:
        return FAILURE
    e = total / natom
    if not physical(e):
        return FAILURE
    return e


def real(text):
    # A number as a code prints one (see printed), finite or not: nan, inf or
    # a value beyond a double (1e999) is read as the value it spells, so that
    # a reader can name it as no result; None when the text is none.
    try:
        word = text.strip()
    except AttributeError:
        return None
    if isprinted(word):
        return float(word.replace("d", "e").replace("D", "e"))
    if word.lower().lstrip("+-") in ("nan", "inf", "infinity"):
        return float(word)
    return None


def number(text):
    # A finite number as a code prints one (see printed); None otherwise.
    try:
        return printed(text.strip())
    except AttributeError:
        return None


# A number as a code prints one: digits with a point and an exponent of E or
# of Fortran's D (double precision output, 1.0D+01). What a code prints for a
# value it cannot hold is no number: nan, inf, a value beyond a double
# (1e999), a Fortran field of stars (*******); nor is a word with anything
# after the number (a unit, a remark). The program's own readers keep the
# same rule (textio::printed_number); both are held to the token table
# tests/fixtures/printed_numbers.txt.
#
# The words are checked by hand rather than by a regular expression: the re
# module costs every start of a script about as much as the script's own
# work. Only ASCII digits count (str.isdigit alone takes other scripts'
# digits too, which float() would read), and as a "$" would, the check allows
# one line end after the word.
def isprinted(word):
    if word.endswith("\n"):
        word = word[:-1]
    if not word.isascii():
        return False
    if word[:1] in ("+", "-"):
        word = word[1:]
    mantissa, letter, exponent = word.lower().replace("d", "e").partition("e")
    if letter:
        if exponent[:1] in ("+", "-"):
            exponent = exponent[1:]
        if not exponent.isdigit():
            return False
    whole, point, fraction = mantissa.partition(".")
    if not point:
        return whole.isdigit()
    return ((whole == "" or whole.isdigit()) and (fraction == "" or fraction.isdigit())
            and (whole != "" or fraction != ""))


def printed(word):
    # The word as such a number, finite; None otherwise.
    if not isprinted(word):
        return None
    v = float(word.replace("d", "e").replace("D", "e"))
    return v if math.isfinite(v) else None


def notfinitetext(name, lineno, what, word):
    # Which word of which row is no finite number: "<file>, line <n>
    # (<what>): "<word>" is not a finite number".
    return '%s, line %d (%s): "%s" is not a finite number' % (os.path.normpath(name), lineno, what, word)


def notfinite(name, lineno, what, word):
    failing(notfinitetext(name, lineno, what, word))


def printednumbers(words, name, lineno, what):
    # The words of a row as finite numbers; None, after saying which is not
    # one, where a word is not.
    values = []
    for w in words:
        v = printed(w)
        if v is None:
            notfinite(name, lineno, what, w)
            return None
        values.append(v)
    return values


def notatomrowtext(name, lineno, what, line, row="atom row"):
    # That a row where an atom's (or another `row`) stands holds something else.
    return ('%s, line %d (%s) is no %s: "%s"'
            % (os.path.normpath(name), lineno, what, row, " ".join(line.split())[:60]))


def notatomrow(name, lineno, what, line, row="atom row"):
    failing(notatomrowtext(name, lineno, what, line, row))


def otherspecies(name, lineno, what, got, want):
    # Says that a row names another species than the member's atom there.
    failing('%s, line %d (%s) holds %s where the member has %s' % (os.path.normpath(name), lineno, what, got, want))


def isint(text):
    # An optional sign and ASCII digits (see isprinted), one line end allowed.
    if text.endswith("\n"):
        text = text[:-1]
    if text[:1] in ("+", "-"):
        text = text[1:]
    return text.isascii() and text.isdigit()


def kindof(mode):
    # What a name holds that is no regular file, in the program's words.
    if stat.S_ISDIR(mode):
        return os.strerror(errno.EISDIR)
    if stat.S_ISFIFO(mode):
        return "it is a FIFO (named pipe), not a regular file"
    if stat.S_ISCHR(mode):
        return "it is a character device, not a regular file"
    if stat.S_ISBLK(mode):
        return "it is a block device, not a regular file"
    if stat.S_ISSOCK(mode):
        return "it is a socket, not a regular file"
    return "it is not a regular file"


def openregular(name, binary=False):
    # The file `name` opened for reading when it is a regular file. The open
    # never waits (a FIFO in its place would hold the reader for ever, a
    # device might): what it opened is refused by its kind unless it is a
    # regular file, with an OSError whose strerror says what it is.
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        # a socket cannot be opened at all: it is named for what it is
        try:
            mode = os.stat(name).st_mode
        except OSError:
            raise e
        if stat.S_ISREG(mode):
            raise e
        raise OSError(0, kindof(mode))
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise OSError(0, kindof(mode))
        return os.fdopen(fd, "rb") if binary else os.fdopen(fd, "r", errors="replace")
    except BaseException:
        os.close(fd)
        raise


def readlines(name, said=False):
    # The lines of a file, or None when it cannot be read. With said, a file
    # that is there but cannot be read (no read permission, a directory or a
    # FIFO in its place) is named on standard error with the reason, for the
    # notice that fails the member; a missing one is not.
    try:
        with openregular(name) as f:
            return f.readlines()
    except FileNotFoundError:
        return None
    except (IOError, OSError) as e:
        if said:
            failing("cannot read %s: %s" % (os.path.normpath(name), e.strerror or e))
        return None


def readbytes(name):
    # The bytes of a file that must be there, a regular file, or the reason
    # why there are none.
    try:
        with openregular(name, True) as f:
            return f.read(), None
    except (IOError, OSError) as e:
        return None, e.strerror or str(e)


def shortest(x):
    # A number in the fewest characters that read back as it, as the program
    # writes one in its messages: the fixed or the exponent form, whichever is
    # shorter, the fixed one on a tie ("0.06", "1e-05", "1e+22", "100000").
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if math.isinf(x):
        return sign + "inf"
    if x == 0.0:
        return sign + "0"
    # repr gives the shortest digits that read back as the value
    mantissa, _, exponent = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    # the power of ten of the first digit
    first = (int(exponent) if exponent else 0) + len(whole.lstrip("0")) - 1
    if whole.lstrip("0") == "":
        first = (int(exponent) if exponent else 0) - (len(fraction) - len(fraction.lstrip("0"))) - 1
    digits = digits.rstrip("0")
    if first >= len(digits) - 1:
        fixed = digits + "0" * (first - len(digits) + 1)
    elif first >= 0:
        fixed = digits[:first + 1] + "." + digits[first + 1:]
    else:
        fixed = "0." + "0" * (-first - 1) + digits
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e%s%02d" % (
        "-" if first < 0 else "+", abs(first))
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


# A structure that no code can make: a broken run may print a cell component
# or a coordinate of -1e300 that still reads as a number. The bounds are the
# program's (lengths in angstrom), far beyond every solid, film, layer with
# vacuum, molecular crystal and molecule in a box.
MOST_CELL_LENGTH = 1.0e5         # of one lattice vector
LEAST_VOLUME_PER_ATOM = 1.0e-3   # of the cell, per atom
MOST_VOLUME_PER_ATOM = 1.0e8
MOST_FRACTIONAL_COORDINATE = 1.0e3   # cells from the origin


def structurefault(lattice, positions, natom):
    # What makes a structure (three lattice rows, fractional positions of
    # natom atoms) one that no code can make, as (part, detail): part is
    # "cell" or "position of atom <k>", detail the value out of bounds; None
    # when it is sound. The volume is not judged for natom < 1.
    for r in range(3):
        for x in lattice[r]:
            if not math.isfinite(x):
                return "cell", "a lattice component of " + shortest(x)
        length = math.hypot(lattice[r][0], lattice[r][1], lattice[r][2])
        if not length < MOST_CELL_LENGTH:
            return "cell", "lattice vector %d of length %s" % (r + 1, shortest(length))
    if natom >= 1:
        a, b, c = lattice
        bc = [b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]]
        v = abs(a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / natom
        if not (LEAST_VOLUME_PER_ATOM <= v <= MOST_VOLUME_PER_ATOM):
            return "cell", "a volume of %s per atom" % shortest(v)
    for k in range(len(positions)):
        for x in positions[k]:
            if not abs(x) < MOST_FRACTIONAL_COORDINATE:
                return "position of atom %d" % (k + 1), "fractional coordinate " + shortest(x)
    return None


def scaledlattice(lines):
    # The cell of a structure file in the POSCAR form as VASP takes it: the
    # rows of its lines 3 to 5 times the scale of its line 2, or, where that
    # scale is negative, stretched so that the cell's volume is its
    # magnitude. (lattice, None), or (None, why) when no cell reads there.
    if len(lines) < 5:
        return None, "stops before its third lattice row"
    fields = lines[1].split()
    scale = number(fields[0]) if len(fields) > 0 else None
    if scale is None or scale == 0.0:
        return None, "has no readable scale (line 2: \"%s\")" % " ".join(fields)[:60]
    rows = []
    for j in range(2, 5):
        fields = lines[j].split()
        row = [number(x) for x in fields[:3]]
        if len(row) != 3 or None in row:
            return None, "has no readable lattice (line %d: \"%s\")" % (j + 1, " ".join(fields)[:60])
        rows.append(row)
    factor = scale
    if scale < 0.0:
        a, b, c = rows
        v = abs(a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2])
                + a[2] * (b[0] * c[1] - b[1] * c[0]))
        if not (v > 0.0) or not math.isfinite(v):
            return None, "gives a volume (scale %s) to lattice rows that span none" % shortest(scale)
        factor = (-scale / v) ** (1.0 / 3.0)
    return [[x * factor for x in row] for row in rows], None


# The one rule of a structure in the POSCAR form (VASP's CONTCAR) and of a
# gen file (DFTB+'s), as veltris.x's readers of them judge it: contcar.py
# converts by it, and the parallel and surface roads judge by it the
# structure a stage hands on before the next goes on from it.
def intline(line):
    fields = line.split()
    return len(fields) > 0 and all(isint(x) for x in fields)


def withend(line):
    if line.endswith("\n"):
        return line
    return line + "\n"


def position(line):
    # (the row of one atom with its coordinates inside the cell (a negative
    # one moved up by 1) and without selective-dynamics flags, its three
    # coordinates as printed), or (None, why) when the row is not whole:
    # fewer than three numbers, or flags that are not three T or F.
    fields = line.split()
    if len(fields) < 3:
        return None, "an atom row that does not read as three numbers"
    for x in fields[:3]:
        if printed(x) is None:
            return None, '"%s" is not a finite number' % x
    if len(fields) > 3:
        if len(fields) != 6 or not all(x in ("T", "F") for x in fields[3:]):
            return None, "an atom row whose flags are not three T or F"
        line = line.replace("T", "").replace("F", "")
    values = [printed(x) for x in fields[:3]]
    xyz = list(values)
    moved = False
    for i in range(3):
        if xyz[i] < 0.0:
            xyz[i] = xyz[i] + 1.0
            moved = True
    if moved:
        return "%s %s %s\n" % (repr(xyz[0]), repr(xyz[1]), repr(xyz[2])), values
    return withend(line), values


def shown(i, line):
    return "(line %d: \"%s\")" % (i + 1, " ".join(line.split())[:60])


def clean(lines):
    # (the lines of CONTCAR_PSO made from a structure file, None, False,
    # (lattice, positions) as the file prints them, the lattice scaled) or (None, why, short,
    # None) when the file holds no whole structure: three lattice rows of
    # three numbers, the atom counts, and a whole row for every atom they
    # count. why says what was seen; short is True when the structure stops
    # before it is whole, False when a line of it is there but does not read.
    if lines is None or len(lines) == 0:
        return None, "is empty", True, None
    if len(lines) < 5:
        return None, "stops before its third lattice row", True, None
    for j in range(2, 5):
        fields = lines[j].split()
        bad = [x for x in fields if printed(x) is None]
        if len(fields) == 3 and len(bad) > 0:
            return None, ', line %d (lattice row %d): "%s" is not a finite number' % (j + 1, j - 1, bad[0]), \
                False, None
        if len(fields) != 3 or len(bad) > 0:
            return None, "has no readable lattice " + shown(j, lines[j]), False, None
    # judged as the cell VASP means, its scale applied
    lattice, why = scaledlattice(lines)
    if lattice is None:
        return None, why, False, None
    out = [withend(x) for x in lines[0:5]]
    k = 5
    if k < len(lines) and not intline(lines[k]):
        k = k + 1
    if k >= len(lines) or not intline(lines[k]):
        return None, "holds no atom counts", k >= len(lines), None
    natom = sum(int(x) for x in lines[k].split())
    if natom <= 0:
        return None, "holds no atom counts", False, None
    out.append(withend(lines[k]))
    k = k + 1
    # the rows lose their flags, so a "Selective dynamics" line goes too
    if k < len(lines) and lines[k].strip()[:1] in ("S", "s"):
        k = k + 1
    if k < len(lines):
        out.append(withend(lines[k]))
    positions = []
    for i in range(k + 1, min(k + 1 + natom, len(lines))):
        # an empty line where an atom row stands ends the rows short
        if not lines[i].strip():
            break
        row, values = position(lines[i])
        if row is None:
            if values.endswith("is not a finite number"):
                return None, ", line %d (atom %d): %s" % (i + 1, len(positions) + 1, values), False, None
            return None, "holds %s %s" % (values, shown(i, lines[i])), False, None
        out.append(row)
        positions.append(values)
    if len(positions) < natom:
        return None, "holds %d whole atom %s of its %d atoms" % (
            len(positions), "row" if len(positions) == 1 else "rows", natom), True, None
    return out, None, False, (lattice, positions)


def genfault(lines):
    # Why the lines of a gen file hold no whole structure, or None: its atom
    # count and kind ("F" or "S"), its line of species names, a row for each
    # atom (its number, its species by its place on that line, three finite
    # numbers), then the origin and the three cell rows, finite numbers.
    if lines is None or len(lines) < 2:
        return "stops before its line of species names"
    head = lines[0].split()
    if len(head) < 2 or not isint(head[0]) or int(head[0]) <= 0 or head[1][:1].upper() not in ("F", "S"):
        return "holds no atom count and kind " + shown(0, lines[0])
    natom, names = int(head[0]), lines[1].split()
    k = 2
    for a in range(natom):
        if k >= len(lines) or not lines[k].strip():
            return "holds %d whole atom %s of its %d atoms" % (a, "row" if a == 1 else "rows", natom)
        f = lines[k].split()
        if len(f) < 5 or not isint(f[0]) or not isint(f[1]) or not 1 <= int(f[1]) <= len(names):
            return ", line %d (atom %d) is no atom row" % (k + 1, a + 1)
        for x in f[2:5]:
            if printed(x) is None:
                return ', line %d (atom %d): "%s" is not a finite number' % (k + 1, a + 1, x)
        k = k + 1
    # the origin, where it holds three words, then the cell rows
    if k < len(lines) and len(lines[k].split()) < 3:
        k = k + 1
    for row in range(4):
        if k >= len(lines) or len(lines[k].split()) < 3:
            return "holds no origin and three cell rows after its atoms"
        for x in lines[k].split()[:3]:
            if printed(x) is None:
                return ', line %d (%s): "%s" is not a finite number' % (
                    k + 1, "lattice row %d" % row if row else "the origin", x)
        k = k + 1
    return None


def speciescounts(lines, form):
    # (the atoms per species, in the file's order, and the species' names
    # where the file gives them, else None) of a structure whole by the rule
    # of its form ("poscar": its count line and the line of species symbols
    # before it; "gen": the rows of each species of its line 2), or None.
    if form == "gen":
        if genfault(lines):
            return None
        names = lines[1].split()
        natom = int(lines[0].split()[0])
        counts = [0] * len(names)
        for row in lines[2:2 + natom]:
            counts[int(row.split()[1]) - 1] += 1
        return counts, names
    if clean(lines)[0] is None:
        return None
    k = 5 if intline(lines[5]) else 6
    names = lines[5].split() if k == 6 else None
    return [int(x) for x in lines[k].split()], names


def atomsfault(lines, member, form):
    # The one rule of the atoms of a structure a stage hands on or leaves:
    # per species, in order, as many as the member's (`member`: the lines of
    # its structure as the program wrote it, in the same form). Why not
    # ("counts the atoms '3 13' where the member has '2 14' (C Si)"), or None
    # (also where either is no whole structure: its own judge says why).
    got, want = speciescounts(lines, form), speciescounts(member, form)
    if got is None or want is None:
        return None
    return countsfault(got[0], want[0], want[1])


def countsfault(got, want, names=None):
    # That rule on the counts themselves, per species in the member's order
    # (`got` counted of the structure handed on, `want` the member's, its
    # species `names` where known): its words (atomswords), or None.
    if got == want:
        return None
    return atomswords(got, want, names)


def speciescountsof(symbols, names):
    # The atoms of `symbols` (one per atom, in any order) counted per species
    # of `names`, as that rule counts them; None where one is none of them.
    counts = [0] * len(names)
    for x in symbols:
        if x not in names:
            return None
        counts[names.index(x)] += 1
    return counts


def atomswords(got, want, names=None):
    # The words of that rule broken: the atoms per species counted (`got`)
    # and the member's (`want`, its species `names` where known).
    return "counts the atoms '%s' where the member has '%s'%s" % (
        " ".join(map(str, got)), " ".join(map(str, want)), " (%s)" % " ".join(names) if names else "")


def notcarried(name, stage, why):
    # The words of a structure stage `stage` left in `name` that the next
    # may not go on from, as veltris.x says them.
    return "%s of stage %d, which stage %d would go on from, %s" % (name, stage, stage + 1, why)


def carriedfault(name, form, member):
    # Why the structure file `name` that a stage left, in `form` ("poscar" or
    # "gen"), is none the next stage may go on from, or None: it ends inside
    # a line (the run stopped while writing it), it holds no whole structure
    # by the rule of its form, or its atoms are not the member's (atomsfault;
    # `member`: the lines of the member's structure as written for it).
    lines, cut = readoutputcut(name)
    if cut:
        return "ends inside a line, so the run stopped while writing it"
    if lines is None:
        return "cannot be read"
    why = genfault(lines) if form == "gen" else clean(lines)[1]
    if why is not None:
        return why
    return atomsfault(lines, member or [], form)


def readoutputcut(name):
    # The lines of a code's output, or None when it is missing or cannot be
    # read (which standard error then says), and whether it was cut. A code
    # stopped while writing (at a time limit, on a full disk) leaves its last
    # line unfinished, without the newline: that line is dropped, and what the
    # code wrote before it is judged as it stands (a VASP relaxation cut after
    # a complete ionic step keeps that step).
    lines = readlines(name, True)
    if lines is not None and len(lines) > 0 and not lines[-1].endswith("\n"):
        return lines[:-1], True
    return lines, False


def readoutput(name):
    return readoutputcut(name)[0]


def lacking(name, what, cut, why="the run did not finish"):
    # Says why an output that was read is no result: "<name> holds no <what>:
    # <why>", where a file that ends inside a line is said to be cut, whatever
    # else may have kept the line from it.
    failing("%s holds no %s: %s" % (os.path.normpath(name), what,
                                    "it ends inside a line, so the run stopped while writing it" if cut else why))


def failing(why):
    # Says on standard error why the run is no result, in the form that gives
    # the notice naming the member ("<script>: <why>; printing 610612509").
    sys.stderr.write("%s: %s; printing %d\n" % (os.path.basename(__file__), why, FAILURE))


def finished(lines, name, code, mark=None, stops=()):
    # The lines of the output `name` of a run of `code` that finished, or None
    # when they are none or the run did not finish. The options name what
    # finished means for the code:
    # - mark: the line the code writes when its run ends. A run killed at a
    #   time limit, out of memory or on a full disk may stop at the end of a
    #   line, and what it left without the mark is no result.
    # - stops: pairs (text, what to change) for the lines with which the code
    #   says plainly that its relaxation stopped before it converged (its step
    #   limit reached): the code closes that run as any other, but its last
    #   energy belongs to a structure that is not relaxed.
    # Standard error says which file failed and why, for the notice naming
    # the member.
    if lines is None:
        return None
    # Blanks and tabs alike separate the words of the mark.
    if mark is not None and not any(mark in " ".join(line.split()) for line in lines):
        failing('%s never reached %s\'s closing "%s": the run did not finish' % (name, code, mark))
        return None
    for text, change in stops:
        for line in lines:
            if text in line:
                failing('%s says "%s": %s stopped before it converged; %s'
                        % (name, " ".join(line.split()), code, change))
                return None
    return lines


def finishedoutput(name, code, mark=None, stops=()):
    return finished(readoutput(name), name, code, mark, stops)


# The first line LAMMPS writes to its log for every minimize or run (older
# versions: "Memory usage per processor"), and its line when the loop ended.
LAMMPS_RUN = ("Per MPI rank memory allocation", "Memory usage per processor")
LAMMPS_LOOP = "Loop time of"


def lammps_log(name, dump, needs=("Enthalpy", "Pressure")):
    # The lines of a LAMMPS log that holds what the reader needs: for each of
    # `needs`, its last printed value ("<need> = <number>") after the last
    # minimize or run. None otherwise, with the likely cause on standard error.
    # LAMMPS writes "Total wall time" only when the input runs to its end, not
    # after "quit" nor when a "log" command sent the rest elsewhere, so that
    # line tells nothing; a run killed at a time limit stops inside a
    # minimization, or before the prints that follow it.
    raw = readlines(name, True)
    if raw is None:
        if not os.path.lexists(name) and os.path.isfile(dump):
            failing('%s was written but %s is missing: LAMMPS wrote no log (run with "-log none", '
                    'or a "log" command sent it elsewhere); the input must print %s to %s after '
                    'the relaxation' % (dump, name, " and ".join('"%s = "' % w for w in needs), name))
        return None
    lines = readoutput(name)
    runs = [i for i in range(len(lines)) if lines[i].startswith(LAMMPS_RUN)]
    loops = [i for i in range(len(lines)) if lines[i].startswith(LAMMPS_LOOP)]
    after = max(runs + loops + [-1])
    last = {}
    for i in range(len(lines)):
        for w in needs:
            # a printed value (a number or not), not the echo of the print command
            if w in lines[i] and "=" in lines[i] and printedvalue(lines[i]) is not None:
                last[w] = i
    missing = [w for w in needs if last.get(w, -1) <= after]
    if len(missing) == 0:
        return lines
    said = " and ".join('"%s = "' % w for w in missing) + (" lines" if len(missing) > 1 else " line")
    if len(raw) > len(lines) or after in runs:
        failing("%s stops inside a %s, before its %s: the run did not finish (killed at a "
                "time limit, out of memory or on a full disk)"
                % (name, "line" if len(raw) > len(lines) else "minimize or run", said))
    elif any(last.get(w, -1) >= 0 for w in missing):
        failing("%s holds its last %s before its last minimize or run: the input must print "
                "what the reader takes after the relaxation" % (name, said))
    else:
        pressure = lammps_thermo_pressure(lines, after)
        if pressure is None:
            failing('%s has no %s: the input printed none (as it may for a cell it did not '
                    'relax), a "log" command sent them elsewhere, or the run stopped before them'
                    % (name, said))
        else:
            failing('%s has no %s: its last minimize or run ended at a pressure of %s (its last thermo '
                    'row) and the input printed none, as a pressure guard does for a cell it left far '
                    'from its target (else a "log" command sent them elsewhere)' % (name, said, pressure))
    return None


# The unit LAMMPS gives a pressure in, by its "units" command (lj, its
# default, has none).
LAMMPS_PRESSURE_UNITS = {"metal": " bar", "real": " atm", "si": " Pa", "cgs": " dyne/cm^2", "electron": " Pa"}


def lammps_thermo_pressure(lines, end):
    # The pressure of the last thermo row before line `end` of a LAMMPS log
    # (the "Press" column of the thermo header above it), as written, with its
    # unit: "523091.2 bar"; None when no such row is there.
    header = None
    for i in range(min(end, len(lines)) - 1, -1, -1):
        words = lines[i].split()
        if len(words) > 0 and words[0] == "Step" and "Press" in words:
            header = i
            break
        if lines[i].startswith(LAMMPS_RUN):
            return None
    if header is None:
        return None
    columns = lines[header].split()
    value = None
    for line in lines[header + 1:end]:
        # a row: as many fields as the header, the step first (a pressure
        # that is no number is said as LAMMPS wrote it)
        words = line.split()
        if len(words) != len(columns) or not isint(words[0]):
            break
        value = words[columns.index("Press")]
    if value is None:
        return None
    units = "lj"
    for line in lines[:header]:
        words = line.split()
        if len(words) == 2 and words[0] == "units":
            units = words[1]
    return value + LAMMPS_PRESSURE_UNITS.get(units, "")


def printedvalue(line):
    # The word a LAMMPS print wrote after the first "=" of a line; None for
    # the echo of the print command (a variable not yet substituted) or none.
    words = line.split("=")[1].split()
    if len(words) != 1 or "$" in words[0] or '"' in words[0]:
        return None
    return words[0]


def lammps_energy(name, dump, data):
    # The enthalpy per atom that a LAMMPS input printed ("Enthalpy = " of the
    # whole cell) for the structure of its dump, or FAILURE.
    log = lammps_log(name, dump)
    if log is None:
        return FAILURE
    p = lastvalue(log, "Pressure")
    if p is None or not abs(p) < 5e5:
        if p is not None and math.isfinite(p):
            failing("%s holds a last \"Pressure = \" of %s, beyond the 5e5 bar (50 GPa) in size "
                    "that the program accepts as the pressure of a relaxed cell" % (name, shortest(p)))
        else:
            failing("%s holds a last \"Pressure = \" that is no finite number: no pressure of a relaxed cell"
                    % name)
        return FAILURE
    frame, why, row = lammps_frame_read(readoutput(dump), dump, lammps_data_types(data))
    natom = 0 if frame is None else frame[0]
    if natom <= 0:
        raw = readlines(dump)
        if why is not None:
            failing(why)
        elif raw is None:
            failing("%s is missing: the input must write the relaxed structure "
                    "there (write_dump) after the relaxation" % dump)
        elif len(raw) > 0 and not raw[-1].endswith("\n"):
            failing("%s holds no whole first frame: it ends inside a line, so the "
                    "run stopped while writing it" % dump)
        elif row is not None:
            # said by the reader of the structure (read_lammps.py)
            return FAILURE
        else:
            failing("%s holds no whole first frame: the input must write the "
                    "relaxed structure there (write_dump) after the relaxation" % dump)
        return FAILURE
    at = max(i for i in range(len(log)) if "Enthalpy" in log[i] and "=" in log[i] and printedvalue(log[i]))
    e = printednumbers([printedvalue(log[at])], name, at + 1, 'the last "Enthalpy = " line')
    if e is None:
        return FAILURE
    return per_atom(e[0], natom)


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


# The columns of a dump's atom rows that hold the three coordinates, in the
# order they are taken: scaled (wrapped or not), then Cartesian.
LAMMPS_COORDINATES = (("xs", "ys", "zs", True), ("xsu", "ysu", "zsu", True),
                      ("x", "y", "z", False), ("xu", "yu", "zu", False))


def lammps_data_types(name):
    # The atom type of each atom id of a LAMMPS data file, as a list indexed
    # by id - 1; None when the file is not there or its Atoms rows do not read.
    lines = readlines(name)
    if lines is None:
        return None
    natom = None
    for line in lines:
        f = line.split()
        if len(f) == 2 and f[1] == "atoms" and isint(f[0]):
            natom = int(f[0])
            break
    at = next((k for k, line in enumerate(lines) if line.split()[:1] == ["Atoms"]), None)
    if natom is None or natom <= 0 or at is None:
        return None
    types = [None] * natom
    rows = [line.split() for line in lines[at + 1:] if line.strip()][:natom]
    for f in rows:
        if len(f) < 2 or not isint(f[0]) or not isint(f[1]) or not 1 <= int(f[0]) <= natom:
            return None
        types[int(f[0]) - 1] = int(f[1])
    return None if None in types else types


def lammps_frame_read(lines, name, types=None):
    # The one reader of a LAMMPS dump: its first frame, (natom, box, atoms),
    # and None, None; or None, why that frame is no structure of the member,
    # and the fault of its first atom row that is none (too few fields, an id
    # or type that is no integer, a coordinate that is no finite number as a
    # code prints one), said as notatomrow and notfinite say it. box holds three
    # (lo, hi, tilt) rows, tilt 0 for a box without tilt factors; atoms holds
    # (type, [xs, ys, zs]) per atom in the order of the atom ids, whatever
    # order the dump lists them in (LAMMPS writes a dump unsorted unless told
    # "sort id", and on several ranks in no set order), the coordinates
    # scaled (Cartesian columns are scaled by the box). With types (of the
    # data file the run read, by id) each atom's type is checked against its
    # id's. Both are None where the frame is not whole (a cut atom line, too
    # few atom lines, a box line without the tilt factor its header announces
    # or with a value that is not a number): the caller says that.
    if lines is None or len(lines) < 9:
        return None, None, None
    fields = lines[3].split()
    if len(fields) == 0 or not isint(fields[0]):
        return None, None, None
    natom = int(fields[0])
    if natom <= 0 or len(lines) < 9 + natom:
        return None, None, None
    width = 3 if "xy" in lines[4].split() else 2
    box = []
    for line in lines[5:8]:
        values = [number(x) for x in line.split()[:width]]
        if len(values) < width or None in values:
            return None, None, None
        box.append(values + [0.0] * (3 - width))
    head = lines[8].split()
    columns = head[2:] if head[:2] == ["ITEM:", "ATOMS"] else []
    shown = '"%s"' % " ".join(columns) if columns else "not named"
    if "id" not in columns or "type" not in columns:
        return None, ("%s has no id and type columns (its atom columns are %s): the atoms cannot be told "
                      "apart, so the dump must hold them (write_dump all custom %s id type xs ys zs)"
                      % (name, shown, name)), None
    coords = next((c for c in LAMMPS_COORDINATES if all(x in columns for x in c[:3])), None)
    if coords is None:
        return None, ("%s has no coordinate columns xs ys zs (or x y z) (its atom columns are %s)"
                      % (name, shown)), None
    ci, ti = columns.index("id"), columns.index("type")
    ks = [columns.index(x) for x in coords[:3]]
    xy, xz, yz = box[0][2], box[1][2], box[2][2]
    xlo = box[0][0] - min(0.0, xy, xz, xy + xz)
    lx = box[0][1] - max(0.0, xy, xz, xy + xz) - xlo
    ylo = box[1][0] - min(0.0, yz)
    ly = box[1][1] - max(0.0, yz) - ylo
    zlo = box[2][0]
    lz = box[2][1] - zlo
    byid = [None] * natom
    for k in range(9, 9 + natom):
        f = lines[k].split()
        what = "atom %d" % (k - 8)
        if len(f) < len(columns) or not isint(f[ci]) or not isint(f[ti]):
            return None, None, notatomrowtext(name, k + 1, what, lines[k])
        xyz = [number(f[c]) for c in ks]
        if None in xyz:
            return None, None, notfinitetext(name, k + 1, what, f[ks[xyz.index(None)]])
        if not coords[3]:
            if not (lx > 0.0 and ly > 0.0 and lz > 0.0):
                return None, None, None
            c = (xyz[2] - zlo) / lz
            b = (xyz[1] - ylo - c * yz) / ly
            xyz = [(xyz[0] - xlo - b * xy - c * xz) / lx, b, c]
        i = int(f[ci])
        if not 1 <= i <= natom:
            return None, ("%s holds atom id %d in a frame of %d atoms: the dump is of other atoms than the "
                          "data file's (ids 1 to %d)" % (name, i, natom, natom)), None
        if byid[i - 1] is not None:
            return None, "%s holds atom id %d twice: the dump is of other atoms than the data file's" % (name, i), None
        byid[i - 1] = (int(f[ti]), xyz)
    if types is not None:
        if len(types) != natom:
            return None, ("%s holds %d atoms where the member has %d (data.lammps): the dump is of "
                          "another structure" % (name, natom, len(types))), None
        for i in range(natom):
            if byid[i][0] != types[i]:
                return None, ("%s gives atom %d type %d where data.lammps has type %d: the dump is of "
                              "another structure" % (name, i + 1, byid[i][0], types[i])), None
    return (natom, box, byid), None, None


def lammps_frame(lines, name, types=None):
    # The first frame of a LAMMPS dump as lammps_frame_read gives it, or None.
    return lammps_frame_read(lines, name, types)[0]


def processumask():
    # The umask of the process, read without changing it: setting it to find
    # it would leave other threads, for a moment, writing with a mask of 0.
    # Linux shows it in /proc; elsewhere it is taken once, as the module is
    # loaded, before any thread of a script starts.
    try:
        with open("/proc/self/status", "r") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (IOError, OSError, IndexError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


UMASK = processumask()


def userenviron():
    # veltris.x keeps the folders jobs write off the module path of its own
    # scripts' interpreter (PYTHONPATH, PYTHONPYCACHEPREFIX) and hands each
    # variable it changed on, as the user set it, in VELTRIS_USER_<name>: a
    # script puts them back before it starts a job, so that every job runs in
    # the environment the user gave the program.
    for name in ("PYTHONPATH", "PYTHONPYCACHEPREFIX"):
        value = os.environ.pop("VELTRIS_USER_" + name, None)
        if value is not None:
            os.environ[name] = value


TEMPORARY_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_"


def temporary(folder, prefix):
    # A new file of this process's alone in `folder`, named prefix and eight
    # random letters, opened for writing, and its path: (fd, path). It is made
    # as tempfile.mkstemp makes one (readable by the owner alone, never through
    # a link, a name taken by someone else passed over), without the import of
    # tempfile, which costs a script's start more than its work.
    folder = os.path.abspath(folder)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for _ in range(10000):
        letters = "".join(TEMPORARY_LETTERS[b % len(TEMPORARY_LETTERS)] for b in os.urandom(8))
        path = os.path.join(folder, prefix + letters)
        try:
            return os.open(path, flags, 0o600), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "No usable temporary file name found")


def writewhole(name, text, mode=None):
    # Writes the file `name` whole or not at all: the text goes to a temporary
    # of its own beside it (checked system writes), which then replaces it. A
    # write that fails (a full disk, a file-size limit) leaves whatever stood
    # at `name` before and no temporary; the script then says why in one line
    # on standard error and ends with exit status 1, so that its caller fails
    # what needed the file instead of reading a cut one. The file gets `mode`
    # when given (a copy keeps its source's), else 0666 less the umask, as a
    # file the script opened itself would.
    folder = os.path.dirname(name) or "."
    tmp = None
    try:
        fd, tmp = temporary(folder, "." + os.path.basename(name) + ".")
        try:
            data = text.encode() if isinstance(text, str) else text
            while len(data) > 0:
                data = data[os.write(fd, data):]
            os.fchmod(fd, (0o666 & ~UMASK) if mode is None else mode)
        finally:
            os.close(fd)
        os.replace(tmp, name)
    except (IOError, OSError) as e:
        if tmp is not None and os.path.exists(tmp):
            os.remove(tmp)
        # The message is the exit's own: said in one line on standard error
        # when the script ends here, kept for a caller that goes on (the job
        # threads of mpi.py, which name it when the run stops).
        sys.exit("%s: cannot write %s: %s"
                 % (os.path.basename(sys.argv[0] or __file__), name, e.strerror or e))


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
            sys.exit("%s: cannot read %s: %s"
                     % (os.path.basename(sys.argv[0] or __file__), name, e.strerror or e))
    writewhole(name, old + text.encode())
