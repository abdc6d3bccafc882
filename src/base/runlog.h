// The run log results/VELTRIS.log: one program-wide channel, opened for appending.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace runlog {

// Opens (creating when missing) the log for appending; false when it cannot be opened.
bool open(const std::string& path);
bool is_open();
void close();
// Rewrites what earlier starts wrote to the log (everything before this
// start opened it) as edit returns it; this start's lines stay as they are.
// The log is written beside and renamed over, so that a failed write leaves
// it whole. For marks that a later start adds to lines it replaces.
void edit_earlier(const std::function<std::string(const std::string&)>& edit);
// Appends text as it stands (callers end lines with '\n').
void write(std::string_view text);
// Appends one line and a newline.
void line(std::string_view text);
// One line in the log and on standard output (flushed): a NOTICE or WARNING
// the user must meet wherever they look.
void notice(std::string_view text);
// A NOTE or NOTICE of the start (whole lines, each ending in '\n'), printed
// now. It belongs in the log of the run it concerns, which the start opens
// only once the input is read and an earlier run's results/ is moved aside:
// written at once when the log is open, else kept until write_kept_notes.
void note(std::string_view text);
// Writes into the log, now open, the notes kept until it was.
void write_kept_notes();
// Forgets the kept notes: a new start in the same process (a test's) begins
// with none of an earlier one's.
void drop_kept_notes();

// The generation a run is working on (0 before the first): the "  Step : " log
// line and the "step=" line on standard output, and the number a stop reports.
void log_step(int step);
// The same lines with the number after the last generation: they mark a
// search that ran to its end. The generation a stop reports stays the last
// one that ran.
void log_end_step(int step);
int current_step();
void set_current_step(int step);

}  // namespace runlog
