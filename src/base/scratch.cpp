#include "base/scratch.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"

namespace base {

std::string scratch_path(std::string_view name) { return std::string(kScratchFolder) + "/" + std::string(name); }

void write_scratch(std::string_view name, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directory(kScratchFolder, ec);
  write_file_checked(scratch_path(name), text);
}

}  // namespace base
