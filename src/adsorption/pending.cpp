// Adsorption structure generation is not built yet; runs that need it stop clearly.
#include "adsorption/adsorption_input.h"
#include "base/fatal.h"

void readcpos() { base::not_available("adsorption structure generation (SUB.dat, MOL_ad)"); }
