#!/usr/bin/python3
"""Fuzz of every run mode's input files: mutated copies of a small valid case
of each mode (crystal, cluster, layer, film, vsc, adsorption with atoms and
with a molecule, split, molecular crystal, transition, protein, GAP fit, GAP
relaxation, surface from SUBSTRATE.surf and from a CIF) are run through
veltris.x with trivial external commands (`true` with GULP's layout, whose
results are read without a helper script, a job script that fails, the
protein stand-ins).

Mutations: a key's value replaced (huge, NaN, inf, negative, zero, wrong count,
words), numbers inside data lines replaced, lines deleted or repeated (wrong
counts), end markers removed, a file truncated or emptied, garbage or binary
bytes inserted, a file blown up to about a megabyte, a file removed.

With --fs-faults the cases are file-system faults: first each input file of
each mode in turn (and results/) is replaced by a symlink loop, a directory, a
FIFO, or a file its reader may not open (the case then runs as user nobody via
setpriv, since root opens any file); then, up to --cases per mode, mutated
cases with one such fault drawn on top. A run blocked on opening a FIFO that no
one writes is the accepted outcome of that kind and is counted as "fifo-open",
not as a hang. A table per mode and fault kind follows the usual one.

Each case runs in a temporary directory of its own and in a session of its own;
at its time limit the whole session is killed. Classes:
  clean    exit 0
  framed   exit 1 with the framed message on standard output (the surface mode's
           own stops end with its closing "Job ended at" lines instead)
  abort    killed by a signal, exit > 128, or a sanitizer / allocator report
  hang     still running at the time limit without having written a
           generation (a run still making progress is counted as "slow")
  unframed any other non-zero exit
Prints a table per mode and class and one line per fault case; the inputs of
every fault case are kept under --keep DIR (default fuzz-faults/) with the
command that reproduces it.

Usage: fuzz_input.py VELTRIS_EXE [--modes m1,m2] [--cases N] [--crystal-cases N]
                     [--jobs J] [--seed S] [--timeout T] [--keep DIR] [--fs-faults]
Exit status 1 when any fault (abort, hang, unframed) was seen.
"""
import argparse
import concurrent.futures
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
FAKES = os.path.join(SOURCE, "tests", "fakes")
FRAME = "+----------------------------------------------------------+"
SYS_PATH = "/usr/bin:/bin:/usr/sbin:/sbin"

# ---------------------------------------------------------------- base cases

CRYSTAL = """SystemName = SiO2
NumberOfSpecies = 2
NameOfAtoms = Si O
NumberOfAtoms = 1 2
NumberOfFormula = 1 2
Volume = 40.0
@DistanceOfIon
2.6 1.5
1.5 2.2
PopSize = 3
MaxStep = 1
ICode = 3
NumberOfLocalOptim = 1
SpeSpaceGroup = 2 230
GenType = 1
Command = true
"""

CLUSTER = """SystemName = Ar6
NumberOfSpecies = 1
NameOfAtoms = Ar
NumberOfAtoms = 6
NumberOfFormula = 1 1
Volume = 17.0
@DistanceOfIon
0.8
Cluster = T
Vacancy = 10 10 10
Ialgo = 2
PopSize = 3
MaxStep = 1
ICode = 3
NumberOfLocalOptim = 1
Command = true
"""

LAYER = """SystemName = C
NumberOfSpecies = 1
NameOfAtoms = C
NumberOfAtoms = 2
Volume = 10.0
@DistanceOfIon
1.3
PopSize = 3
MaxStep = 1
Ialgo = 2
ICode = 3
NumberOfLocalOptim = 1
2D = T
Area = 5.4
VacuumGap = 10.0
@LayerType
2
Command = true
"""

FILM = """SystemName = Si
NumberOfSpecies = 1
NameOfAtoms = Si
NumberOfAtoms = 4
Volume = 20.0
@DistanceOfIon
2.0
PopSize = 3
MaxStep = 1
Ialgo = 2
ICode = 3
NumberOfLocalOptim = 1
2D = T
LFilm = T
Area = 15.0
Thickness = 3.0
@LayerType
4
Command = true
"""

