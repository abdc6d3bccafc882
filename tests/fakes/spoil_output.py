#!/usr/bin/python3 -S
"""Spoils what an external code's run left for a member, as a crash, a full
disk or a careless user would, one run spoiling many members each its own
way: spoil_output.py --plan PLAN [--stage-in FILE] [--member N]

Each line of PLAN reads "MEMBER STAGE ICODE KIND ROLES=FILE...": that member
is spoiled so at that stage, its run being one of the code ICode. FILE... are
what its run left, the first the one spoiled, each with what the program
declares of it (relax/memberfiles.h): ROLES is one or more of energy,
structure, output, input, converted and script, joined by ",". A kind that
spoils a structure's rows takes a structure file, one that spoils the energy
line an energy file: the roles, never the file's name, say which is which.

The member is --member's, or else counted in .spoil_runs of the current
directory as the runs of its first stage; the stage is the number after
"stage" in the text of FILE of --stage-in (the stage input the program made
from its template), or 1 without it. A member that fails before its last
stage runs no later stage, so counting the first stages keeps every later
member its own.

KIND:
  missing      every output removed
  one-missing  the structure file removed, the others kept
  empty        the structure file emptied
  cut          the structure file ends halfway through its last atom row
  dir-empty    an empty directory in place of the structure file
  dir-file     a directory holding a file in its place
  fifo         a FIFO in its place
  link-elsewhere  a link in its place to a script elsewhere/<name> that prints -1.0
  dir-locked   a directory holding a folder of mode 0555 with a file in it,
               which no user but root may remove whole
  unreadable   the structure file made unreadable (chmod 000)
  collapse     the third cell vector shrunk by 1e-6
  collapse-scale  a POSCAR-form file's scale line set to 0.0001, its rows as they were
  out-of-bounds  the first coordinate of the first atom printed as -1000.5
  fewer-atoms  the last atom left out (and the atom count, where the file has one, lowered)
  short        the last atom row left out, the atom count kept: a file short of its rows,
               every line whole (of the last frame where it has several)
  cut-half     the file cut to half its bytes, as a job killed at a batch time limit leaves it
  other-text   the file holds another file's text: the next FILE's, or input.dat's where
               there is no other
  no-id-type   a LAMMPS dump's id and type columns left out (header and rows)
  stress-unconverged  a VASP OUTCAR whose stress is not converged (external pressure and the
               diagonal stresses 105.31 kB)
  no-stress-line      a VASP OUTCAR without its "external pressure" line
  nan, 1e999, stars   the first coordinate of the last atom printed as "nan", "1e999" or
               "*******" (a Fortran field too narrow for its value)
  other-species  the first atom of the last species relabelled as the first species
               (GULP: 3 Mg 1 O for 2 Mg 2 O)
  other-counts   the same in a POSCAR-form file (its count line) or a gen file (the
               first row of the last species): as many atoms, other counts per species
               (3 C 13 Si for 2 C 14 Si)

Lines after a whole structure, which a reader must not take as part of it
nor let move the member's neighbours:
  blank-lines  two empty lines appended
  remark       a "#" remark line appended
  number-rows  three rows of three numbers appended
  twice        the whole file written again after itself
  species-line a POSCAR-form file given a line of species names (NameOfAtoms of
               input.dat in the current directory) after its lattice rows,
               as a user does to read it with another program

What a row of a structure, or the energy line, says (the last atom row of
the structure file, of its last frame where it has several, the first of
Gaussian's last orientation block; with "energy-" before the kind, the number of the energy line the
code's reader takes, in the energy file given first):
  nan / huge / stars / fortran-exponent
               a number written as nan, 1e999, ******* (a Fortran field too
               narrow for the value) or 0.1000+100 (a Fortran E field whose
               three-digit exponent pushed its letter out)
  row-remark   a remark line put among the atom rows, before the last
  swapped-species  the species of the first and the last atom row swapped
  foreign-species  the first atom's species made one the member does not hold
"""
import os
import sys

# re is imported where a file is spoiled: most runs spoil nothing.

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakelib  # noqa: E402


