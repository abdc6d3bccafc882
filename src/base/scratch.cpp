/*
 * Names scratch files under kScratchFolder and makes that folder before each write.
 */
#include "base/scratch.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"

namespace base {

std::string scratch_path(std::string_view name) { return std::string(kScratchFolder) + "/" + std::string(name); }

void make_scratch_folder() {
  std::error_code ec;
  // An existing folder is no error, and ec keeps a failure from throwing here.
  std::filesystem::create_directory(kScratchFolder, ec);
}

void write_scratch(std::string_view name, std::string_view text) {
  make_scratch_folder();
  write_file_checked(scratch_path(name), text);
}

}  // namespace base
