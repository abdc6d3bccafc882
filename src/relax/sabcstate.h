// The bee-colony state file (Ialgo 3): results/SABC_info, written from the
// population before each generation runs and read back by that generation's
// collection, the split restart's included. Each generation's state is kept
// beside it as results/SABC_info_<n>, so that a pick-up of generation n reads
// the state generation n started from, whatever later generations wrote.
// Owns the path the next collection reads the state from.
#pragma once
#include <string>

namespace sabcstate {

inline constexpr const char* kFile = "results/SABC_info";

// results/SABC_info_<step>: the state generation `step` started from.
std::string generation_file(int step);

// Writes `text`, the state of generation `step`, to kFile and to
// generation_file(step). A copy of an earlier run of that generation that
// differs goes aside to <name>.old<k> first.
void write(int step, const std::string& text);

// The file the next collection reads the state from: kFile, unless a pick-up
// has named the state of the picked generation (another file, or none when
// there is none to read and the colony starts afresh).
const std::string& source();
void set_source(std::string path);

// Reads the state of the first n members back from source(): the optimised
// members' abc_best and abc_trials, the trial members' space group and
// Wyckoff occupation. Without a file every optimised member gets abc_best
// 610612509 and abc_trials -610. A file that does not hold every member's
// state stops the run, framed, naming it.
void read_back(int n);

// Reads source() through as read_back does, changing nothing: with Ialgo 3 a
// file that does not hold every member's state stops the run, framed, naming it.
void check_source();

// Before a pick-up of generation `step` writes anything (the trial members
// are read in): the state is read from generation_file(step). A results/
// without it but with kFile (written by a version that kept no state per
// generation) gets a NOTE, and the colony starts afresh: kFile may hold a
// later generation's state. The file chosen must hold every member's state,
// or the run stops, framed, naming it.
void choose_for_pickup(int step);

}  // namespace sabcstate
