#include "base/runlog.h"

#include <fstream>

namespace runlog {
namespace {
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

}  // namespace runlog
