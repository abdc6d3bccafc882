// Entry of the surface-reconstruction mode: only a run whose input.dat sets
// LSURFACE true goes there; every other run returns at once.
#include <fstream>
#include <string>

#include "app/services.h"
#include "base/fatal.h"
#include "base/textio.h"

void veltsurface() {
  std::ifstream in("input.dat");
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = textio::trim_left(line);
    if (t.empty() || t[0] == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (textio::trim(t.substr(0, eq)) != "LSURFACE") continue;
    bool on = false;
    try {
      textio::ListRead(t.substr(eq + 1))(on);
    } catch (const textio::ReadError&) {
      base::fatal("ERROR: cannot read the value of 'LSURFACE' in input.dat");
    }
    if (on) base::not_available("the surface reconstruction search (LSURFACE)");
    return;
  }
}
