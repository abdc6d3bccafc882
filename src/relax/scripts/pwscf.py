#!/usr/bin/env python
import re
#@parsing
#@memberfiles


BOHR = 0.529177

# How messages name the output read: out.pw, or, where a stage before the
# last is read for the next one, "out.pw after stage <k>".
OUTPUT = ENERGY_FILE


def keyvalues(lines):
    table = {}
    for line in lines:
        if "=" in line:
            parts = line.split("=")
            table[parts[0].strip()] = parts[1].strip()
    return table


def structure_species():
    # (symbols, counts) of the atom lines of the structure the latest stage
    # was given, in runs of equal symbols (the species present, in the order
    # of NameOfAtoms, as veltris.x writes them); or None. That is pwscf.bak
    # on the search's road; a surface candidate has only the pwscf that
    # veltris.x wrote for it. The composition is the member's own, as the
    # program handed it: this script reads no key of input.dat.
    lines = readlines(STRUCTURE_COPY)
    if lines is None:
        lines = readlines(STRUCTURE_INPUT)
    if lines is None:
        return None
    names = []
    counts = []
    inpos = False
    for line in lines:
        if "K_POINTS" in line:
            break
        if inpos:
            fields = line.split()
            if len(fields) == 0:
                continue
            if len(names) > 0 and names[-1] == fields[0]:
                counts[-1] += 1
            else:
                names.append(fields[0])
                counts.append(1)
        if "ATOMIC_POSITIONS" in line:
            inpos = True
    if len(names) == 0:
        return None
    return names, counts


def bohr_per_unit(card, lines):
    # Bohr per length unit of a CELL_PARAMETERS card: "(bohr)" or no unit 1,
    # "(angstrom)" 1/0.529177, "(alat= X)" X, "(alat)" the lattice parameter.
    text = card.lower()
    if "angstrom" in text:
        return 1.0 / BOHR
    if "alat" in text:
        m = re.search(r"alat\s*=\s*([-+0-9.eEdD]+)", text)
        if m is not None:
            return number(m.group(1).replace("d", "e").replace("D", "e"))
        alat = None
        for line in lines:
            if "lattice parameter (alat)" in line:
                fields = line.split("=")[-1].split()
                if len(fields) > 0:
                    alat = number(fields[0])
        return alat
    return 1.0


def atomsymbols(data):
    symbols = []
    for name, count in zip(data[0], data[1]):
        symbols.extend([name] * count)
    return symbols


# The start of a word that stands for a number, finite or not: digits, a
# sign or point, a Fortran field of stars, nan, inf. A row of three such words
# is a lattice row; a row with any other word is a line of text among them.
NUMBERLIKE = re.compile(r'^[+-]?([0-9.*]|nan|inf)', re.IGNORECASE)


def cellrows(lines, i, unit_lines, lineof=None):
    # The three rows (Bohr) of a CELL_PARAMETERS card at line i, or None when
    # a row is missing or not numeric or the unit is unknown. With lineof
    # (the line of out.pw that lines[k] is), the rows are those of PWscf's
    # output, judged as its atom rows are: every value a finite number as a
    # code prints one, and the first row that holds another is said.
    rows = []
    for k in range(i + 1, min(i + 4, len(lines))):
        words = lines[k].split()
        if lineof is None:
            values = [number(x) for x in words[:3]]
            if len(values) < 3 or None in values:
                return None
            rows.append(values)
            continue
        values = [printed(x) for x in words[:3]]
        if len(values) == 3 and None not in values:
            rows.append(values)
            continue
        what = "lattice row %d" % (k - i)
        if len(words) >= 3 and all(NUMBERLIKE.match(x) for x in words[:3]):
            notfinite(OUTPUT, lineof(k), what, words[values.index(None)])
        else:
            notatomrow(OUTPUT, lineof(k), what, lines[k], "lattice row")
        said.append(True)
        return None
    if len(rows) < 3:
        if lineof is not None:
            failing("%s, line %d (CELL_PARAMETERS) is followed by %d lattice rows where the card holds 3"
                    % (OUTPUT, lineof(i), len(rows)))
            said.append(True)
        return None
    unit = bohr_per_unit(lines[i], unit_lines)
    if unit is None:
        return None
    return [[x * unit for x in r] for r in rows]


