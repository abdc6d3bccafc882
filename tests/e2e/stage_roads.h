// One table over every road that runs a member's (or a candidate's) stages:
// the serial and split roads, the parallel road's mpi.py, the surface
// search, the TCO workflow and the band-edge run. Each row sets up one road
// and one code, spoils one stage in one of two ways, runs the program and
// reports what it recorded and said; the one test (stage_roads_test.cpp)
// holds every row to the same verdict: the member or candidate whose stage
// was spoiled fails, a NOTICE names it, the stage and the file (and, for a
// structure handed on, why it was not), its record holds no result of
// another stage, and no later stage ran from what the spoiled one left.
//
// Each road keeps its rows in a file of its own (stage_roads_<road>_test.cpp), so
// that a road's set-up lives beside its rows.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace stage_roads {

enum class Spoil {
  // The last stage's job exits 1 before the code starts and writes nothing.
  last_stage_writes_nothing,
  // A stage before the last leaves its structure output cut inside an atom
  // row (the code stopped while writing it).
  cut_structure_before_last,
  // A stage before the last leaves its structure output whole in form but
  // holding "nan" for a coordinate (a run that diverged prints it so).
  nan_structure_before_last,
  // A stage before the last leaves its structure output short of its last
  // atom rows, every line whole.
  short_structure_before_last,
  // A stage before the last leaves a whole structure of one atom fewer than
  // it was handed (its count line lowered with it).
  fewer_atoms_before_last,
  // A stage before the last leaves a whole structure of as many atoms as it
  // was handed, of other counts per species (one atom of the last species
  // relabelled as the first: 3 C 13 Si for 2 C 14 Si).
  other_counts_before_last,
  // The last stage leaves its relaxed structure so (the surface road, where
  // the read-back would take its rows as the candidate's species in order).
  other_counts_last,
};

// What one run of a row gave.
struct Outcome {
  // Whether the run ended as a run with one failed member ends (status 0,
  // unless the road stops on a failed member by design: the row says so in
  // `expect_status`).
  int status = -1;
  // Whether the spoiled member or candidate was recorded as failed
  // (610612509 or the road's own failure record) and the others were not.
  bool spoiled_failed = false;
  bool others_recorded = false;
  // The NOTICE lines (or the road's own failure lines) that name the
  // spoiled member or candidate.
  std::vector<std::string> notices = {};
  // All the program printed, for the failure message.
  std::string out = {};
  // Whether a stage after the spoiled one ran for the spoiled member or
  // candidate, where the row can see it (its jobs count their stages).
  bool later_stage_ran = false;
};

struct Row {
  std::string name;  // e.g. "Surface_VASP_LastStageWritesNothing"
  Spoil spoil;
  // Words every NOTICE of the spoiled one must hold: the file's name and
  // the stage ("stage 2", "CONTCAR").
  std::vector<std::string> named;
  int expect_status = 0;
  std::function<Outcome()> run;
};

// Each road's rows; the roads' files define these.
std::vector<Row> serial_split_rows();  // every code but PWscf, serial and split
std::vector<Row> pwscf_rows();         // PWscf, serial and split
std::vector<Row> parallel_rows();      // the parallel road (VASP)
std::vector<Row> surface_rows();       // the surface search (VASP, DFTB+)
std::vector<Row> property_rows();      // the TCO workflow and the band-edge run

}  // namespace stage_roads
