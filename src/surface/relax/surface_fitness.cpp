// Surface fitness of one candidate.
#include "base/files.h"
#include "surface/relax/surface_fitness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/energycheck.h"
#include "base/textio.h"
#include "relax/blockcounts.h"
#include "relax/codeblocks.h"
#include "relax/relax.h"
#include "relax/memberfiles.h"
#include "surface/relax/relax_surface.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

void get_surface_energy(double& energy, const surface& s, type_input::input& inp, const std::string& dir) {
  const std::string d = textio::trim(dir);
  bool ok = false;
  const std::string code2 = textio::trim_right(inp.relax_code2);
  if (code2 == "NULL") xtools::ucase(inp.relax_code);
  // The file the energy is read from, as the candidate's code declares it.
  const relax::MemberFiles declared = candidate_files(inp);
  const std::string energy_file = declared.energy ? d + "/" + declared.energy : d;
  if (code2 == "NULL") {
    const std::string code = textio::trim(inp.relax_code);
    if (code == "GULP")
      xtools::read_energy_gulp(energy, energy_file, ok);
    else if (code == "DFTB+")
      xtools::read_energy_dftb(energy, energy_file, ok);
    else if (code == "VASP")
      xtools::read_energy_vasp(energy, energy_file, ok);
    else if (code == "LAMMPS")
      xtools::read_energy_lammps(energy, d, ok);
    else if (code == "CP2K")
      xtools::read_energy_cp2k(energy, d, ok);
    else if (code == "PWSCF")
      xtools::read_energy_pwscf(energy, d, ok);
  } else if (code2 == "VASP") {
    xtools::read_energy_vasp(energy, energy_file, ok);
  }
  std::cout << "Total energy:    " << textio::trim(xtools::real2str(energy)) << std::endl;
  if (!ok) {
    energy = xtools::kFailure;
    return;
  }
  // A reader that met no energy line leaves the failure value: the file is
  // named for what it lacks, not for an energy it never held.
  if (energy >= xtools::kFailure) {
    if (declared.energy)
      base::note_failed_run("candidate " + d, (std::filesystem::path(d) / declared.energy).string() +
                                                  " holds no energy that its reader takes");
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

std::optional<std::string> unusable_output(const type_input::input& inp, const std::string& dir, int natom) {
  namespace fs = std::filesystem;
  const fs::path d = textio::trim(dir);
  // How its last job ended, and the stage of the candidate's stages it ran,
  // as surface_run.py kept them (0, and one stage, where it kept none).
  relax::CommandEnd end;
  int stage = 1, stages = 1;
  std::istringstream ended(base::read_input_if_there((d / ".ended").string()).value_or("0"));
  if (!(ended >> end.status)) end.status = 0;
  if (!(ended >> stage >> stages) || stage < 1 || stage > stages) stage = stages = 1;
  // The stages ended at that one: it is judged as the serial road judges a
  // stage, a stage before the last by what the next would go on from.
  const bool last = stage == stages;
  const std::string when = stages > 1 ? "stage " + std::to_string(stage) : "its run";
  const relax::MemberFiles files = candidate_files(inp);
  if (auto fault = relax::run_fault(files, d.string(), when, end, last)) return fault->why;
  // A LAMMPS dump that holds no whole frame of the candidate's atoms (cut,
  // or another file's text) gives the converter nothing to convert.
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  if (natom > 0 && code == "LAMMPS" && textio::trim(inp.relax_code2) == "NULL") {
    const std::string dump = (d / files.structure).string();
    if (!relax::lammps_dump_holds_frame(dump, natom)) return relax::no_whole_structure(dump);
  }
  // A relaxed structure that ends inside a line was being written when its
  // run stopped: its last number may be cut and still read as a whole one.
  if (files.structure) {
    const std::string structure = (d / files.structure).string();
    // Before the last stage, named with the stage that left it, by the one
    // judge of a structure a stage hands on, read as its code prints it:
    // surface_run.py went on from none it fails.
    const relax::NoticingReader read = code == "VASP" ? relax::read_contcar : code == "DFTB+" ? relax::read_gen : nullptr;
    if ((last || !read) && relax::output_cut(structure)) return relax::no_whole_structure(structure, last ? "" : when);
    // Its atoms, per species, those of the stage's input as written for the
    // candidate: a stage before the last by the judge of what a stage hands
    // on, the last as the crystal search judges a relaxed structure (the
    // read-back would take its rows as the candidate's species in order).
    const std::string input = files.structure_input ? (d / files.structure_input).string() : "";
    if (!last && read) {
      if (auto why = relax::carried_structure_fault(structure, structure, stage, read, nullptr, input)) return why;
    }
    if (last && read && !input.empty()) {
      if (auto why = relax::relaxed_structure_fault(structure, read, input)) return why;
    }
  }
  // What a stage before the last left is never scored as the candidate's result.
  if (!last)
    return "its stages ended after " + when + " of " + std::to_string(stages) + ", so stage " +
           std::to_string(stage + 1) + " left no result";
  return std::nullopt;
}

std::string unread_structure(const type_input::input& inp, const std::string& dir) {
  const relax::MemberFiles files = candidate_files(inp);
  const std::string d = textio::trim(dir);
  if (!files.structure) return "its code's outputs in " + d + " hold no structure the read-back could take";
  return relax::no_whole_structure((std::filesystem::path(d) / files.structure).string());
}

std::string missing_output(const type_input::input& inp, const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path d = textio::trim(dir);
  std::string code = textio::trim(inp.relax_code);
  xtools::ucase(code);
  const bool second_vasp = textio::trim(inp.relax_code2) == "VASP";
  const relax::MemberFiles files = candidate_files(inp);
  // The relaxed structure first: a run that left neither is named for it.
  std::vector<const char*> read = relax::read_outputs(files);
  std::stable_partition(read.begin(), read.end(), [&files](const char* n) { return n == files.structure; });
  for (const char* name : read) {
    std::error_code ec;
    const auto size = fs::file_size(d / name, ec);
    if (ec || size == 0) return std::string(1, '\'').append((d / name).string()).append("' (missing or empty)");
  }
  if (code == "LAMMPS" && !second_vasp) {
    // The energy script takes the last "Pressure" and "Enthalpy" lines of the log.
    std::istringstream in(base::read_input_if_there((d / files.energy).string()).value_or(""));
    std::string line;
    bool pressure = false, enthalpy = false;
    while (std::getline(in, line)) {
      if (line.find('=') == std::string::npos) continue;
      pressure = pressure || line.find("Pressure") != std::string::npos;
      enthalpy = enthalpy || line.find("Enthalpy") != std::string::npos;
    }
    const std::string log = std::string(1, '\'').append((d / files.energy).string()).append(1, '\'');
    if (!enthalpy) return "a line 'Enthalpy = <energy>' in " + log + " (print it from your in.lammps)";
    if (!pressure) return "a line 'Pressure = <pressure>' in " + log + " (print it from your in.lammps)";
  }
  return "an energy and structure that the read-back could use in the outputs of " + code + " in '" +
         d.string() + "'";
}

}  // namespace type_surface
