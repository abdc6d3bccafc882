#!/usr/bin/python3
"""Independent checks of what an example search ended in.

  example_answer.py best RESULTS
      the lowest recorded member of every results/pso_opt_<n> (energies per
      atom): prints its energy and its space group by spglib (tolerance
      0.05 A), and writes it to best.vasp.
  example_answer.py lammps POTENTIAL_FILE PAIR_STYLE ELEMENT
      LAMMPS on best.vasp as it stands (no relaxation): prints its energy per
      atom and its pressure (bar).
  example_answer.py ideal diamond|graphene POTENTIAL_FILE PAIR_STYLE ELEMENT
      LAMMPS relaxes the ideal structure (diamond: the cubic cell; graphene:
      in plane, 10 A of vacuum) and prints its energy per atom.
  example_answer.py records RESULTS LAMMPS_IN
      every member recorded with an energy in RESULTS/pso_opt_<n>, as it
      stands, through one LAMMPS run with the mass, pair_style and pair_coeff
      lines of LAMMPS_IN (atom types in the order of the counts line): prints
      a line "RECORDED LAMMPS PRESSURE" per member (energies per atom, bar).
  example_answer.py records RESULTS LAMMPS_IN CHARGE...
      the same for charged ions: the charges of the atom types (in the order
      of the counts line) are written into the data files (atom_style
      charge), and the kspace_style line of LAMMPS_IN is taken too.
  example_answer.py pwscf-diamond PSEUDO_DIR KGRID
      pw.x relaxes ideal diamond silicon (the primitive cell, the examples'
      settings, a KGRID^3 shifted grid) and prints its energy per atom in Ry.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import spglib


def blocks(path):
    lines = open(path).read().split("\n")
    out = []
    i = 0
    while i + 7 < len(lines) and lines[i].strip():
        energy = float(lines[i])
        scale = float(lines[i + 2].split()[0])
        lat = np.array([[float(x) for x in lines[i + 3 + r].split()[:3]] for r in range(3)]) * scale
        counts = [int(x) for x in lines[i + 6].split()]
        n = sum(counts)
        pos = np.array([[float(x) for x in lines[i + 8 + a].split()[:3]] for a in range(n)])
        out.append((energy, lat, counts, pos))
        i += 8 + n
        # transition-state and other blocks may carry extra lines; none here
    return out


def best(results):
    members = []
    for f in sorted(glob.glob(os.path.join(results, "pso_opt_*"))):
        if re.search(r"pso_opt_\d+$", f):
            members += [m for m in blocks(f) if m[0] < 6e8]
    e, lat, counts, pos = min(members, key=lambda m: m[0])
    types = [k for k, c in enumerate(counts) for _ in range(c)]
    data = spglib.get_symmetry_dataset((lat, pos, types), symprec=0.05)
    number = data.number if hasattr(data, "number") else data["number"]
    with open("best.vasp", "w") as f:
        f.write("best\n1.0\n")
        for row in lat:
            f.write("%.10f %.10f %.10f\n" % tuple(row))
        f.write(" ".join(str(c) for c in counts) + "\nDirect\n")
        for p in pos:
            f.write("%.10f %.10f %.10f\n" % tuple(p))
    print("%.10f %d" % (e, number))


def lammps_data(lat, pos, name, counts=None, charges=None):
    # LAMMPS's box: a along x, b in the xy plane; the same lattice, turned.
    a, b, c = lat
    lx = np.linalg.norm(a)
    xy = b @ a / lx
    ly = np.sqrt(b @ b - xy * xy)
    xz = c @ a / lx
    yz = (b @ c - xy * xz) / ly
    lz = np.sqrt(c @ c - xz * xz - yz * yz)
    box = np.array([[lx, 0, 0], [xy, ly, 0], [xz, yz, lz]])
    cart = (pos % 1.0) @ box
    counts = counts or [len(pos)]
    types = [t + 1 for t, c in enumerate(counts) for _ in range(c)]
    with open(name, "w") as f:
        f.write("oracle\n\n%d atoms\n%d atom types\n\n" % (len(pos), len(counts)))
        f.write("0 %.12f xlo xhi\n0 %.12f ylo yhi\n0 %.12f zlo zhi\n" % (lx, ly, lz))
        f.write("%.12f %.12f %.12f xy xz yz\n\nAtoms\n\n" % (xy, xz, yz))
        for k, x in enumerate(cart):
            q = " %.6f" % charges[types[k] - 1] if charges else ""
            f.write("%d %d%s %.12f %.12f %.12f\n" % ((k + 1, types[k], q) + tuple(x)))


def run_lammps(data, potential, style, element, relax):
    with tempfile.TemporaryDirectory() as d:
        # LAMMPS splits a command at blanks and reads $ and quotes in it: the
        # data goes beside the input under a plain name, whatever path it had.
        shutil.copyfile(data, os.path.join(d, "oracle.data"))
        text = ("units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data oracle.data\n"
                "mass 1 1.0\npair_style %s\npair_coeff * * %s %s\n" % (style, potential, element))
        if relax:
            text += ("min_style cg\nvariable i loop 6\nlabel r\nfix f all box/relax %s vmax 0.001\n"
                     "minimize 1e-14 1e-10 5000 50000\nunfix f\nnext i\njump SELF r\n" % relax)
        text += "run 0\nprint \"ORACLE $(pe/atoms:%.10f) $(press:%.6f)\"\n"
        open(os.path.join(d, "in"), "w").write(text)
        out = subprocess.run(["lmp", "-in", "in", "-log", "none"], cwd=d,
                             capture_output=True, text=True).stdout
    m = re.search(r"^ORACLE (\S+) (\S+)", out, re.M)
    if not m:
        sys.exit("LAMMPS failed:\n" + out[-2000:])
    return float(m.group(1)), float(m.group(2))


def records(results, lammps_in, charges=None):
    members = []
    for f in sorted(glob.glob(os.path.join(results, "pso_opt_*")), key=lambda f: int(f.rsplit("_", 1)[1])
                    if re.search(r"pso_opt_\d+$", f) else -1):
        if re.search(r"pso_opt_\d+$", f):
            members += [m for m in blocks(f) if m[0] < 6e8]
    keep = r"\s*(mass|pair_style|pair_coeff|kspace_style)\s" if charges else r"\s*(mass|pair_style|pair_coeff)\s"
    potential = [line for line in open(lammps_in) if re.match(keep, line)]
    with tempfile.TemporaryDirectory() as d:
        for k, (e, lat, counts, pos) in enumerate(members):
            lammps_data(lat, pos, os.path.join(d, "m%d.data" % (k + 1)), counts, charges)
        text = ("variable k loop %d\nlabel next\nclear\nunits metal\natom_style %s\nboundary p p p\n"
                "box tilt large\nread_data m${k}.data\n%srun 0\n"
                "print \"ORACLE $(pe/atoms:%%.10f) $(press:%%.6f)\"\nnext k\njump SELF next\n"
                % (len(members), "charge" if charges else "atomic", "".join(potential)))
        open(os.path.join(d, "in"), "w").write(text)
        out = subprocess.run(["lmp", "-in", "in", "-log", "none"], cwd=d, capture_output=True, text=True).stdout
    got = re.findall(r"^ORACLE (\S+) (\S+)", out, re.M)
    if len(got) != len(members):
        sys.exit("LAMMPS failed:\n" + out[-2000:])
    for (e, _, _, _), (pe, press) in zip(members, got):
        print("%.8f %s %s" % (e, pe, press))


def read_vasp(name):
    lines = open(name).read().split("\n")
    lat = np.array([[float(x) for x in lines[2 + r].split()] for r in range(3)])
    n = sum(int(x) for x in lines[5].split())
    pos = np.array([[float(x) for x in lines[7 + a].split()] for a in range(n)])
    return lat, pos


def main():
    cmd = sys.argv[1]
    if cmd == "best":
        best(sys.argv[2])
    elif cmd == "lammps":
        lat, pos = read_vasp("best.vasp")
        lammps_data(lat, pos, "best.data")
        print("%.10f %.6f" % run_lammps("best.data", sys.argv[2], sys.argv[3], sys.argv[4], None))
    elif cmd == "ideal":
        kind = sys.argv[2]
        if kind == "diamond":
            a = 5.431
            lat = np.eye(3) * a
            fcc = [[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]]
            pos = np.array([p for f in fcc for p in (f, [f[0] + 0.25, f[1] + 0.25, f[2] + 0.25])])
            relax = "iso 0.0"
        else:
            a = 2.46
            lat = np.array([[a, 0, 0], [-a / 2, a * np.sqrt(3) / 2, 0], [0, 0, 10.0]])
            pos = np.array([[0, 0, 0.5], [1 / 3, 2 / 3, 0.5]])
            relax = "x 0.0 y 0.0 xy 0.0 couple none"
        lammps_data(lat, pos, "ideal.data")
        print("%.10f" % run_lammps("ideal.data", sys.argv[3], sys.argv[4], sys.argv[5], relax)[0])
    elif cmd == "records":
        records(sys.argv[2], sys.argv[3], [float(q) for q in sys.argv[4:]] or None)
    elif cmd == "pwscf-diamond":
        k = int(sys.argv[3])
        a = 5.40
        text = ("&CONTROL\n calculation='vc-relax'\n prefix='oracle'\n outdir='./tmp'\n pseudo_dir='%s'\n"
                " etot_conv_thr=1e-5\n forc_conv_thr=1e-4\n/\n&SYSTEM\n ibrav=2\n celldm(1)=%.6f\n nat=2\n ntyp=1\n"
                " ecutwfc=12\n occupations='smearing'\n smearing='mv'\n degauss=0.02\n/\n"
                "&ELECTRONS\n conv_thr=1e-9\n mixing_beta=0.3\n/\n&IONS\n/\n&CELL\n press_conv_thr=0.5\n/\n"
                "ATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\nATOMIC_POSITIONS crystal\n Si 0 0 0\n Si 0.25 0.25 0.25\n"
                "K_POINTS automatic\n %d %d %d 1 1 1\n" % (sys.argv[2], a / 0.52917721, k, k, k))
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "in"), "w").write(text)
            env = dict(os.environ, OMP_NUM_THREADS="1")
            out = subprocess.run(["pw.x", "-in", "in"], cwd=d, capture_output=True, text=True, env=env).stdout
        e = re.findall(r"^!\s+total energy\s+=\s+(\S+) Ry", out, re.M)
        if not e:
            sys.exit("pw.x failed:\n" + out[-2000:])
        print("%.10f" % (float(e[-1]) / 2))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
