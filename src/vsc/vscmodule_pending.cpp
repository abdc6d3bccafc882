/*
 * Answers a call to vsccreate by handing base::not_available the feature's name, with no other
 * work.
 */
#include "base/fatal.h"
#include "vsc/vscmodule.h"

void vsccreate() { base::not_available("variable-composition search (vsccreate)"); }