def lastcard(lines, unit_lines=None, lineof=None):
    # (found, rows): found when a line opens with CELL_PARAMETERS (a message
    # that only names the card does not); rows of the last card, None when
    # that card is broken. unit_lines (default lines) hold the lattice
    # parameter of a card in units of alat. With lineof, the rows of the last
    # card are judged as cellrows judges out.pw's, and a fault is said.
    cards = [i for i in range(len(lines)) if lines[i].strip().startswith("CELL_PARAMETERS")]
    if len(cards) == 0:
        return False, None
    return True, cellrows(lines, cards[-1], lines if unit_lines is None else unit_lines, lineof)


def evaluatedat(lines):
    # The indices of the lines (so that a row is named by its line in out.pw)
    # whose last structure cards are those of the structure the last total
    # energy belongs to. A relaxation prints each new structure
    # before computing it, so one that stops after a step (the maximum
    # number of steps reached, an SCF that fails) ends with a structure that
    # no energy belongs to: after the last total energy only the block of
    # the final coordinates counts, the structure the relaxation ended at.
    # An output with no positions card up to then (a run that started from
    # the structure it was given) is read whole.
    cut = 0
    for i in range(len(lines)):
        if lines[i].split("=")[0].strip() == "!    total energy":
            cut = i
    kept = list(range(cut))
    inside = False
    for i in range(cut, len(lines)):
        line = lines[i]
        if "Begin final coordinates" in line:
            inside = True
        elif "End final coordinates" in line:
            inside = False
        elif inside:
            kept.append(i)
    if not any("ATOMIC_POSITIONS" in lines[i] for i in kept):
        return list(range(len(lines)))
    return kept


# Set when the reader has said that out.pw holds a row that no structure of
# the member can (a word that is no finite number, a remark, another species):
# the member has no structure to record (nor, for another species, to go on
# from).
said = []


def runalat(lines):
    # The lattice parameter alat (Bohr) of the output's header.
    # celldm(1) carries more digits than the "lattice parameter" line.
    alat = None
    rough = None
    for i in range(len(lines)):
        if alat is None and "celldm(1)=" in lines[i]:
            fields = lines[i].split("celldm(1)=")[1].split()
            if len(fields) > 0:
                alat = number(fields[0])
        if rough is None and "lattice parameter (alat)" in lines[i]:
            fields = lines[i].split("=")[-1].split()
            if len(fields) > 0:
                rough = number(fields[0])
    if alat is None or alat <= 0.0:
        alat = rough
    return alat


def runcell(lines):
    # The cell the run started from (Bohr), as the output's header prints it:
    # the crystal axes in units of alat.
    alat = runalat(lines)
    axes = []
    for i in range(len(lines)):
        if "crystal axes:" in lines[i]:
            for line in lines[i + 1:i + 4]:
                inner = line.split("=")[-1].replace("(", " ").replace(")", " ").split()
                values = [number(x) for x in inner[:3]]
                if len(values) < 3 or None in values:
                    return None
                axes.append(values)
            break
    if alat is None or len(axes) < 3:
        return None
    return [[x * alat for x in r] for r in axes]


def fixedcell(lines):
    # A run that kept its cell prints no cell card. The structure file that
    # started it holds that cell in full precision; the header's rounded
    # copy decides which file that is, and stands in when none matches.
    header = runcell(lines)
    if header is None:
        return None
    scale = max(abs(x) for r in header for x in r)
    for name in (STRUCTURE_COPY, STRUCTURE_INPUT):
        flines = readlines(name)
        if flines is None:
            continue
        rows = lastcard(flines)[1]
        if rows is None:
            continue
        if all(abs(rows[a][b] - header[a][b]) <= 1e-5 * scale + 1e-9 for a in range(3) for b in range(3)):
            return rows
    return header


