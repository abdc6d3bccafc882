lmp -in in.lammps -log log.lammps > lmp.out 2>&1
