// Text in tests: a file's text and lines, what stands in the program's result
// files (struct.dat, logs), and the member number put into a job template.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The whole text of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// How often `what` stands in `text`, overlapping places counted.
inline int count_in(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The numbers that follow each `key` in `text` ("Energy=", "Volume="), in order.
inline std::vector<double> numbers_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    v.push_back(std::stod(text.substr(p + key.size())));
  return v;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The lines of the file at `path`; none when it cannot be read.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) { return lines_of(slurp(path)); }

// `s` with every "$i" replaced by `i`: a split-mode job's line for member i.
inline std::string with_i(const std::string& s, const std::string& i) {
  // Built piece by piece: replace() in place trips a false -Wrestrict in GCC 12.
  std::string out;
  for (size_t from = 0;;) {
    const size_t p = s.find("$i", from);
    out.append(s, from, p == std::string::npos ? std::string::npos : p - from);
    if (p == std::string::npos) return out;
    out += i;
    from = p + 2;
  }
}
inline std::string with_i(const std::string& s, int i) { return with_i(s, std::to_string(i)); }

}  // namespace testing_support
