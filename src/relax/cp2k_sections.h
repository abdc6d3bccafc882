// CP2K input sections as CP2K reads them: the one reader by which the program
// finds, in a user's CP2K template, the sections it fills (the surface
// candidates' &CELL, &COORD and &FIXED_ATOMS, a search's marker inside
// &SUBSYS of &FORCE_EVAL), and the check at start that a template holds them;
// and the abort box CP2K prints in its listing when it stops on an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace relax {

// One line of a CP2K input. CP2K reads section names in any case, with blanks
// or tabs around them, and a '!' or '#' starts a comment; "&END" closes the
// innermost open section, with or without its name.
struct Cp2kLine {
  bool opens = false;   // "&NAME ..." opens section NAME
  bool closes = false;  // "&END [NAME]" closes it
  // The section the line opens or closes, with the sections it stands in
  // ("FORCE_EVAL/SUBSYS/CELL"), in upper case; empty on any other line.
  std::string path;
  // The sections open where the line stands, as `path` names them ("" at
  // the top of the input).
  std::string in;
};
// The lines of a CP2K input text (its lines as textio::split_lines gives them).
std::vector<Cp2kLine> cp2k_lines(const std::vector<std::string>& lines);
// Whether `path` is a section `name` (upper case) directly inside `parent`
// ("" for a section at the top of the input).
bool cp2k_section_is(const std::string& path, const std::string& parent, const std::string& name);

// Whether a template line is the marker where a search's stage input takes
// the member's &CELL and &COORD: eight '#' alone on their line (blanks or
// tabs around them). To CP2K it is a comment, as is every other line of '#'
// signs, which is no marker.
bool cp2k_marker(const std::string& line);

// Whether a line of a CP2K listing holds `text`, blanks and tabs alike
// separating its words.
bool cp2k_listing_says(const std::string& line, const char* text);
// The message of the abort box CP2K printed last in a listing (the lines of
// out.cp2k), where that abort ended its last run: after the last banner
// ("PROGRAM STARTED AT"), or, where CP2K stopped while reading its input and
// printed no banner, after the run before it ended. The box's lines are
// joined into one ("[ABORT] found an unknown keyword X in section GEO_OPT
// (input/input_parsing.F:246)"), said as CP2K stopping before its banner
// where that is so. nullopt for a listing whose last run did not abort.
std::optional<std::string> cp2k_abort(const std::vector<std::string>& lines);
// The same, read from the listing at `path`; nullopt where no readable file
// is there.
std::optional<std::string> cp2k_abort_in(const std::string& path);
// What a CP2K listing at `path` lacks when its last run stops before CP2K
// finished it (no "PROGRAM ENDED AT" after its banner: the run was killed,
// by a signal or for want of memory), worded to follow "which ": "ends
// before CP2K finished (no \"PROGRAM ENDED AT\")". nullopt for a finished
// run, or where no readable file is there.
std::optional<std::string> cp2k_unfinished_in(const std::string& path);
// Where the last run of a CP2K listing starts: its last banner (0 where it
// holds none). CP2K appends its listing to a file that is there.
size_t cp2k_last_run(const std::vector<std::string>& lines);
// Whether that last run reached its "PROGRAM ENDED AT".
bool cp2k_last_run_ended(const std::vector<std::string>& lines);

// Who fills a CP2K template: a search's stages and split jobs (cp2k.inp_<k>,
// whole, the member's &CELL and &COORD at the "########" marker in &SUBSYS of
// &FORCE_EVAL) or a surface candidate's submit.sh (cp2k.inp_1 and
// cp2k.inp_2, whose &CELL and &COORD of &SUBSYS and &FIXED_ATOMS of
// &CONSTRAINT are filled).
enum class Cp2kRoad { member, surface };
// Stops the run, framed, naming the file and the section, where the CP2K
// template `name` lacks a section (or the marker) the program fills, or holds
// a marker that cannot be told from a comment.
void check_cp2k_template(const std::string& name, Cp2kRoad road);

}  // namespace relax
