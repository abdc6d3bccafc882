// The names the program uses in the run folder, per mode: every name it
// writes, renames or removes there, with what a file or folder of the user's
// at that name meets. README's list ("Names the program uses in the run
// folder") is made from this declaration, and a test holds the two together.
// Where an area declares its names itself (relax::MemberFiles per code and
// road, the property workflows' declarations, the NEB jobs' folder, the
// surface search's outputs, the helper scripts embedded in the program), the list takes
// them from there; the rest is declared here, mode by mode.
#pragma once
#include <string>
#include <vector>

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
};

struct Mode {
  std::string title;  // README's bold heading of the mode's table
  std::vector<Name> names;
};

// Every mode's names, in README's order. A name is listed once per mode.
std::vector<Mode> modes();

}  // namespace runfolder