# How each code (by ICode) writes the files the program declares: the form
# of its relaxed structure, and the text of the energy line its reader takes
# (the last such line) with the field of the number. These are the codes'
# own formats, which the program's readers know each in its own words and
# declare nowhere as data; which file holds which comes from the program.
STRUCTURE_FORMS = {1: "poscar", 2: "siesta", 3: "gulp", 4: "pwscf", 5: "castep", 6: "xyz", 7: "gaussian", 8: "gen",
                   9: "lammps"}
ENERGY_LINES = {1: ("enthalpy is  TOTEN", 4), 2: ("Total =", 3), 3: ("totalenergy", 1), 4: ("!    total energy", 4),
                5: ("with enthalpy", 6), 6: ("ENERGY|", 8), 7: (" SCF Done:", 4), 8: ("Total energy:", 4),
                9: ("Enthalpy = ", 2)}

# The kinds that spoil a structure's rows or cell, and those that spoil the
# energy file, which the first FILE's roles must name.
STRUCTURE_KINDS = ("cut", "collapse", "collapse-scale", "out-of-bounds", "fewer-atoms", "short", "no-id-type", "other-species", "other-counts",
                   "row-remark", "swapped-species", "foreign-species", "nan", "huge", "stars", "fortran-exponent")
ENERGY_KINDS = ("stress-unconverged", "no-stress-line")


def is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


class Layout(object):
    """Where a structure file keeps its cell and atoms: line numbers of the
    three cell rows (None where the file has none to shrink), of the atom
    rows, the field of the first coordinate in an atom row, and the line and
    field of the atom count (None where there is none)."""

    def __init__(self, lines, kind):
        self.cell, self.atoms, self.first, self.count = None, [], 0, None
        getattr(self, "_" + kind)(lines)
        # the rows the reader takes where the file holds several structures
        if not hasattr(self, "last"):
            self.last = self.atoms
        # the row a number or a remark is put in: the last atom row
        if not hasattr(self, "token"):
            self.token = self.last[-1] if self.last else None

    def _poscar(self, lines):
        self.cell = [2, 3, 4]
        k = 5 if lines[5].split()[0].isdigit() else 6
        counts = [int(x) for x in lines[k].split()]
        start = k + (3 if lines[k + 1].strip()[:1] in ("S", "s") else 2)
        self.atoms = list(range(start, start + sum(counts)))
        # the last non-zero species count goes down with the last atom
        self.count = (k, max(j for j, c in enumerate(counts) if c > 0))

    def _siesta(self, lines):
        self.cell = [0, 1, 2]
        self.atoms = list(range(4, 4 + int(lines[3].split()[0])))
        self.first, self.count = 2, (3, 0)

    def _gulp(self, lines):
        # the rows as the program reads them: a shell's row is no atom
        k = next(i for i, l in enumerate(lines) if l.split()[:1] == ["fractional"]) + 1
        while k < len(lines) and fakelib.gulp_row(lines[k].split()) is not None:
            if fakelib.gulp_row(lines[k].split()) != "shell":
                self.atoms.append(k)
            k += 1
        self.first = 2

    def _castep(self, lines):
        low = [l.strip().lower() for l in lines]
        a = low.index("%block lattice_cart")
        a += 2 if not is_number(low[a + 1].split()[0]) else 1
        self.cell = [a, a + 1, a + 2]
        p = low.index("%block positions_frac")
        self.atoms = list(range(p + 1, low.index("%endblock positions_frac")))
        self.first = 1

    def _gen(self, lines):
        n = int(lines[0].split()[0])
        self.atoms = list(range(2, 2 + n))
        self.cell = [3 + n, 4 + n, 5 + n]
        self.first, self.count = 2, (0, 0)

    def _gaussian(self, lines):
        # the first orientation block only: a spoiled first geometry step
        rules = [i for i, l in enumerate(lines) if l.startswith(" ----")]
        self.atoms = list(range(rules[1] + 1, rules[2]))
        self.last = list(range(rules[-2] + 1, rules[-1]))
        # the first row of it: a row after it may have run its fields
        # together where the stand-in's molecule drifted far
        self.token = self.last[0]
        self.first = 3

    def _pwscf(self, lines):
        # the block of final coordinates
        c = max(i for i, l in enumerate(lines) if l.startswith("CELL_PARAMETERS"))
        self.cell = [c + 1, c + 2, c + 3]
        a = max(i for i, l in enumerate(lines) if l.startswith("ATOMIC_POSITIONS")) + 1
        while len(lines[a].split()) >= 4:
            self.atoms.append(a)
            a += 1
        self.first = 1

    def _xyz(self, lines):
        # the last frame of the trajectory: its count line, a comment, the atoms
        start = k = 0
        while k < len(lines) and lines[k].strip():
            start = k
            k += int(lines[k].split()[0]) + 2
        n = int(lines[start].split()[0])
        self.atoms = list(range(start + 2, start + 2 + n))
        self.first, self.count = 1, (start, 0)

    def _lammps(self, lines):
        k = next(i for i, l in enumerate(lines) if l.startswith("ITEM: NUMBER OF ATOMS")) + 1
        a = next(i for i, l in enumerate(lines) if l.startswith("ITEM: ATOMS")) + 1
        self.atoms = list(range(a, a + int(lines[k].split()[0])))
        self.first, self.count = 2, (k, 0)


