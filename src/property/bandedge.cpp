#include "property/bandedge.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/shell.h"
#include "base/textio.h"
#include "generate/crystal_driver.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "property/vasp_readers.h"
#include "property/vasp_workflow.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/memberfiles.h"
#include "base/files.h"

namespace {

// Energy and DOS of a data line: its first two values as three numbers.
bool three_numbers(const std::string& line, double& a, double& b, double& c) {
  try {
    textio::ListRead r(line);
    r(a, b, c);
    return true;
  } catch (const textio::ReadError&) {
    return false;
  }
}

// Energy and DOS of the data lines of DOS_fermi (the six header lines skipped);
// a line that does not read as two numbers is kept as unreadable.
struct DosLine {
  bool ok;
  double e, dos;
};

std::vector<DosLine> dos_lines(const std::vector<std::string>& lines) {
  std::vector<DosLine> out;
  for (size_t k = 6; k < lines.size(); ++k) {
    DosLine d{false, 0.0, 0.0};
    try {
      textio::ListRead r(lines[k]);
      r(d.e, d.dos);
      d.ok = true;
    } catch (const textio::ReadError&) {
    }
    out.push_back(d);
  }
  return out;
}

constexpr double kMetal = -612509.0;
constexpr double kMetalGap = static_cast<double>(610612509.0f);

// The conduction-band bottom and the valence-band top (from the Fermi level)
// in the shifted DOS; false for a metal or a file that cannot be read.
bool band_edges(double& energy, double& vbt) {
  const auto lines = relax::read_lines("DOS_fermi");
  if (!lines || lines->size() < 6) return false;
  const auto d = dos_lines(*lines);
  size_t j = 0;  // lines consumed, the crossing line included
  double prev_e = static_cast<double>(-0.1f), prev_dos = 1.0, dos_before = 1.0, dos_cross = 0.0;
  for (;;) {
    if (j >= d.size() || !d[j].ok) return false;
    const DosLine& l = d[j++];
    dos_before = prev_dos;
    if (prev_e * l.e <= 0.0) {
      dos_cross = l.dos;
      energy = l.e;
      break;
    }
    prev_e = l.e;
    prev_dos = l.dos;
  }
  bool forward = true;
  if (dos_before * dos_cross == 0.0) {
    if (dos_before == 0.0 && dos_cross != 0.0) forward = false;
  } else {
    double last = dos_cross;
    bool gap_found = false;
    for (int k = 0; k < 3; ++k) {
      if (j >= d.size() || !d[j].ok) return false;
      const DosLine& l = d[j++];
      energy = l.e;
      if (l.dos * last == 0.0) {
        gap_found = true;
        break;
      }
      last = l.dos;
    }
    if (!gap_found) return false;  // non-zero all round the Fermi level: a metal
  }
  if (forward) {
    const double start = energy;
    for (;;) {
      if (j >= d.size()) {
        energy = start;
        break;
      }
      const DosLine& l = d[j++];
      if (!l.ok) continue;
      if (l.dos != 0.0) {
        energy = l.e;
        break;
      }
    }
  }
  vbt = 0.0;
  for (size_t k = j >= 1 ? j - 1 : 0; k-- > 0;) {
    if (d[k].ok && static_cast<float>(d[k].dos) != 0.0f) {
      vbt = static_cast<float>(d[k].e);
      break;
    }
  }
  return true;
}

}  // namespace

void get_e_fermi() {
  const double e_fermi = vasp_readers::keyed_value("OUTCAR", "E-fermi").value_or(0.0);
  if (vasp_readers::count_lines("DOSCAR").value_or(0) <= 10) {
    // Non-zero density everywhere: the analysis ends in the metal values.
    std::string t;
    for (int k = 0; k < 6; ++k) t += " nothing\n";
    for (int k = 0; k < 100; ++k) t += " -1.0 1.0 0.0\n";
    for (int k = 0; k < 100; ++k) t += " 2.0 1.0 0.0\n";
    base::write_file_checked("DOSCAR", t);
  }
  const auto lines = relax::read_lines("DOSCAR");
  std::ostringstream out;
  if (lines) {
    for (size_t k = 0; k < lines->size(); ++k) {
      if (k < 6) {
        out << ' ' << textio::trim((*lines)[k].substr(0, 79)) << '\n';
        continue;
      }
      double e = 0.0, a = 0.0, b = 0.0;
      if (!three_numbers((*lines)[k], e, a, b)) break;
      out << textio::free_real(e - e_fermi) << textio::free_real(a) << textio::free_real(b) << '\n';
    }
  }
  base::write_file_checked("DOS_fermi", out.str());
  relax::remove_files({"WAVECAR", "CHGCAR"});
}

void dosgoing() {
  const double target = inputmodule::t_input_paras.tar_band_gap;
  get_e_fermi();
  if (!base::path_exists("DOS_fermi")) std::cout << " The file 'DOS_fermi' does't exist,please check.\n";
  double energy = kMetal, vbt = kMetal, band_gap = kMetalGap;
  if (band_edges(energy, vbt)) {
    band_gap = std::fabs(energy - vbt);
    if (base::path_exists("BAND.DAT")) relax::append_text("11.dat", relax::file_text("BAND.DAT"));
  } else {
    energy = vbt = kMetal;
  }
  // The enthalpy is the relaxation's, not the final run's.
  base::copy_if_there("OUTCAR_4st", "OUTCAR");
  relax::remove_files({"OUTCAR_4st"});
  double enthalpy = failure_value;
  if (const auto x = relax::first_number(relax::energy_from_script("getenth.py"))) enthalpy = *x;
  constexpr double zero = static_cast<double>(0.01f);
  double f1, f3;
  if (std::fabs(target) < zero && std::fabs(energy - vbt) < zero) {
    f1 = std::fabs(target - energy + vbt);
    f3 = 0.0;
  } else {
    f1 = std::fabs(band_gap - target);
    f3 = static_cast<double>(610.1f);
  }
  base::write_file_checked("band-edge",
                           textio::fmt_f(f1, 15, 4) + textio::fmt_f(enthalpy, 15, 4) + textio::fmt_f(f3, 15, 4) + '\n');
  relax::remove_files({"DOS_fermi"});
}