def value_of(line):
    # The first field after the "=" of a "key = value" line, as text.
    fields = line.split("=")[1].split() if "=" in line else []
    return fields[0] if len(fields) > 0 else None


def pressure_term(lines):
    # The term P*V (Ry) that PWscf adds to the total energy under a pressure:
    # its enthalpy ("Final enthalpy" of a finished cell relaxation, else the
    # last "enthalpy new") less the total energy of the same step, the last
    # "!    total energy" before it; None when the output holds no enthalpy (a
    # run that keeps its cell). Returned with None, or, when the enthalpy or
    # that total energy is no finite number (a field of stars), with no term
    # and what does not read: (line number, the line's name, the word), for
    # the member to fail named; the total energy alone is no enthalpy.
    final = None
    new = None
    for i in range(len(lines)):
        key = lines[i].split("=")[0].strip()
        if key == "Final enthalpy":
            final = i
        elif key == "enthalpy new":
            new = i
    at = final if final is not None else new
    if at is None:
        return None, None
    what = "the final enthalpy line" if final is not None else "the last enthalpy line"
    word = value_of(lines[at])
    if word is None or printed(word) is None:
        return None, (at + 1, what, "" if word is None else word)
    for i in range(at - 1, -1, -1):
        if lines[i].split("=")[0].strip() == "!    total energy":
            energy = value_of(lines[i])
            if energy is None or printed(energy) is None:
                return None, (i + 1, "the total energy line of the enthalpy's step",
                              "" if energy is None else energy)
            return printed(word) - printed(energy), None
    return None, None


def stopped_on(lines):
    # PWscf's own error when the run stopped on one, as one line: "Error in
    # routine <name> (<code>): <message>"; None when it holds none.
    for i in range(len(lines)):
        if "Error in routine" in lines[i]:
            text = " ".join(lines[i].split())
            for line in lines[i + 1:]:
                if len(line.split()) == 0 or line.strip().startswith("%"):
                    break
                text += " " + " ".join(line.split())
            return text
    return None


def stops(lines):
    # The lines with which PWscf says that its relaxation stopped before it
    # converged, and the key that lets it go on. Both end the run with "JOB
    # DONE" and leave the last total energy of a structure that is not relaxed
    # (of a cell relaxation, also in the plane-wave basis of the starting
    # cell): its steps used up, or an SCF that did not converge, which stops
    # the relaxation at the structure before. A molecular-dynamics run ends
    # at its step limit by design.
    if lines is not None and any("Molecular Dynamics Calculation" in line for line in lines):
        return ()
    return (("The maximum number of steps has been reached",
             "raise nstep in &CONTROL of the pw.x input (pw_input_<k>)"),
            ("iterations: stopping",
             "raise electron_maxstep (or lower mixing_beta) in &ELECTRONS of the pw.x input (pw_input_<k>)"))


FINAL_SCF = "Final scf calculation at the relaxed structure"


def without_final_scf(lines):
    # The line with which a cell relaxation announces its final scf, when no
    # total energy follows it; None otherwise. A relaxation that converges on
    # the last step nstep allows announces that scf and sets up its basis, but
    # ends without running it and without a message: its last total energy is
    # that of the last step in the basis of the starting cell.
    at = None
    for i in range(len(lines)):
        if FINAL_SCF in lines[i]:
            at = i
    if at is None:
        return None
    if any(line.split("=")[0].strip() == "!    total energy" for line in lines[at + 1:]):
        return None
    return " ".join(lines[at].split())


def runatoms(lines):
    # The atoms the run started from, as the output's header prints them:
    # (symbol, Cartesian position in units of alat) of each "tau(" row of the
    # block "site n. atom positions (alat units)"; None without that block.
    for i in range(len(lines)):
        if "positions (alat units)" in lines[i]:
            atoms = []
            for line in lines[i + 1:]:
                if "tau(" not in line:
                    break
                fields = line.split("tau(")
                inner = fields[1].split("=")[-1].replace("(", " ").replace(")", " ").split()
                values = [number(x) for x in inner[:3]]
                names = fields[0].split()
                if len(values) < 3 or None in values or len(names) == 0:
                    return None
                atoms.append((names[-1], values))
            return atoms
    return None


