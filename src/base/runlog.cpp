#include "base/runlog.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/files.h"
#include "base/textio.h"

namespace runlog {
namespace {
int g_current_step = 0;

std::ofstream& stream() {
  static std::ofstream s;
  return s;
}

std::string& log_path() {
  static std::string p;
  return p;
}
}  // namespace

bool open(const std::string& path) {
  auto& s = stream();
  if (s.is_open()) s.close();
  s.clear();
  log_path() = path;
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
  std::error_code ec;
  const std::uintmax_t before = std::filesystem::file_size(log_path(), ec);
  const bool known = !ec;
  errno = 0;
  s << text;
  s.flush();
  if (s) return;
  // A full disk or a file-size limit: the log is cut back to its last whole
  // text and closed (so that the stop's own message is not written to it),
  // and the run stops naming it.
  const int err = errno ? errno : EIO;
  s.close();
  if (known) std::filesystem::resize_file(log_path(), before, ec);
  base::write_failed(log_path(), err);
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
