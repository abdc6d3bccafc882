// Block headers of the keyword files (input.dat and the surface files): the
// one test of whether a line is a block's header, used by every reader of
// such a file, and the one NOTE for a line that names a block without being
// read as its header, so that the user hears of the block passed over.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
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

// How a reader's block headers are written. Every reader takes a header as the
// block's name, then optional white space, then optionally a remark (from one
// of `remarks` to the end of the line), just as a key line keeps its value
// before the remark.
struct header_form {
  bool any_case = false;           // '@distanceofion' is the header of '@DistanceOfIon'
  bool indented = false;           // blanks may stand before the '@'
  std::string_view remarks = "#";  // the characters that start a remark
  // How a header is written, for the NOTE on a line that is not read as one;
  // each '%' stands for the block's name.
  std::string_view rule;
};

// The keyword files of the surface side: headers in any case, indented or
// not, remarks from '#' or '!'.
inline constexpr header_form kSurfaceHeaderForm{
    true, true, "#!",
    "a block starts with a line holding '%' alone, in any case, blanks before it allowed, or followed by a remark "
    "from '#' or '!', and ends at a line '@END'"};

// The header a line gives: when the line (after leading blanks, where the form
// allows them) starts with '@', that text up to its remark without the white
// space around it, upper-cased where case does not count; otherwise empty. A
// line is the header of the block `name` ('@' and the name) when this is
// `name` (upper-cased where case does not count).
std::string block_header_name(std::string_view line, const header_form& form);
bool is_block_header(std::string_view line, std::string_view name, const header_form& form);

// A block a reader reads: `name` is '@' and the name as the reader writes it;
// `stands_for` the block it is another spelling of (empty: itself); `absent`
// what the run takes without it (empty: nothing said).
struct known_block {
  std::string name;
  std::string stands_for = {};
  std::string absent = {};
};

// The NOTE for line i (0-based) of the keyword file `file` whose lines are
// `lines`, when the line names one of `blocks` (with or without '@', in any
// case, with blanks or a ':' around it) but is not read as a header of one:
// it quotes the line as it stands, with its number, and says what is taken
// instead (the block of another line, or no block). Empty for any other line.
std::string unread_header_note(const std::vector<std::string>& lines, size_t i, const std::string& file,
                               const std::vector<known_block>& blocks, const header_form& form);

// The NOTE lines of every line of the file, in order.
std::string unread_header_notes(const std::vector<std::string>& lines, const std::string& file,
                                const std::vector<known_block>& blocks, const header_form& form);

}  // namespace inputmodule
