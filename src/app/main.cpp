/*
 * Passes the command line unchanged to veltris_main, whose result becomes the exit status.
 */
#include <iostream>

#include "app/veltris.h"

int main(int argc, char** argv) { return veltris_main(argc, argv); }
