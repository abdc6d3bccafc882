/*
 * Allocates the in-memory records a run works on.
 */
#include "app/veltris.h"
#include "evolve/psomodule.h"
#include "fingerprint/fingerprints.h"
#include "population/structmodule.h"

// inirun calls this after readfile and before resume::check_pickup_reads.
void allocate_run_records() {
  allocatestruct();
  fingerprints::init_store();
  psomodule::allocate_psolists();
}
