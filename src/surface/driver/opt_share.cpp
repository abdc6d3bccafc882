/*
 * Keeps the state of one surface search in globals that the driver steps read and change directly.
 * head owns the generation list while tail and current only point into it, so the three are
 * cleared together. cleanup_stop ends a run by throwing base::ProgramStop, which unwinds to
 * surface_search::run.
 */
#include "surface/driver/opt_share.h"

#include <filesystem>
#include <iostream>

#include "base/fatal.h"
#include "base/signals.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace opt_share {

type_input::input inp;
type_subs::subs_type sub;
type_subs::subs_type sub1;
type_subs::subs_type sub2;
std::unique_ptr<type_popu::popu_type> head;
type_popu::popu_type* tail = nullptr;
type_popu::popu_type* current = nullptr;
int iteration = 0;
std::string workdir;
bool closed = false;

void reset() {
  inp = type_input::input{};
  sub = sub1 = sub2 = type_subs::subs_type{};
  head.reset();
  tail = current = nullptr;
  iteration = 0;
  workdir.clear();
  closed = false;
}

std::string results_dir() { return workdir + "/results"; }
std::string log_path() { return workdir + "/results/VELTRIS.log"; }

void check_kill() {
  base::stop_if_signalled();
  namespace fs = std::filesystem;
  const fs::path kill = fs::path(workdir) / ".kill";
  std::error_code ec;
  if (!fs::exists(kill, ec)) return;
  std::cout << "Optimization killed by signal .kill" << std::endl;
  // Removed before the stop, or the next start in this directory would end at once.
  fs::remove(kill, ec);
  cleanup_stop(0);
}

bool check_stop() { return iteration >= inp.max_iteration; }

}  // namespace opt_share

void cleanup_stop(int status) {
  std::cout << "\n";
  type_subs::dealloc_subs(opt_share::sub);
  type_input::dealloc_input(opt_share::inp);
  type_popu::destruct_list(opt_share::head);
  opt_share::head.reset();
  opt_share::tail = opt_share::current = nullptr;
  std::cout << "DONE.\n";
  std::cout << "Job ended at " << textio::trim(xtools::get_time_ft()) << std::endl;
  // Must be set before the throw: run catches the exception and, seeing closed, passes it on
  // instead of cleaning up again.
  opt_share::closed = true;
  throw base::ProgramStop(status, "");
}