TOKENS = {"nan": "nan", "huge": "1e999", "stars": "*******", "fortran-exponent": "0.1000+100"}

# Per structure format: where an atom row names its species (the field, or
# "symbols" for the line of species symbols of a POSCAR, "names" for the
# species line of a gen file) and the foreign species put in (by symbol, or
# by number where the row gives an atomic number or a type index).
SPECIES = {"poscar": ("symbols", None), "siesta": (1, "13"), "gulp": (0, "Al"), "castep": (0, "Al"),
           "gen": ("names", None), "gaussian": (1, "13"), "lammps": (1, "2"), "pwscf": (0, "Al"),
           "xyz": (0, "Kr")}


def read_names():
    # NameOfAtoms of input.dat, where the run's species are named: in the
    # current directory, or above a job directory of the parallel road
    for line in open("input.dat" if os.path.exists("input.dat") else os.path.join("..", "input.dat")):
        if line.split("=")[0].strip() == "NameOfAtoms":
            return line.split("=")[1].split()
    sys.exit("spoil_output.py: input.dat names no species")


def spoil_energy(kind, path, icode):
    lines = open(path).read().split("\n")
    text, field = ENERGY_LINES[icode]
    k = max(i for i, l in enumerate(lines) if text in l)
    lines[k] = fields_set(lines[k], field, TOKENS[kind])
    open(path, "w").write("\n".join(lines))


def spoil_rows(kind, lines, layout, form):
    atoms = layout.last
    if kind in TOKENS:
        lines[layout.token] = fields_set(lines[layout.token], layout.first, TOKENS[kind])
        return lines
    if kind == "row-remark":
        return lines[:layout.token] + ["# a remark among the atom rows"] + lines[layout.token:]
    field, foreign = SPECIES[form]
    if field == "symbols":
        # the line of species symbols before the counts (one is put in where there is none)
        # the line of species symbols before the counts; where there is
        # none, one is put in, as VASP 5 prints it from its POTCAR
        k = layout.count[0]
        if k == 6:
            names = lines[5].split()
        else:
            names = [x for x in read_names() if x]
            lines = lines[:k] + ["   " + "   ".join(names)] + lines[k:]
        names = names[::-1] if kind == "swapped-species" else ["Al"] + names[1:]
        lines[5] = "   " + "   ".join(names)
        return lines
    if field == "names":
        names = lines[1].split()
        lines[1] = "  " + " ".join(names[::-1] if kind == "swapped-species" else ["Al"] + names[1:])
        return lines
    first, last = lines[atoms[0]].split()[field], lines[atoms[-1]].split()[field]
    if kind == "swapped-species":
        lines[atoms[0]] = fields_set(lines[atoms[0]], field, last)
        lines[atoms[-1]] = fields_set(lines[atoms[-1]], field, first)
        if form == "siesta":
            # the species index goes with the atomic number
            a, b = lines[atoms[0]].split()[0], lines[atoms[-1]].split()[0]
            lines[atoms[0]] = fields_set(lines[atoms[0]], 0, b)
            lines[atoms[-1]] = fields_set(lines[atoms[-1]], 0, a)
    else:
        lines[atoms[0]] = fields_set(lines[atoms[0]], field, foreign)
    return lines


