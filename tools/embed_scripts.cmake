# Turns every helper script into a raw string in one generated C++ file.
# Called with -DOUT=<file> -DSCRIPTS=<list of .py files>.
set(body "// Generated from src/relax/scripts by tools/embed_scripts.cmake; do not edit.\n")
string(APPEND body "#include <string_view>\n#include <utility>\n#include <vector>\n")
string(APPEND body "namespace embedded {\nconst std::vector<std::pair<std::string_view, std::string_view>>& scripts() {\n")
string(APPEND body "  static const std::vector<std::pair<std::string_view, std::string_view>> all = {\n")
separate_arguments(SCRIPTS)
foreach(f ${SCRIPTS})
  get_filename_component(name ${f} NAME)
  file(READ ${f} content)
  string(APPEND body "    {\"${name}\", R\"VELTRISPY(${content})VELTRISPY\"},\n")
endforeach()
string(APPEND body "  };\n  return all;\n}\n}  // namespace embedded\n")
file(WRITE ${OUT} "${body}")
