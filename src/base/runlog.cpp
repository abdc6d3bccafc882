#include "base/runlog.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"

namespace runlog {
namespace {
int g_current_step = 0;
std::string g_path;
// Bytes the log held when this start opened it.
std::uintmax_t g_earlier = 0;

base::AppendStream& stream() {
  static base::AppendStream s;
  return s;
}

std::string& kept_notes() {
  static std::string kept;
  return kept;
}
}  // namespace

bool open(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  g_earlier = ec ? 0 : size;
  g_path = path;
  return stream().open(path);
}

bool is_open() { return stream().is_open(); }

void close() { stream().close(); }

// A full disk or a file-size limit cuts the log back to its last whole text
// and stops the run naming it.
void write(std::string_view text) { stream().write(text); }

void edit_earlier(const std::function<std::string(const std::string&)>& edit) {
  if (!is_open()) return;
  const std::string text = base::read_input_text(g_path);
  const size_t cut = static_cast<size_t>(std::min<std::uintmax_t>(g_earlier, text.size()));
  const std::string edited = edit(text.substr(0, cut));
  if (edited == text.substr(0, cut)) return;
  close();
  try {
    base::write_file_checked(g_path, edited + text.substr(cut));
  } catch (...) {
    // The log as it was takes the report of the failure.
    stream().open(g_path);
    throw;
  }
  if (!stream().open(g_path)) base::fatal("ERROR: cannot open the run log '" + g_path + "'");
  g_earlier = edited.size();
}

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

void log_end_step(int step) {
  line("  Step : " + textio::fmt_i(step, 3));
  std::cout << " step=" << textio::free_int(step) << std::endl;
}

int current_step() { return g_current_step; }

void set_current_step(int step) { g_current_step = step; }

}  // namespace runlog
