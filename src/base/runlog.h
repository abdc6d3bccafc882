// The run log results/VELTRIS.log: one program-wide channel, opened for appending.
#pragma once
#include <string>
#include <string_view>

namespace runlog {

// Opens (creating when missing) the log for appending; false when it cannot be opened.
bool open(const std::string& path);
bool is_open();
void close();
// Appends text as it stands (callers end lines with '\n').
void write(std::string_view text);
// Appends one line and a newline.
void line(std::string_view text);

}  // namespace runlog
