/*
 * Recognises block header lines and words the notes for lines that name a block but fail the
 * header test. block_header_name reduces a line to its comparable header text, is_block_header
 * compares that with one name, and the note functions use both so that they agree with the
 * readers. An empty string means "no header" or "no note" throughout.
 */
#include "input/block_header.h"

#include "base/textio.h"

namespace inputmodule {

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The line without its remark.
std::string_view before_remark(std::string_view line, const header_form& form) {
  // Without a remark find_first_of gives npos, the largest size_t, so min keeps the whole line.
  return line.substr(0, std::min(line.size(), line.find_first_of(form.remarks)));
}

// The block a known block stands for.
const std::string& target(const known_block& b) { return b.stands_for.empty() ? b.name : b.stands_for; }

std::string with_name(std::string_view rule, const std::string& name) {
  std::string out;
  for (char c : rule) out += c == '%' ? name : std::string(1, c);
  return out;
}

}  // namespace

std::string block_header_name(std::string_view line, const header_form& form) {
  const std::string_view text = before_remark(line, form);
  size_t b = 0;
  if (form.indented)
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  if (b >= text.size() || text[b] != '@') return {};
  // In the surface form "  @end ! done" loses its remark, its indent and its trailing blank, and
  // gives "@END".
  const std::string header = textio::trim_right(text.substr(b));
  return form.any_case ? upper(header) : header;
}

bool is_block_header(std::string_view line, std::string_view name, const header_form& form) {
  const std::string header = block_header_name(line, form);
  // The empty test keeps an ordinary line from matching an empty name.
  return !header.empty() && header == (form.any_case ? upper(name) : std::string(name));
}

std::string unread_header_note(const std::vector<std::string>& lines, size_t i, const std::string& file,
                               const std::vector<known_block>& blocks, const header_form& form) {
  const std::string_view line = lines[i];
  // A remark line names nothing.
  const std::string_view text = before_remark(line, form);
  if (textio::trim(text).empty()) return {};
  for (const known_block& b : blocks)
    if (is_block_header(line, b.name, form)) return {};
  const std::string_view word = block_word(text);
  if (word.empty()) return {};
  const auto named = std::find_if(blocks.begin(), blocks.end(), [&](const known_block& b) {
    // Drops the '@' of the stored name, which must therefore not be empty: substr(1) would throw.
    return same_ignoring_case(std::string_view(b.name).substr(1), word);
  });
  if (named == blocks.end()) return {};
  const std::string& block = target(*named);
  std::string note = " NOTE: line " + std::to_string(i + 1) + " of " + file + " ('" + textio::trim_right(line) +
                     "') is not read as the block '" + block + "' (" + with_name(form.rule, block) + "); ";
  // The last matching header wins, under any spelling of the same block; 0 means none was found,
  // since stored numbers start at 1.
  size_t last = 0;
  for (size_t h = 0; h < lines.size(); ++h)
    for (const known_block& b : blocks)
      if (target(b) == block && is_block_header(lines[h], b.name, form)) last = h + 1;
  if (last != 0) return note + "the block of line " + std::to_string(last) + " stands\n";
  // The text comes from the entry that matched the line, so an alternative spelling needs its own
  // `absent` text.
  return note + "'" + block + "' counts as not given" + (named->absent.empty() ? "" : ": " + named->absent) + "\n";
}

std::string unread_header_notes(const std::vector<std::string>& lines, const std::string& file,
                                const std::vector<known_block>& blocks, const header_form& form) {
  std::string notes;
  for (size_t i = 0; i < lines.size(); ++i) notes += unread_header_note(lines, i, file, blocks, form);
  return notes;
}

}  // namespace inputmodule
