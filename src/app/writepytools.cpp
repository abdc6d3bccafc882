// Writes the helper scripts embedded in the program into the working directory,
// replacing existing ones, and makes every .py file there executable (several
// scripts are run by their path).
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/fatal.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

void writepytools() {
  namespace fs = std::filesystem;
  for (const auto& [name, text] : embedded::scripts()) {
    std::ofstream out{std::string(name), std::ios::trunc | std::ios::binary};
    out << text;
    out.close();
    if (!out) base::fatal("ERROR: cannot write the helper script '" + std::string(name) + "'");
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(".", ec)) {
    if (e.path().extension() != ".py" || !e.is_regular_file(ec)) continue;
    fs::permissions(e.path(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
}
