#!/usr/bin/python3
# Checks a built backbone (PBD.pdb) independently: reads it with gemmi and with
# Biopython, measures phi/psi/omega and bond lengths, and prints one line per
# quantity for the test to compare.
import math
import sys

import gemmi
from Bio.PDB import PDBParser, PPBuilder

st = gemmi.read_structure("PBD.pdb")
res = [r for r in st[0][0]]
out = []
for i, r in enumerate(res):
    prev = res[i - 1] if i > 0 else None
    nxt = res[i + 1] if i + 1 < len(res) else None
    def at(res, name):
        return res[name][0].pos
    dih = lambda *p: math.degrees(gemmi.calculate_dihedral(*p))
    phi = dih(at(prev, "C"), at(r, "N"), at(r, "CA"), at(r, "C")) if prev else float("nan")
    psi = dih(at(r, "N"), at(r, "CA"), at(r, "C"), at(nxt, "N")) if nxt else float("nan")
    omg = dih(at(r, "CA"), at(r, "C"), at(nxt, "N"), at(nxt, "CA")) if nxt else float("nan")
    out.append("res %d %.4f %.4f %.4f" % (i + 1, phi, psi, omg))
for i, r in enumerate(res):
    a = {x.name: x.pos for x in r}
    out.append("bond N-CA %.4f" % a["N"].dist(a["CA"]))
    out.append("bond CA-C %.4f" % a["CA"].dist(a["C"]))
    out.append("bond C-O %.4f" % a["C"].dist(a["O"]))
    if i + 1 < len(res):
        out.append("bond C-N %.4f" % a["C"].dist(res[i + 1]["N"][0].pos))
# Biopython reads the same chain as one polypeptide with the same phi/psi.
s = PDBParser(QUIET=True).get_structure("m", "PBD.pdb")
pps = PPBuilder().build_peptides(s)
out.append("peptides %d" % len(pps))
for phi, psi in pps[0].get_phi_psi_list():
    out.append("bio %s %s" % ("nan" if phi is None else "%.4f" % math.degrees(phi),
                              "nan" if psi is None else "%.4f" % math.degrees(psi)))
if len(sys.argv) > 1:
    # The same peptide from PeptideBuilder, for TMalign.
    import PeptideBuilder
    from Bio.PDB import PDBIO
    seq, phi, psi = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    geos = []
    for c in seq:
        g = PeptideBuilder.Geometry.geometry(c)
        g.phi, g.psi_im1, g.omega = phi, psi, 180.0
        geos.append(g)
    model = PeptideBuilder.initialize_res(geos[0])
    for g in geos[1:]:
        PeptideBuilder.add_residue(model, g)
    io = PDBIO()
    io.set_structure(model)
    io.save("ref.pdb")
print("\n".join(out))
