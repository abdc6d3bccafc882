#!/bin/sh
# Adsorption search benchmark with real LAMMPS: two Al adatoms on Cu(100)
# 4x4x4. SEARCHES runs each for Ialgo 2 (swarm) and Ialgo 1 (fresh members),
# PopSize 8, MaxStep 4. Prints, per Ialgo, the fraction of searches whose best
# member reaches the nearest-neighbour hollow pair (reference -216.4338 eV,
# within 1 meV), the median generation of first success and the seconds per
# generation.
#   usage: bench/adsorption_search.sh [path/to/veltris.x] [searches]
#   (searches per Ialgo: the second argument, else $SEARCHES, else 10)
set -eu
EXE=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/veltris.x}
EXAMPLE=$(cd "$(dirname "$0")/.." && pwd)/examples/Al_Cu100_lammps
SEARCHES=${2:-${SEARCHES:-10}}
REF=-216.4338
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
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
    # First generation whose lowest total energy lies within 1 meV of the reference.
    first=0
    for g in 1 2 3 4; do
      f="$d/results/pso_sor_$g"
      [ -f "$f" ] || continue
      best=$(head -1 "$f")
      if [ "$first" -eq 0 ] && awk -v e="$best" -v r="$REF" 'BEGIN{exit !((e*66 - r) < 0.001)}'; then first=$g; fi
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