def fields_set(line, index, value):
    import re
    parts = re.split(r"(\s+)", line)
    words = [k for k, p in enumerate(parts) if p and not p.isspace()]
    parts[words[index]] = value
    return "".join(parts)



EXTRA = {"blank-lines": "\n\n", "remark": "# written after the structure\n",
         "number-rows": "1.0 2.0 3.0\n4.0 5.0 6.0\n7.0 8.0 9.0\n"}


def add_lines(kind, path):
    text = open(path).read()
    if text and not text.endswith("\n"):
        text += "\n"
    open(path, "w").write(text + (text if kind == "twice" else EXTRA[kind]))


def species_line(path):
    import re
    names = re.search(r"^\s*NameOfAtoms\s*=([^#!\n]*)", open("input.dat").read(), re.M).group(1).split()
    lines = open(path).read().split("\n")
    open(path, "w").write("\n".join(lines[:5] + [" ".join(names)] + lines[5:]))


def spoil(icode, kind, files):
    """Spoils the first of `files` (pairs of the roles and the name) so."""
    roles, path = files[0]
    need = "structure" if kind in STRUCTURE_KINDS else "energy" if kind.startswith("energy-") or kind in ENERGY_KINDS \
        else None
    if need and need not in roles:
        sys.exit("spoil_output.py: %s spoils the %s file, and %s is the %s file" % (kind, need, path, ",".join(roles)))
    form = STRUCTURE_FORMS[icode]
    files = [f for _, f in files]
    if kind == "species-line":
        species_line(path)
        return
    if kind.startswith("energy-"):
        spoil_energy(kind[len("energy-"):], path, icode)
        return
    if kind in EXTRA or kind == "twice":
        add_lines(kind, path)
        return
    if kind == "missing":
        for f in files:
            os.remove(f)
        return
    if kind == "one-missing":
        os.remove(path)
        return
    if kind == "empty":
        open(path, "w").close()
        return
    if kind in ("dir-empty", "dir-file", "fifo", "dir-locked"):
        # a name the program writes itself may hold nothing yet
        if os.path.lexists(path):
            os.remove(path)
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.mkdir(path)
            if kind == "dir-file":
                open(os.path.join(path, "left"), "w").write("a file left inside\n")
            if kind == "dir-locked":
                locked = os.path.join(path, "locked")
                os.mkdir(locked)
                open(os.path.join(locked, "left"), "w").write("a file no user may remove\n")
                os.chmod(locked, 0o555)
        return
    if kind == "link-elsewhere":
        # a link to a script of the run's making elsewhere, which prints an energy
        os.makedirs("elsewhere", exist_ok=True)
        target = os.path.abspath(os.path.join("elsewhere", os.path.basename(path)))
        open(target, "w").write("print(-1.0)\n")
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
        return
    if kind == "unreadable":
        os.chmod(path, 0)
        return
    if kind == "cut-half":
        data = open(path, "rb").read()
        open(path, "wb").write(data[:len(data) // 2])
        return
    if kind == "other-text":
        other = files[1] if len(files) > 1 else "input.dat"
        open(path, "w").write(open(other).read())
        return
    if kind in ("stress-unconverged", "no-stress-line"):
        lines = open(path).read().split("\n")
        for k, line in enumerate(lines):
            if kind == "no-stress-line" and "external pressure" in line:
                lines[k] = None
            elif kind == "stress-unconverged" and "external pressure" in line:
                lines[k] = "  external pressure =      105.31 kB  Pullay stress =        0.00 kB"
            elif kind == "stress-unconverged" and line.lstrip().startswith("in kB"):
                lines[k] = "  in kB     105.31000   105.31000   105.31000     0.00000     0.00000     0.00000"
        open(path, "w").write("\n".join(line for line in lines if line is not None))
        return
    lines = open(path).read().split("\n")
    layout = Layout(lines, form)
    if kind == "cut":
        last = layout.atoms[-1]
        lines = lines[:last] + [lines[last][:len(lines[last].rstrip()) // 2]]
        open(path, "w").write("\n".join(lines))
        return
    if kind == "short":
        del lines[layout.last[-1]]
    elif kind in TOKENS or kind in ("row-remark", "swapped-species", "foreign-species"):
        lines = spoil_rows(kind, lines, layout, form)
    elif kind == "collapse":
        row = layout.cell[2]
        lines[row] = " ".join("%.10e" % (float(x) * 1e-6) for x in lines[row].split()[:3])
    elif kind == "no-id-type":
        head = layout.atoms[0] - 1
        names = lines[head].split()[2:]
        keep = [k for k, n in enumerate(names) if n not in ("id", "type")]
        lines[head] = "ITEM: ATOMS " + " ".join(names[k] for k in keep)
        for a in layout.atoms:
            words = lines[a].split()
            lines[a] = " ".join(words[k] for k in keep)
    elif kind == "collapse-scale":
        lines[1] = "   0.0001"
    elif kind == "other-species":
        if form != "gulp":
            sys.exit("spoil_output.py: other-species is made for GULP's dump only")
        first = lines[layout.atoms[0]].split()[0]
        last = lines[layout.atoms[-1]].split()[0]
        row = next(a for a in layout.atoms if lines[a].split()[0] == last)
        lines[row] = fields_set(lines[row], 0, first)
    elif kind == "other-counts":
        if form == "poscar":
            line = layout.count[0]
            counts = [int(x) for x in lines[line].split()]
            present = [j for j, c in enumerate(counts) if c > 0]
            counts[present[0]] += 1
            counts[present[-1]] -= 1
            lines[line] = "   " + "   ".join(str(c) for c in counts)
        elif form == "gen":
            kinds = [int(lines[a].split()[1]) for a in layout.atoms]
            row = layout.atoms[kinds.index(max(kinds))]
            lines[row] = fields_set(lines[row], 1, str(min(kinds)))
        else:
            sys.exit("spoil_output.py: other-counts is made for the POSCAR form and gen files only")
    elif kind == "out-of-bounds":
        lines[layout.atoms[0]] = fields_set(lines[layout.atoms[0]], layout.first, "-1000.5")
    elif kind == "fewer-atoms":
        if form == "gaussian":
            # every geometry step of the molecule loses its last atom
            rules = [i for i, l in enumerate(lines) if l.startswith(" ----")]
            drop = set(rules[k + 2] - 1 for k in range(0, len(rules) - 2, 3))
            lines = [l for i, l in enumerate(lines) if i not in drop]
        else:
            if layout.count:
                line, field = layout.count
                words = lines[line].split()
                lines[line] = fields_set(lines[line], field, str(int(words[field]) - 1))
            del lines[layout.atoms[-1]]
    else:
        sys.exit("spoil_output.py: unknown kind " + kind)
    open(path, "w").write("\n".join(lines))


def planned(args):
    plan, stage_in, member = args[0], None, None
    args = args[1:]
    while args:
        if args[0] == "--stage-in":
            stage_in = args[1]
        elif args[0] == "--member":
            member = int(args[1])
        else:
            sys.exit("spoil_output.py: unknown option " + args[0])
        args = args[2:]
    stage = 1
    if stage_in:
        import re
        found = re.search(r"stage(\d+)", open(stage_in).read())
        if not found:
            sys.exit("spoil_output.py: " + stage_in + " names no stage")
        stage = int(found.group(1))
    if member is None:
        with open(".spoil_runs", "a") as log:
            log.write("%d\n" % stage)
        member = open(".spoil_runs").read().split().count("1")
    for line in open(plan):
        words = line.split()
        if len(words) >= 5 and int(words[0]) == member and int(words[1]) == stage:
            files = []
            for word in words[4:]:
                roles, is_set, name = word.partition("=")
                if not is_set:
                    sys.exit("spoil_output.py: %s names no roles of its file (ROLES=FILE)" % word)
                files.append((roles.split(","), name))
            spoil(int(words[2]), words[3], files)


def main():
    args = sys.argv[1:]
    if args[:1] != ["--plan"] or len(args) < 2:
        sys.exit("usage: spoil_output.py --plan PLAN [--stage-in FILE] [--member N]")
    planned(args[1:])


main()
