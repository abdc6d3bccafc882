#include "base/fatal.h"

namespace base {

std::string frame_field(std::string_view message, int blanks_before) {
  std::string line(static_cast<size_t>(blanks_before > 0 ? blanks_before : 0), ' ');
  line += message;
  if (line.size() > 60) {
    // A message longer than the frame is cut at the last word that fits whole;
    // the full text follows the frame.
    const size_t start = line.find_first_not_of(' ');
    const size_t cut = line.rfind(' ', 60);
    line.resize(cut != std::string::npos && start != std::string::npos && cut > start ? cut : 60);
  }
  line.resize(60, ' ');
  return line;
}

std::string frame_centred(std::string_view message) {
  const int n = static_cast<int>(message.size());
  return frame_field(message, n >= 60 ? 0 : (60 - n) / 2);
}

std::string frame_lines(std::string_view message_line) {
  std::string line(message_line);
  if (line.size() > 60) line.resize(60);
  if (line.size() < 60) line.insert(0, 60 - line.size(), ' ');
  std::string out;
  out += kFrameRule;
  out += '\n';
  out += line;
  out += '\n';
  out += kFrameRule;
  out += '\n';
  return out;
}

void fatal_framed(std::string_view message_line, std::string_view plain) {
  std::string text = frame_lines(message_line);
  if (!plain.empty()) {
    text += ' ';
    text += plain;
    text += '\n';
  }
  throw ProgramStop(1, std::move(text));
}

void fatal(std::string_view message) { fatal_framed(frame_centred(message), message); }

void fatal_plain(std::string_view line) {
  std::string text(" ");
  text += line;
  text += '\n';
  throw ProgramStop(1, std::move(text));
}

void stop_program(std::string_view text) { throw ProgramStop(0, std::string(text)); }

}  // namespace base
