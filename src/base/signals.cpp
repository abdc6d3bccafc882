#include "base/signals.h"

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "base/fatal.h"

namespace base {
namespace {

volatile std::sig_atomic_t g_signal = 0;
std::string (*g_describe)(const std::string&) = nullptr;
LongWork* g_work = nullptr;
constexpr double kDefaultProgressSeconds = 30.0;
double g_progress_seconds = kDefaultProgressSeconds;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

extern "C" void note_signal(int sig) {
  if (g_signal == 0) g_signal = sig;
}

std::string name_of(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // Past a file-size limit a write fails with EFBIG instead of ending the
  // program without a word, so the failed write is reported by its writer.
  signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() { return g_signal; }

void reset_stop_signal() { g_signal = 0; }

void set_stop_describer(std::string (*describe)(const std::string&)) { g_describe = describe; }

void set_progress_seconds(double seconds) { g_progress_seconds = seconds; }

void progress_seconds_from_environment() {
  // Set but empty counts as not set. The text is read whole (no blanks, "+"
  // or hexadecimal; from_chars reports a value out of range) and must be a
  // finite count of seconds above zero: 0 would print the line at every check.
  const char* v = std::getenv("VELTRIS_PROGRESS_SECONDS");
  const std::string_view text = v ? v : "";
  if (text.empty()) return set_progress_seconds(kDefaultProgressSeconds);
  double seconds = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::general);
  if (ec == std::errc{} && end == text.data() + text.size() && std::isfinite(seconds) && seconds > 0.0)
    return set_progress_seconds(seconds);
  fatal("ERROR: VELTRIS_PROGRESS_SECONDS is '" + std::string(text) +
        "': give the seconds between the lines that say a long build is still working as a number above 0, "
        "or unset it for 30");
}

LongWork::LongWork(std::string what)
    : what_(std::move(what)), outer_(g_work), start_(now_seconds()), next_(start_ + g_progress_seconds) {
  g_work = this;
}

LongWork::~LongWork() { g_work = outer_; }

void LongWork::tick() {
  const double t = now_seconds();
  if (t < next_) return;
  next_ = t + g_progress_seconds;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.0f", t - start_);
  std::cout << " Still working on " << what_ << ": " << secs << " s so far" << std::endl;
}

void stop_if_signalled() {
  if (g_work) g_work->tick();
  const int sig = g_signal;
  if (sig == 0) return;
  const std::string name = name_of(sig);
  std::string text = g_describe ? g_describe(name) : " Stopped by " + name + "\n";
  throw ProgramStop(128 + sig, std::move(text));
}

}  // namespace base
