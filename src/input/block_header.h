// What a line names when it is read as a block header that was not written
// exactly: the crystal and the surface readers both tell the user about such a
// line instead of passing over it and the block after it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inputmodule {

// The word a line would name as a block: after leading blanks, the '@' signs
// and blanks after them, the letters, digits and '_' that follow. Whatever
// comes after the word (a ':', a value) does not change it.
inline std::string_view block_word(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t' || line[b] == '@')) ++b;
  size_t e = b;
  while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
  return line.substr(b, e - b);
}

inline bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The NOTE lines of a keyword file whose block headers are read in any case,
// after leading blanks, with comments cut (`cleaned` gives line i as the
// reader sees it), and whose blocks end at '@END': one for each line that
// names one of `blocks` (upper-case names without '@') but is not read as its
// header. `aliases` pairs a spelling with the block it stands for. Each NOTE
// quotes the line as it stands, with its number in `file`, and says what is
// taken instead: the block of another line, or no block.
std::string case_free_block_notes(const std::vector<std::string>& lines, const std::vector<std::string>& cleaned,
                                  const std::string& file, const std::vector<std::string>& blocks,
                                  const std::vector<std::pair<std::string, std::string>>& aliases = {});

}  // namespace inputmodule
