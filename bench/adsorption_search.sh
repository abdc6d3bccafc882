#!/bin/sh
# Adsorption search benchmark with real LAMMPS: two Al adatoms on Cu(100)
# 4x4x4. SEARCHES runs each for Ialgo 2 (swarm) and Ialgo 1 (fresh members),
# PopSize 8, MaxStep 4. Prints, per Ialgo, the fraction of searches whose best
# member reaches the nearest-neighbour hollow pair (within 1 meV either way of
# the reference), the median generation of first success and the seconds per
# generation. The references are computed first with the example's own set-up:
# ASE builds the 4x4 supercell of SUB.dat (Cu(100), a = 3.61, bottom layer at
# z = 1, cell height 20) with two Al adatoms in neighbouring and, separately,
# in diagonal fourfold hollows, and one lmp run relaxes both with lammps.in.
#   usage: bench/adsorption_search.sh [path/to/veltris.x] [searches]
#   (searches per Ialgo: the second argument, else $SEARCHES, else 10)
set -eu
EXE=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/veltris.x}
EXAMPLE=$(cd "$(dirname "$0")/.." && pwd)/examples/Al_Cu100_lammps
SEARCHES=${2:-${SEARCHES:-10}}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/ref"
cp "$EXAMPLE/lammps.in" "$WORK/ref/"
cat > "$WORK/ref/ref.py" <<'PY'
from ase.build import fcc100, add_adsorbate
from ase.io import write
body = open('lammps.in').read()
runs = ''
for name, offset in (('nn', (1, 0)), ('diag', (1, 1))):
    slab = fcc100('Cu', size=(4, 4, 4), a=3.61, vacuum=5.0)
    slab.positions[:, 2] -= slab.positions[:, 2].min() - 1.0
    cell = slab.cell.array.copy(); cell[2, 2] = 20.0
    slab.set_cell(cell, scale_atoms=False)
    add_adsorbate(slab, 'Al', 1.6, 'hollow')
    add_adsorbate(slab, 'Al', 1.6, 'hollow', offset=offset)
    write('%s.lammps' % name, slab, format='lammps-data', specorder=['Cu', 'Al'])
    runs += 'clear\n' + body.replace('read_data       data.lammps', 'read_data %s.lammps' % name) \
        .replace('print           "Enthalpy = ${h}"', 'print "REF %s ${h}"' % name)
open('in.ref', 'w').write(runs)
PY
(cd "$WORK/ref" && /usr/bin/python3 ref.py && lmp -in in.ref -log none > lmp.out 2>&1) ||
  { echo "reference calculation failed" >&2; cat "$WORK/ref/lmp.out" >&2 2>/dev/null; exit 1; }
REF=$(awk '$1 == "REF" && $2 == "nn" {print $3}' "$WORK/ref/lmp.out")
REF_DIAG=$(awk '$1 == "REF" && $2 == "diag" {print $3}' "$WORK/ref/lmp.out")
[ -n "$REF" ] && [ -n "$REF_DIAG" ] || { echo "reference energies missing" >&2; exit 1; }
echo "References (example's lammps.in): neighbouring hollows $REF eV, diagonal hollows $REF_DIAG eV"
for ialgo in 2 1; do
  : > "$WORK/summary_$ialgo"
  n=1
  while [ "$n" -le "$SEARCHES" ]; do
    d="$WORK/run_${ialgo}_$n"
    mkdir -p "$d"
    cp "$EXAMPLE/SUB.dat" "$EXAMPLE/lammps.in" "$d/"
    sed -e 's/^NumberOfAtoms = .*/NumberOfAtoms = 64 2/' -e 's/^3 0$/4 0/' -e 's/^0 3$/0 4/' \
        -e 's/^Al 1$/Al 2/' -e "s/^Ialgo = .*/Ialgo = $ialgo/" -e 's/^PopSize = .*/PopSize = 8/' \
        -e 's/^MaxStep = .*/MaxStep = 4/' "$EXAMPLE/input.dat" > "$d/input.dat"
    start=$(date +%s.%N)
    (cd "$d" && "$EXE" > out.txt 2>&1) || true
    end=$(date +%s.%N)
    # First generation whose lowest total energy lies within 1 meV (either way) of the reference.
    first=0
    for g in 1 2 3 4; do
      f="$d/results/pso_sor_$g"
      [ -f "$f" ] || continue
      best=$(head -1 "$f")
      if [ "$first" -eq 0 ] && awk -v e="$best" -v r="$REF" 'BEGIN{d = e*66 - r; if (d < 0) d = -d; exit !(d <= 0.001)}'; then first=$g; fi
    done
    echo "$first $start $end" >> "$WORK/summary_$ialgo"
    n=$((n + 1))
  done
  awk -v ialgo="$ialgo" '
    { n++; t += ($3 - $2) / 4; if ($1 > 0) { ok++; g[ok] = $1 } }
    END {
      for (i = 1; i <= ok; i++) for (j = i + 1; j <= ok; j++) if (g[j] < g[i]) { x = g[i]; g[i] = g[j]; g[j] = x }
      med = ok ? g[int((ok + 1) / 2)] : 0
      printf "Ialgo %s: %d/%d searches reach the nearest-neighbour hollows (%.2f), median first generation %s, %.1f s per generation\n",
             ialgo, ok, n, ok / n, ok ? med : "-", t / n
    }' "$WORK/summary_$ialgo"
done