VSC = """SystemName = AlCu
NumberOfSpecies = 2
NameOfAtoms = Al Cu
NumberOfAtoms = 1 1
Volume = 14.0
@DistanceOfIon
2.2 2.2
2.2 2.2
PopSize = 3
MaxStep = 1
ICode = 3
VSC = T
MaxNumAtom = 8
@CtrlRange
1 2
1 2
VSCEnergy = -3.31832 -3.52457
Command = true
"""

SUB_DAT = """Cu(100) 1x1 cell, four layers, vacuum above
1.0
  2.5526554801 0.0000000000 0.0000000000
  0.0000000000 2.5526554801 0.0000000000
  0.0000000000 0.0000000000 20.0000000000
Cu
4
Direct
  0.5000000000 0.5000000000 0.0500000000
  0.0000000000 0.0000000000 0.1402500000
  0.5000000000 0.5000000000 0.2305000000
  0.0000000000 0.0000000000 0.3207500000
Adsorption points
2
  0.5 0.5 0.5
  0.5 0.0 0.5
"""

ADSORPTION = """SystemName = AlCu100
NumberOfSpecies = 2
NameOfAtoms = Cu Al
NumberOfAtoms = 16 1
NumberOfFormula = 1 1
Volume = 400.0
Adsorption = T
AdsorptionStyle = 1
NumberOfTypeAtom = 1
AdsorptionSymmetry = 0
@SuperCell
2 0
0 2
@End
@Adatoms
Al 1
@End
RangeOfZAxis = 1.2 1.7
Ialgo = 2
PopSize = 3
MaxStep = 1
ICode = 3
NumberOfLocalOptim = 1
Command = true
"""

ADSORPTION_MOL = ADSORPTION.replace("AdsorptionStyle = 1", "AdsorptionStyle = 2").replace(
    "@Adatoms\nAl 1\n", "@Adatoms\nAl 1 2\n").replace("NumberOfAtoms = 16 1", "NumberOfAtoms = 16 2")
MOL_AD = "Al2\n2\n0 0 0\n2.5 0 0\n"

SPLIT = """SystemName = MgO
NumberOfSpecies = 2
NameOfAtoms = Mg O
NumberOfAtoms = 2 2
NumberOfFormula = 1 1
Volume = 70.0
@DistanceOfIon
1.6 1.6
1.6 1.6
PopSize = 3
MaxStep = 2
NumberOfLbest = 2
Kgrid = 0.12 0.06
Split = T
ICode = 3
NumberOfLocalOptim = 1
Command = true
"""

MOLCRYSTAL = """SystemName = H2O
NumberOfSpecies = 2
NameOfAtoms = H O
NumberOfAtoms = 4 2
NumberOfFormula = 1 1
Volume = 90.0
@DistanceOfIon
0.5 0.5
0.5 0.5
PopSize = 3
MaxStep = 1
ICode = 3
NumberOfLocalOptim = 1
Mol = T
NumberOfTypeMolecule = 1
NumberOfMolecule = 2
DistOfMol = 2.0
Command = true
"""
MOL = "3\n2 0 0 0 0.0 0.0 0.0 0 0 0\n1 1 0 0 0.9572 0.0 0.0 0 0 0\n1 1 2 0 0.9572 104.52 0.0 0 0 0\n"

TRANSITION = """SystemName = Al
NumberOfSpecies = 1
NameOfAtoms = Al
NumberOfAtoms = 7
Command = sh submit.sh
LTranState = T
NumberOfImages = 3
PopSize = 2
MaxStep = 1
NumberOfLbest = 1
"""


