#!/bin/sh
# The whole split-mode search: start veltris.x, which writes one structure
# pwscf_<i> per member (and the file step) and exits; run every member; start
# veltris.x again to collect them and write the next generation. The search
# has ended when a start writes no pwscf_1 (the last generation was collected).
# On a cluster, submit the members as jobs here and wait for all of them.
#   sh jobs.sh [path of veltris.x]
# in a copy of this directory (the search writes its files where it runs).
veltris=${1:-veltris.x}
while :; do
  "$veltris" > veltris.out 2>&1 || { cat veltris.out; exit 1; }
  [ -e pwscf_1 ] || break
  for structure in pwscf_*; do
    i=${structure#pwscf_}
    cat pw_input "$structure" kpoints > in.pw_$i
    # A job that dies still leaves out.pw_<i>: that member is recorded as failed.
    OMP_NUM_THREADS=1 pw.x -in in.pw_$i > out.pw_$i 2>&1
  done
done
echo "search ended: generation $(($(cat step) - 1)) collected; results in results/"
