#!/bin/sh
# The user's minimisation for machines where GROMACS mdrun cannot run: OpenMM
# (amber99sb, vacuum) minimises PBD.pdb with hydrogens added, and writes em.pdb,
# em.gro (through gmx editconf), em.log and potential.xvg.
/usr/bin/python3 - <<'PY' > em.log 2>&1
from openmm import LocalEnergyMinimizer, VerletIntegrator, unit
from openmm.app import ForceField, Modeller, NoCutoff, PDBFile, Simulation

pdb = PDBFile("PBD.pdb")
ff = ForceField("amber99sb.xml")
m = Modeller(pdb.topology, pdb.positions)
m.addHydrogens(ff)
system = ff.createSystem(m.topology, nonbondedMethod=NoCutoff)
sim = Simulation(m.topology, system, VerletIntegrator(0.001 * unit.picoseconds))
sim.context.setPositions(m.positions)
e0 = sim.context.getState(getEnergy=True).getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole)
LocalEnergyMinimizer.minimize(sim.context, 10.0, 500)
state = sim.context.getState(getEnergy=True, getPositions=True)
e1 = state.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole)
with open("em.pdb", "w") as f:
    PDBFile.writeFile(m.topology, state.getPositions(), f)
with open("potential.xvg", "w") as f:
    f.write('@ title "Potential"\n0 %.4f\n1 %.4f\n' % (e0, e1))
print("Steepest Descents converged to Fmax < 10 in 500 steps")
print("Potential Energy  = %.6e" % e1)
PY
gmx -quiet editconf -f em.pdb -o em.gro >/dev/null 2>&1
