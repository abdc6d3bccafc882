// The transparent-conducting-oxide workflow: every member of a generation is
// relaxed, then run through a self-consistent, a second, a hybrid-functional
// and an optical VASP stage; its energy per atom, absorption, electron mass and
// direct gap decide whether it is kept. Kept members are appended to the
// generation's result files; the others are run again or replaced.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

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
#include "relax/stageloop.h"
#include "relax/unreadable.h"
#include "base/files.h"

namespace {

using vasp_workflow::Pass;

// Single-precision bounds, as the acceptance ranges are stated.
constexpr double f01 = static_cast<double>(0.01f);
constexpr double f10 = static_cast<double>(0.1f);
constexpr double f15 = static_cast<double>(0.15f);

// Working values; they carry over from pass to pass and member to member, so
// the progress lines of tco.dat show them as they stand.
struct Values {
  double energy_mine = 0.0, alfa = 0.0, eff_ele = 0.0, gap2 = 0.0, gap_direct = 0.0;
  double vbm = 0.0, gap_d = 0.0, e_fermi = 0.0, gap_scf = 0.0, gap_hse = 0.0;
};

void checkpoint(const Values& v) {
  base::write_file_checked("tco.dat", textio::fmt_f(v.energy_mine, 12, 4) + textio::fmt_f(v.alfa, 12, 4) +
                                         textio::fmt_f(v.eff_ele, 12, 4) + textio::fmt_f(v.gap2, 12, 4) + '\n');
}

// The four stages after the relaxation. The output a stage writes is cleared
// before it, so that a stage that is killed or fails is never judged on an
// earlier stage's or member's files, and what a stage's tests read is judged
// before they read it (a fault restarts the structure, said in a NOTICE).
// Each declares too what the program wrote before it and reads or writes
// after it (the checkpoint tco.dat, the trial structure POSCAR.bak, the
// self-consistent copies, the band edges): a run that leaves something that
// is no file there fails, named, instead of stopping the whole search.
// Self-consistent: its DOS, bands and electron count give the gap and the
// band edges; its wavefunction and charge are kept for the hybrid and optical
// stages.
const relax::MemberFiles kScfRun = {.inputs = {"POSCAR", "INCAR", "POSCAR.bak", "tco.dat"},
                                    .outputs = {"DOSCAR", "EIGENVAL", "OUTCAR"},
                                    .converted = {"DOSCAR_scf", "WAVECAR_scf", "CHG_scf", "CHGCAR_scf", "BAND.DAT"},
                                    .working = {"IBZKPT", "CONTCAR", "KPOINTS"},
                                    .run = "INCAR_scf stage",
                                    .read_if_there = {"WAVECAR", "CHG", "CHGCAR"}};
// The second run: its k-point mesh (IBZKPT) and the band edges the
// self-consistent stage wrote make the hybrid stage's KPOINTS. It and the
// later stages may go on from the wavefunction and charge put in place for
// them.
const relax::MemberFiles kLowRun = {
    .inputs = {"POSCAR", "INCAR", "POSCAR.bak", "tco.dat", "WAVECAR_scf", "CHG_scf", "CHGCAR_scf", "BAND.DAT"},
    .outputs = {"IBZKPT"},
    .converted = {"KPOINTS"},
    .working = {"DOSCAR", "EIGENVAL", "OUTCAR", "CONTCAR"},
    .run = "INCAR_low stage",
    .kept = {"WAVECAR", "CHG", "CHGCAR"}};
// Hybrid functional: its DOS and bands give the gap; the job's log, when the
// stage writes one, is kept with them (JobLog).
const relax::MemberFiles kHseRun = {
    .inputs = {"POSCAR", "INCAR", "KPOINTS", "POSCAR.bak", "tco.dat", "WAVECAR_scf", "CHG_scf", "CHGCAR_scf",
               "hse.data"},
    .outputs = {"DOSCAR", "EIGENVAL"},
    .converted = {"DOSCAR_HSE", "EIGENVAL_HSE", "BAND.DAT", "gap_hse.dat"},
    .working = {"IBZKPT", "OUTCAR", "CONTCAR"},
    .run = "INCAR_HSE stage",
    .kept = {"WAVECAR", "CHG", "CHGCAR"}};

// The job's log, "log": what the Command writes there, when it writes one
// (the program writes none). It is the user's name as much as the job's: a
// log the hybrid stage did not write (the user's own, or one an earlier
// stage's job wrote) is neither read nor taken away; only one the stage wrote
// is judged and kept in hse.data. Written means: there after the stage and
// not before it, or another file, or other bytes, or a file touched since.
class JobLog {
 public:
  static constexpr const char* kName = "log";
  JobLog() : before_(mark()) {}
  bool written_by_the_stage() const {
    const auto now = mark();
    return now && (!before_ || *now != *before_);
  }

