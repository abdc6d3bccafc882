#!/bin/sh
# Quick stand-in for the user's minimisation: converts PBD.pdb to em.gro (nm) and
# em.pdb without moving an atom. FAKE_EM_LOG selects the log text: "nan" makes
# the minimisation fail, "fmax" reports one that stopped short, "none" writes nothing.
[ "$FAKE_EM_LOG" = none ] && exit 0
awk '/^(ATOM|HETATM)/ { n++; r[n] = substr($0, 23, 4) + 0; rn[n] = substr($0, 18, 3); an[n] = substr($0, 13, 4);
       gsub(/ /, "", an[n]); x[n] = substr($0, 31, 8) / 10; y[n] = substr($0, 39, 8) / 10; z[n] = substr($0, 47, 8) / 10 }
     END { print "minimised model"; printf "%5d\n", n
           for (k = 1; k <= n; k++) printf "%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n", r[k], rn[k], an[k], k, x[k], y[k], z[k]
           print "   5.00000   5.00000   5.00000" }' PBD.pdb > em.gro
cp PBD.pdb em.pdb
case "$FAKE_EM_LOG" in
  nan) echo "Step 3 Epot -nan" > em.log ;;
  fmax) echo "Energy minimization did not reach the requested Fmax" > em.log ;;
  *) echo "Steepest Descents converged to Fmax < 1000" > em.log ;;
esac
printf '@ title "Potential"\n0 -100.0\n1 -120.5\n' > potential.xvg
