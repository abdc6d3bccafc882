// Band-edge design: every member of a generation is relaxed and run once more
// with INCAR_META; the band edges around the Fermi level of that run give the
// design value |gap - TarBandGap|, ranked lower-better. Also the writer of
// DOS_fermi (DOSCAR on the Fermi-shifted scale) and of the fitness line
// `band-edge`.
#pragma once

// Runs generation step through the band-edge workflow (in place of the plain
// relaxation; icode is not used: the workflow is VASP's).
void bandedgerun(int step, int icode);

// DOS_fermi from OUTCAR's E-fermi and DOSCAR (a placeholder DOSCAR stands in
// for one of 10 lines or fewer); removes WAVECAR and CHGCAR.
void get_e_fermi();
// Writes `band-edge`: design value, enthalpy per atom, marker (3F15.4).
void dosgoing();
// Sets value to 612509.0 when ierr is not 0.
void errors(int ierr, double& value);
