#include <cctype>

#include "base/textio.h"
#include "input/adsor_info.h"

void purify_char_ad(std::string& text, int& g, int length) {
  g = 0;
  if (length > static_cast<int>(text.size())) length = static_cast<int>(text.size());
  int last = length - 1;
  // Trailing white space of any kind (a tab, the CR of a CRLF line) ends no group.
  while (last >= 0 && textio::is_blank(text[static_cast<size_t>(last)])) --last;
  for (int i = 0; i <= last; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    if (std::isalnum(c) || c == '.') continue;
    text[static_cast<size_t>(i)] = ' ';
    if (i > 0 && text[static_cast<size_t>(i - 1)] != ' ') ++g;
  }
}
