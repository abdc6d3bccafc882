// The entry points the main program calls, gathered for the program and its
// tests. Each area declares its own in its own header; this header only
// collects them and declares the two entries the program itself defines. No
// area includes it.
#pragma once
#include <string>
#include <vector>

#include "evolve/evolve.h"
#include "generate/crystal_driver.h"
#include "property/hardness.h"
#include "property/xrd.h"
#include "protein/protein.h"
#include "relax/pytools.h"
#include "relax/relax.h"
#include "split/split.h"
#include "transition/transtatemodule.h"
#include "vsc/vscmodule.h"

// Surface reconstruction: returns at once unless input.dat sets LSURFACE; then
// the surface search takes the whole run (args: command-line arguments after
// the program name; the first names the surface input file).
void veltsurface(const std::vector<std::string>& args);
// Machine-learning potential: modes 1 and 2 do their whole task and end the program.
void mlp_main(int imode);
