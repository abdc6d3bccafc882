// Stopping on SIGINT, SIGTERM and SIGHUP: the handlers only note the signal;
// the process runner and the generation loop look at it at points where no
// file is half written, end the running command's process group and stop the
// program with a message that says where the run stopped. Owns the pending
// signal and the function that words that message.
#pragma once
#include <string>

namespace base {

// Installs the handlers (Ctrl-C, kill, a closed terminal), and ignores the
// file-size-limit signal so that a write past the limit fails and is reported.
void install_stop_signals();

// The signal that asked the program to stop, 0 when none has arrived.
int stop_signal();

// Forgets a pending signal (tests, and a new run in the same process).
void reset_stop_signal();

// Words the stop message for a signal (its name is given); set by the main
// program, which knows where the run stands.
void set_stop_describer(std::string (*describe)(const std::string& signal_name));

// When a signal is pending: throws ProgramStop with exit status 128 + signal
// number and the describer's message. Returns otherwise. While a LongWork is
// open it also says, now and then, that the work goes on.
void stop_if_signalled();

// Work that can take minutes with large cells (building or moving the members
// of a generation). While one is open, the stop checks inside the loops that
// grow with the cell print a short line on standard output every 30 s
// ("Still working on <what>: <n> s so far"), so a long build is never silent. Nested works report the innermost one.
// The interval of that line, 30 s unless set (tests shorten it).
void set_progress_seconds(double seconds);
// Sets it for a whole program run from VELTRIS_PROGRESS_SECONDS, a number of
// seconds above 0 (unset or empty: 30); any other value stops the start with a
// framed error naming the variable.
void progress_seconds_from_environment();

class LongWork {
 public:
  explicit LongWork(std::string what);
  ~LongWork();
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;
  void tick();

 private:
  std::string what_;
  LongWork* outer_;
  double start_;
  double next_;
};

}  // namespace base
