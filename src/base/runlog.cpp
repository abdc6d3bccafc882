#include "base/runlog.h"

#include <fstream>
#include <iostream>

#include "base/textio.h"

namespace runlog {
namespace {
int g_current_step = 0;

std::ofstream& stream() {
  static std::ofstream s;
  return s;
}
}  // namespace

bool open(const std::string& path) {
  auto& s = stream();
  if (s.is_open()) s.close();
  s.open(path, std::ios::app);
  return s.is_open();
}

bool is_open() { return stream().is_open(); }

void close() {
  if (stream().is_open()) stream().close();
}

void write(std::string_view text) {
  auto& s = stream();
  if (!s.is_open()) return;
  s << text;
  s.flush();
}

void line(std::string_view text) {
  write(text);
  write("\n");
}

void log_step(int step) {
  g_current_step = step;
  line("  Step : " + textio::fmt_i(step, 3));
  std::cout << " step=" << textio::free_int(step) << std::endl;
}

int current_step() { return g_current_step; }

void set_current_step(int step) { g_current_step = step; }

}  // namespace runlog
