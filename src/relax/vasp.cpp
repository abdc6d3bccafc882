// VASP: the POSCAR writer, the stage runner under MaxTime, the result appender
// and the reader of the POSCAR form of the result files.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"

namespace fs = std::filesystem;

namespace {

// Set by vasprun when a stage left no output; the appender then records the
// member as failed whatever an energy script makes of the files.
bool g_stage_failed = false;

std::string free3(const base::Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]);
}


}  // namespace

void writevasp(int nsp, const std::vector<int>& ele_num, int& natom,
               const std::vector<std::string>& /*symbols*/, const base::Mat3& lat,
               const std::vector<base::Vec3>& tau) {
  std::ostringstream out;
  out << " VELTRIS_Struct\n1.0\n";
  for (int r = 0; r < 3; ++r) out << free3(lat[r]) << '\n';
  for (int j = 0; j < nsp; ++j) out << textio::fmt_i(ele_num[j], 6);
  out << "\nDirect\n";
  if (inputmodule::t_input_paras.vsc) {
    natom = 0;
    for (int j = 0; j < nsp; ++j) natom += ele_num[j];
  }
  for (int k = 0; k < natom && k < static_cast<int>(tau.size()); ++k) out << free3(tau[k]) << '\n';
  base::write_file_checked("POSCAR", out.str());
}

void vasprun() {
  const auto& p = inputmodule::t_input_paras;
  g_stage_failed = false;
  // Output of an earlier structure must never be judged as this one's.
  relax::remove_files({"OUTCAR", "OSZICAR", "CONTCAR_PSO"});
  relax::copy_file("POSCAR", "POSCAR.bak");
  relax::copy_file("POSCAR", "CONTCAR");
  for (int k = 1; k <= p.number_of_local_optim; ++k) {
    base::run_shell("cp INCAR_" + textio::trim(base::int_to_char(k)) + " INCAR");
    // Each stage is judged by its own output only: what an earlier stage left
    // would otherwise pass for the result of a stage that crashed.
    relax::remove_files({"OUTCAR", "OSZICAR", "CONTCAR", "CONTCAR_PSO"});
    if (base::rvasp(p.command, p.max_time) == 1) {
      runlog::line("      vasp is killed by veltris.x");
      if (!fs::exists("CONTCAR")) relax::copy_file("POSCAR", "CONTCAR");
      break;
    }
    if (!fs::exists("OUTCAR") || !fs::exists("CONTCAR")) {
      // A stage that wrote nothing fails the member; later stages would only
      // run on a structure that never came back.
      g_stage_failed = true;
      relax::copy_file("POSCAR", "CONTCAR");
      break;
    }
    relax::pause_seconds(3);
    relax::drop_selective("CONTCAR");
    base::run_shell("python contcar.py");
    relax::copy_file("CONTCAR", "POSCAR");
  }
  relax::copy_file("POSCAR.bak", "POSCAR");
}

void shscriptvasp(int step) {
  relax::pause_seconds(3);
  relax::remove_files({"CONTCAR_PSO"});
  base::run_shell("python contcar.py");
  relax::pause_seconds(3);
  const std::string start = relax::file_text("POSCAR");
  const auto b = relax::read_poscar("POSCAR");
  const int natom = b ? b->natom() : 0;
  std::string energy = relax::energy_from_script("python getenth.py");
  auto relaxed = relax::poscar_text_if_valid("CONTCAR_PSO", natom);
  const bool stage_failed = g_stage_failed;
  g_stage_failed = false;
  if (!relaxed || stage_failed) {
    // No readable relaxed structure: the member fails and its block repeats
    // the starting structure, so that the file keeps one block per member.
    energy = relax::kFailureText;
    relaxed = start;
  }
  relax::append_text(relax::pso_ini_file(step), start);
  relax::append_text(relax::pso_opt_file(step), energy + "\n" + *relaxed);
}

void readvasp(int step) { relax::read_poscar_form(step, 0); }
