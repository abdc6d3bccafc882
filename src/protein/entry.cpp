// The main program's hand-over to the protein run.
#include "protein/protein.h"

void promain() { promod::promain(); }
