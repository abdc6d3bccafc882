"""Static stages of the VASP stand-in (an INCAR with STAGE = <name>).

Each stage run writes what the property workflows read: DOSCAR, EIGENVAL,
IBZKPT, OUTCAR (NELECT, E-fermi and the dielectric tables), CONTCAR (with a
species line, as VASP 5 writes it), WAVECAR, CHG and CHGCAR.

INCAR keys:
  STAGE = name          which stage this is (its runs are counted per name)
  GAP = 2.0             band gap in eV (a multiple of the 0.05 eV DOS step)
  PLAN = m1 m2 ...      what the 1st, 2nd, ... run of this stage does; the last
                        entry repeats. An entry is ok, a number (ok with that
                        gap), metal, short (files cut short), hang, crash or
                        late (writes its files, then hangs).
  ABSORB = 1.0          scale of the imaginary dielectric function
Every run is recorded in fake_runs.log ("stage count mode gap") and its files
are kept under fake_runs/<stage>_<count>/ for the tests' own analysis.
"""
import os
import sys

# shutil and time are imported where a run needs them: this module is loaded
# at every start of the VASP stand-in, and most runs are no static stage.

EFERMI = 1.0
KPOINTS = [(0.0, 0.0, 0.0), (1.0 / 3.0, 0.0, 0.0), (0.5, 0.5, 0.0), (1.0 / 12.0, 1.0 / 3.0, 0.5)]
WEIGHTS = [1, 6, 3, 12]
VB_DROP = [0.0, 0.3, 0.5, 0.2]   # valence band below the maximum, per k-point
CB_RISE = [0.4, 0.0, 0.3, 0.6]   # conduction band above the minimum, per k-point
NOCC = 4                          # occupied bands (NELECT = 8)
NBANDS = 8


def incar(key, default):
    try:
        for line in open("INCAR"):
            if "=" in line and line.split("=")[0].strip() == key:
                return line.split("=", 1)[1].split("#")[0].strip()
    except IOError:
        pass
    return default


def next_count(stage):
    name = ".fake_count_" + stage
    n = int(open(name).read()) + 1 if os.path.exists(name) else 1
    open(name, "w").write("%d\n" % n)
    return n


def write_doscar(gap, metal, short):
    grid = [-5.0 + 0.05 * k for k in range(301)]
    cbm = EFERMI + gap
    rows = []
    total = 0.0
    for e in grid:
        if metal or e <= EFERMI + 1e-9 or e >= cbm - 1e-9:
            dos = 0.5 + 0.01 * abs(e - EFERMI)
        else:
            dos = 0.0
        total += dos * 0.05
        rows.append("%12.4f %12.4f %12.4f\n" % (e, dos, total))
    with open("DOSCAR", "w") as f:
        f.write("   1   1   1   0\n  0.1E+02  0.4E-09  0.4E-09  0.4E-09  0.5E-15\n"
                "  1.0E-04\n  CAR\n stand-in\n")
        f.write("  %12.8f %12.8f %6d %12.8f %12.8f\n" % (10.0, -5.0, len(grid), EFERMI, 1.0))
        f.writelines(rows[:14] if short else rows)


def levels(gap, metal):
    """Band energies per k-point: NBANDS values each."""
    out = []
    for k in range(len(KPOINTS)):
        vb = EFERMI - VB_DROP[k]
        cb = EFERMI + gap + CB_RISE[k]
        if metal and k == 1:
            cb = EFERMI + 0.001
        out.append([vb - 1.0 * (NOCC - b) for b in range(1, NOCC)] + [vb] +
                   [cb] + [cb + 1.0 * b for b in range(1, NBANDS - NOCC)])
    return out


def write_eigenval(gap, metal, short):
    with open("EIGENVAL", "w") as f:
        f.write("    1    1    1    1\n  0.1E+02  0.4E-09  0.4E-09  0.4E-09  0.5E-15\n"
                "  1.0E-04\n  CAR\n stand-in\n")
        f.write("   %d   %d   %d\n" % (2 * NOCC, len(KPOINTS), NBANDS))
        if short:
            return
        for k, (kp, e) in enumerate(zip(KPOINTS, levels(gap, metal))):
            f.write("\n  %.7E  %.7E  %.7E  %.7E\n" % (kp + (WEIGHTS[k] / sum(WEIGHTS),)))
            for b, x in enumerate(e):
                f.write("%5d %15.6f %10.6f\n" % (b + 1, x, 1.0 if b < NOCC else 0.0))


