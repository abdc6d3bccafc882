#!/usr/bin/python3
# Writes a small protein-run working directory into the current directory: the
# query protein.seq, a 4-entry template database (AAA for the search tool,
# AAA.sec, AAA.phi, AAA.psi, MTX/, PDB/ built with PeptideBuilder from the
# template angles) and the user's scripts (submit.sh, distance.sh, calRWplus).
import os, shutil, subprocess, sys

import PeptideBuilder
from Bio.PDB import PDBIO
from PeptideBuilder import Geometry

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = "MKTAYIAKQRGSGSPDEVLKKLAEGGVTVY"
ANGLES = {"1": (-57.0, -47.0), "2": (-120.0, 130.0), "3": (-70.0, 145.0)}
TEMPLATES = [
    # id, sequence, secondary structure (1 helix, 2 strand, 3 coil)
    ("1tplA", QUERY, "333111111333333111111113322223"),
    ("2tplB", "MKTAYIAKQRGSGSPDEVLKKLAEGGVTVYKLNG", "3331111113333331111111133222233333"),
    ("3tplC", "WWPHCDNMFWPHCDNMFWCPHN", "3333333333333333333333"),
    ("4tplD", "PDEVLKKLAEGGVTVYRRRR", "31111111133222233333"),
]


def records(name, n, values, per_line, sep):
    lines = [">%s %d" % (name, n)]
    for k in range(0, n, per_line):
        lines.append(sep.join(values[k:k + per_line]))
    return lines


def main():
    with open("protein.seq", "w") as f:
        f.write(QUERY + "\n")
    with open("AAA.fa", "w") as f:
        for tid, seq, _ in TEMPLATES:
            f.write(">%s %d\n%s\n" % (tid, len(seq), seq))
    subprocess.run(["makeblastdb", "-in", "AAA.fa", "-dbtype", "prot", "-out", "AAA", "-parse_seqids"],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs("MTX", exist_ok=True)
    os.makedirs("PDB", exist_ok=True)
    sec, phi, psi = [], [], []
    for tid, seq, ss in TEMPLATES:
        n = len(seq)
        phis = [ANGLES[c][0] for c in ss]
        psis = [ANGLES[c][1] for c in ss]
        sec += records(tid, n, list(ss), 70, "")
        phi += records(tid, n, ["%.2f" % v for v in phis], 70, " ")
        psi += records(tid, n, ["%.2f" % v for v in psis], 70, " ")
        with open("MTX/%s.mtx" % tid, "w") as f:
            f.write("%d\n%s\n" % (n, seq) + "0\n" * 12)
            for j in range(n):
                f.write(" ".join(str((j * 5 + k * 7) % 13 - 6) for k in range(28)) + "\n")
        geos = [Geometry.geometry(c) for c in seq]
        for g, p, s in zip(geos, phis, psis):
            g.phi, g.psi_im1, g.omega = p, s, 180.0
        structure = PeptideBuilder.initialize_res(geos[0])
        for k in range(1, n):
            geos[k].phi, geos[k].psi_im1 = phis[k], psis[k - 1]
            PeptideBuilder.add_residue(structure, geos[k])
        io = PDBIO()
        io.set_structure(structure)
        io.save("PDB/%s.pdb" % tid)
    for name, lines in (("AAA.sec", sec), ("AAA.phi", phi), ("AAA.psi", psi)):
        with open(name, "w") as f:
            f.write("\n".join(lines) + "\n")
    shutil.copy(os.path.join(HERE, "submit_fast.sh"), "submit.sh")
    shutil.copy(os.path.join(HERE, "distance.sh"), "distance.sh")
    shutil.copy(os.path.join(HERE, "calRWplus"), "calRWplus")


if __name__ == "__main__":
    main()
