#include "base/signals.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/fatal.h"

namespace base {
namespace {

volatile std::sig_atomic_t g_signal = 0;
std::string (*g_describe)(const std::string&) = nullptr;
LongWork* g_work = nullptr;
double g_progress_seconds = 30.0;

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
