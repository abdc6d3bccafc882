// The program entry, callable from tests: runs in the current directory and
// returns the exit status.
#pragma once

int veltris_main(int argc, char** argv);
