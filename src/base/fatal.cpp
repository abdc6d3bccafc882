/*
 * Lays messages out in a frame 60 columns wide and ends the run by throwing ProgramStop, which
 * carries the finished text and the exit status. The layout functions return rows joined by '\n',
 * and frame_lines sets such rows between two rules. fatal centres its message, passes it on to
 * fatal_framed and so gives it twice, once in the frame and once as a plain line below. Nothing is
 * printed here: the text travels in the exception, and destructors run as it unwinds to its
 * handler.
 */
#include "base/fatal.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace base {

namespace {

// The words of a text laid out in lines of at most `width` characters; a word
// longer than a line is split over lines rather than cut, so that nothing of
// the message is lost.
std::vector<std::string> wrap(std::string_view text, size_t width) {
  // The width must be above 0, or the splitting of a long word would never end; the callers here
  // pass 30 to 60.
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (word.empty()) break;
    if (!cur.empty() && cur.size() + 1 + word.size() <= width) {
      cur += ' ';
      cur += word;
      continue;
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
    // A moved-from string has no promised content, so it is emptied before it is used again.
    cur.clear();
    while (word.size() > width) {
      lines.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    // The rest of a split word stays open for the next words: 130 characters at width 60 give two
    // full lines and a start of 10.
    cur = word;
  }
  // A blank text still gives one empty line, so the frame keeps a row.
  if (!cur.empty() || lines.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

}  // namespace

std::string frame_field(std::string_view message, int blanks_before) {
  const size_t lead = static_cast<size_t>(blanks_before > 0 ? blanks_before : 0);
  if (lead + message.size() <= 60) {
    std::string line(lead, ' ');
    line += message;
    line.resize(60, ' ');
    return line;
  }
  // Longer than the frame: wrapped at word boundaries over as many lines as it
  // takes, each indented as the first (unless that leaves too little room).
  const size_t indent = lead <= 30 ? lead : 0;
  std::vector<std::string> lines = wrap(message, 60 - indent);
  for (std::string& l : lines) {
    l.insert(0, indent, ' ');
    l.resize(60, ' ');
  }
  return join(lines);
}

std::string frame_centred(std::string_view message) {
  std::vector<std::string> lines = wrap(message, 60);
  // wrap reduces runs of blanks to one; a message that fits gets its own spacing back.
  if (lines.size() == 1 && message.size() <= 60) lines[0] = std::string(message);
  for (std::string& l : lines) {
    // An odd remainder goes to the right: 45 characters get 7 blanks before and 8 after.
    l.insert(0, (60 - std::min<size_t>(l.size(), 60)) / 2, ' ');
    l.resize(60, ' ');
  }
  return join(lines);
}

std::string frame_lines(std::string_view message_lines) {
  std::string out;
  out += kFrameRule;
  out += '\n';
  // Each line of the message stands in the frame, right-justified in 60 columns.
  size_t start = 0;
  while (true) {
    const size_t end = message_lines.find('\n', start);
    std::string line(message_lines.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Rows padded to 60 by the layout functions pass unchanged; only others are cut or shifted
    // right.
    if (line.size() > 60) line.resize(60);
    if (line.size() < 60) line.insert(0, 60 - line.size(), ' ');
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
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

void no_log_to_pick_up(std::string_view heading, std::string_view key, std::string_view what,
                       const std::string& log, const std::string& results) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links are followed, so a link to nothing counts as a log that does not exist.
  const fs::file_status st = fs::status(log, ec);
  std::string why;
  if (st.type() == fs::file_type::not_found)
    why = fs::is_directory(results, ec) ? "does not exist (an earlier start ended before it wrote the log)"
                                        : "does not exist (no search has run in this directory)";
  else if (st.type() == fs::file_type::directory)
    why = "is a directory";
  else
    why = "cannot be examined (" + ec.message() + ")";
  fatal_framed(frame_centred(heading), std::string(key) + " = T resumes the search from its " + std::string(what) +
                                           " '" + log + "', which " + why + "; set " + std::string(key) +
                                           " = F to start a new search.");
}

}  // namespace base