void errors(int ierr, double& value) {
  if (ierr != 0) value = 612509.0;
}

namespace {

using vasp_workflow::Pass;

// The band-edge run (INCAR_META) on the relaxed structure: the design value
// is read from its DOSCAR on the Fermi level of its OUTCAR (band-edge is what
// the program makes of them), and its CONTCAR is the structure recorded;
// EIGENVAL (written by every VASP run) and a BAND.DAT of the user's job are
// read or copied when there. It may go on from the relaxation's wavefunction
// and charge.
const relax::MemberFiles kBandEdgeRun = {.inputs = {"POSCAR", "POSCAR.bak", "INCAR"},
                                         .outputs = {"OUTCAR", "CONTCAR", "DOSCAR"},
                                         .converted = {"band-edge"},
                                         .working = {"IBZKPT"},
                                         .run = "band-edge run",
                                         .read_if_there = {"EIGENVAL", "BAND.DAT"},
                                         .kept = {"WAVECAR", "CHG", "CHGCAR"}};

// The run starts from the relaxed structure, with the relaxation's OUTCAR
// kept (its enthalpy is the one recorded) and its settings from INCAR_META.
bool band_edge_input(int, int, const std::vector<std::string>& t) {
  base::copy_if_there("CONTCAR", "POSCAR");
  base::copy_if_there("OUTCAR", "OUTCAR_4st");
  relax::copy_input(t[0], "INCAR");
  return true;
}

// Declared at first use: it takes VASP's own stage declaration.
const relax::MemberStages& band_edge_stage() {
  static const relax::MemberStages s = vasp_workflow::vasp_stage("INCAR_META", band_edge_input);
  return s;
}

Pass bandedge_pass(int step, int i) {
  vasp_workflow::start_pass(step, i);
  // The relaxation writes VASP's wavefunction and charge where the band-edge
  // run goes on from them: never through a link of the user's there.
  relax::clear_kept_links(kBandEdgeRun);
  // A relaxation that failed (said in a NOTICE) leaves no relaxed structure
  // for the final run: the start would be measured in its place and recorded
  // with the final run's energy.
  if (!vasp_workflow::relax_member()) return Pass::replace;
  // Its own side effects (kept OUTCARs): its verdict is read, and said, after
  // the final run, so that the member gets one notice of it.
  relax::run_member_script_for_its_files("getenth.py");
  // What the final run writes is cleared before it: a killed or failed run
  // must not be judged on the relaxation's files. Its outputs are judged
  // before anything reads them: one it left missing, empty or that is no
  // file fails the structure, said in a NOTICE. What the design value is
  // read from must hold what it declares: a DOSCAR cut short would give the
  // gap of the rows it kept.
  if (!vasp_workflow::run_vasp_stage(kBandEdgeRun, band_edge_stage(), i) ||
      !vasp_workflow::outputs_whole({vasp_readers::doscar_fault(), vasp_readers::outcar_fault({"E-fermi"}, false)})) {
    relax::remove_files({"OUTCAR_4st"});
    return Pass::replace;
  }
  const bool relaxed = base::path_exists("CONTCAR");
  relax::copy_file("POSCAR.bak", "POSCAR");
  relax::drop_selective("CONTCAR");
  relax::drop_selective("POSCAR");
  relax::remove_files({relax::conversion_of(*relax::member_files(code_vasp))});
  if (!relax::run_member_script("contcar.py")) return Pass::replace;  // no structure to record
  dosgoing();
  std::vector<double> v;
  const bool ok = relaxed && vasp_workflow::read_values("band-edge", v, 2) && v[0] < 501.0 && v[1] < 509.0;
  const auto line = relax::read_lines("band-edge");
  if (!ok || !line || line->empty() || !vasp_workflow::append_accepted(step, i, (*line)[0])) return Pass::replace;
  relax::remove_files({kBandEdgeRun.converted.front()});
  return Pass::accepted;
}

}  // namespace

void bandedgerun(int step, int /*icode*/) {
  const auto& p = inputmodule::t_input_paras;
  if (p.pop_size < 1) return;
  auto files = vasp_workflow::relaxation_stages();
  files.emplace_back(relax::stage_templates(band_edge_stage(), 1).front());
  vasp_workflow::require_files(files, "BandGapDesign");
  // A generation run again starts its result files afresh; earlier blocks are kept aside.
  relax::start_generation_files(step);
  for (int i = 1; i <= p.pop_size; ++i) {
    vasp_workflow::run_member(
        step, i, [&] { return bandedge_pass(step, i); },
        [&] {
          crystructgeneratorone(i - 1);
          relax::remove_files({kBandEdgeRun.converted.front()});
        },
        "      610612509.0000      610612509.0000      610612509.0000",
        vasp_workflow::FailedRun::replaces);
  }
}

const relax::MemberFiles& vasp_workflow::band_edge_run_files() { return kBandEdgeRun; }