def handed(lines, quiet):
    # (cell rows in Bohr, coordinate lines, symbols) of an output that prints
    # no positions card: a run that moves no atom ('scf', 'nscf') computes the
    # structure it was handed, the stage's structure file, as its header
    # shows (cell and atoms alike). None, said, when it prints none of it or
    # another structure.
    def lacks(why):
        if not quiet:
            failing(why)
            said.append(True)
        return None
    alat = runalat(lines)
    header = runcell(lines)
    atoms = runatoms(lines)
    if alat is None or header is None or atoms is None:
        return lacks("%s holds no final coordinates (no ATOMIC_POSITIONS card), nor the structure its run "
                     "started from: a stage must relax the structure ('relax', 'vc-relax') or compute the one "
                     "it is handed ('scf')" % OUTPUT)
    scale = max(abs(x) for r in header for x in r)
    flines = readlines(STRUCTURE_INPUT)
    rows = lastcard(flines)[1] if flines is not None else None
    if rows is not None and all(abs(rows[a][b] - header[a][b]) <= 1e-5 * scale + 1e-9
                                for a in range(3) for b in range(3)):
        coords, texts, symbols = [], [], []
        inpos = False
        for line in flines:
            if "K_POINTS" in line:
                break
            fields = line.split()
            if inpos and len(fields) >= 4:
                coords.append([number(x) for x in fields[1:4]])
                texts.append("  ".join(fields[1:4]))
                symbols.append(fields[0])
            if "ATOMIC_POSITIONS" in line:
                inpos = True
        # Each atom where the header has it: the same species, the same place.
        if (len(coords) == len(atoms) and all(None not in x for x in coords)
                and all(symbols[j] == atoms[j][0] and
                        all(abs(sum(coords[j][r] * rows[r][c] for r in range(3)) - atoms[j][1][c] * alat)
                            <= 1e-5 * scale + 1e-9 for c in range(3))
                        for j in range(len(atoms)))):
            return rows, texts, symbols
    return lacks("%s holds no final coordinates (no ATOMIC_POSITIONS card), and the structure its run "
                 "started from is not the one handed to the stage (%s): a stage must relax the structure "
                 "('relax', 'vc-relax') or compute the one it is handed ('scf')" % (OUTPUT, STRUCTURE_INPUT))


