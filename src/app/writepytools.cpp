// Writes the helper scripts embedded in the program into the working directory,
// replacing existing ones, and makes them executable.
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

void writepytools() {
  namespace fs = std::filesystem;
  for (const auto& [name, text] : embedded::scripts()) {
    {
      std::ofstream out{std::string(name), std::ios::trunc};
      out << text;
    }
    std::error_code ec;
    fs::permissions(std::string(name),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
}
