/*
 * Answers both questions by binary search over one sorted table: by size alone, which needs no
 * text, or by size and hash together.
 */
#include "relax/earlierscripts.h"

#include <algorithm>

namespace relax {

namespace {
const EarlierScript* first_of_size(std::uint64_t size) {
  return std::lower_bound(kEarlierScripts, kEarlierScripts + kNumEarlierScripts, size,
                          [](const EarlierScript& e, std::uint64_t s) { return e.size < s; });
}
}  // namespace

bool earlier_script_size(std::uint64_t size) {
  const EarlierScript* at = first_of_size(size);
  // A size above the table's largest gives the end pointer, which must not be dereferenced.
  return at != kEarlierScripts + kNumEarlierScripts && at->size == size;
}

bool earlier_script(std::string_view name, std::string_view text) {
  const EarlierScript key{text.size(), earlier_script_hash(name, text)};
  return std::binary_search(kEarlierScripts, kEarlierScripts + kNumEarlierScripts, key,
                            [](const EarlierScript& a, const EarlierScript& b) {
                              // Must agree with the table's order, or the search misses entries
                              // that are there.
                              return a.size != b.size ? a.size < b.size : a.hash < b.hash;
                            });
}

}  // namespace relax
