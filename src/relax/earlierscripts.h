// The helper-script texts that earlier versions of the program wrote without
// the scripts' last line (kScriptMark), known by their size and the hash of
// the script's name with its text: a copy of one at the name it was written
// at is the program's own, written over at a start.
// The table is generated from the repository's history by
// tools/gen_earlier_scripts_table.py; it is complete, since every later text
// ends with that line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace relax {

struct EarlierScript {
  std::uint64_t size;
  std::uint64_t hash;  // earlier_script_hash of its name and whole text
};
// Ordered by size, then hash.
extern const EarlierScript kEarlierScripts[];
extern const std::size_t kNumEarlierScripts;

// 64-bit FNV-1a of `name`, a zero byte and `text`.
constexpr std::uint64_t earlier_script_hash(std::string_view name, std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto add = [&h](char c) { h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u; };
  for (const char c : name) add(c);
  add('\0');
  for (const char c : text) add(c);
  return h;
}

// Whether some earlier text has `size` bytes: only then is a file read whole.
bool earlier_script_size(std::uint64_t size);
// Whether `text` is one an earlier version wrote at the script name `name`.
bool earlier_script(std::string_view name, std::string_view text);

}  // namespace relax
