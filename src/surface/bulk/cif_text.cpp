/*
 * Turns CIF text into a table of tags and loops in two passes. The first cuts the stream into
 * tokens and marks those that were quoted or came from a ';' text field; the second walks the
 * tokens once and sorts them into single items and loop rows. The quoted mark links the two
 * passes: a marked token is taken as data even when it looks like a tag, a keyword or an unknown
 * value.
 */
#include "surface/bulk/cif_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/fatal.h"

namespace cif_text {

void cif_error(const std::string& file, const std::string& what) {
  base::fatal("ERROR: CIF file " + file + ": " + what);
}

namespace {

// ---- CIF tokens --------------------------------------------------------
struct Token {
  std::string text;
  bool quoted = false;
};

// A token ends at white space; a quoted one at its closing quote followed by
// white space or the end of the line; a ';' line opens a text field.
std::vector<Token> cif_tokens(std::istream& in) {
  std::vector<Token> out;
  std::string line;
  bool in_text = false;
  Token text;
  while (std::getline(in, line)) {
    // With CRLF line ends the '\r' would otherwise stay inside the lines of a text field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_text) {
      if (!line.empty() && line[0] == ';') {
        in_text = false;
        out.push_back(text);
      } else {
        text.text += line + "\n";
      }
      continue;
    }
    if (!line.empty() && line[0] == ';') {
      in_text = true;
      text = Token{line.substr(1), true};
      continue;
    }
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
      while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      // A '#' opens a comment just at the start of a token; in a#b it stays part of the word.
      if (i >= n || line[i] == '#') break;
      if (line[i] == '\'' || line[i] == '"') {
        const char q = line[i];
        size_t j = i + 1;
        // A quote followed by another character is part of the text: '5'-end' reads as 5'-end.
        // Without a closing quote the token runs to the end of the line.
        while (j < n && !(line[j] == q && (j + 1 == n || std::isspace(static_cast<unsigned char>(line[j + 1])))))
          ++j;
        out.push_back({line.substr(i + 1, j - i - 1), true});
        i = j + 1;
      } else {
        size_t j = i;
        while (j < n && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        out.push_back({line.substr(i, j - i), false});
        i = j;
      }
    }
  }
  return out;
}

// p must be lower case, since only s is folded.
bool starts_with_ci(const std::string& s, const char* p) {
  size_t n = std::char_traits<char>::length(p);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}


CifData parse_tokens(const std::vector<Token>& tok, const std::string& file) {
  CifData d;
  auto is_tag = [](const Token& t) { return !t.quoted && !t.text.empty() && t.text[0] == '_'; };
  auto is_keyword = [](const Token& t) {
    return !t.quoted && (starts_with_ci(t.text, "loop_") || starts_with_ci(t.text, "data_") ||
                         starts_with_ci(t.text, "save_") || starts_with_ci(t.text, "global_"));
  };
  size_t i = 0;
  while (i < tok.size()) {
    const Token& t = tok[i];
    if (!t.quoted && starts_with_ci(t.text, "loop_")) {
      ++i;
      std::vector<std::string> tags;
      while (i < tok.size() && is_tag(tok[i])) tags.push_back(tok[i++].text);
      std::vector<std::string> values;
      while (i < tok.size() && !is_tag(tok[i]) && !is_keyword(tok[i])) values.push_back(tok[i++].text);
      // Leaving here also keeps the next test from dividing by zero.
      if (tags.empty()) continue;
      // Seven values under three tags leave 7 % 3 = 1 and stop the read; a loop with no values
      // passes with no rows.
      if (values.size() % tags.size() != 0)
        cif_error(file, "the loop of " + tags[0] + " has rows with missing values");
      std::vector<std::vector<std::string>> rows;
      for (size_t r = 0; r < values.size(); r += tags.size())
        rows.emplace_back(values.begin() + static_cast<long>(r), values.begin() + static_cast<long>(r + tags.size()));
      // Both lists grow together, so one index finds a loop's tags and its rows.
      d.loop_tags.push_back(tags);
      d.loop_rows.push_back(rows);
    } else if (is_tag(t)) {
      if (i + 1 < tok.size() && !is_tag(tok[i + 1]) && !is_keyword(tok[i + 1])) {
        d.items[t.text] = tok[i + 1].text;
        // A quoted "?" is real text and counts as known.
        d.unknown[t.text] = !tok[i + 1].quoted && (tok[i + 1].text == "?" || tok[i + 1].text == ".");
        i += 2;
      } else {
        // The stored "?" makes cif_number refuse the item.
        d.items[t.text].assign(1, '?');
        d.unknown[t.text] = true;
        ++i;
      }
    } else {
      ++i;  // data_ headers and stray values
    }
  }
  return d;
}

// A CIF number: "5.431(2)" reads as 5.431; "?" or "." or text is no number.
}  // namespace

bool cif_number(std::string s, double& v) {
  const size_t p = s.find('(');
  if (p != std::string::npos) s.resize(p);
  if (s.empty() || s == "?" || s == ".") return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // The whole text must be used up, so "5.4x" is refused, as are "inf" and "nan".
  return end && *end == '\0' && std::isfinite(v);
}

CifData parse_cif(std::istream& in, const std::string& file) { return parse_tokens(cif_tokens(in), file); }

int loop_column(const std::vector<std::string>& tags, const std::string& tag) {
  for (size_t k = 0; k < tags.size(); ++k)
    if (tags[k] == tag) return static_cast<int>(k);
  return -1;
}

}  // namespace cif_text
