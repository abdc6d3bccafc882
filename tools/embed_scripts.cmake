# Turns every helper script into a raw string in one generated C++ file.
# Called with -DOUT=<file> -DSCRIPT_DIR=<folder of the .py files> -DPARSING=<file>.
# The scripts are found here rather than handed over as a list, and every path
# is quoted: a checkout whose path holds a blank (or a ';') stays one path.
# A script line "#@parsing" is replaced by the shared parsing source (PARSING,
# without its opening comment lines), so that the reading scripts share one
# source and each written script still runs on its own. A script indented
# with tabs has the line "#@parsing tabs" instead: the shared source goes in
# with each indentation step of four blanks made a tab, so that the script
# keeps one kind of indentation.
file(READ "${PARSING}" parsing)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" parsing "${parsing}")
set(parsing_tabs "${parsing}")
foreach(level RANGE 0 9)
  string(REPEAT "\t" ${level} lead)
  string(REPLACE "\n${lead}    " "\n${lead}\t" parsing_tabs "${parsing_tabs}")
endforeach()
set(body "// Generated from src/relax/scripts by tools/embed_scripts.cmake; do not edit.\n")
string(APPEND body "#include <string_view>\n#include <utility>\n#include <vector>\n")
string(APPEND body "namespace embedded {\nconst std::vector<std::pair<std::string_view, std::string_view>>& scripts() {\n")
string(APPEND body "  static const std::vector<std::pair<std::string_view, std::string_view>> all = {\n")
file(GLOB SCRIPTS LIST_DIRECTORIES false "${SCRIPT_DIR}/*.py")
list(SORT SCRIPTS)
foreach(f IN LISTS SCRIPTS)
  get_filename_component(name "${f}" NAME)
  file(READ "${f}" content)
  string(REPLACE "\n#@parsing tabs\n" "\n${parsing_tabs}" content "${content}")
  string(REPLACE "\n#@parsing\n" "\n${parsing}" content "${content}")
  string(FIND "${content}" "#@parsing" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "${f}: the line \"#@parsing\" must stand on a line of its own")
  endif()
  string(APPEND body "    {\"${name}\", R\"VELTRISPY(${content})VELTRISPY\"},\n")
endforeach()
string(APPEND body "  };\n  return all;\n}\n}  // namespace embedded\n")
file(WRITE "${OUT}" "${body}")
