# The job of one path, run by veltris.x inside nebcal/. nebmake.pl has made the
# structures 00 .. 04 (00 and 04 the end states); a LAMMPS NEB (Zhou EAM) over
# five replicas leaves, as VASP's NEB would, a CONTCAR and an OUTCAR (energy
# line and force block) in each image directory 01 .. 03, but only when the NEB
# reached its force tolerance: a path whose NEB ran out of steps leaves none
# and is scored failed.
python3 ../lammps_neb.py prepare 3
OMPI_MCA_mpi_yield_when_idle=1 mpirun --allow-run-as-root --oversubscribe --mca btl self,vader \
  -np 5 lmp -partition 5x1 -in in.neb -screen none > neb.out 2>&1 &&
  python3 ../lammps_neb.py collect 3
