// Ending a run: fatal input errors with their framed message, and orderly stops.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

// Thrown to end the program. `text` is what goes to standard output (and to the
// run log when it is open); `main` prints it and exits with `status`.
class ProgramStop : public std::exception {
 public:
  ProgramStop(int status, std::string text) : status_(status), text_(std::move(text)) {}
  int status() const { return status_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int status_;
  std::string text_;
};

// The 60-character rule that frames fatal messages.
inline constexpr std::string_view kFrameRule =
    "+----------------------------------------------------------+";

// The frame's rules around message lines (separated by '\n') that are already
// laid out in 60 columns (each is cut / right-justified into them). Each line
// ends with '\n'.
std::string frame_lines(std::string_view message_lines);

// Lays `message` out in 60 columns with the given leading blanks (trailing
// blanks pad); a message longer than that is wrapped at word boundaries over
// several lines (separated by '\n'), so the frame holds all of it.
std::string frame_field(std::string_view message, int blanks_before);

// Centres a message of our own in 60 columns, wrapped as frame_field does.
std::string frame_centred(std::string_view message);

// Fatal input error: the frame, then (when not empty) the plain message line as
// a free-format line (one leading blank). Exit status 1.
[[noreturn]] void fatal_framed(std::string_view message_line, std::string_view plain = {});

// Fatal error of our own wording: centred frame plus the plain message.
[[noreturn]] void fatal(std::string_view message);

// A function that a caller had to hand in (a hook, a mode's run): the pointer
// itself, or, when it was not given, a stop with `message` naming it, since
// skipping the call would leave a check undone or run the wrong thing.
template <class F>
F* handed_in(F* f, std::string_view message) {
  if (!f) fatal(message);
  return f;
}

// A pick-up (`key` = T) that finds no log of a search in this directory to go
// on from stops framed under `heading`, naming the log (`what`, e.g. "run
// log", and its path), why it cannot go on from it (no search has run here,
// an earlier start ended before it wrote the log, it is a directory) and
// that `key` = F starts a new search. `results` is the folder the log is in.
[[noreturn]] void no_log_to_pick_up(std::string_view heading, std::string_view key, std::string_view what,
                                    const std::string& log, const std::string& results);

// Fatal error with only a plain standard-output line (no frame), exit status 1.
[[noreturn]] void fatal_plain(std::string_view line);

// Normal end of the program from deep inside a routine (exit status 0).
[[noreturn]] void stop_program(std::string_view text = {});

}  // namespace base
