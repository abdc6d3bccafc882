#!/bin/sh
# The user's comparison of the model with the best template: TMalign superposes
# the CA pairs of 1.pdb (template) and 2.pdb (model); the RMSD is reported as the
# 9th field of the "fit =" line in dis.
rmsd=$(TMalign 2.pdb 1.pdb 2>/dev/null | awk -F'[=,]' '/RMSD=/ { gsub(/ /, "", $4); print $4; exit }')
echo "RMSD of the superposed CA pairs fit = ${rmsd:-nan} over the aligned pairs" > dis