def fromoutput(lines, species=None, quiet=False):
    # (energy text, cell rows in Bohr, coordinate lines, symbols) of the lines of
    # out.pw, or None. The energy is the enthalpy of the structure under the
    # run's pressure: the last total energy (that of the final scf
    # calculation, when the cell relaxation ends with one) plus the pressure
    # term of PWscf's enthalpy. Without a pressure the term is zero (below the
    # total energy's 1e-8 Ry of printed precision) and the total energy is
    # printed as PWscf gives it.
    if lines is None:
        return None
    table = keyvalues(lines)
    fields = table["!    total energy"].split() if "!    total energy" in table else []
    if len(fields) == 0:
        if not quiet:
            failing('%s holds no total energy (no "!    total energy" line)' % OUTPUT)
            said.append(True)
        return None
    at = max(i for i in range(len(lines)) if lines[i].split("=")[0].strip() == "!    total energy")
    if printed(fields[0]) is None:
        if not quiet:
            notfinite(OUTPUT, at + 1, "the last total energy line", fields[0])
            said.append(True)
        return None
    energy = fields[0]
    term, unread = pressure_term(lines)
    if unread is not None:
        if not quiet:
            notfinite(OUTPUT, unread[0], unread[1], unread[2])
            said.append(True)
        return None
    if term is not None and not abs(term) < 1.0e-8:
        energy = "%.10f" % (real(energy) + term)
    kept = evaluatedat(lines)
    structure = [lines[i] for i in kept]
    cards = [j for j in range(len(structure)) if "ATOMIC_POSITIONS" in structure[j]]
    if len(cards) == 0:
        got = handed(lines, quiet)
        if got is None:
            return None
        return (energy,) + got
    # The rows of the last positions card, each an atom of the member: its
    # symbol the member's atom there, its three coordinates finite numbers.
    coords = []
    symbols = []
    other = None
    for j in range(cards[-1] + 1, len(structure)):
        line = structure[j]
        if len(line) <= 1:
            break
        if "final" in line:
            continue
        fields = line.split()
        if len(fields) == 0:
            continue
        where = kept[j] + 1
        what = "atom %d" % (len(coords) + 1)
        if len(fields) < 4 or not fields[0][:1].isalpha():
            if not quiet:
                notatomrow(OUTPUT, where, what, line)
                said.append(True)
            return None
        if species is not None and len(coords) < len(species) and fields[0] != species[len(coords)] and other is None:
            # other atoms than those that ran: no structure to record or go on
            # from, said below unless the counts per species already say so
            other = (where, what, fields[0], species[len(coords)])
        bad = [x for x in fields[1:4] if printed(x) is None]
        if len(bad) > 0:
            if not quiet:
                notfinite(OUTPUT, where, what, bad[0])
                said.append(True)
            return None
        coords.append("  ".join(fields[1:]))
        symbols.append(fields[0])
    if len(coords) == 0:
        if not quiet:
            failing("%s holds no atom rows after its last ATOMIC_POSITIONS card" % OUTPUT)
            said.append(True)
        return None
    if species is not None:
        # The one rule of a structure's atoms, per species of those that ran
        # (in any order of rows), then each row the atom that ran there.
        names = sorted(set(species), key=species.index)
        got = speciescountsof(symbols, names)
        why = countsfault(got, speciescountsof(species, names), names) if got is not None else None
        if why is not None:
            stage = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1].isdigit() else None
            failing(notcarried(ENERGY_FILE, int(stage), why) if stage is not None
                    else "the relaxed structure in %s %s" % (OUTPUT, why))
            said.append(True)
            return None
        if other is not None:
            otherspecies(OUTPUT, *other)
            said.append(True)
            return None
    # The cell rows are judged as the atom rows are, and said outside stages.
    found, rows = lastcard(structure, lines, None if quiet else (lambda j: kept[j] + 1))
    if not found:
        rows = fixedcell(lines)
    if rows is None:
        return None
    if not coords[0][-1].isdigit():
        return None
    return energy, rows, coords, symbols


def runs(symbols):
    # (symbols, counts) of the runs of equal symbols, as structure_species
    # counts the atoms of the structure file (a surface candidate may name
    # one species in more than one run).
    names = []
    counts = []
    for x in symbols:
        if len(names) > 0 and names[-1] == x:
            counts[-1] += 1
        else:
            names.append(x)
            counts.append(1)
    return names, counts


def words(counts):
    return " ".join(str(x) for x in counts)


def row(values):
    return "%10.7f %10.7f %10.7f" % (values[0], values[1], values[2])


def fallback(result, data, factor):
    # The structure the stage was given (pwscf.bak) as a failed member's
    # result block (the failure value first); its cell rows (Bohr) times
    # factor, Angstrom per Bohr. The stage forms print no structure where the
    # output gives none.
    if result:
        print(FAILURE)
    lines = readlines(STRUCTURE_COPY)
    if lines is None:
        return
    # The counts of the species present, in the order of the structure file;
    # veltris.x gives them one per species of NameOfAtoms.
    countsline = words(data[1]) if data is not None else ""
    cellat = -1
    rows = None
    inpos = False
    for i in range(len(lines)):
        line = lines[i].strip()
        if "K_POINTS" in line:
            break
        if rows is not None and factor != 1.0 and cellat < i <= cellat + 3:
            print(row([x * factor for x in rows[i - cellat - 1]]))
        elif result and inpos:
            print("  ".join(line.split()[1:]))
        else:
            print(line)
        if "CELL_PARAMETERS" in line:
            cellat = i
            rows = cellrows(lines, i, lines)
            if result:
                print("1.0000000")
        if result:
            if cellat >= 0 and i == cellat + 3:
                print(countsline)
            if "ATOMIC_POSITIONS" in line:
                inpos = True


