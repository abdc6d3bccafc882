#!/usr/bin/python3
# Side chains for a backbone model, for the Scwrl4 stand-in: PDBFixer adds the
# missing heavy atoms of every residue.
import sys

from openmm.app import PDBFile
from pdbfixer import PDBFixer

args = sys.argv[1:]
src, dst = args[args.index("-i") + 1], args[args.index("-o") + 1]
fixer = PDBFixer(filename=src)
fixer.findMissingResidues()
fixer.missingResidues = {}
fixer.findMissingAtoms()
fixer.addMissingAtoms()
with open(dst, "w") as f:
    PDBFile.writeFile(fixer.topology, fixer.positions, f)
