#include "app/services.h"
#include "app/veltris.h"
#include "base/fatal.h"

void allocate_run_records() {}
