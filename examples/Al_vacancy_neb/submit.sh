# The job of one path, run by veltris.x inside nebcal/. nebmake.pl has made the
# structures 00 .. NN (00 and NN the end states, NumberOfImages of input.dat
# between them); a LAMMPS NEB over all of them as replicas leaves, as VASP's NEB
# would, a CONTCAR and an OUTCAR (energy line and force block) in each image
# directory, but only when the NEB reached its force tolerance: a path whose
# NEB ran out of steps leaves none and is scored failed. The element, mass and
# potential are set at the top of lammps_neb.py.
replicas=$(python3 ../lammps_neb.py replicas) || exit 1
python3 ../lammps_neb.py prepare
OMPI_MCA_mpi_yield_when_idle=1 mpirun --allow-run-as-root --oversubscribe --mca btl self,vader \
  -np "$replicas" lmp -partition "${replicas}x1" -in in.neb -screen none > neb.out 2>&1 &&
  python3 ../lammps_neb.py collect
