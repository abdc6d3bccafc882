// Surface fitness of one candidate.
#include "base/files.h"
#include "surface/relax/surface_fitness.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/energycheck.h"
#include "base/textio.h"
#include "relax/blockcounts.h"
#include "relax/relax.h"
#include "relax/runfiles.h"
#include "surface/relax/relax_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

void get_surface_energy(double& energy, const surface& s, type_input::input& inp, const std::string& dir) {
  const std::string d = textio::trim(dir);
  bool ok = false;
  const std::string code2 = textio::trim_right(inp.relax_code2);
  if (code2 == "NULL") {
    xtools::ucase(inp.relax_code);
    const std::string code = textio::trim(inp.relax_code);
    if (code == "GULP")
      xtools::read_energy_gulp(energy, d + "/gulp.grs", ok);
    else if (code == "DFTB+")
      xtools::read_energy_dftb(energy, d + "/detailed.out", ok);
    else if (code == "VASP")
      xtools::read_energy_vasp(energy, d + "/OUTCAR", ok);
    else if (code == "LAMMPS")
      xtools::read_energy_lammps(energy, d, ok);
    else if (code == "CP2K")
      xtools::read_energy_cp2k(energy, d, ok);
    else if (code == "PWSCF")
      xtools::read_energy_pwscf(energy, d, ok);
  } else if (code2 == "VASP") {
    xtools::read_energy_vasp(energy, d + "/OUTCAR", ok);
  }
  std::cout << "Total energy:    " << textio::trim(xtools::real2str(energy)) << std::endl;
  if (!ok) {
    energy = xtools::kFailure;
    return;
  }
  // A value that cannot be a result (a diverged run) fails the candidate like
  // a crashed one. getes_lammps.py reports per atom, the other readers the
  // whole cell of slab and substrate atoms.
  const bool per_atom = code2 == "NULL" && textio::trim(inp.relax_code) == "LAMMPS";
  const int natom = static_cast<int>(s.ele.size() + s.sub_ele.size());
  if (!(per_atom ? base::physical_energy_per_atom(energy) : base::physical_total_energy(energy, natom))) {
    base::note_unphysical_energy("candidate " + d, std::string(per_atom ? "energy per atom " : "total energy ") +
                                                       textio::trim(textio::exact_real(energy)));
    energy = xtools::kFailure;
    return;
  }
  for (const auto& e : s.ele)
    for (size_t j = 0; j < inp.surf_ele.size(); ++j)
      if (textio::trim(inp.surf_ele[j]) == textio::trim(e)) {
        if (j < inp.chem_pot.size()) energy -= inp.chem_pot[j];
        break;
      }
}

namespace {

// What a candidate's run by its code uses in its directory: the outputs the
// read-back and the energy reader take, the relaxed structure first (every
// one must be there, holding something, and each is judged before anything
// reads it), and what is cleared before every run of a candidate, whatever
// its code (run_output_files()).
relax::RunFiles candidate_files(const type_input::input& inp) {
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  relax::RunFiles f{"run", {}, run_output_files()};
  if (textio::trim(inp.relax_code2) == "VASP" || code == "VASP")
    f.read = {{"CONTCAR"}, {"OUTCAR"}};
  else if (code == "GULP")
    f.read = {{"gulp.grs"}};
  else if (code == "DFTB+")
    f.read = {{"geom.out.gen"}, {"detailed.out"}};
  else if (code == "LAMMPS")
    f.read = {{"relax.lammpstrj"}, {"log.lammps"}};
  else if (code == "CP2K")
    f.read = {{"cp2k-pos-1.xyz"}, {"out.cp2k"}};
  else if (code == "PWSCF")
    f.read = {{"out.pw"}};
  return f;
}

}  // namespace

std::optional<std::string> unusable_output(const type_input::input& inp, const std::string& dir, int natom) {
  namespace fs = std::filesystem;
  const fs::path d = textio::trim(dir);
  // How its last job ended, as surface_run.py kept it (0 where it kept none).
  relax::CommandEnd end;
  std::istringstream ended(base::read_input_if_there((d / ".ended").string()).value_or("0"));
  if (!(ended >> end.status)) end.status = 0;
  if (auto why = relax::outputs_fault(candidate_files(inp).read, d.string(), "its run", end)) return why;
  // A LAMMPS dump that holds no whole frame of the candidate's atoms (cut,
  // or another file's text) gives the converter nothing to convert.
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  const std::string dump = (d / "relax.lammpstrj").string();
  if (natom > 0 && code == "LAMMPS" && textio::trim(inp.relax_code2) == "NULL" &&
      !relax::lammps_dump_holds_frame(dump, natom))
    return relax::no_whole_structure(dump);
  return std::nullopt;
}

std::string missing_output(const type_input::input& inp, const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path d = textio::trim(dir);
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  const bool second_vasp = textio::trim(inp.relax_code2) == "VASP";
  for (const auto& o : candidate_files(inp).read) {
    std::error_code ec;
    const auto size = fs::file_size(d / o.name, ec);
    if (ec || size == 0) return std::string(1, '\'').append((d / o.name).string()).append("' (missing or empty)");
  }
  if (code == "LAMMPS" && !second_vasp) {
    // The energy script takes the last "Pressure" and "Enthalpy" lines of the log.
    std::istringstream in(base::read_input_if_there((d / "log.lammps").string()).value_or(""));
    std::string line;
    bool pressure = false, enthalpy = false;
    while (std::getline(in, line)) {
      if (line.find('=') == std::string::npos) continue;
      pressure = pressure || line.find("Pressure") != std::string::npos;
      enthalpy = enthalpy || line.find("Enthalpy") != std::string::npos;
    }
    const std::string log = std::string(1, '\'').append((d / "log.lammps").string()).append(1, '\'');
    if (!enthalpy) return "a line 'Enthalpy = <energy>' in " + log + " (print it from your in.lammps)";
    if (!pressure) return "a line 'Pressure = <pressure>' in " + log + " (print it from your in.lammps)";
  }
  return "an energy and structure that the read-back could use in the outputs of " + code + " in '" +
         d.string() + "'";
}

}  // namespace type_surface
