// The property road's rows of the stage-roads table (stage_roads.h): the TCO
// workflow (its relaxation, then the INCAR_scf, INCAR_low, INCAR_HSE and
// INCAR_pro stages) and the band-edge run (the relaxation, then INCAR_META),
// each a one-generation search of two members with the VASP and BoltzTraP
// stand-ins, run as veltris.x is run. Member 1's first pass is spoiled; on
// these roads a pass that fails is run again or its structure replaced, so
// the spoiled member "fails" as its pass does: it runs one pass more, every
// NOTICE naming it says what follows, and no stage after the spoiled one was
// handed a cut structure. Both members are recorded with values of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/stage_roads.h"
#include "property/workflow_templates.h"
#include "relax/relax_support.h"
#include "relax/resultfiles.h"
#include "support/quoting.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::stand_in;

namespace stage_roads {

namespace {

namespace fs = std::filesystem;
using relax_test::count_of;
using relax_test::kFakes;
using relax_test::slurp;

enum class Road { tco, band_edge };

const char* road_mode(Road road) {
  return road == Road::tco ? "Tco = T\nTcoType = 2\n" : "BandGapDesign = T\nTarBandGap = 1.5\n";
}

// The job of every VASP run: the stage is its INCAR's STAGE ("relax" for the
// relaxation), counted per stage; the `run`-th run of `stage` is spoiled:
// with `before` the job exits 1 before the stand-in starts, otherwise
// `after` runs once the stand-in has written its files.
std::string job(const std::string& stage, int run, bool before, const std::string& after) {
  const std::string hit = "[ \"$stage\" = " + stage + " ] && [ $(grep -cx \"$stage\" .stage_runs) -eq " +
                          std::to_string(run) + " ]";
  std::string t = "stage=$(sed -n 's/^STAGE = //p' INCAR)\n[ -n \"$stage\" ] || stage=relax\n"
                  "echo \"$stage\" >> .stage_runs\n";
  if (before) t += "if " + hit + "; then exit 1; fi\n";
  t += stand_in("fake_vasp.py") + " || exit\n";
  if (!after.empty()) t += "if " + hit + "; then " + after + "; fi\n";
  return t;
}

// Ends CONTCAR inside its third atom row, without a line end: a run stopped
// while writing it.
const char* kCutContcar =
    "{ head -n 9 CONTCAR; sed -n 10p CONTCAR | cut -c1-25 | tr -d '\\n'; } > cut && mv cut CONTCAR";

void write_search(Road road, const std::string& vasp_job) {
  std::ofstream("vasp.sh") << vasp_job;
  std::ofstream("input.dat") << "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
                                "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\n"
                                "NumberOfLbest = 2\nICode = 1\nNumberOfLocalOptim = 1\nMaxTime = 600\n"
                                "Command = sh vasp.sh\n"
                             << road_mode(road);
  workflow_test::write_workflow_templates(kFakes);
}

// Whether every structure a stage of the stand-in was handed (kept under
// fake_runs/) is whole: its last line ended, nothing cut handed on.
bool no_cut_structure_handed_on() {
  if (!fs::exists("fake_runs")) return true;
  for (const auto& e : fs::recursive_directory_iterator("fake_runs"))
    if (e.path().filename() == "POSCAR") {
      const std::string t = slurp(e.path().string());
      if (t.empty() || t.back() != '\n') return false;
    }
  return true;
}

// The first numbers of each value line of results/pso_opt_1 (a value line,
// then a structure block, per member).
std::vector<std::vector<double>> value_lines() {
  std::vector<std::vector<double>> v;
  const auto lines = relax::read_lines("results/pso_opt_1");
  if (!lines) return v;
  size_t at = 0;
  while (at < lines->size()) {
    std::istringstream in((*lines)[at++]);
    std::vector<double> values;
    for (double x; in >> x;) values.push_back(x);
    if (!relax::parse_poscar(*lines, at)) return {};
    v.push_back(values);
  }
  return v;
}

Outcome run_row(Road road, const std::string& vasp_job) {
  testing_support::TempDir dir;
  write_search(road, vasp_job);
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  const std::string who = "NOTICE: generation 1, member 1:";
  std::istringstream in(r.out);
  bool said_what_follows = true;
  for (std::string l; std::getline(in, l);)
    if (l.find(who) != std::string::npos) {
      o.notices.push_back(l);
      said_what_follows = said_what_follows && (l.find("; the structure is run again") != std::string::npos ||
                                                l.find("; the structure is replaced") != std::string::npos);
    }
  // Member 1 ran a pass more than member 2, and nothing cut went on.
  o.spoiled_failed = count_of(r.out, " run istruct=           1\n") == 2 && said_what_follows &&
                     no_cut_structure_handed_on();
  const auto values = value_lines();
  o.others_recorded = count_of(r.out, " run istruct=           2\n") == 1 && values.size() == 2 &&
                      count_of(r.out, "NOTICE: generation 1, member 2:") == 0;
  // Each with a value of its own: the energy (TCO) or the design value
  // and the energy (band edge) within the road's limits.
  for (const auto& v : values)
    o.others_recorded = o.others_recorded && !v.empty() && v[0] < 100.0 && (road == Road::tco || v.at(1) < 100.0);
  return o;
}

Row row(const std::string& name, Road road, Spoil spoil, std::vector<std::string> named) {
  const std::string last = road == Road::tco ? "pro" : "META";
  const std::string vasp_job = spoil == Spoil::last_stage_writes_nothing ? job(last, 1, true, "")
                                                                          : job("relax", 1, false, kCutContcar);
  return {name, spoil, std::move(named), 0, [road, vasp_job] { return run_row(road, vasp_job); }};
}

// The TCO stages before the last: one that writes nothing fails that pass
// alone, named as the last one is (the table's rows hold the last stage).
TEST(PropertyStages, ATcoStageBeforeTheLastThatWritesNothingFailsThatPassNamed) {
  for (const char* stage : {"scf", "low", "HSE"}) {
    SCOPED_TRACE(stage);
    const Outcome o = run_row(Road::tco, job(stage, 1, true, ""));
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(o.spoiled_failed) << o.out;
    EXPECT_TRUE(o.others_recorded) << o.out;
    ASSERT_EQ(o.notices.size(), 1u) << o.out;
    EXPECT_NE(o.notices[0].find(" missing after the INCAR_" + std::string(stage) + " stage: the run ended with exit "
                                "status 1 without writing"),
              std::string::npos)
        << o.notices[0];
  }
}

}  // namespace

std::vector<Row> property_rows() {
  return {
      row("Tco_VASP_LastStageWritesNothing", Road::tco, Spoil::last_stage_writes_nothing,
          {"INCAR_pro stage", "DOSCAR"}),
      // The relaxation hands its structure to the INCAR_scf stage.
      row("Tco_VASP_CutStructureBeforeLast", Road::tco, Spoil::cut_structure_before_last,
          {"CONTCAR", "stopped while writing it"}),
      row("BandEdge_VASP_LastStageWritesNothing", Road::band_edge, Spoil::last_stage_writes_nothing,
          {"band-edge run", "DOSCAR"}),
      // The relaxation hands its structure to the INCAR_META run.
      row("BandEdge_VASP_CutStructureBeforeLast", Road::band_edge, Spoil::cut_structure_before_last,
          {"CONTCAR", "stopped while writing it"}),
  };
}

}  // namespace stage_roads
