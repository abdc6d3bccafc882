// CP2K input sections as CP2K reads them: the one reader by which the program
// finds, in a user's CP2K template, the sections it fills or cuts at (the
// surface candidates' &CELL, &COORD and &FIXED_ATOMS, a search's &FORCE_EVAL
// and &END MOTION), and the check at start that a template holds them.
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
};
// The lines of a CP2K input text (its lines as textio::split_lines gives them).
std::vector<Cp2kLine> cp2k_lines(const std::vector<std::string>& lines);
// Whether `path` is a section `name` (upper case) directly inside `parent`
// ("" for a section at the top of the input).
bool cp2k_section_is(const std::string& path, const std::string& parent, const std::string& name);

// Who fills a CP2K template: a search's stages and split jobs (cp2k.inp_<k>,
// cut from the line opening &FORCE_EVAL to the line closing &MOTION around
// the "########" marker) or a surface candidate's submit.sh (cp2k.inp_1 and
// cp2k.inp_2, whose &CELL and &COORD of &SUBSYS and &FIXED_ATOMS of
// &CONSTRAINT are filled).
enum class Cp2kRoad { member, surface };
// Stops the run, framed, naming the file and the section, where the CP2K
// template `name` lacks a section (or the marker) the program fills or cuts at.
void check_cp2k_template(const std::string& name, Cp2kRoad road);

}  // namespace relax
