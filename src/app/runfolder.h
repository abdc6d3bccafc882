// The names the program uses in the run folder, per mode: every name it
// writes, renames or removes there, with what a file or folder of the user's
// at that name meets. README's list ("Names the program uses in the run
// folder") is made from this declaration, and a test holds the two together.
// Where an area declares its names itself (relax::MemberFiles per code and
// road, the property workflows' declarations, the NEB jobs' folder, the
// surface search's outputs, the helper scripts embedded in the program), the list takes
// them from there; the rest is declared here, mode by mode.
//
// The start reads the same declaration: before anything is written, every
// name a mode this run uses writes, clears or appends to is looked at
// (refuse_what_no_file_replaces), on every road.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace inputmodule {
struct input_paras_type;
}

namespace runfolder {

// What a file or folder of the user's at the name meets.
enum class Meets {
  // Left as it is: read where it stands, or the program writes its own
  // elsewhere (under results/).
  kept,
  // Refused at start, naming it, before anything is written: what stands
  // there is not the program's.
  refused,
  // The program's own file: written over (a link by a file, never through
  // it) or cleared before each run; a folder there refuses the start.
  cleared,
  // The program's own file, written over as the run goes.
  replaced,
  // Moved aside to a free name (nothing is lost).
  moved_aside,
  // A file the user places to tell the run something, removed once it acted
  // on it.
  consumed,
  // The program's own record, appended to as the run goes: a link there is
  // replaced by a file of the run's own, never written through.
  appended,
  // Where the program keeps the user's file of another name while a stage
  // that must not read it runs; the next start puts it back.
  put_back,
};

// The words README's list starts the entry with.
const char* meets_words(Meets m);

struct Name {
  std::string name;  // as README shows it ("POSCAR_<i>", "caldir<n>/", "<i>.cif")
  Meets meets;
  // Who writes or clears the name, as the start's refusal says it ("every
  // member's band-edge run"); empty: the mode's.
  std::string by = {};
  // What no file can replace there refuses the start: every name the
  // program writes, clears or appends to, and a name it keeps where a run of
  // the mode clears what is no file (the user's KPOINTS, which the hybrid
  // stage reads).
  bool checked = false;
};

struct Mode {
  std::string title;  // README's bold heading of the mode's table
  std::vector<Name> names;
  // Who writes or clears the mode's names ("every member's run (ICode 9)").
  std::string by = {};
  // Whether a run of these settings uses the mode.
  std::function<bool(const inputmodule::input_paras_type&)> used = {};
};

// Every mode's names, in README's order. A name is listed once per mode.
std::vector<Mode> modes();

// The modes a run of `p` uses (of the runs that go through input.dat; the
// surface search checks its own names).
std::vector<Mode> run_modes(const inputmodule::input_paras_type& p);

// Refuses the start, framed and before anything is written, where something
// that no file of the program's can replace (relax::no_file_kind: a folder,
// a FIFO, a link to either) stands at a name that a mode of the run writes,
// clears or appends to: member i's names ("POSCAR_<i>") for every member,
// job directory n's for every job directory. Names with a check of their own
// (the helper scripts, the job directories, the NEB folder, the surface
// search's outputs) and those kept or moved aside are left to it.
void refuse_what_no_file_replaces(const inputmodule::input_paras_type& p);

}  // namespace runfolder
