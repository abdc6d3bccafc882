// Entry of the surface-reconstruction mode: only a run whose input.dat sets
// LSURFACE true goes there, and then the surface search takes the whole run;
// every other run returns at once.
#include <string>
#include <vector>

#include "app/runlock.h"
#include "app/services.h"
#include "base/files.h"
#include "base/process.h"
#include "base/textio.h"
#include "input/readfile.h"
#include "surface/driver/surface_search.h"
#include "surface/toolkit/xtools.h"

namespace {

// The first LSURFACE line of the file decides; a value that is not a logical
// (or no such line, or no file) is false.
bool try_readinput(const std::string& file) {
  const std::string name = textio::trim(file);
  if (!base::input_exists(name)) return false;
  for (const std::string& line : base::read_input_lines(name)) {
    std::string t = textio::trim(line);
    if (t.empty()) continue;
    xtools::trim_star(t);
    std::string key, value;
    bool ok = false;
    xtools::keyvalue(t, key, value, ok);
    if (!ok || textio::trim(key) != "LSURFACE") continue;
    bool on = false;
    try {
      textio::ListRead reader(value);
      reader(on);
    } catch (const textio::ReadError&) {
      return false;
    }
    return on;
  }
  return false;
}

}  // namespace

void veltsurface(const std::vector<std::string>& args) {
  if (!try_readinput("input.dat")) return;
  // The surface keys have no time limit of their own: a MaxTime in input.dat
  // bounds every relaxation of the surface search as it does in the others.
  if (const auto seconds = inputmodule::given_max_time()) base::set_run_bound(*seconds);
  surface_search::run(args, {runlock::take, runlock::moved});
}
