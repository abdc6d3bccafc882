// The modes' runs that take the place of the plain relaxation, handed to it
// from here: their areas sit above the relaxation.
#include "app/veltris.h"
#include "property/bandedge.h"
#include "property/vasp_workflow.h"
#include "split/split.h"

generation_runs app_generation_runs() {
  generation_runs r;
  r.write_member_inputs = writesplitfile;
  r.band_edge = bandedgerun;
  r.tco = tcorun;
  return r;
}
