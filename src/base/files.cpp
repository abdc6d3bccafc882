#include "base/files.h"

#include <filesystem>

#include "base/fatal.h"

namespace base {

void move_aside(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  int k = 1;
  while (fs::exists(path + ".old" + std::to_string(k), ec)) ++k;
  fs::rename(path, path + ".old" + std::to_string(k), ec);
  if (ec) fatal("ERROR: cannot move " + path + " aside");
}

}  // namespace base