def write_ibzkpt():
    with open("IBZKPT", "w") as f:
        f.write("Automatically generated mesh\n%8d\nReciprocal lattice\n" % len(KPOINTS))
        for kp, w in zip(KPOINTS, WEIGHTS):
            f.write(" %20.14f %20.14f %20.14f %12d\n" % (kp + (w,)))


def eps(e, gap, absorb):
    e2 = absorb * 2.0 * max(0.0, e - gap) ** 0.5
    e1 = 4.0 + 0.5 * e
    return e1, e2


def write_outcar(gap, absorb, short):
    with open("OUTCAR", "w") as f:
        f.write(" vasp.stand-in static stage\n")
        f.write("   NELECT =       %.4f    total number of electrons\n" % (2 * NOCC))
        f.write(" E-fermi :   %.4f     XC(G=0):  -1.0000     alpha+bet : -1.0000\n" % EFERMI)
        if short:
            return
        f.write("  plasma frequency squared (from interband transitions, int dos)\n")
        f.write("  plasma frequency squared (from intraband transitions)\n")
        f.write("  the frequency grid is the stand-in's own\n")
        for kind in ("density-density", "current-current"):
            for part in (1, 0):
                title = "IMAGINARY" if part else "REAL"
                f.write("\n frequency dependent %s DIELECTRIC FUNCTION (%s, no local field effects)\n"
                        % (title, kind))
                f.write("   E(ev)      X         Y         Z        XY        YZ        ZX\n")
                f.write("  " + "-" * 96 + "\n")
                for k in range(121):
                    e = 0.05 * k
                    v = eps(e, gap, absorb)[part]
                    f.write("  %9.6f %9.6f %9.6f %9.6f %9.6f %9.6f %9.6f\n"
                            % (e, v, 1.1 * v, 0.9 * v, 0.0, 0.0, 0.0))


def write_contcar():
    lines = open("POSCAR").read().splitlines()
    k = 5
    if not lines[k].split()[0].isdigit():
        k += 1
    counts = lines[k].split()
    symbols = incar("SYMBOLS", " ".join("X%d" % (j + 1) for j in range(len(counts))))
    with open("CONTCAR", "w") as f:
        f.write("\n".join(lines[:5]) + "\n   " + symbols + "\n" + "\n".join(lines[k:]) + "\n")


def run(stage):
    n = next_count(stage)
    plan = incar("PLAN", "ok").split()
    mode = plan[min(n, len(plan)) - 1]
    gap = float(incar("GAP", "2.0"))
    try:
        gap = float(mode)
        mode = "ok"
    except ValueError:
        pass
    open("fake_runs.log", "a").write("%s %d %s %.4f\n" % (stage, n, mode, gap))
    import time
    if mode == "hang":
        time.sleep(120)
    if mode == "crash":
        sys.exit(1)
    metal = mode == "metal"
    short = mode == "short"
    write_doscar(gap, metal, short)
    write_eigenval(gap, metal, short)
    write_ibzkpt()
    write_outcar(gap, float(incar("ABSORB", "1.0")), short)
    write_contcar()
    for name in ("WAVECAR", "CHG", "CHGCAR"):
        open(name, "w").write("stand-in %s of %s run %d\n" % (name, stage, n))
    import shutil
    keep = "fake_runs/%s_%d" % (stage, n)
    os.makedirs(keep, exist_ok=True)
    for name in ("DOSCAR", "EIGENVAL", "IBZKPT", "OUTCAR", "CONTCAR", "POSCAR", "KPOINTS"):
        if os.path.exists(name):
            shutil.copy(name, keep)
    if mode == "late":
        time.sleep(120)


def run_if_static():
    """Runs the static stage named by INCAR's STAGE key and exits; returns when there is none."""
    stage = incar("STAGE", "")
    if stage:
        run(stage)
        sys.exit(0)
