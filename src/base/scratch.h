// The program's own scratch files: what it writes and reads back within one
// step, nothing for the user. They are kept under results/, never in the run
// folder, where a file of the user's may stand at the same name.
#pragma once
#include <string>
#include <string_view>

namespace base {

// The folder that holds them (the run's results/).
inline constexpr const char* kScratchFolder = "results";

// Where the scratch file `name` is kept: "results/<name>".
std::string scratch_path(std::string_view name);

// Makes results/ when it is not there yet (a generator called before the run
// made it).
void make_scratch_folder();

// Writes the scratch file `name` whole (write_file_checked), in a folder
// make_scratch_folder made.
void write_scratch(std::string_view name, std::string_view text);

}  // namespace base
