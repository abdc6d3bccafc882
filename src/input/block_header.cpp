#include "input/block_header.h"

#include "base/textio.h"

namespace inputmodule {

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The block a spelling stands for.
std::string canonical(const std::string& name, const std::vector<std::pair<std::string, std::string>>& aliases) {
  for (const auto& [spelling, block] : aliases)
    if (spelling == name) return block;
  return name;
}

}  // namespace

std::string case_free_block_notes(const std::vector<std::string>& lines, const std::vector<std::string>& cleaned,
                                  const std::string& file, const std::vector<std::string>& blocks,
                                  const std::vector<std::pair<std::string, std::string>>& aliases) {
  // The block each line is read as the header of ("" for none).
  std::vector<std::string> header(cleaned.size());
  for (size_t i = 0; i < cleaned.size(); ++i) {
    const std::string t = upper(textio::trim(cleaned[i]));
    if (t.size() < 2 || t[0] != '@') continue;
    for (const std::string& b : blocks)
      if (t == "@" + b) header[i] = canonical(b, aliases);
  }
  std::string notes;
  for (size_t i = 0; i < cleaned.size() && i < lines.size(); ++i) {
    if (!header[i].empty()) continue;
    const std::string word = upper(block_word(cleaned[i]));
    if (word.empty()) continue;
    std::string block;
    for (const std::string& b : blocks)
      if (b == word) block = canonical(b, aliases);
    if (block.empty()) continue;
    notes += " NOTE: line " + std::to_string(i + 1) + " of " + file + " ('" + textio::trim_right(lines[i]) +
             "') is not read as the block '@" + block + "' (a block starts with a line holding only '@" + block +
             "', in any case, and ends at a line '@END'); ";
    size_t last = 0;
    for (size_t h = 0; h < header.size(); ++h)
      if (header[h] == block) last = h + 1;
    notes += last != 0 ? "the block of line " + std::to_string(last) + " stands\n"
                       : "'@" + block + "' counts as not given\n";
  }
  return notes;
}

}  // namespace inputmodule
