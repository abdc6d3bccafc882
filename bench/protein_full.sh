#!/bin/sh
# Wall time of a whole protein run (50 models, 100 + 1000 steps) with the
# stand-ins of tests/fakes/protein (fast mode: no side-chain packing, no
# minimisation), and the evaluations per second it reaches.
#
#   bench/protein_full.sh BUILD_DIR [SECONDS]
#
# With SECONDS the run is stopped after that many seconds and the rate is taken
# from the evaluations finished so far.
set -u
build=$(cd "${1:?usage: protein_full.sh BUILD_DIR [SECONDS]}" && pwd)
limit=${2:-0}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/veltris-protein-bench-XXXXXX)
cd "$work" || exit 1
PATH="$src/tests/fakes/protein:/usr/bin:/bin"
export PATH VELTRIS_FAKE_FAST=1
/usr/bin/python3 "$src/tests/fakes/protein/make_protein_db.py" || exit 1
cat > input.dat <<'IN'
NumberOfSpecies = 1
NameOfAtoms = C
NumberOfAtoms = 1
PopSize = 4
MaxStep = 1
ICode = 9
Command = true
LProtein = T
IN
start=$(date +%s.%N)
if [ "$limit" -gt 0 ]; then
  timeout -s TERM "$limit" "$build/veltris.x" > run.out 2>&1
else
  "$build/veltris.x" > run.out 2>&1
fi
end=$(date +%s.%N)
evals=$(find results -name 'em_*.gro' | wc -l)
awk -v s="$start" -v e="$end" -v n="$evals" 'BEGIN {
  printf "wall time %.1f s, %d evaluations, %.1f evaluations per second\n", e - s, n, n / (e - s) }'
echo "work directory: $work"