def al_vacancy(final):
    # A 2x2x1 fcc Al cell (a = 4.05) without the atom at the origin; in the final
    # state its neighbour at (1/4, 1/4, 0) has moved into the vacancy.
    basis = [(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)]
    rows = []
    for i in range(2):
        for b in basis:
            x, y, z = (i + b[0]) / 2, b[1], b[2]
            if (x, y, z) == (0, 0, 0):
                continue
            if final and (x, y, z) == (0.25, 0.5, 0):
                x = 0.0
            rows.append(" %.6f %.6f %.6f" % (x, y, z))
    return "Al vacancy\n1.0\n 8.1 0 0\n 0 4.05 0\n 0 0 4.05\n%d\nDirect\n%s\n" % (len(rows), "\n".join(rows))


OUTCAR_END = (" POSITION                                       TOTAL-FORCE (eV/Angst)\n -----------\n"
              "  energy  without entropy= -110.5  energy(sigma->0) = -110.5\n")

PROTEIN = """NumberOfSpecies = 1
NameOfAtoms = C
NumberOfAtoms = 1
PopSize = 4
MaxStep = 1
ICode = 9
Command = true
LProtein = T
"""

GAP_INPUT = """SystemName = Si
NumberOfSpecies = 1
NameOfAtoms = Si
NumberOfAtoms = 8
Command = true
MLP_IMODE = 2
rcut = 5.0
sigma_atom = 0.4
sigma_jitter = 1e-3
"""
NEURAL_IN = "5.0\n8\n1 0.05 5.0\n1 0.2 5.0\n1 0.5 5.0\n3 2.35 5.0\n3 3.0 5.0\n3 3.8 5.0\n2 0.01 5.0\n4 0.01 5.0\n"


def diamond_gulpinput():
    d = [(0, 0, 0), (0, .5, .5), (.5, 0, .5), (.5, .5, 0), (.25, .25, .25), (.25, .75, .75), (.75, .25, .75),
         (.75, .75, .25)]
    a = 5.4309 * 1.02
    rows = ["Si core %.8f %.8f %.8f" % (f[0] * a + 0.03, f[1] * a, f[2] * a - 0.02) for f in d]
    return ("opti conj\ntitle\n%.6f 0 0\n0 %.6f 0\n0 0 %.6f\ncartesian\n%s\nspace\n1\nmaxcycle 20\n"
            "ftol 0.00001\ngtol 0.0001\n" % (a, a, a, "\n".join(rows)))


SUBSTRATE = ("Si\n1.0\n3.83958982 0 0\n0 3.83958982 0\n0 0 12.0725\nSi\n2\nSelective dynamics\n"
             "Direct\n0.5 0.5 0.331332 F F F\n0.0 0.5 0.443777 T T T\n")
SURFACE = """LSURFACE = T
SYSTEM_NAME = Si001
RELAX_CODE = LAMMPS
POP_SIZE = 2
MAX_ITERATION = 1
RAND_SCHEME = 4
@SURFACE_ATOMS
Si 2
@END
"""
SURFACE_CIF = """LSURFACE = T
SYSTEM_NAME = Si001
RELAX_CODE = LAMMPS
POP_SIZE = 2
MAX_ITERATION = 1
RAND_SCHEME = 4
SUBSTRATE = Automatic
USE_CIF_FILE = T
CIF_FILE_PATH = bulk.cif
MILLER_INDEX = 0 0 1
@MATRIX_NOTATION
1 0
0 1
@END
SLAB_NUM_LAYERS = 4
NUM_RELAXED_LAYERS = 2
SLAB_TOLERANCE = 0.05
SLAB_TOTAL_THICK = 25
@SURFACE_ATOMS
Si 2
@END
"""


def read(rel):
    with open(os.path.join(SOURCE, rel)) as f:
        return f.read()


def gap_set(name, count):
    lines = read("tests/fixtures/mlp/" + name).splitlines()
    out, k = [], 1
    while k < len(lines) and len(out) < count:
        n = int(lines[k].split()[0])
        out.append("\n".join(lines[k:k + n + 6]))
        k += n + 6
    return "%d\n%s\n" % (len(out), "\n".join(out))


