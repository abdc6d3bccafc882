#include "app/veltris.h"

#include <cstdio>
#include <iostream>

#include "base/fatal.h"
#include "base/runlog.h"

int veltris_main(int /*argc*/, char** /*argv*/) {
  try {
    return 0;
  } catch (const base::ProgramStop& stop) {
    std::cout << stop.text();
    std::cout.flush();
    if (runlog::is_open()) runlog::write(stop.text());
    return stop.status();
  }
}
