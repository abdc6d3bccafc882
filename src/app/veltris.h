// The program entry and its start-up, callable from tests.
#pragma once
#include <string>

#include "input/readfile.h"
#include "relax/relax.h"

// Runs the program in the current directory; returns the exit status.
int veltris_main(int argc, char** argv);

// Start-up: seed, read input.dat, write helper scripts, prepare results/,
// allocate the population, open the log with its banner, make caldir<n>.
void inirun();
// The generation number of this invocation (new run, pick-up or split mode);
// writes the log header when it is 1.
int getstep();
void mkresdir();
void writehead();
// Date as e.g. "10Dec2026" (" 5Dec2026" on days 1-9) and time as "14: 5: 7 ".
void dateandtime(std::string& cdate, std::string& ctime);
// Creates the population arrays, fingerprint stores and local-best lists.
void allocate_run_records();

// The areas' checks and the substrate reader that inputmodule::readfile calls.
inputmodule::reader_hooks app_reader_hooks();

// The runs of the split, parallel, band-gap design and TCO modes that runmode
// hands a generation to in place of the plain relaxation.
generation_runs app_generation_runs();
