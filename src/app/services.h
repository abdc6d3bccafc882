// The services the main program calls, gathered by area.
#pragma once
#include <string>
#include <vector>

// Surface reconstruction: returns at once unless input.dat sets LSURFACE; then
// the surface search takes the whole run (args: command-line arguments after
// the program name; the first names the surface input file).
void veltsurface(const std::vector<std::string>& args);
// Machine-learning potential: modes 1 and 2 do their whole task and end the program.
void mlp_main(int imode);
// Protein structure prediction and transition-state search take over the run.
void promain();
void transtatemain();
// Property targets and diffraction matching.
void uvw();
void xrdfunction(int step);
void hardness(int i);
// Variable stoichiometry.
void vsclist(int step, int i);  // i: member, 0-based
void vscfitness(int step);
void vscwrite();
// Split mode: collects the calculations the user ran for generation step.
void shscriptsplit(int step);
// Generation drivers.
void structgenerator(int step);
void crypickupinistruct();
// Local optimisation and results.
void runmode(int step);
void readoptdata(int step, int icode);
void writedata(int step);
void writepytools();
// Evolution.
void readdata();
// Reads the saved local-best lists through without using them: a cut or
// unreadable file stops the run before anything is written.
void check_local_best_file();
void structevolution(int step);
