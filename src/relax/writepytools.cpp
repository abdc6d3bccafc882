// Writes the helper scripts embedded in the program into the working directory,
// replacing existing ones, and makes every .py file there executable.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relax/pytools.h"
#include "base/files.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

void writepytools() {
  namespace fs = std::filesystem;
  for (const auto& [name, text] : embedded::scripts()) {
    const std::string file(name);
    base::write_file_checked(file, text);
  }
  // What the start-up's "chmod +x *.py" does: every .py of the working
  // directory becomes executable, the scripts just written and any other.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(".", ec)) {
    std::error_code fec;
    if (e.path().extension() != ".py" || !e.is_regular_file(fec)) continue;
    fs::permissions(e.path(),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, fec);
  }
}
