# Turns every helper script into a raw string in one generated C++ file.
# Called with -DOUT=<file> -DSCRIPT_DIR=<folder of the .py files> -DPARSING=<file>.
# The scripts are found here rather than handed over as a list, and every path
# is quoted: a checkout whose path holds a blank (or a ';') stays one path.
# A script line "#@parsing" is replaced by the part of the shared parsing
# source (PARSING, without its opening comment lines) that the script uses, so
# that the reading scripts share one source and each written script still
# runs on its own. A script indented with tabs has the line "#@parsing tabs"
# instead: that text goes in with each indentation step of four blanks made a
# tab, so that the script keeps one kind of indentation.
#
# The part a script uses: Python compiles every line of a script at each of
# its thousands of starts, and the whole shared source costs about a third of
# a start. The shared source is cut into its top-level blocks (a def, a class
# or an assignment, with the comment lines just above it and the blank lines
# after it); a script gets its import lines and every block whose name occurs
# as a word anywhere in its text (comments and strings too: a block too many
# costs little, one too few fails a user's run), then every block named in a
# block it got, and so on, in the shared source's order, each block's text
# unchanged. The names another script imports from it ("from writekp import
# ...") count as its own words.
cmake_policy(VERSION 3.20)

set(word_regex "[A-Za-z_][A-Za-z0-9_]*")

file(READ "${PARSING}" parsing)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" parsing "${parsing}")