# mode -> (files, extra environment, PATH prefix); files named in MUTABLE may be mutated.
def base_cases(exe, work):
    surface_common = {"in.lammps": "units metal\n", "potential": "Si.sw\n", "submit.sh": "true\n"}
    modes = {
        "crystal": {"input.dat": CRYSTAL},
        "cluster": {"input.dat": CLUSTER},
        "layer": {"input.dat": LAYER},
        "film": {"input.dat": FILM},
        "vsc": {"input.dat": VSC},
        "adsorption": {"input.dat": ADSORPTION, "SUB.dat": SUB_DAT},
        "adsorption-mol": {"input.dat": ADSORPTION_MOL, "SUB.dat": SUB_DAT, "MOL_ad": MOL_AD},
        "split": {"input.dat": SPLIT},
        "molcrystal": {"input.dat": MOLCRYSTAL, "MOL": MOL},
        "transition": {"input.dat": TRANSITION, "IF_struct.dat": al_vacancy(False) + al_vacancy(True),
                       "OUTCAR_m1": OUTCAR_END, "OUTCAR_m2": OUTCAR_END, "POTCAR": "Al\n",
                       "INCAR_1": "IMAGES = 3\n", "submit.sh": "exit 1\n"},
        "gapfit": {"input.dat": GAP_INPUT + "isparse = 3\n", "neural.in": NEURAL_IN,
                   "config": gap_set("config", 4), "test": gap_set("test", 2)},
        "surface": dict(surface_common, **{"input.dat": SURFACE, "SUBSTRATE.surf": SUBSTRATE}),
        "surface-cif": dict(surface_common, **{"input.dat": SURFACE_CIF,
                                               "bulk.cif": read("tests/fixtures/surface/bulk/si_origin2_ops.cif")}),
    }
    # GAP relaxation: the model comes from one fit of the base case.
    fit = os.path.join(work, "gapfit-base")
    os.makedirs(fit, exist_ok=True)
    for name, text in modes["gapfit"].items():
        with open(os.path.join(fit, name), "w") as f:
            f.write(text.replace("isparse = 3\n", "ltest = F\nisparse = 3\n"))
    subprocess.run([exe], cwd=fit, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, PATH=SYS_PATH, OMP_NUM_THREADS="1"), check=True)
    with open(os.path.join(fit, "gap_parameters")) as f:
        model = f.read()
    modes["gaprelax"] = {"input.dat": GAP_INPUT.replace("MLP_IMODE = 2", "MLP_IMODE = 1"),
                         "gulpinput": diamond_gulpinput(), "gap_parameters": model}
    # Protein: the stand-ins' template database, written once and copied into every case.
    prot = os.path.join(work, "protein-base")
    os.makedirs(prot, exist_ok=True)
    subprocess.run(["/usr/bin/python3", os.path.join(FAKES, "protein", "make_protein_db.py")], cwd=prot,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    # Without the template models (PDB/) a run ends after the preparation phases, in a few seconds.
    shutil.rmtree(os.path.join(prot, "PDB"), ignore_errors=True)
    files = {"input.dat": PROTEIN}
    for root, _, names in os.walk(prot):
        for n in names:
            rel = os.path.relpath(os.path.join(root, n), prot)
            with open(os.path.join(root, n), "rb") as f:
                files[rel] = f.read()
    files["input.dat"] = PROTEIN
    modes["protein"] = files
    return modes


MUTABLE = {
    "protein": ["input.dat", "protein.seq", "AAA.sec", "AAA.phi", "AAA.psi"],
    "transition": ["input.dat", "IF_struct.dat", "OUTCAR_m1", "OUTCAR_m2"],
    "surface": ["input.dat", "SUBSTRATE.surf"],
    "surface-cif": ["input.dat", "bulk.cif"],
}
ENV = {"transition": {"PATH": FAKES + ":" + SYS_PATH},
       "protein": {"PATH": os.path.join(FAKES, "protein") + ":" + SYS_PATH, "VELTRIS_FAKE_FAST": "1"}}

# ---------------------------------------------------------------- mutations

VALUES = ["0", "-1", "1", "2", "3", "2147483647", "-2147483648", "4294967296", "100000000", "99999999999",
          "inf", "-inf", "nan", "NaN", "1e308", "-1e308", "1e-308", "-0.0", "0.1", "-3.5", "abc", "", "T", "F",
          "1 2", "2 1", "0 0", "1 2 3 4 5 6 7 8 9 10 11", "231 1", "1 230", "Xx", "Si", "Si O Ti", "'", "/",
          "3*", "1,2", "1e999", "0x10", "+", "-", "..", ".true.", "*"]
EXTRA_LINES = ["PickUp = T", "Split = T", "GenType = 2", "GenType = 4", "GenType = 3", "Ialgo = 3", "SimType = 1",
               "FixSpg = T", "FixCell = T", "Hardness = T", "Cluster = T", "2D = T", "VSC = T", "Mol = T",
               "Adsorption = T", "LTranState = T", "Parallel = T", "@End", "@END", "PICKUP = T", "SPLIT = T",
               "CONNECTIVITY = T", "VARY_STOICHIOMETRY = T", "MLP_IMODE = 1", "ltrain = F", "ltest = F",
               "NumberOfLbest = 99", "PsoRatio = 2.0", "DBP = x", "LayerGap = -1", "DeltaZ = 1e300"]
GARBAGE = ["%%%%", "= = =", "@", "@@@@@", "\t\t", "#", "!", "KEY =", "= value", "\x00\x01\x02", "\xff\xfe",
           "1 2 3 a b c", "-" * 300, "9" * 400]


def as_lines(data):
    if isinstance(data, bytes):
        data = data.decode("latin-1")
    return data.split("\n")


def mutate_file(rng, data):
    """One to three mutations of a file's text; returns bytes."""
    lines = as_lines(data)
    for _ in range(rng.randint(1, 3)):
        if not lines:
            lines = [""]
        i = rng.randrange(len(lines))
        kind = rng.random()
        if kind < 0.30 and "=" in lines[i]:
            lines[i] = lines[i].split("=")[0].rstrip() + " = " + rng.choice(VALUES)
        elif kind < 0.50:
            words = lines[i].split()
            if words:
                words[rng.randrange(len(words))] = rng.choice(VALUES) or "0"
                lines[i] = " ".join(words)
        elif kind < 0.58:
            del lines[i]
        elif kind < 0.63:
            lines[i:i] = [lines[i]] * rng.randint(1, 5)
        elif kind < 0.67:
            lines = [l for l in lines if not l.strip().upper().startswith("@END")]
        elif kind < 0.72:
            lines.insert(i, rng.choice(EXTRA_LINES))
        elif kind < 0.77:
            lines.insert(i, rng.choice(GARBAGE))
        elif kind < 0.81:
            del lines[i:]
        elif kind < 0.84:
            text = "\n".join(lines)
            lines = as_lines(text[:rng.randrange(len(text) + 1)])
        elif kind < 0.87:
            lines[i] = "".join(chr(rng.randrange(256)) for _ in range(rng.randint(1, 40)))
        elif kind < 0.90:
            lines[i] = lines[i][:rng.randrange(len(lines[i]) + 1)]
        elif kind < 0.92:
            lines = [""]
        elif kind < 0.94:
            lines = lines * max(1, 1000000 // max(1, len("\n".join(lines))))
        elif kind < 0.97:
            lines[i] = lines[i].replace(".", ",") if rng.random() < 0.5 else lines[i].upper()
        else:
            words = lines[i].split()
            lines[i] = " ".join(words[:rng.randrange(len(words) + 1)])
    return "\n".join(lines).encode("latin-1", "replace")


def mutate_case(rng, mode, files):
    out = dict(files)
    mutable = MUTABLE.get(mode, [n for n in files if n != "bulk.cif"] + (["bulk.cif"] if "bulk.cif" in files else []))
    for _ in range(rng.choice([1, 1, 1, 2])):
        name = mutable[0] if rng.random() < 0.5 else rng.choice(mutable)
        if name != "input.dat" and rng.random() < 0.05:
            out.pop(name, None)
        elif name in out:
            out[name] = mutate_file(rng, out[name])
    return out


# ---------------------------------------------------------------- running

PROGRESS = ("step=", "Generation", "nstruct", "Fitting GAP", "Individual", "istruct", "psiblast")


def limit_memory():
    # A mutated count may ask for more memory than the machine has; the run must
    # stop with its framed message, not take the machine down.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def write_case(d, files):
    for name, data in files.items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        if (data[:2] if isinstance(data, bytes) else data[:2].encode()) == b"#!":
            os.chmod(path, 0o755)


FS_KINDS = ("symlink-loop", "directory", "fifo", "unreadable")
NOBODY = 65534


def fs_fault_cases(mode, files):
    """(file, kind) pairs: every input file of the mode with every fault kind."""
    names = MUTABLE.get(mode, sorted(files)) + ["results"]  # and the tree the run writes to
    return [(name, kind) for name in names for kind in FS_KINDS]


def place_fs_fault(d, name, kind):
    path = os.path.join(d, name)
    if os.path.lexists(path):
        os.remove(path)
    if kind == "symlink-loop":
        os.symlink(os.path.basename(path) + ".loop", path)
        os.symlink(os.path.basename(path), path + ".loop")
    elif kind == "directory":
        os.mkdir(path)
    elif kind == "fifo":
        os.mkfifo(path)
    else:
        # Unreadable to the run, which goes as user nobody: everything else is
        # handed to that user, this file stays root's with no permissions.
        with open(path, "w") as f:
            f.write("unreadable\n")
        for root, dirs, names in os.walk(d):
            for n in dirs + names:
                os.lchown(os.path.join(root, n), NOBODY, NOBODY)
        os.chown(d, NOBODY, NOBODY)
        os.chown(path, 0, 0)
        os.chmod(path, 0)


def classify(code, out, timed_out):
    if timed_out:
        return "slow" if any(p in out for p in PROGRESS) else "hang"
    if "Sanitizer" in out or "munmap" in out or "double free" in out or "corrupted" in out \
            or "terminate called" in out:
        return "abort"
    if code == 0:
        return "clean"
    if code < 0 or code > 128:
        return "abort"
    if code == 1 and (FRAME in out or "Job ended at" in out):
        return "framed"
    return "unframed"


def run_case(args):
    exe, mode, n, files, timeout, env_extra, fault = args
    d = tempfile.mkdtemp(prefix="veltris-fuzz-")
    log = d + ".out"
    try:
        write_case(d, files)
        argv = [exe]
        if fault:
            place_fs_fault(d, *fault)
            if fault[1] == "unreadable":
                argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", exe]
        env = dict(os.environ, PATH=SYS_PATH, OMP_NUM_THREADS="1")
        env.update(env_extra)
        with open(log, "wb") as lf:
            p = subprocess.Popen(argv, cwd=d, env=env, stdout=lf, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
            timed_out = False
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                code = None
            # The session may hold the external command's children too: end them all.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if timed_out:
                p.wait()
        with open(log, "rb") as lf:
            lf.seek(0, 2)
            size = lf.tell()
            lf.seek(max(0, size - 200000))
            out = lf.read().decode("latin-1")
        cls = classify(code, out, timed_out)
        if cls == "hang" and fault and fault[1] == "fifo":
            cls = "fifo-open"
        last = out.strip().splitlines()[-3:] if out.strip() else ["no output"]
        if fault:
            last = "[%s as %s] %s" % (fault[0], fault[1], " | ".join(l.strip()[:120] for l in last))
            return mode, n, cls, code, last
        return mode, n, cls, code, " | ".join(l.strip()[:120] for l in last)
    finally:
        if os.path.exists(log):
            os.remove(log)
        if not os.environ.get("FUZZ_KEEP_ALL"):
            shutil.rmtree(d, ignore_errors=True)


FAULTS = ("abort", "hang", "unframed")
CLASSES = ("clean", "framed", "slow", "fifo-open") + FAULTS


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("exe")
    ap.add_argument("--modes", default="all")
    ap.add_argument("--cases", type=int, default=50, help="cases per mode other than crystal")
    ap.add_argument("--crystal-cases", type=int, default=None, help="cases of the crystal mode (default --cases)")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--keep", default="fuzz-faults", help="directory for the inputs of fault cases")
    ap.add_argument("--fs-faults", action="store_true",
                    help="replace each input file by each file-system fault instead of mutating values")
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    limit_memory()  # inherited by every case
    work = tempfile.mkdtemp(prefix="veltris-fuzz-base-")
    bases = base_cases(exe, work)
    modes = list(bases) if a.modes == "all" else a.modes.split(",")
    rng = random.Random(a.seed)
    jobs, cases = [], {}
    fs_tally = {}
    for mode in modes:
        if a.fs_faults:
            # Every file with every fault on the base case, then up to --cases
            # mutated cases with one fault drawn on top.
            faults = fs_fault_cases(mode, bases[mode])
            for n in range(1, max(a.cases, len(faults)) + 1):
                if n <= len(faults):
                    files, fault = bases[mode], faults[n - 1]
                else:
                    files, fault = mutate_case(rng, mode, bases[mode]), rng.choice(faults)
                cases[(mode, n)] = files
                jobs.append((exe, mode, n, files, a.timeout, ENV.get(mode, {}), fault))
            continue
        count = a.crystal_cases if mode == "crystal" and a.crystal_cases is not None else a.cases
        for n in range(1, count + 1):
            files = bases[mode] if n == 1 else mutate_case(rng, mode, bases[mode])  # case 1: the base itself
            cases[(mode, n)] = files
            jobs.append((exe, mode, n, files, a.timeout, ENV.get(mode, {}), None))
    counts = {m: dict.fromkeys(CLASSES, 0) for m in modes}
    faults = []
    start = time.time()
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for job, (mode, n, cls, code, last) in zip(jobs, pool.map(run_case, jobs)):
            counts[mode][cls] += 1
            if job[6]:
                row = fs_tally.setdefault((mode, job[6][1]), dict.fromkeys(CLASSES, 0))
                row[cls] += 1
            elif n == 1 and cls in FAULTS:
                print("base case of %s is not sound: %s %s" % (mode, cls, last), file=sys.stderr)
            if cls in FAULTS:
                keep = os.path.join(a.keep, "%s-%d" % (mode, n))
                shutil.rmtree(keep, ignore_errors=True)
                write_case(keep, cases[(mode, n)])
                if job[6]:
                    place_fs_fault(keep, *job[6])
                with open(os.path.join(keep, "REPRODUCE"), "w") as f:
                    env = " ".join("%s='%s'" % kv for kv in ENV.get(mode, {}).items())
                    f.write("cd %s && %s PATH=%s OMP_NUM_THREADS=1 %s\n# %s (exit %s): %s\n"
                            % (keep, env, SYS_PATH, exe, cls, code, last))
                faults.append("%s case %d: %s (exit %s) %s  [%s]" % (mode, n, cls, code, last, keep))
    shutil.rmtree(work, ignore_errors=True)
    for line in faults:
        print(line)
    print("%-15s %s %7s" % ("mode", " ".join("%8s" % c for c in CLASSES), "cases"))
    total = dict.fromkeys(CLASSES, 0)
    for m in modes:
        print("%-15s %s %7d" % (m, " ".join("%8d" % counts[m][c] for c in CLASSES), sum(counts[m].values())))
        for c in CLASSES:
            total[c] += counts[m][c]
    print("%-15s %s %7d" % ("all", " ".join("%8d" % total[c] for c in CLASSES), sum(total.values())))
    if fs_tally:
        print("%-28s %s" % ("mode / fault kind", " ".join("%9s" % c for c in CLASSES)))
        for (m, kind), row in sorted(fs_tally.items()):
            print("%-28s %s" % (m + " / " + kind, " ".join("%9d" % row[c] for c in CLASSES)))
    print("%.0f s with %d workers" % (time.time() - start, a.jobs))
    return 1 if faults else 0


if __name__ == "__main__":
    raise SystemExit(main())
