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
// One line in the log and on standard output (flushed): a NOTICE or WARNING
// the user must meet wherever they look.
void notice(std::string_view text);

// The generation a run is working on (0 before the first): the "  Step : " log
// line and the "step=" line on standard output, and the number a stop reports.
void log_step(int step);
int current_step();
void set_current_step(int step);

}  // namespace runlog