 private:
  struct Mark {
    dev_t dev;
    ino_t ino;
    off_t size;
    long mtime_s, mtime_ns, ctime_s, ctime_ns;
    std::size_t bytes;  // a hash of a regular file's bytes, 0 for anything else
    bool operator==(const Mark&) const = default;
  };
  static std::optional<Mark> mark() {
    // What the name leads to (a job writes through a link of the user's).
    struct stat st {};
    if (::stat(kName, &st) != 0 && ::lstat(kName, &st) != 0) return std::nullopt;
    Mark m{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
           st.st_ctim.tv_sec, st.st_ctim.tv_nsec, 0};
    // Bytes as well as times: a job that writes its log within the clock's
    // step of the stage before leaves the same times.
    if (S_ISREG(st.st_mode)) {
      int err = 0;
      if (const auto text = base::read_file(kName, {.raw = true, .error = &err}))
        m.bytes = std::hash<std::string>{}(*text) | 1;
    }
    return m;
  }
  std::optional<Mark> before_;
};
// Optical: absorption from OUTCAR's dielectric tables, the bands, and the
// structure recorded; BoltzTraP's control file is made of its outputs. It
// runs on VASP's own mesh: the hybrid stage's KPOINTS goes before it.
const relax::MemberFiles kProRun = {.inputs = {"POSCAR", "INCAR", "POSCAR.bak", "tco.dat"},
                                    .outputs = {"DOSCAR", "OUTCAR", "EIGENVAL", "CONTCAR"},
                                    .converted = {"BAND.DAT", "SCF.intrans", "CONTCAR_PSO"},
                                    .working = {"IBZKPT", "KPOINTS"},
                                    .run = "INCAR_pro stage",
                                    .kept = {"WAVECAR", "CHG", "CHGCAR"}};

void move_file(const char* from, const char* to) {
  std::error_code ec;
  std::filesystem::remove(to, ec);
  std::filesystem::rename(from, to, ec);
}

// What each stage starts from beside its settings (its template, copied to
// INCAR): the self-consistent stage the relaxed structure, the hybrid stage
// the self-consistent wavefunction, the optical stage its wavefunction and
// charge (the second run goes on from what is there).
bool scf_input(int, int, const std::vector<std::string>& t) {
  relax::copy_input(t[0], "INCAR");
  base::copy_if_there("CONTCAR", "POSCAR");
  return true;
}
bool low_input(int, int, const std::vector<std::string>& t) {
  relax::copy_input(t[0], "INCAR");
  return true;
}
bool hse_input(int, int, const std::vector<std::string>& t) {
  relax::copy_input(t[0], "INCAR");
  base::copy_if_there("WAVECAR_scf", "WAVECAR");
  return true;
}
bool pro_input(int, int, const std::vector<std::string>& t) {
  relax::copy_input(t[0], "INCAR");
  move_file("WAVECAR_scf", "WAVECAR");
  move_file("CHG_scf", "CHG");
  move_file("CHGCAR_scf", "CHGCAR");
  return true;
}

// The stages, each beside its files (declared at first use: they take VASP's
// own stage declaration).
struct Stages {
  relax::MemberStages scf, low, hse, pro;
};
const Stages& stages() {
  static const Stages s{vasp_workflow::vasp_stage("INCAR_scf", scf_input),
                        vasp_workflow::vasp_stage("INCAR_low", low_input),
                        vasp_workflow::vasp_stage("INCAR_HSE", hse_input),
                        vasp_workflow::vasp_stage("INCAR_pro", pro_input)};
  return s;
}

void say(const std::string& label, double v) { std::cout << ' ' << label << textio::free_real(v) << '\n'; }

Pass tco_pass(int step, int i, Values& v) {
  // Relaxation.
  vasp_workflow::start_pass(step, i);
  const bool relaxed = vasp_workflow::relax_member();
  {
    double e = 610016.0;
    // A relaxation whose stage left nothing to go on from (said in a NOTICE
    // naming the stage and the file) is a failed one: it hands no structure
    // to the stages below, and nothing of it is read.
    if (relaxed)
      if (const auto x = relax::first_number(relax::energy_from_script("getenth.py"))) e = *x;
    // The cap keeps getenth.py's failure value inside the F12.4 field of tco.dat.
    v.energy_mine = std::min(e, 610016.0);
  }
  say("enthalpy:", v.energy_mine);
  checkpoint(v);
  if (v.energy_mine >= 100.0) return Pass::restart;
  // The user's KPOINTS served the relaxation; the stages below read none or
  // the program's own, and it is back for the next relaxation however this
  // pass ends.
  const vasp_workflow::KpointsKeptAside user_kpoints;

  // Self-consistent run.
  if (!vasp_workflow::run_vasp_stage(kScfRun, stages().scf, i) ||
      !vasp_workflow::outputs_whole({vasp_readers::doscar_fault(), vasp_readers::eigenval_fault(),
                                     vasp_readers::outcar_fault({"NELECT"}, false)}))
    return Pass::restart;
  if (vasp_readers::count_lines("DOSCAR").value_or(0) < 50) return Pass::restart;
  base::copy_if_there("DOSCAR", "DOSCAR_scf");
  base::copy_if_there("WAVECAR", "WAVECAR_scf");
  base::copy_if_there("CHG", "CHG_scf");
  base::copy_if_there("CHGCAR", "CHGCAR_scf");
  dos_gap(v.gap_d, v.e_fermi);
  if (!(v.gap_d <= f01 || v.gap_d >= 100.0)) {
    cbvbm(v.gap_direct, v.gap2, v.vbm);
    eigen2(v.gap2, v.e_fermi);
    say("gap_dos_scf(good):", v.gap_d);
    say("gap_eig_scf:", v.gap2);
    v.gap_scf = v.gap2;
    if (!(v.gap2 > f01 && v.gap2 < 100.0)) return Pass::restart;  // NaN included
  } else {
    std::cout << " call CBVBM(gap_direct,gap2)_a\n";
    cbvbm(v.gap_direct, v.gap2, v.vbm);
    std::cout << " call CBVBM(gap_direct,gap2)_a   end\n";
    if (v.gap_direct >= f15 && v.gap2 <= -f10) {
      v.gap_scf = v.gap2;
      std::cout << textio::fmt_a("negative gap", 12) << ' ' << textio::fmt_f(v.gap2, 12, 4) << ' '
                << textio::fmt_a("gap_direct", 10) << ' ' << textio::fmt_f(v.gap_direct, 12, 4) << '\n';
    } else {
      v.gap2 = 0.0;
      std::cout << " gap2=0\n";
      return Pass::restart;
    }
  }
  checkpoint(v);

  // Second run and the k-points of the hybrid-functional run: what they are
  // made of is judged first, so that the hybrid stage is never handed the
  // band edges alone for a mesh the run left broken, nor another structure's
  // band edges for this one's. Where the self-consistent stage wrote none
  // (the negative-gap path), the kept band edges serve.
  const bool edges_written = base::path_exists("BAND.DAT");
  if (!vasp_workflow::run_vasp_stage(kLowRun, stages().low, i) ||
      !vasp_workflow::outputs_whole(
          {edges_written && !base::path_exists("BAND.DAT")
               ? std::optional<std::string>("BAND.DAT, written before the INCAR_low stage, is gone after it")
               : std::nullopt,
           vasp_readers::band_dat_fault(), vasp_readers::ibzkpt_fault()}))
    return Pass::restart;
  trans_kpoint();

  // Hybrid-functional run.
  const JobLog log;
  if (!vasp_workflow::run_vasp_stage(kHseRun, stages().hse, i) ||
      !vasp_workflow::outputs_whole({vasp_readers::doscar_fault(), vasp_readers::eigenval_fault()}))
    return Pass::restart;
  if (log.written_by_the_stage()) {
    bool there = false;
    if (const auto why = relax::why_unreadable(JobLog::kName, there)) {
      vasp_workflow::outputs_whole({std::string("cannot read ") + JobLog::kName + ": " + *why});
      return Pass::restart;
    }
    relax::append_text("hse.data", relax::file_text(JobLog::kName));
  }
  base::copy_if_there("DOSCAR", "DOSCAR_HSE");
  base::copy_if_there("EIGENVAL", "EIGENVAL_HSE");
  dos_gap(v.gap_d, v.e_fermi);
  if (!(v.gap_d >= f10 && v.gap_d <= 100.0)) {
    say("HSE gap_discard:", v.gap_d);
    return Pass::restart;
  }
  eigen2(v.gap2, v.e_fermi);
  say("HSE gap2:", v.gap2);
  checkpoint(v);
  base::write_file_checked("gap_hse.dat", textio::free_real(v.gap2 - v.gap_scf) + '\n');
  std::cout << " HSE end\n";

  // Optical run and effective mass.
  if (!vasp_workflow::run_vasp_stage(kProRun, stages().pro, i) ||
      !vasp_workflow::outputs_whole({vasp_readers::doscar_fault(), vasp_readers::eigenval_fault(),
                                     vasp_readers::outcar_fault({"NELECT"}, true)}))
    return Pass::restart;
  if (vasp_readers::count_lines("DOSCAR").value_or(0) < 50) return Pass::restart;
  std::cout << " call TCOxides(alfa,gap2)\n";
  tcoxides(v.alfa, v.gap2);
  std::cout << " call TCOxides(alfa,gap2) end \n";
  if (!(v.alfa < 10000.0)) return Pass::restart;
  std::cout << " call boltz(eff_ele,gap2)\n";
  v.gap_hse = v.gap2;
  double scratch = 0.0;
  const bool traced = boltz(v.eff_ele, v.gap2, scratch);
  std::cout << " call boltz(eff_ele,gap2) end\n";
  if (!traced) return Pass::restart;
  cbvbm(v.gap_direct, v.gap2, v.vbm);
  std::cout << textio::fmt_a("alfa:", 6) << textio::fmt_f(v.alfa, 14, 6) << textio::fmt_a("eff_ele", 8)
            << textio::fmt_f(v.eff_ele, 14, 6) << textio::fmt_a("gap_HSE", 8) << textio::fmt_f(v.gap_hse, 14, 6)
            << textio::fmt_a("gapdir", 7) << textio::fmt_f(v.gap_direct, 14, 6) << '\n';
  std::cout << " Energy_mine,alfa,eff_ele,gap_direct" << textio::free_real(v.energy_mine)
            << textio::free_real(v.alfa) << textio::free_real(v.eff_ele) << textio::free_real(v.gap_direct)
            << '\n';
  const std::string line = textio::fmt_f(v.energy_mine, 12, 4) + textio::fmt_f(v.alfa, 12, 4) +
                           textio::fmt_f(v.eff_ele, 12, 4) + textio::fmt_f(v.gap_direct, 12, 4) +
                           textio::fmt_f(v.gap2, 12, 4);
  base::write_file_checked("tco.dat", line + '\n');

  // Acceptance.
  const bool written = base::path_exists("CONTCAR");
  relax::copy_file("POSCAR.bak", "POSCAR");
  relax::drop_selective("CONTCAR");
  relax::drop_selective("POSCAR");
  const bool converted = relax::run_member_script("contcar.py");
  // The optical run left no structure: its output is incomplete.
  if (!written) return Pass::restart;
  if (!converted) return Pass::replace;  // no structure to record
  std::vector<double> got;
  if (!vasp_workflow::read_values("tco.dat", got, 4)) return Pass::replace;
  v.energy_mine = got[0];
  v.alfa = got[1];
  v.eff_ele = got[2];
  v.gap2 = got[3];
  if (v.energy_mine > 100.0 || v.alfa > 5000.0 || v.eff_ele > 100.0 || v.gap2 == 0.0 || v.gap2 > 4.0)
    return Pass::replace;
  if (!vasp_workflow::append_accepted(step, i, line)) return Pass::replace;
  relax::remove_files({"tco.dat"});
  return Pass::accepted;
}

}  // namespace

void tcorun(int step, int /*icode*/) {
  const auto& p = inputmodule::t_input_paras;
  if (p.pop_size < 1) return;
  auto files = vasp_workflow::relaxation_stages();
  for (const auto* s : {&stages().scf, &stages().low, &stages().hse, &stages().pro})
    files.emplace_back(relax::stage_templates(*s, 1).front());
  for (const char* f : {"Boltz_vasp", "BoltzTrap_vasp.def"}) files.emplace_back(f);
  vasp_workflow::require_files(files, "Tco");
  // A generation run again starts its result files afresh; earlier blocks are kept aside.
  relax::start_generation_files(step);
  Values v;
  const std::string failed = "610612509.0 610612509.0 610612509.0 610612509.0 610612509.0";
  for (int i = 1; i <= p.pop_size; ++i) {
    vasp_workflow::run_member(
        step, i, [&] { return tco_pass(step, i, v); },
        [&] {
          crystructgeneratorone(i - 1);
          relax::remove_files({"tco.dat"});
        },
        failed, vasp_workflow::FailedRun::runs_again);
  }
}

std::vector<const relax::MemberFiles*> vasp_workflow::tco_run_files() { return {&kScfRun, &kLowRun, &kHseRun, &kProRun}; }
