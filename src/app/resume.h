// What a resumed run needs to find whole before it writes anything, and what a
// run reports about its own results: the last complete generation in
// results/, the checks of a pick-up (result files, local-best lists) with the
// archive cut back to the generations before the picked one, and the notice
// and exit status of runs in which nothing relaxed. Owns the count of
// successful relaxations of this invocation and its all-failed rule.
#pragma once
#include <string>

namespace resume {

// The highest generation g whose results/pso_ini_<g> and results/pso_opt_<g>
// both hold PopSize whole blocks; 0 when there is none.
int last_complete_generation();

// A pick-up (PickUp = T) in a directory where no search has run, or where
// results/ holds neither the run log nor generation 1, stops framed saying
// that there is no run to pick up and that PickUp = F starts one, before
// anything is written.
void refuse_pickup_without_run();

// Whether results/ can be picked up at generation `step` with this PopSize:
// both result files of the generation hold PopSize whole blocks, and no
// generation up to it was written with another PopSize, and no folder or
// FIFO stands where it appends or replaces (check_names_in_place); otherwise a
// framed error naming the file and PopSize or PickStep. Reads results/ only, so that
// the start runs it before it writes anything there (the log's banner and
// "Step :" line included): a refused pick-up leaves results/ as it was.
void check_pickup(int step);

// Chooses what the picked generation's pass reads back (the local-best lists
// and, with Ialgo 3, the bee-colony state the generation started from,
// results/SABC_info_<n>) and reads both through: a file that does not read
// stops the run with a framed error naming it. Needs the run's records
// allocated and nothing else, so that the start runs it before the log opens
// and a pick-up refused here leaves results/ as it was; the NOTEs it gives
// are kept for the log.
void check_pickup_reads(int step);

// The same for a split-mode start that collects generation `step`: it reads the
// local-best lists and, with Ialgo 3, the bee-colony state back only after it
// has taken its jobs' outputs, so both are read through before anything is
// written; one that does not read stops the start, framed, naming the file,
// with the jobs' outputs where they were.
void check_collect_reads(int step);

// The files of results/ that a start going on from generation `first` (to
// `last`) appends to, replaces or reads back in place (results/struct.dat,
// the local-best lists and their copies per generation, the bee-colony
// state with Ialgo 3) are each a regular file or not there: a folder or a
// FIFO at one stops the start with a framed error naming it, before the log
// opens and before anything is moved. check_pickup and check_collect_reads
// run it first.
void check_names_in_place(int first, int last);

// Before a pick-up of generation `step` reads or writes anything: both result
// files of the generation must hold PopSize whole blocks (check_pickup) and
// what check_pickup_reads reads (unless the start ran it already) must read
// through, or the run stops with a framed error naming the file. The records
// that results/struct.dat holds of generation `step` and the ones before stay
// as they were written; records of later generations leave it (the whole
// file is first moved aside to struct.dat.old<k>), so that every member is
// recorded once.
void prepare_pickup(int step);

// The local-best lists the picked generation's pass reads back are those
// kept after the generation before it (results/Local_Structure_List_<n>.dat;
// none for generation 1), and a variable-composition run's list of
// compositions is built again from the records of the generations before it:
// nothing a later generation left is read back.
//
// After the pick-up is accepted: earlier starts' log lines of the
// generations after `step` are marked as replaced where they begin (a line
// put before them; no line already there changes), and the log and standard
// output say where the run picked up and which generations run again.
void log_pickup(int step);

// After generation `step` is ranked: keeps the local-best lists as they stand
// as results/Local_Structure_List_<step>.dat, for a later pick-up of the
// generation after it. A copy of an earlier run of that generation that
// differs goes aside to <name>.old<k>.
void keep_generation_lists(int step);

// Whether the archive already holds the records of this picked generation
// whole, so that its collection is not recorded again.
bool picked_generation_kept(int step);

// After generation `step` has been collected: counts its successful members.
// When none relaxed and it is the first generation this invocation collects,
// or the second in a row, the run stops (framed, exit status 1) naming the
// code, the command, where the first member ran, and how to run the
// generation again; a single one after a generation that relaxed gets a
// NOTICE and the search goes on. A picked generation after the first is
// judged as the run that collected it judged it: after the generation before
// it, as the archive records that one.
void note_generation(int step);

// Ends a run in which no member relaxed successfully with a framed error
// (exit status 1); returns otherwise.
void stop_unless_any_success();

// How to pick the run up at generation `step`, as the stop messages say it:
// the lines of input.dat are changed, since a line added below one that is
// already there is not read (a key given twice takes its first value).
std::string pickup_advice(int step);

// Forgets the counts (a new run in the same process, as tests make).
void reset();

}  // namespace resume