def main():
    global OUTPUT
    result = len(sys.argv) < 2
    data = structure_species()
    # The stage form with a stage's number hands that stage's structure on to
    # the next one ("angstrom" reads a surface candidate's last structure).
    if not result and sys.argv[1].isdigit():
        OUTPUT = "%s after stage %s" % (ENERGY_FILE, sys.argv[1])
    # What is recorded, and what a stage hands on to the next, is the result
    # of a run that finished, judged alike: an output that never reached
    # PWscf's closing "JOB DONE" (a run killed or crashed, even at the end of
    # a line), one where PWscf stopped on an error (a cell relaxation that
    # left the room its basis was made for) and one whose rows cannot be read
    # (cut, nan) fail the member, with the reason on standard error. A
    # relaxation that stopped before it converged (see stops) or whose final
    # scf never ran (see without_final_scf) has no energy to record, but a
    # later stage goes on from the structure it reached.
    lines, cut = readoutputcut(ENERGY_FILE)
    if lines is None and not result and not os.path.lexists(ENERGY_FILE):
        failing("%s is missing" % OUTPUT)
    error = stopped_on(lines) if lines is not None else None
    if error is not None:
        failing('PWscf stopped with "%s" in %s' % (error, OUTPUT))
        lines = None
    elif cut and not any("JOB DONE" in " ".join(line.split()) for line in lines):
        failing("%s ends inside a line, so PWscf stopped while writing it: the run did not finish" % OUTPUT)
        lines = None
    else:
        lines = finished(lines, OUTPUT, "PWscf", "JOB DONE", stops(lines) if result else ())
        final = without_final_scf(lines) if result and lines is not None else None
        if final is not None:
            failing('%s says "%s" but no total energy follows: PWscf ran out of steps before its '
                    'final scf; raise nstep in &CONTROL of the pw.x input (pw_input_<k>)' % (OUTPUT, final))
            lines = None
    out = fromoutput(lines, atomsymbols(data) if data is not None else None)
    if lines is None and not result:
        # Said above: no structure of this stage to go on from.
        return
    # Angstrom per unit of the cell rows printed: a result block and the
    # argument "angstrom" have them in Angstrom, the next stage's structure
    # file in Bohr.
    factor = BOHR if result or sys.argv[1] == "angstrom" else 1.0
    # A result counts only when it holds the atoms of the structure that ran
    # (pw.x relaxes only the nat atoms its input names, and says nothing of
    # further rows) and an energy that can be one.
    if out is not None and data is not None and runs(out[3]) != (data[0], data[1]):
        failing("the relaxed structure in %s %s" % (OUTPUT, atomswords(runs(out[3])[1], data[1], data[0])))
        if not result:
            # No structure of this member to go on from.
            return
        out = None
    if out is not None and data is not None and not physical(real(out[0]), sum(data[1])):
        said.append(True)
        out = None
    if out is not None and data is not None:
        energy, rows, coords = out[:3]
        symbols = atomsymbols(data)
        if result:
            print(energy)
            print("CELL_PARAMETERS")
            print("1.00000000")
            for values in rows:
                print(row([x * factor for x in values]))
            print(" ".join(str(x) for x in data[1]))
            print("ATOMIC_POSITIONS crystal")
            for line in coords:
                print(line)
        else:
            print("CELL_PARAMETERS")
            for values in rows:
                print(row([x * factor for x in values]))
            print("ATOMIC_POSITIONS crystal")
            for j in range(len(coords)):
                print(symbols[j] + " " + coords[j])
        return
    if result:
        fallback(result, data, factor)
    elif not said:
        # No structure to go on from, and none is made up from the stage's input.
        failing("%s gives no relaxed structure that the program could read" % OUTPUT)


if __name__ == "__main__":
    main()
