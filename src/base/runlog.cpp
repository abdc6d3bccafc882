#include "base/runlog.h"

#include <iostream>
#include <string>

#include "base/files.h"
#include "base/textio.h"

namespace runlog {
namespace {
int g_current_step = 0;

base::AppendStream& stream() {
  static base::AppendStream s;
  return s;
}

std::string& kept_notes() {
  static std::string kept;
  return kept;
}
}  // namespace

bool open(const std::string& path) { return stream().open(path); }

bool is_open() { return stream().is_open(); }

void close() { stream().close(); }

// A full disk or a file-size limit cuts the log back to its last whole text
// and stops the run naming it.
void write(std::string_view text) { stream().write(text); }

void line(std::string_view text) {
  write(text);
  write("\n");
}

void notice(std::string_view text) {
  line(text);
  std::cout << text << '\n';
  std::cout.flush();
}

void note(std::string_view text) {
  std::cout << text;
  std::cout.flush();
  if (is_open()) write(text);
  else kept_notes() += text;
}

void write_kept_notes() {
  std::string text;
  text.swap(kept_notes());
  write(text);
}

void drop_kept_notes() { kept_notes().clear(); }

void log_step(int step) {
  g_current_step = step;
  line("  Step : " + textio::fmt_i(step, 3));
  std::cout << " step=" << textio::free_int(step) << std::endl;
}

int current_step() { return g_current_step; }

void set_current_step(int step) { g_current_step = step; }

}  // namespace runlog