# The blocks of the shared source: shared_<i>_text, shared_<i>_names (empty
# for the import lines, which every script gets) and shared_<i>_words, i from
# 1 to shared_count. A line is taken at a time, so that no character of the
# Python text (a ';', a bracket, a backslash) meets CMake's lists.
set(shared_count 0)
set(rest "${parsing}")
set(state "none")  # none, comments (only comment lines so far), statement
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" nl)
  if(nl EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    math(EXPR after "${nl} + 1")
    string(SUBSTRING "${rest}" 0 ${after} line)
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endif()
  if(line MATCHES "^[ \t]*\n?$")
    # a blank line closes nothing: it stays with the block above it
    set(blank TRUE)
  else()
    set(blank FALSE)
  endif()
  if(blank OR line MATCHES "^[ \t)}]" OR line MATCHES "^]")
    # inside a block: its body, a continuation, a closing bracket, a blank
    if(shared_count EQUAL 0)
      message(FATAL_ERROR "${PARSING}: the shared source must open with its import lines")
    endif()
    if(NOT blank AND state STREQUAL "comments")
      message(FATAL_ERROR "${PARSING}: a comment at the margin stands inside a block, above the line: ${line}")
    endif()
    string(APPEND shared_${shared_count}_text "${line}")
    continue()
  endif()
  # a line at the margin: a comment or a decorator opens a block unless it
  # follows one of the same block's comment lines; a statement opens one
  # unless comment lines just opened it
  if(NOT state STREQUAL "comments")
    math(EXPR shared_count "${shared_count} + 1")
    set(shared_${shared_count}_text "")
    set(shared_${shared_count}_names "")
  endif()
  string(APPEND shared_${shared_count}_text "${line}")
  if(line MATCHES "^[#@]")
    set(state "comments")
    continue()
  endif()
  set(state "statement")
  if(line MATCHES "^(import|from) ")
    # the imports every script gets (never after a block that has a name)
    if(NOT shared_${shared_count}_text STREQUAL line)
      message(FATAL_ERROR "${PARSING}: an import line with comment lines above it: ${line}")
    endif()
  elseif(line MATCHES "^(def|class) +(${word_regex})")
    set(shared_${shared_count}_names "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^(${word_regex}( *, *${word_regex})*) *(=[^=]|:)"
         AND NOT line MATCHES "^(if|elif|else|try|except|finally|for|while|with|async|match|case)[ :]")
    string(REGEX REPLACE "^(${word_regex}( *, *${word_regex})*).*" "\\1" targets "${line}")
    string(REGEX MATCHALL "${word_regex}" names "${targets}")
    set(shared_${shared_count}_names "${names}")
  else()
    message(FATAL_ERROR "${PARSING}: a top-level statement that is no import, def, class or assignment "
                        "cannot be given to the scripts that use it: ${line}")
  endif()
endwhile()
foreach(i RANGE 1 ${shared_count})
  string(REGEX MATCHALL "${word_regex}" words "${shared_${i}_text}")
  list(REMOVE_DUPLICATES words)
  set(shared_${i}_words "${words}")
endforeach()

# The shared text a script uses: the blocks its words (`words`, a list) name,
# transitively, in the shared source's order.
function(shared_part words out)
  foreach(w IN LISTS words)
    set(need_${w} TRUE)
  endforeach()
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(i RANGE 1 ${shared_count})
      if(kept_${i})
        continue()
      endif()
      set(take FALSE)
      if(shared_${i}_names STREQUAL "")
        set(take TRUE)
      endif()
      foreach(n IN LISTS shared_${i}_names)
        if(need_${n})
          set(take TRUE)
        endif()
      endforeach()
      if(take)
        set(kept_${i} TRUE)
        set(grew TRUE)
        foreach(w IN LISTS shared_${i}_words)
          set(need_${w} TRUE)
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(text "")
  foreach(i RANGE 1 ${shared_count})
    if(kept_${i})
      string(APPEND text "${shared_${i}_text}")
    endif()
  endforeach()
  # the blank lines that stood before a block left out end no script's part
  string(REGEX REPLACE "\n\n+$" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(body "// Generated from src/relax/scripts by tools/embed_scripts.cmake; do not edit.\n")
string(APPEND body "#include <string_view>\n#include <utility>\n#include <vector>\n")
string(APPEND body "namespace embedded {\nconst std::vector<std::pair<std::string_view, std::string_view>>& scripts() {\n")
string(APPEND body "  static const std::vector<std::pair<std::string_view, std::string_view>> all = {\n")
file(GLOB SCRIPTS LIST_DIRECTORIES false "${SCRIPT_DIR}/*.py")
list(SORT SCRIPTS)

# The names each script's module gives the others: "from <script> import
# <names>" (a list in brackets may go over lines) adds the names to that
# script's words; "import <script>" adds the importer's every word.
foreach(f IN LISTS SCRIPTS)
  get_filename_component(module "${f}" NAME_WE)
  set(exported_${module} "")
endforeach()
foreach(f IN LISTS SCRIPTS)
  file(READ "${f}" content)
  string(REGEX MATCHALL "${word_regex}" words "${content}")
  string(REGEX MATCHALL "from +${word_regex} +import +(\\([^)]*\\)|[^\n]*)" froms "${content}")
  foreach(statement IN LISTS froms)
    if(NOT statement MATCHES "^from +(${word_regex}) +import(.*)$")
      continue()
    endif()
    set(module "${CMAKE_MATCH_1}")
    set(listed "${CMAKE_MATCH_2}")
    if(DEFINED exported_${module})
      string(REGEX MATCHALL "${word_regex}" names "${listed}")
      list(APPEND exported_${module} ${names})
      if(listed MATCHES "\\*")
        list(APPEND exported_${module} ${words})
      endif()
    endif()
  endforeach()
  string(REGEX MATCHALL "(^|\n)[ \t]*import +[^\n]*" imports "${content}")
  foreach(statement IN LISTS imports)
    string(REGEX REPLACE "^\n?[ \t]*import +" "" statement "${statement}")
    string(REGEX MATCHALL "${word_regex}" modules "${statement}")
    foreach(module IN LISTS modules)
      if(DEFINED exported_${module})
        list(APPEND exported_${module} ${words})
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(f IN LISTS SCRIPTS)
  get_filename_component(name "${f}" NAME)
  get_filename_component(module "${f}" NAME_WE)
  file(READ "${f}" content)
  string(FIND "${content}" "#@parsing" marker)
  if(NOT marker EQUAL -1)
    string(REGEX MATCHALL "${word_regex}" words "${content}")
    shared_part("${words};${exported_${module}}" part)
    set(part_tabs "${part}")
    foreach(level RANGE 0 9)
      string(REPEAT "\t" ${level} lead)
      string(REPLACE "\n${lead}    " "\n${lead}\t" part_tabs "${part_tabs}")
    endforeach()
    string(REPLACE "\n#@parsing tabs\n" "\n${part_tabs}" content "${content}")
    string(REPLACE "\n#@parsing\n" "\n${part}" content "${content}")
  endif()
  string(FIND "${content}" "#@parsing" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "${f}: the line \"#@parsing\" must stand on a line of its own")
  endif()
  string(APPEND body "    {\"${name}\", R\"VELTRISPY(${content})VELTRISPY\"},\n")
endforeach()
string(APPEND body "  };\n  return all;\n}\n}  // namespace embedded\n")
file(WRITE "${OUT}" "${body}")
